// log: the engine log and its fatal-error path. The log locks with one of
// the scheduler's critical sections and opens its file where the game writes.
#include "log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "async.h"
#include "gamefs.h"

// ---------------------------------------------------------------------------
// Log

FILE* log_file = NULL;
uint32_t log_level = LOG_LEVEL_INFO;
uint32_t log_cs = 0;

static bool log_ready = false;  // log_cs is valid
static bool echo_warnings = false;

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
	// The log is one of the game's writes: an archive game's goes to its
	// save folder, through no link.
	int fd = gamefs_open_write(filename, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	FILE* f = fd >= 0 ? fdopen(fd, "w") : NULL;
	if (!f) {
		if (fd >= 0) close(fd);
		// Nothing else can report problems, so keep the log usable on stderr.
		if (!log_file) _log_open_on(stderr, level);
		char real[4096];
		LOG_WARNING("Unable to open log file %s, logging to standard error",
		            gamefs_write_path(filename, real, sizeof(real)) ? real : filename);
		return false;
	}
	// Line by line: the log is read while the game runs, and a line must be
	// on disk even when the process is killed.
	setvbuf(f, NULL, _IOLBF, 0);
	_log_open_on(f, level);
	return true;
}

void log_echo_warnings(bool on) {
	echo_warnings = on;
}

void log_close(void) {
	LOG_INFO("Log closed");
	if (log_file && log_file != stderr) fclose(log_file);
	log_file = stderr;
}

// Writes text to the log and, for the lines of a fatal error, to standard
// error as well when the log is a file.
static void _log_write(const char* text, bool to_terminal) {
	FILE* out = log_file ? log_file : stderr;
	if (log_ready) async_enter_cs(log_cs);
	fputs(text, out);
	if (to_terminal && out != stderr) {
		fputs(text, stderr);
		fflush(stderr);
	}
#ifdef __EMSCRIPTEN__
	// A page has no terminal and its files are out of sight: the browser's
	// console shows every line.
	else if (out != stderr) {
		fputs(text, stdout);
	}
#endif
	if (log_ready) async_leave_cs(log_cs);
}

void log_send(uint32_t level, const char* format, va_list args) {
	if (level > log_level) return;

	// Format on this thread's stack; only the write is serialised.
	char msg[LOG_MESSAGE_MAX];
	vsnprintf(msg, sizeof(msg), format, args);
	char line[LOG_MESSAGE_MAX + 16];
	snprintf(line, sizeof(line), "%s: %s\n", _log_level_name(level), msg);
	_log_write(line, level == LOG_LEVEL_ERROR || (level == LOG_LEVEL_WARNING && echo_warnings));
}

void log_warning_to_terminal(const char* format, ...) {
	if (LOG_LEVEL_WARNING > log_level) return;
	char msg[LOG_MESSAGE_MAX];
	va_list args;
	va_start(args, format);
	vsnprintf(msg, sizeof(msg), format, args);
	va_end(args);
	char line[LOG_MESSAGE_MAX + 16];
	snprintf(line, sizeof(line), "WARNING: %s\n", msg);
	_log_write(line, true);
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

// ---------------------------------------------------------------------------
// Fatal errors

static LogTracebackSource traceback_source = NULL;

void log_set_traceback_source(LogTracebackSource source) {
	traceback_source = source;
}

void log_fatal_describe(LogFatal* fatal, const char* file, const char* format, va_list args) {
	vsnprintf(fatal->message, sizeof(fatal->message), format, args);
	snprintf(fatal->file, sizeof(fatal->file), "%s", file ? file : "");
	fatal->traceback[0] = '\0';
	if (traceback_source) traceback_source(fatal->traceback, sizeof(fatal->traceback));
}

static void _log_error_line(const char* format, ...) PRENNET_PRINTF(1, 2);
static void _log_error_line(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_ERROR, format, args);
	va_end(args);
}

void log_fatal_write(const LogFatal* fatal) {
	_log_error_line("%s", fatal->message);
	if (fatal->file[0]) _log_error_line("Refused file %s", fatal->file);
	if (!fatal->traceback[0]) return;
	// The traceback follows its ERROR line whole: log lines are cut, but the
	// frames are what points at the script line that failed.
	_log_write(fatal->traceback, true);
	size_t len = strlen(fatal->traceback);
	if (fatal->traceback[len - 1] != '\n') _log_write("\n", true);
}

void log_fatal_exit(void) {
	log_close();
	// A fatal error must not read as success.
	exit(1);
}

static LogFatalCatcher fatal_catcher = NULL;

void log_set_fatal_catcher(LogFatalCatcher catcher) {
	fatal_catcher = catcher;
}

[[noreturn]] static void _log_fatal(const char* file, const char* format, va_list args) {
	LogFatal fatal;
	log_fatal_describe(&fatal, file, format, args);
	if (fatal_catcher) fatal_catcher(&fatal);
	log_fatal_write(&fatal);
	log_fatal_exit();
}

void LOG_ERROR(const char* format, ...) {
	va_list args;
	va_start(args, format);
	_log_fatal(NULL, format, args);
}

void log_error_file(const char* file, const char* format, ...) {
	va_list args;
	va_start(args, format);
	_log_fatal(file, format, args);
}
