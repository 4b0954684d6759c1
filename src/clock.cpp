// clock: CLOCK_MONOTONIC read against the instant static initialisation
// first reached this file, so the count starts near process start.
#include "clock.h"

#include <time.h>

static uint64_t _monotonic_us(void) {
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t _start_us(void) {
	static const uint64_t start = _monotonic_us();
	return start;
}

static const uint64_t _start_forced = _start_us();

uint64_t clock_us(void) {
	(void)_start_forced;
	return _monotonic_us() - _start_us();
}

uint32_t clock_ms(void) {
	return (uint32_t)(clock_us() / 1000u);
}
