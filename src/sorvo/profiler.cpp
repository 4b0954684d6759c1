// profiler: a call/return hook that accounts, per script function, its calls
// and the wall-clock time and heap change of its outermost activations.
//
// Only recursion's outermost activation is timed, so a recursive function's
// time is not counted once per level.
#include "profiler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "datastruct.h"
#include "memory.h"
#include "utils.h"

enum { PROFILER_TOP = 20 };

static Dict stats;
static bool stats_ready;
static lua_State* prof_l;

static bool clock_ready;
static uint32_t microseconds_numerator;
static double microseconds_denominator;

// The monotonic clock stands in for a performance counter of 1e9 ticks per
// second and goes through the same conversion.
static const uint64_t CLOCK_FREQUENCY = 1000000000u;

void profiler_clock_conversion(uint64_t frequency, uint32_t* numerator, double* denominator) {
	if (frequency >= 1000000) {
		*numerator = 1;
		*denominator = (double)(frequency / 1000000);
	} else {
		*numerator = (uint32_t)(1000000 / frequency);
		*denominator = 1.0;
	}
}

static uint64_t _clock_ticks(void) {
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * CLOCK_FREQUENCY + (uint64_t)ts.tv_nsec;
}

static double _clock_us(void) {
	if (!clock_ready) {
		profiler_clock_conversion(CLOCK_FREQUENCY, &microseconds_numerator, &microseconds_denominator);
		clock_ready = true;
	}
	return (double)(_clock_ticks() * microseconds_numerator) / microseconds_denominator;
}

static FuncStats* _stats_new(const lua_Debug* ar) {
	char location[LUA_IDSIZE + 16];
	snprintf(location, sizeof(location), "%s:%d", ar->short_src, ar->linedefined);

	FuncStats* s = (FuncStats*)MEM_CALLOC(1, sizeof(FuncStats));
	s->location = strclone(location);
	s->name = ar->name ? strclone(ar->name) : NULL;
	return s;
}

static void _hook(lua_State* l, lua_Debug* ar) {
	int event = ar->event;
	if (event != LUA_HOOKCALL && event != LUA_HOOKRET && event != LUA_HOOKTAILRET) return;

	lua_getinfo(l, "nS", ar);
	if (strcmp(ar->short_src, "[C]") == 0 || ar->linedefined == 0) return;

	// Formatted on the stack: a key is copied only for a new function.
	char key[512];
	snprintf(key, sizeof(key), "%s:%d: %s", ar->short_src, ar->linedefined, ar->name ? ar->name : "?");
	int32_t heap = lua_gc(l, LUA_GCCOUNT, 0);
	double now = _clock_us();

	FuncStats* s = (FuncStats*)dict_get(&stats, key);
	if (event != LUA_HOOKCALL) {
		if (!s || s->depth == 0) return;
		if (--s->depth == 0) {
			s->time += now - s->start_time;
			s->mem += heap - s->start_mem;
		}
		return;
	}

	if (!s) {
		s = _stats_new(ar);
		dict_insert(&stats, strclone(key), s);
	}
	if (s->depth == 0) {
		s->start_time = now;
		s->start_mem = heap;
	}
	++s->depth;
	++s->calls;
}

static void _stats_free(void);

void profiler_init(lua_State* l) {
	if (stats_ready) _stats_free();
	dict_init(&stats);
	stats_ready = true;
	prof_l = l;
	lua_sethook(l, _hook, LUA_MASKCALL | LUA_MASKRET, 0);
}

// Collects the records into a tracked array; the caller frees it.
static FuncStats** _collect(uint32_t* count) {
	uint32_t n = 0;
	FuncStats** all = (FuncStats**)MEM_ALLOC(sizeof(FuncStats*) * (stats.count + 1));
	for (uint32_t i = 0; i <= stats.mask; ++i) {
		if (stats.buckets[i].key) all[n++] = (FuncStats*)stats.buckets[i].value;
	}
	*count = n;
	return all;
}

// Differences below one unit compare equal, as whole numbers do.
static int _cmp_diff(double d) {
	if (d >= 1.0) return 1;
	if (d <= -1.0) return -1;
	return 0;
}

static int _cmp_time(const void* a, const void* b) {
	return _cmp_diff((*(FuncStats* const*)a)->time - (*(FuncStats* const*)b)->time);
}

static int _cmp_mem(const void* a, const void* b) {
	return _cmp_diff((double)(*(FuncStats* const*)a)->mem - (double)(*(FuncStats* const*)b)->mem);
}

static int _cmp_calls(const void* a, const void* b) {
	return _cmp_diff((double)(*(FuncStats* const*)a)->calls - (double)(*(FuncStats* const*)b)->calls);
}

static const char* _name(const FuncStats* s) {
	return s->name ? s->name : "?";
}

enum { COLUMN_TIME, COLUMN_MEM, COLUMN_CALLS };

// Sorted ascending, printed from the largest down.
static void _print_top(FuncStats** all, uint32_t n, const char* title, int column) {
	static int (*const cmps[3])(const void*, const void*) = {_cmp_time, _cmp_mem, _cmp_calls};
	qsort(all, n, sizeof(FuncStats*), cmps[column]);

	printf("%s", title);
	uint32_t shown = n < (uint32_t)PROFILER_TOP ? n : (uint32_t)PROFILER_TOP;
	for (uint32_t i = 0; i < shown; ++i) {
		const FuncStats* s = all[n - 1 - i];
		if (column == COLUMN_TIME)
			printf("%s %s \t\t %fms\n", s->location, _name(s), s->time / 1000.0);
		else if (column == COLUMN_MEM)
			printf("%s %s \t\t %d\n", s->location, _name(s), s->mem);
		else
			printf("%s %s \t\t %d\n", s->location, _name(s), s->calls);
	}
	printf("-----\n");
}

void profiler_results(void) {
	if (!stats_ready) return;
	uint32_t n;
	FuncStats** all = _collect(&n);
	_print_top(all, n, "Top 20 time:\n", COLUMN_TIME);
	_print_top(all, n, "Top 20 mem:\n", COLUMN_MEM);
	_print_top(all, n, "Top 20 calls:\n", COLUMN_CALLS);
	fflush(stdout);
	MEM_FREE(all);
}

static void _stats_free(void) {
	for (uint32_t i = 0; i <= stats.mask; ++i) {
		DictEntry* e = &stats.buckets[i];
		if (!e->key) continue;
		FuncStats* s = (FuncStats*)e->value;
		MEM_FREE(s->location);
		MEM_FREE(s->name);
		MEM_FREE(s);
		MEM_FREE(e->key);
	}
	dict_free(&stats);
	stats_ready = false;
}

void profiler_close(void) {
	if (!stats_ready) return;
	if (prof_l) lua_sethook(prof_l, NULL, 0, 0);
	profiler_results();
	_stats_free();
	prof_l = NULL;
}
