// log: the engine log and its fatal-error path. Every module may report
// through it, the foundation's own files included, so it has a header of its
// own that pulls in nothing of the engine.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define PRENNET_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

// ---------------------------------------------------------------------------
// Log

enum { LOG_LEVEL_ERROR = 0, LOG_LEVEL_WARNING = 1, LOG_LEVEL_INFO = 2 };

extern FILE* log_file;
extern uint32_t log_level;
extern uint32_t log_cs;

// Opens the log on a file (created or truncated) or, with null, on standard
// error. When the file cannot be opened the log falls back to standard error
// (so later lines are not lost) and false is returned.
bool log_init(const char* filename, uint32_t level);
void log_close(void);
// WARNING lines also go to standard error (as ERROR lines always do) while on.
void log_echo_warnings(bool on);
void log_send(uint32_t level, const char* format, va_list args);

void LOG_INFO(const char* format, ...) PRENNET_PRINTF(1, 2);
void LOG_WARNING(const char* format, ...) PRENNET_PRINTF(1, 2);
// A WARNING the player at the terminal must see: on standard error as well.
void log_warning_to_terminal(const char* format, ...) PRENNET_PRINTF(1, 2);
// Writes the ERROR line, closes the log and ends the process with status 1.
// ERROR lines also go to standard error when the log is a file: the terminal
// that started the game must see why it ended.
[[noreturn]] void LOG_ERROR(const char* format, ...) PRENNET_PRINTF(1, 2);
// LOG_ERROR for a message that does not name the file it refuses: a second
// ERROR line names it.
[[noreturn]] void log_error_file(const char* file, const char* format, ...) PRENNET_PRINTF(2, 3);

// The fatal path in two steps, so that a caller can stand between what went
// wrong and the end of the process: log_fatal_describe gathers the message,
// the refused file and, when a script's call into the engine failed, the
// script's traceback; log_fatal_write puts them in the log and on standard
// error; log_fatal_exit closes the log and ends the process with status 1.
enum { LOG_MESSAGE_MAX = 512, LOG_TRACEBACK_MAX = 4096 };
struct LogFatal {
	char message[LOG_MESSAGE_MAX];      // cut like every log line
	char file[LOG_MESSAGE_MAX];         // empty when the message names it
	char traceback[LOG_TRACEBACK_MAX];  // "stack traceback:\n\t..." or empty
};

// Writes the traceback of the script running on this thread, if any, as
// text (empty when none). The script host installs it; null removes it.
typedef void (*LogTracebackSource)(char* out, size_t size);
void log_set_traceback_source(LogTracebackSource source);

// Called with every fatal error before it is written; one that does not
// return takes the error over (the script host turns an engine error raised
// in a script's call into a script error while live reload is on). Null
// removes it.
typedef void (*LogFatalCatcher)(const LogFatal* fatal);
void log_set_fatal_catcher(LogFatalCatcher catcher);

void log_fatal_describe(LogFatal* fatal, const char* file, const char* format, va_list args);
void log_fatal_write(const LogFatal* fatal);
[[noreturn]] void log_fatal_exit(void);
