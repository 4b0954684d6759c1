// WAV files: the chunk walker behind wav_load.
#include <string.h>

#include "harness.h"
#include "wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_wav");
	WavData wav;
	if (wav_parse(data, size, &wav)) {
		if (wav.data || wav.size) abort();  // a refusal owns nothing
		return 0;
	}
	// The PCM is a copy of bytes that were present.
	if (wav.size > size || memmem(data, size, wav.data, wav.size) == NULL) abort();
	wav_free(&wav);
	return 0;
}
