// gamezip: checks the directory of a zip archive before the game is mounted
// from it. The archive library reads the members; this only decides whether
// the archive is whole and safe: its end record and central directory lie
// inside the bytes, and no member name leads outside the game (an absolute
// name, a ".." step). Data before the archive (a fused executable) is
// allowed, with offsets counted from the archive or from the file start.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum GamezipStatus {
	GAMEZIP_OK,
	GAMEZIP_NO_END,      // no end record: not a zip archive, or cut short
	GAMEZIP_BAD_DIR,     // the central directory does not fit the bytes
	GAMEZIP_BAD_ENTRY,   // an entry runs past the directory or has a bad signature
	GAMEZIP_UNSAFE_NAME  // an entry name is absolute or steps out with ".."
};

struct GamezipInfo {
	uint64_t archive_start;  // bytes before the archive (a fused executable's)
	uint64_t n_entries;
	char bad_name[256];      // GAMEZIP_UNSAFE_NAME: the name, cut to fit
};

GamezipStatus gamezip_check(const uint8_t* data, size_t size, GamezipInfo* info);
// A short English reason for a status, for fatal messages.
const char* gamezip_reason(GamezipStatus status);
// True when a member name (or a path asked for) is absolute or has a ".."
// step; both '/' and '\' separate.
bool gamezip_name_unsafe(const char* name, size_t length);
