// utils: log, parameters, files, paths, codecs, hashing, geometry, colour
// and random numbers.
#include "utils.h"

#include <stdlib.h>
#include <string.h>

#include "async.h"

// ---------------------------------------------------------------------------
// Log

FILE* log_file = NULL;
uint32_t log_level = LOG_LEVEL_INFO;
uint32_t log_cs = 0;

static bool log_ready = false;  // log_cs is valid

static const char* _log_level_name(uint32_t level) {
	switch (level) {
	case LOG_LEVEL_ERROR: return "ERROR";
	case LOG_LEVEL_WARNING: return "WARNING";
	case LOG_LEVEL_INFO: return "INFO";
	default: return "???";
	}
}

static void _log_open_on(FILE* f, uint32_t level) {
	log_file = f;
	log_level = level;
	if (!log_ready) {
		log_cs = async_make_cs();
		log_ready = true;
	}
	LOG_INFO("Log initialized");
}

bool log_init(const char* filename, uint32_t level) {
	if (!filename) {
		_log_open_on(stderr, level);
		return true;
	}
	FILE* f = fopen(filename, "w");
	if (!f) {
		// Nothing else can report problems, so keep the log usable on stderr.
		if (!log_file) _log_open_on(stderr, level);
		LOG_WARNING("Unable to open log file %s, logging to standard error", filename);
		return false;
	}
	_log_open_on(f, level);
	return true;
}

void log_close(void) {
	LOG_INFO("Log closed");
	if (log_file && log_file != stderr) fclose(log_file);
	log_file = stderr;
}

void log_send(uint32_t level, const char* format, va_list args) {
	if (level > log_level) return;

	// Format on this thread's stack; only the write is serialised.
	char msg[512];
	vsnprintf(msg, sizeof(msg), format, args);

	FILE* out = log_file ? log_file : stderr;
	if (log_ready) async_enter_cs(log_cs);
	fprintf(out, "%s: %s\n", _log_level_name(level), msg);
	if (log_ready) async_leave_cs(log_cs);
}

void LOG_INFO(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_INFO, format, args);
	va_end(args);
}

void LOG_WARNING(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_WARNING, format, args);
	va_end(args);
}

void LOG_ERROR(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_ERROR, format, args);
	va_end(args);
	log_close();
	// A fatal error must not read as success.
	exit(1);
}

// ---------------------------------------------------------------------------
// Command-line parameters

uint32_t largc = 0;
char** largv = NULL;

void params_init(uint32_t argc, char** argv) {
	largc = argc;
	largv = argv;
}

int params_count(void) {
	return (int)largc - 1;
}

const char* params_get(int i) {
	return largv[i + 1];
}

int params_find(const char* name) {
	for (uint32_t i = 1; i < largc; ++i) {
		if (strcmp(largv[i], name) == 0) return (int)i - 1;
	}
	return -1;
}

// ---------------------------------------------------------------------------
// Hashing

uint32_t hash_murmur(const void* data, size_t length, uint32_t seed) {
	const uint32_t m = 0x5BD1E995;
	const uint8_t* p = (const uint8_t*)data;
	uint32_t h = seed ^ (uint32_t)length;

	while (length >= 4) {
		uint32_t k = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
		             ((uint32_t)p[3] << 24);
		k *= m;
		k ^= k >> 24;
		k *= m;
		h *= m;
		h ^= k;
		p += 4;
		length -= 4;
	}

	switch (length) {
	case 3: h ^= (uint32_t)p[2] << 16; [[fallthrough]];
	case 2: h ^= (uint32_t)p[1] << 6; [[fallthrough]];
	case 1:
		h ^= p[0];
		h *= m;
	}

	h ^= h >> 13;
	h *= m;
	h ^= h >> 15;
	return h;
}
