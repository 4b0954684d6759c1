// Game archives as the engine reads them: the directory check that runs
// before a game is mounted and, for an archive it accepts, every member
// read, seeked back and forth and read again, as Ogg streams do.
#include <string.h>

#include "gamezip.h"
#include "harness.h"

static const uint64_t READ_BUDGET = 4u << 20;  // inflating stops here: a zip bomb is not a finding

static void _read_to(GamezipMember* m, uint64_t stop, uint64_t* budget) {
	char buf[4096];
	GamezipError error;
	while (*budget > 0 && gamezip_member_tell(m) < stop) {
		uint64_t want = stop - gamezip_member_tell(m);
		if (want > sizeof(buf)) want = sizeof(buf);
		int64_t n = gamezip_member_read(m, buf, (size_t)want, &error);
		if (n < 0) {
			if (!error.reason[0] || !memchr(error.member, '\0', sizeof(error.member))) abort();
			return;
		}
		if (n == 0) return;
		*budget -= (uint64_t)n < *budget ? (uint64_t)n : *budget;
	}
}

static void _read_member(GamezipArchive* a, int64_t index, uint64_t* budget) {
	GamezipError error;
	GamezipMember* m = gamezip_member_open(a, index, &error);
	if (!m) return;
	uint64_t size = gamezip_member_size(m);
	if (size > GAMEZIP_MAX_SIZE) abort();  // refused at open
	_read_to(m, size, budget);
	gamezip_member_seek(m, size / 2);
	_read_to(m, size / 2 + 16, budget);
	gamezip_member_seek(m, size / 4);
	_read_to(m, size / 4 + 16, budget);
	gamezip_member_seek(m, size + 5);
	_read_to(m, size + 10, budget);
	gamezip_member_close(m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_gamezip");
	GamezipError error;
	GamezipArchive* a = gamezip_open_memory(data, size, &error);
	if (!memchr(error.reason, '\0', sizeof(error.reason)) || !memchr(error.member, '\0', sizeof(error.member)))
		abort();  // messages print them
	if (!a) {
		if (error.status == GAMEZIP_OK || !error.reason[0]) abort();
		return 0;
	}
	uint64_t budget = READ_BUDGET;
	for (size_t i = 0; i < gamezip_count(a); ++i) {
		const char* name = gamezip_name(a, i);
		// Every listed name is found again, as a member or as a folder.
		int64_t index = gamezip_find(a, name);
		bool folder = gamezip_is_folder(a, name);
		if ((index >= 0) == folder || gamezip_name_unsafe(name, strlen(name))) abort();
		if (index >= 0) _read_member(a, index, &budget);
	}
	gamezip_close(a);
	return 0;
}
