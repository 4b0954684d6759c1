// gamezip: a game's zip archive, read in place through libzip.
//
// Opening reads the archive's central directory once (libzip, with its
// consistency check of every local header against it) and then checks every
// member of that same directory before anything is read: a member that is a
// symbolic link, encrypted, compressed other than stored or deflated, sized
// past the archive or the caps, named unsafely (absolute, "..", backslash,
// too long or too deep) or named twice is refused, and so is an archive with
// too many members. The names are then kept sorted, so a look-up or a
// folder test is a binary search.
//
// Nothing here ends the process: failures come back as a GamezipError that
// names the member, and the caller decides (gamefs makes them fatal).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint64_t {
	GAMEZIP_MAX_MEMBERS = 100000,
	GAMEZIP_MAX_NAME = 1024,            // bytes of a member's name
	GAMEZIP_MAX_DEPTH = 32,             // folders in a member's name
	GAMEZIP_MAX_SIZE = (uint64_t)1 << 30,  // bytes of one member, unpacked
	GAMEZIP_DEFLATE_RATIO = 1032,       // the most deflate can expand a byte
};

enum GamezipStatus {
	GAMEZIP_OK,
	GAMEZIP_DAMAGED,  // not a zip, cut short, inconsistent, or bad member data
	GAMEZIP_REFUSED,  // whole, but holds what a game may not ship
};

struct GamezipError {
	GamezipStatus status;
	char reason[192];  // a short English reason
	char member[256];  // the member it concerns, cut to fit; "" for the whole archive
};

struct GamezipArchive;
struct GamezipMember;

// Opens the `length` bytes of `fd` from `start` (an archive appended to an
// executable starts past it). The archive owns fd from here on, also when
// the open fails.
GamezipArchive* gamezip_open_fd(int fd, uint64_t start, uint64_t length, GamezipError* error);
// Opens an archive held in memory; `data` must outlive it.
GamezipArchive* gamezip_open_memory(const void* data, size_t size, GamezipError* error);
void gamezip_close(GamezipArchive* archive);

// Members and folders in name order; names are normalised ("./a//b/" is "a/b").
size_t gamezip_count(const GamezipArchive* archive);
const char* gamezip_name(const GamezipArchive* archive, size_t i);
bool gamezip_is_folder_entry(const GamezipArchive* archive, size_t i);
// The member named `name` (normalised, no trailing '/'), or -1; a folder is
// not a member.
int64_t gamezip_find(const GamezipArchive* archive, const char* name);
// True when `name` is a folder: listed as one, or holding a member.
bool gamezip_is_folder(const GamezipArchive* archive, const char* name);

// Reading a member. A read returns the bytes read, 0 at the end, -1 when the
// data is damaged (shorter than declared, failing its checksum); the error
// then says why. Seeking is free; a read after a backward seek in a deflated
// member inflates again from its start, so any seek costs at most one pass
// over the member.
GamezipMember* gamezip_member_open(GamezipArchive* archive, int64_t member, GamezipError* error);
int64_t gamezip_member_read(GamezipMember* m, void* buffer, size_t size, GamezipError* error);
void gamezip_member_seek(GamezipMember* m, uint64_t position);
uint64_t gamezip_member_tell(const GamezipMember* m);
uint64_t gamezip_member_size(const GamezipMember* m);
void gamezip_member_close(GamezipMember* m);

// True when a path asked for is absolute or has a ".." step; both '/' and
// '\' separate.
bool gamezip_name_unsafe(const char* name, size_t length);
