// Images that are not VOK: image_decode_foreign, as image_load calls it.
// stb_image's own code is compiled in here from the system header, so the
// fuzzer sees its branches and AddressSanitizer its accesses; the engine's
// calls resolve to this copy too. libjpeg-turbo and giflib are the system's
// prebuilt libraries: their branches are not seen, only what they hand back.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
// Undefined behaviour inside the library is the library's own;
// memory errors there still count, as they would corrupt the engine.
#pragma clang attribute push(__attribute__((no_sanitize("undefined"))), apply_to = function)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma clang attribute pop
#pragma clang diagnostic pop

#include "harness.h"
#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// image_load decodes files starting with "VO" as VOK.
	if (size >= 2 && data[0] == 'V' && data[1] == 'O') return 0;
	uint32_t w = 0, h = 0;
	uint8_t* pixels = image_decode_foreign(data, size, &w, &h);
	if (!pixels) {
		if (w || h) abort();
		return 0;
	}
	if (!image_size_allowed(w, h)) abort();
	// The texture upload reads width * height RGBA pixels: the ends of every
	// row show a buffer shorter than that (reading all of a 1 GiB one
	// would take seconds).
	const volatile uint8_t* p = pixels;
	uint8_t sum = 0;
	for (size_t y = 0; w && y < h; ++y) sum ^= p[y * w * 4] ^ p[(y * w + w) * 4 - 1];
	(void)sum;
	free(pixels);
	return 0;
}
