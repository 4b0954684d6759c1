/*
 * Each guard snapshots the allocator's counters when built and compares them when destroyed, so
 * locals declared after it are destroyed before the comparison.
 */
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>

#include "utils.h"

void fuzz_quiet_log(void) {
	static bool done = false;
	if (done) return;
	done = true;
	// Messages are still formatted, so a bad argument to one is still caught.
	FILE* f = fopen("/dev/null", "w");
	// If the open fails, log_file keeps its earlier value.
	if (f) log_file = f;
	log_level = LOG_LEVEL_INFO;
}

TrackedBalance::TrackedBalance(const char* target) : target_(target) {
	fuzz_quiet_log();
	mem_stats(&before_);
}

static uint32_t _live_blocks(const MemStats& s) {
	return s.n_allocations - s.n_deallocations;
}

TrackedBalance::~TrackedBalance() {
	MemStats after;
	mem_stats(&after);
	// Both must match: swapping one block for a larger one keeps the count but changes the bytes.
	if (_live_blocks(after) == _live_blocks(before_) && after.bytes_allocated == before_.bytes_allocated)
		return;
	fprintf(stderr, "%s: tracked memory leaked: %u blocks, %u bytes live before the input, %u blocks, %u bytes after\n",
		target_, _live_blocks(before_), before_.bytes_allocated, _live_blocks(after), after.bytes_allocated);
	mem_dump("/dev/stderr");
	abort();
}
