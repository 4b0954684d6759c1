// Ogg Vorbis streams: what a playing stream asks of vorbis_stream (open,
// channels and rate, blocks in the engine's block size until a short one,
// rewind for a loop, the same again). libvorbis is a prebuilt system
// library, so the fuzzer sees no coverage inside it; memory errors in our
// code and crashes or hangs in the library still show.
#include "harness.h"
#include "vorbis_stream.h"

// The engine's stream block: 16384 values.
enum { BLOCK_VALUES = 16384 };
static int16_t block[BLOCK_VALUES];

// Decodes until a short block, as the stream refill does; bounded so that
// a long stream does not slow the fuzzer down.
static void _play(VorbisStream* vs, uint32_t channels) {
	for (int n = 0; n < 64; ++n) {
		uint32_t values = vorbis_stream_decode(vs, block, BLOCK_VALUES);
		if (values > BLOCK_VALUES || values % channels) abort();
		if (values < BLOCK_VALUES) return;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_ogg");
	VorbisStream* vs = vorbis_stream_open_memory(data, size);
	if (!vs) return 0;
	uint32_t channels = vorbis_stream_channels(vs);
	if (channels < 1 || channels > 255 || vorbis_stream_sample_rate(vs) == 0) abort();
	// More than two channels come mixed down to the stereo that is uploaded.
	uint32_t out = channels == 1 ? 1 : 2;
	_play(vs, out);
	vorbis_stream_rewind(vs);
	_play(vs, out);
	vorbis_stream_close(vs);
	return 0;
}
