// What the asset tools share: how they report. Bad input ends with status 1,
// a bad command line with status 2 and the usage text. Each tool sets
// tool_name and tool_usage first thing in main.
#pragma once

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

inline const char* tool_name = "tool";
inline const char* tool_usage = "";

inline void tool_report(const char* fmt, va_list ap) {
	fprintf(stderr, "%s: ", tool_name);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
}

[[noreturn]] inline void fail(const char* fmt, ...) {
	va_list ap;
	va_start(ap, fmt);
	tool_report(fmt, ap);
	va_end(ap);
	exit(1);
}

[[noreturn]] inline void usage_error(const char* fmt, ...) {
	va_list ap;
	va_start(ap, fmt);
	tool_report(fmt, ap);
	va_end(ap);
	fputs(tool_usage, stderr);
	exit(2);
}

// -h or --help anywhere: the usage text on standard output, status 0.
inline void tool_help(int argc, char** argv) {
	for (int i = 1; i < argc; ++i) {
		if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
			fputs(tool_usage, stdout);
			exit(0);
		}
	}
}

// Reads a whole file into out (a std::string or a byte vector). On failure
// errno tells why and the caller words the message.
enum ToolRead { TOOL_READ_OK, TOOL_OPEN_FAILED, TOOL_READ_FAILED };

template <class Bytes>
ToolRead tool_read_file(const char* path, Bytes* out) {
	FILE* f = fopen(path, "rb");
	if (!f) return TOOL_OPEN_FAILED;
	char buf[65536];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
	bool bad = ferror(f) != 0;
	int err = errno;
	fclose(f);
	errno = err;
	return bad ? TOOL_READ_FAILED : TOOL_READ_OK;
}
