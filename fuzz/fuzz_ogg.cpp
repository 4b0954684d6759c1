// Ogg Vorbis streams: what a playing stream asks of stb_vorbis (open in
// the stream's fixed arena, info, blocks of interleaved 16-bit values in
// the engine's block size, rewind for a loop). stb_vorbis's code is compiled in from the system header so
// the fuzzer sees its branches and AddressSanitizer its accesses.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
// Undefined behaviour inside the library is the library's own;
// memory errors there still count, as they would corrupt the engine.
#pragma clang attribute push(__attribute__((no_sanitize("undefined"))), apply_to = function)
#include <stb_vorbis.h>
#pragma clang attribute pop
#pragma clang diagnostic pop

#include "harness.h"
#include "sys_snd_sdl.h"

// The engine's stream block: 16384 values.
static int16_t block[16384];
static char arena_bytes[SOUND_STREAM_DECODER_BYTES];

// Decodes until a short block, as the stream refill does; bounded so that
// a stream of endless tiny packets cannot stall the fuzzer.
static void _play(stb_vorbis* v, int channels) {
	for (int n = 0; n < 64; ++n) {
		int frames = stb_vorbis_get_samples_short_interleaved(v, channels, block, 16384);
		if (frames < 0 || frames * channels > 16384) abort();
		if (frames * channels < 16384) return;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (size_t)INT32_MAX) return 0;
	int error = 0;
	stb_vorbis_alloc arena = {arena_bytes, SOUND_STREAM_DECODER_BYTES};
	stb_vorbis* v = stb_vorbis_open_memory(data, (int)size, &error, &arena);
	if (!v) return 0;
	stb_vorbis_info info = stb_vorbis_get_info(v);
	// More than two channels are mixed down to the stereo that is uploaded.
	int channels = info.channels == 1 ? 1 : 2;
	_play(v, channels);
	stb_vorbis_seek_start(v);
	_play(v, channels);
	stb_vorbis_close(v);
	return 0;
}
