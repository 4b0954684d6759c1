// The engine's base64: any text to the decoder, and the input's own round trip.
#include <string.h>

#include "harness.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_base64");
	size_t out_length = 0;
	void* out = base64_decode((const char*)data, size, &out_length);
	if (out && out_length > size / 4 * 3) abort();
	MEM_FREE(out);

	size_t text_length = 0;
	char* text = base64_encode(data, size, &text_length);
	size_t back_length = 0;
	void* back = base64_decode(text, text_length, &back_length);
	if (!back || back_length != size || (size && memcmp(back, data, size) != 0)) abort();
	MEM_FREE(back);
	MEM_FREE(text);
	return 0;
}
