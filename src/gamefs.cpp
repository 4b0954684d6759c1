// gamefs: the game's files in a folder or a zip archive (see gamefs.h).
#include "gamefs.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include "gamefs_state.h"
#include "gamezip.h"
#include "utils.h"

GamefsGame gamefs_game = {false, ".", ".", ""};
GamezipArchive* gamefs_zip = NULL;

// ---------------------------------------------------------------------------
// Paths inside an archive game

// The game-relative form of path ("./a//b" becomes "a/b"); fatal when it
// leads outside the game. False when it does not fit.
static bool _relative(const char* path, char* out, size_t size) {
	if (gamezip_name_unsafe(path, strlen(path)))
		LOG_ERROR("Refused path %s: it leads outside the game %s", path, gamefs_game.origin);
	size_t n = 0;
	for (const char* p = path; *p;) {
		const char* end = p;
		while (*end && *end != '/' && *end != '\\') end++;
		size_t len = (size_t)(end - p);
		if (len > 0 && !(len == 1 && p[0] == '.')) {
			if (n + (n > 0) + len >= size) return false;
			if (n > 0) out[n++] = '/';
			memcpy(out + n, p, len);
			n += len;
		}
		p = *end ? end + 1 : end;
	}
	out[n] = '\0';
	return n > 0;
}

static bool _join(char* out, size_t size, const char* a, const char* sep, const char* b) {
	int n = snprintf(out, size, "%s%s%s", a, sep, b);
	return n >= 0 && (size_t)n < size;
}

static bool _archive_is_folder(const char* rel) {
	char name[PATH_MAX];
	return gamefs_zip && _join(name, sizeof(name), gamefs_game.root_prefix, "", rel) &&
	       gamezip_is_folder(gamefs_zip, name);
}

static bool _is_folder(const char* path) {
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A write into a folder the game ships works as in a folder game: the
// folder is made in the save folder first. Other folders are not made, so
// the write fails as it would there.
static void _make_parents(const char* rel) {
	char prefix[PATH_MAX], real[PATH_MAX];
	for (const char* slash = strchr(rel, '/'); slash; slash = strchr(slash + 1, '/')) {
		size_t len = (size_t)(slash - rel);
		memcpy(prefix, rel, len);
		prefix[len] = '\0';
		if (!_join(real, sizeof(real), gamefs_game.save_folder, "/", prefix)) return;
		if (_is_folder(real)) continue;
		if (!_archive_is_folder(prefix) || mkdir(real, 0700) != 0) return;
	}
}

// ---------------------------------------------------------------------------
// Archive members as stdio streams, so every reader works unchanged

// A damaged member ends the game here: a reader must never take its data
// for a short or empty file.
static ssize_t _member_read(void* cookie, char* buf, size_t size) {
	GamezipError error;
	int64_t n = gamezip_member_read((GamezipMember*)cookie, buf, size, &error);
	if (n < 0) LOG_ERROR("Damaged game archive %s: %s: %s", gamefs_game.origin, error.reason, error.member);
	return (ssize_t)n;
}

static int _member_seek(void* cookie, off64_t* offset, int whence) {
	GamezipMember* m = (GamezipMember*)cookie;
	uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? gamezip_member_tell(m) : gamezip_member_size(m);
	if (*offset < 0 && (uint64_t)-*offset > base) return -1;
	uint64_t target = base + (uint64_t)*offset;
	if (target > (uint64_t)INT64_MAX) return -1;
	gamezip_member_seek(m, target);
	*offset = (off64_t)target;
	return 0;
}

static int _member_close(void* cookie) {
	gamezip_member_close((GamezipMember*)cookie);
	return 0;
}

static FILE* _open_member(const char* rel) {
	char name[PATH_MAX];
	if (!gamefs_zip || !_join(name, sizeof(name), gamefs_game.root_prefix, "", rel)) return NULL;
	int64_t index = gamezip_find(gamefs_zip, name);
	if (index < 0) return NULL;
	GamezipError error;
	GamezipMember* m = gamezip_member_open(gamefs_zip, index, &error);
	if (!m) LOG_ERROR("Damaged game archive %s: %s: %s", gamefs_game.origin, error.reason, error.member);
	cookie_io_functions_t io = {_member_read, NULL, _member_seek, _member_close};
	FILE* f = fopencookie(m, "rb", io);
	if (!f) gamezip_member_close(m);
	return f;
}

static FILE* _open_saved(const char* rel) {
	char real[PATH_MAX];
	struct stat st;
	if (!_join(real, sizeof(real), gamefs_game.save_folder, "/", rel)) return NULL;
	if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return NULL;
	return fopen(real, "rb");
}

// ---------------------------------------------------------------------------
// Reading and writing

FILE* gamefs_open(const char* path) {
	if (!gamefs_game.archive) return fopen(path, "rb");
	char rel[PATH_MAX];
	if (!_relative(path, rel, sizeof(rel))) return NULL;
	FILE* f = _open_saved(rel);
	return f ? f : _open_member(rel);
}

bool gamefs_exists(const char* path) {
	FILE* f = gamefs_open(path);
	if (!f) return false;
	fclose(f);
	return true;
}

bool gamefs_write_path(const char* path, char* out, size_t size) {
	if (!gamefs_game.archive) return _join(out, size, path, "", "");
	char rel[PATH_MAX];
	if (!_relative(path, rel, sizeof(rel))) return false;
	_make_parents(rel);
	return _join(out, size, gamefs_game.save_folder, "/", rel);
}

bool gamefs_is_archive(void) {
	return gamefs_game.archive;
}

const char* gamefs_origin(void) {
	return gamefs_game.origin;
}

const char* gamefs_save_folder(void) {
	return gamefs_game.save_folder;
}
