// Recordings: any bytes to the reader that vets a recording before a replay
// runs it. A recording it takes has a frame count; one it refuses says why.
#include "harness.h"
#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	fuzz_quiet_log();
	TrackedBalance balance("fuzz_replay");
	char why[256] = "";
	int64_t frames = replay_check_bytes(data, size, why, sizeof(why));
	if (frames < 0 && why[0] == '\0') abort();
	return 0;
}
