// clock: the engine's monotonic clock, counted from process start. The
// foundation's own, so that the scheduler and the log can use it before any
// window exists and without reaching up to the platform.
#pragma once

#include <stdint.h>

// Milliseconds since start; wraps after 49 days like any 32-bit tick.
uint32_t clock_ms(void);
// Microseconds since start.
uint64_t clock_us(void);
