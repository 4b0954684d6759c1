// utils: the engine log, the command-line parameter store, files, paths,
// byte codecs, hashing, geometry, colour and random numbers.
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
void log_send(uint32_t level, const char* format, va_list args);

void LOG_INFO(const char* format, ...) PRENNET_PRINTF(1, 2);
void LOG_WARNING(const char* format, ...) PRENNET_PRINTF(1, 2);
// Writes the ERROR line, closes the log and ends the process with status 1.
[[noreturn]] void LOG_ERROR(const char* format, ...) PRENNET_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// Command-line parameters (the store keeps the caller's strings, no copies)

extern uint32_t largc;
extern char** largv;

void params_init(uint32_t argc, char** argv);
int params_count(void);
const char* params_get(int i);
int params_find(const char* name);

// ---------------------------------------------------------------------------
// Hashing

// MurmurHash2 (m = 0x5BD1E995, r = 24) with the engine's own tail: the second
// tail byte is shifted by 6, not 8. Stored hashes depend on that quirk.
uint32_t hash_murmur(const void* data, size_t length, uint32_t seed);

// ---------------------------------------------------------------------------
// Files and paths

extern bool fs_devmode;               // set by "-fsdev"
extern const char* fs_devmode_prefix; // "../../bin/"

bool file_exists(const char* path);

// Tracked copies (release with mem_free), or null for the inputs they reject.
char* path_get_folder(const char* path);
char* path_change_ext(const char* path, const char* ext);

char* strclone_tracked(const char* s, const char* file, int line);
char* strclone_untracked(const char* s);
#define strclone(s) strclone_tracked((s), __FILE__, __LINE__)
