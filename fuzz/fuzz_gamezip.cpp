// Game archives: the zip directory check that runs before a game is mounted
// and, for an archive it accepts, PhysicsFS mounting it from memory and
// every member read and seeked as the engine's file layer does.
#include <physfs.h>
#include <string.h>

#include <string>

#include "gamezip.h"
#include "harness.h"

static const PHYSFS_uint64 READ_BUDGET = 4u << 20;  // inflating stops here: a zip bomb is not a finding

static void _read_member(const std::string& name, PHYSFS_uint64* budget) {
	PHYSFS_File* f = PHYSFS_openRead(name.c_str());
	if (!f) return;
	char buf[4096];
	PHYSFS_sint64 n;
	while (*budget > 0 && (n = PHYSFS_readBytes(f, buf, sizeof(buf))) > 0)
		*budget -= (PHYSFS_uint64)n < *budget ? (PHYSFS_uint64)n : *budget;
	PHYSFS_sint64 length = PHYSFS_fileLength(f);
	if (length > 0 && PHYSFS_seek(f, (PHYSFS_uint64)length / 2)) PHYSFS_readBytes(f, buf, 16);
	PHYSFS_close(f);
}

static void _walk(const std::string& dir, int depth, PHYSFS_uint64* budget) {
	if (depth > 16) return;
	char** names = PHYSFS_enumerateFiles(dir.c_str());
	if (!names) return;
	for (char** n = names; *n; ++n) {
		std::string path = dir.empty() ? *n : dir + "/" + *n;
		PHYSFS_Stat st;
		if (!PHYSFS_stat(path.c_str(), &st)) continue;
		if (st.filetype == PHYSFS_FILETYPE_DIRECTORY)
			_walk(path, depth + 1, budget);
		else
			_read_member(path, budget);
	}
	PHYSFS_freeList(names);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_gamezip");
	GamezipInfo info;
	GamezipStatus status = gamezip_check(data, size, &info);
	if (!memchr(info.bad_name, '\0', sizeof(info.bad_name))) abort();  // messages print it
	if (status != GAMEZIP_OK) return 0;
	if (info.archive_start > size) abort();

	static bool ready = PHYSFS_init(NULL) != 0;
	if (!ready) abort();
	if (!PHYSFS_mountMemory(data, size, NULL, "game.zip", NULL, 0)) return 0;
	PHYSFS_uint64 budget = READ_BUDGET;
	_walk("", 0, &budget);
	PHYSFS_unmount("game.zip");
	return 0;
}
