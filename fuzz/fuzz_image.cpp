// Images that are not VOK: the stb_image call image_load makes for them.
// stb_image's own code is compiled in here from the system header, so the
// fuzzer sees its branches and AddressSanitizer its accesses; the engine's
// calls resolve to this copy too.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// image_load hands anything not starting with "VO" to stb_image.
	if (size >= 2 && data[0] == 'V' && data[1] == 'O') return 0;
	if (size > (size_t)INT32_MAX) return 0;
	int w = 0, h = 0, comp = 0;
	stbi_uc* pixels = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
	if (!pixels) return 0;
	// stb_image may accept a side of 0; the texture loader refuses it.
	if (w < 0 || h < 0) abort();
	// The texture upload reads width * height RGBA pixels.
	const volatile stbi_uc* p = pixels;
	stbi_uc sum = 0;
	for (size_t i = 0; i < (size_t)w * (size_t)h * 4; ++i) sum ^= p[i];
	(void)sum;
	stbi_image_free(pixels);
	return 0;
}
