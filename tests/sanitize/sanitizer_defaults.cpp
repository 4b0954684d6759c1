// Linked into every test program of a sanitizer build, so a test run by
// hand behaves as under ctest: every finding ends the program with a
// failure, leaks included; leaks owned by the X and GL client libraries
// are suppressed by name (see gl_driver_keep.cpp for why that works).
// Programs the tests start get the same leak settings through the
// environment.
#include <stdlib.h>

#define PRENNET_LSAN_OPTIONS "suppressions=" PRENNET_LSAN_SUPP ":print_suppressions=0"

extern "C" const char* __asan_default_options(void) {
	return "detect_leaks=1:abort_on_error=0";
}

extern "C" const char* __lsan_default_options(void) {
	return PRENNET_LSAN_OPTIONS;
}

__attribute__((constructor)) static void _export_leak_options(void) {
	setenv("LSAN_OPTIONS", PRENNET_LSAN_OPTIONS, 0);
}

extern "C" const char* __ubsan_default_options(void) {
	return "print_stacktrace=1";
}
