// profiler: per-function call counts, time and memory of scripts, on with
// "-profile"; three top-20 tables are printed when the host closes.
#pragma once

#include <stdint.h>

#include "sorvo_lua.h"

struct FuncStats {
	char* location;      // "source:line" where the function is defined
	char* name;          // name as reported for the call, null when none
	int32_t calls;
	int32_t depth;       // activations currently open
	double time;         // microseconds in outermost activations
	int32_t mem;         // heap change in KB over outermost activations
	double start_time;   // clock when the outermost activation began
	int32_t start_mem;   // heap in KB at that moment
};

void profiler_init(lua_State* l);
void profiler_results(void);
void profiler_close(void);

// Conversion of a tick counter of `frequency` ticks per second to
// microseconds: us = (ticks * numerator) / denominator.
void profiler_clock_conversion(uint64_t frequency, uint32_t* numerator, double* denominator);
