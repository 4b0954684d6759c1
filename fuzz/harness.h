// Shared by the fuzz targets: a quiet log and the tracked-memory balance.
//
// Blocks from the engine's tracked allocator stay referenced from its table,
// so LeakSanitizer never sees them leak; every target therefore compares the
// tracker's counters around each input and aborts when they differ.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "memory.h"

// Sends the engine log to /dev/null, once per process.
void fuzz_quiet_log(void);

// Aborts, naming the target, when tracked blocks or bytes live at the end
// of its scope differ from those at its start.
class TrackedBalance {
public:
	explicit TrackedBalance(const char* target);
	~TrackedBalance();
	TrackedBalance(const TrackedBalance&) = delete;
	TrackedBalance& operator=(const TrackedBalance&) = delete;

private:
	const char* target_;
	MemStats before_;
};

// The input as a NUL-terminated string (text parsers stop at the first NUL).
inline std::string fuzz_text(const uint8_t* data, size_t size) {
	return std::string(reinterpret_cast<const char*>(data), size);
}
