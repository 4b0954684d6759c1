// The LZ codec: any bytes to the decoder, and the input's own round trip.
#include <string.h>

#include "harness.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_lz");
	size_t out_size = 1;
	void* out = lz_decompress(data, size, &out_size);
	if (!out && out_size != 0) abort();
	MEM_FREE(out);

	size_t packed_size = 0;
	void* packed = lz_compress(data, size, &packed_size);
	size_t unpacked_size = 0;
	void* unpacked = lz_decompress(packed, packed_size, &unpacked_size);
	if (!unpacked || unpacked_size != size || (size && memcmp(unpacked, data, size) != 0)) abort();
	MEM_FREE(unpacked);
	MEM_FREE(packed);
	return 0;
}
