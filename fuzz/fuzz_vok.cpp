// VOK images: header, LZ4 or zlib payload, palette and delta stages.
#include <stdlib.h>

#include "harness.h"
#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_vok");
	uint32_t width = 0, height = 0, format = 0;
	VokStatus status = VOK_OK;
	void* pixels = image_decode_vok(data, size, &width, &height, &format, &status);
	if (!pixels) {
		if (status == VOK_OK) abort();
		return 0;
	}
	// The upload reads the whole image: every byte must be there and defined.
	size_t bytes = image_size_bytes(width, height, format);
	const volatile uint8_t* p = (const uint8_t*)pixels;
	uint8_t sum = 0;
	for (size_t i = 0; i < bytes; ++i) sum ^= p[i];
	(void)sum;
	free(pixels);
	return 0;
}
