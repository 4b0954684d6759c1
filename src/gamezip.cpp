// gamezip: the zip directory check (see gamezip.h). Reads only the end
// records and the central directory, field by field, little-endian.
#include "gamezip.h"

#include <string.h>

enum : uint32_t {
	SIG_END = 0x06054B50,
	SIG_END64 = 0x06064B50,
	SIG_LOCATOR64 = 0x07064B50,
	SIG_ENTRY = 0x02014B50,
};
enum : size_t {
	END_SIZE = 22,
	LOCATOR64_SIZE = 20,
	END64_SIZE = 56,
	ENTRY_SIZE = 46,
	MAX_COMMENT = 0xFFFF,
};

static uint16_t _u16(const uint8_t* p) {
	return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t _u32(const uint8_t* p) {
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint64_t _u64(const uint8_t* p) {
	return (uint64_t)_u32(p) | ((uint64_t)_u32(p + 4) << 32);
}

// The last end record whose comment fits in the bytes, or SIZE_MAX.
static size_t _find_end(const uint8_t* data, size_t size) {
	if (size < END_SIZE) return SIZE_MAX;
	size_t lowest = size - END_SIZE > MAX_COMMENT ? size - END_SIZE - MAX_COMMENT : 0;
	for (size_t pos = size - END_SIZE + 1; pos-- > lowest;) {
		if (_u32(data + pos) != SIG_END) continue;
		if (pos + END_SIZE + _u16(data + pos + 20) <= size) return pos;
	}
	return SIZE_MAX;
}

struct ZipDirectory {
	uint64_t n_entries, size, offset;
	size_t record;  // where the record that describes it starts
};

// Archives over 4 GiB or 65535 entries keep the real values in a zip64 end
// record, found through the locator just before the plain one.
static bool _read_end64(const uint8_t* data, size_t end, ZipDirectory* dir) {
	if (end < LOCATOR64_SIZE + END64_SIZE) return false;
	size_t locator = end - LOCATOR64_SIZE;
	if (_u32(data + locator) != SIG_LOCATOR64) return false;
	// Usually right before the locator; its recorded offset ignores any data
	// in front of the archive, so that place is tried first.
	size_t record = locator - END64_SIZE;
	if (_u32(data + record) != SIG_END64) {
		uint64_t at = _u64(data + locator + 8);
		if (at > locator - END64_SIZE || _u32(data + at) != SIG_END64) return false;
		record = (size_t)at;
	}
	dir->n_entries = _u64(data + record + 32);
	dir->size = _u64(data + record + 40);
	dir->offset = _u64(data + record + 48);
	dir->record = record;
	return true;
}

static bool _read_directory(const uint8_t* data, size_t end, ZipDirectory* dir) {
	dir->n_entries = _u16(data + end + 10);
	dir->size = _u32(data + end + 12);
	dir->offset = _u32(data + end + 16);
	dir->record = end;
	bool wide = dir->n_entries == 0xFFFF || dir->size == 0xFFFFFFFF || dir->offset == 0xFFFFFFFF;
	return !wide || _read_end64(data, end, dir);
}

bool gamezip_name_unsafe(const char* name, size_t length) {
	if (length == 0) return false;
	if (name[0] == '/' || name[0] == '\\') return true;
	if (length >= 2 && name[1] == ':') return true;  // a drive letter
	size_t start = 0;
	for (size_t i = 0; i <= length; ++i) {
		if (i < length && name[i] == '\0') return true;
		if (i < length && name[i] != '/' && name[i] != '\\') continue;
		if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
		start = i + 1;
	}
	return false;
}

static GamezipStatus _check_entries(const uint8_t* data, size_t start, const ZipDirectory* dir,
                                    GamezipInfo* info) {
	size_t pos = start, stop = start + (size_t)dir->size;
	for (uint64_t i = 0; i < dir->n_entries; ++i) {
		if (stop - pos < ENTRY_SIZE || _u32(data + pos) != SIG_ENTRY) return GAMEZIP_BAD_ENTRY;
		size_t name_len = _u16(data + pos + 28);
		size_t rest = name_len + _u16(data + pos + 30) + _u16(data + pos + 32);
		if (stop - pos - ENTRY_SIZE < rest) return GAMEZIP_BAD_ENTRY;
		const char* name = (const char*)data + pos + ENTRY_SIZE;
		if (gamezip_name_unsafe(name, name_len)) {
			size_t n = name_len < sizeof(info->bad_name) - 1 ? name_len : sizeof(info->bad_name) - 1;
			memcpy(info->bad_name, name, n);
			info->bad_name[n] = '\0';
			return GAMEZIP_UNSAFE_NAME;
		}
		pos += ENTRY_SIZE + rest;
	}
	return GAMEZIP_OK;
}

GamezipStatus gamezip_check(const uint8_t* data, size_t size, GamezipInfo* info) {
	memset(info, 0, sizeof(*info));
	size_t end = _find_end(data, size);
	if (end == SIZE_MAX) return GAMEZIP_NO_END;
	ZipDirectory dir;
	if (!_read_directory(data, end, &dir)) return GAMEZIP_BAD_DIR;
	// The directory ends where its end record begins; what lies before the
	// archive shows as the gap between its recorded and its real place.
	if (dir.size > dir.record || dir.n_entries > dir.size / ENTRY_SIZE) return GAMEZIP_BAD_DIR;
	size_t start = dir.record - (size_t)dir.size;
	if (dir.offset > start) return GAMEZIP_BAD_DIR;
	info->archive_start = start - dir.offset;
	info->n_entries = dir.n_entries;
	return _check_entries(data, start, &dir, info);
}

const char* gamezip_reason(GamezipStatus status) {
	switch (status) {
	case GAMEZIP_OK: return "whole";
	case GAMEZIP_NO_END: return "not a zip archive, or cut short (no end of central directory)";
	case GAMEZIP_BAD_DIR: return "its central directory does not fit the file (damaged or cut short)";
	case GAMEZIP_BAD_ENTRY: return "a central directory entry is damaged";
	case GAMEZIP_UNSAFE_NAME: return "a member's name leads outside the game";
	}
	return "unknown";
}
