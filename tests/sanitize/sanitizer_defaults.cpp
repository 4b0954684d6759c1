// Linked into every test program of a sanitizer build, so a test run by
// hand behaves as under ctest: every finding ends the program with a
// failure, leaks included; leaks owned by the X and GL client libraries
// are suppressed by name (see gl_driver_keep.cpp for why that works).
// Programs the tests start get the same settings through the environment.
//
// intercept_tls_get_addr=0: the runtime of clang up to 16 takes a dynamic
// TLS block whose address sits 16 bytes into its page for an old glibc
// one and reads a size before it; LeakSanitizer's tracer then dies
// ("Tracer caught signal 11") at the exit of whichever program the
// allocator happened to place so - every run of that build, not a flake.
#include <stdlib.h>
#include <string.h>

#define PRENNET_TLS_OPTION "intercept_tls_get_addr=0"
#define PRENNET_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:" PRENNET_TLS_OPTION
#define PRENNET_LSAN_OPTIONS \
	"suppressions=" PRENNET_LSAN_SUPP ":print_suppressions=0:" PRENNET_TLS_OPTION

extern "C" const char* __asan_default_options(void) {
	return PRENNET_ASAN_OPTIONS;
}

extern "C" const char* __lsan_default_options(void) {
	return PRENNET_LSAN_OPTIONS;
}

extern "C" const char* __ubsan_default_options(void) {
	return "print_stacktrace=1";
}

// Child programs (the prennet executable, the tools) have no defaults of
// their own: hand ours on, and add the TLS option to options already set.
static void _export(const char* name, const char* ours) {
	const char* have = getenv(name);
	if (!have || !*have) {
		setenv(name, ours, 1);
	} else if (!strstr(have, PRENNET_TLS_OPTION)) {
		size_t n = strlen(have) + sizeof(":" PRENNET_TLS_OPTION);
		char* both = (char*)malloc(n);
		strcpy(both, have);
		strcat(both, ":" PRENNET_TLS_OPTION);
		setenv(name, both, 1);
		free(both);
	}
}

__attribute__((constructor)) static void _export_options(void) {
	_export("LSAN_OPTIONS", PRENNET_LSAN_OPTIONS);
	_export("ASAN_OPTIONS", PRENNET_ASAN_OPTIONS);
}
