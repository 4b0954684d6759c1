// gamefs: the game's files in a folder or a zip archive (see gamefs.h).
#include "gamefs.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gamefs_state.h"
#include "gamezip.h"
#include "log.h"

GamefsGame gamefs_game = {false, ".", ".", "", -1, ""};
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

// ---------------------------------------------------------------------------
// The save folder
//
// It is the player's: every name in it is opened relative to the folder's
// own handle, one component at a time and never through a link, so nothing
// planted there sends a read or a write elsewhere.

static int _close_keeping_errno(int fd) {
	int e = errno;
	close(fd);
	errno = e;
	return -1;
}

// Opens the folder that holds the last component of rel (a game-relative
// path, see _relative) inside the save folder and points *name at that
// component. With `make`, a folder the game ships is made on the way, as a
// write into it works in a folder game; other folders are not made, so the
// write fails as it would there. -1 with errno.
static int _save_parent(const char* rel, const char** name, bool make) {
	int fd = fcntl(gamefs_game.save_fd, F_DUPFD_CLOEXEC, 0);
	if (fd < 0) return -1;
	const char* part = rel;
	for (const char* slash; (slash = strchr(part, '/')) != NULL; part = slash + 1) {
		char folder[NAME_MAX + 1], prefix[PATH_MAX];
		size_t len = (size_t)(slash - part);
		if (len > NAME_MAX) {
			errno = ENAMETOOLONG;
			return _close_keeping_errno(fd);
		}
		memcpy(folder, part, len);
		folder[len] = '\0';
		int next = openat(fd, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (next < 0 && errno == ENOENT && make) {
			size_t prefix_len = (size_t)(slash - rel);
			memcpy(prefix, rel, prefix_len);
			prefix[prefix_len] = '\0';
			if (!_archive_is_folder(prefix)) {
				errno = ENOENT;
				return _close_keeping_errno(fd);
			}
			if (mkdirat(fd, folder, 0700) == 0 || errno == EEXIST)
				next = openat(fd, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		}
		if (next < 0) return _close_keeping_errno(fd);
		close(fd);
		fd = next;
	}
	*name = part;
	return fd;
}

// A regular file of the save folder, or null.
static FILE* _open_saved(const char* rel) {
	const char* name;
	int dir = _save_parent(rel, &name, false);
	if (dir < 0) return NULL;
	// Non-blocking, so that a FIFO cannot hold the open; refused just below.
	int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	close(dir);
	if (fd < 0) return NULL;
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
		close(fd);
		return NULL;
	}
	FILE* f = fdopen(fd, "rb");
	if (!f) close(fd);
	return f;
}

// The folder of a folder game's path (the path up to its last '/'), opened.
static int _open_plain_parent(const char* path, char* name, size_t size) {
	const char* slash = strrchr(path, '/');
	const char* file = slash ? slash + 1 : path;
	if (!_join(name, size, file, "", "")) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (!slash) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char folder[PATH_MAX];
	size_t len = slash == path ? 1 : (size_t)(slash - path);
	if (len >= sizeof(folder)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(folder, path, len);
	folder[len] = '\0';
	return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

FILE* gamefs_open_game(const char* path) {
	if (!gamefs_game.archive) return fopen(path, "rb");
	char rel[PATH_MAX];
	return _relative(path, rel, sizeof(rel)) ? _open_member(rel) : NULL;
}

bool gamefs_exists_game(const char* path) {
	FILE* f = gamefs_open_game(path);
	if (!f) return false;
	fclose(f);
	return true;
}

bool gamefs_write_path(const char* path, char* out, size_t size) {
	if (!gamefs_game.archive) return _join(out, size, path, "", "");
	char rel[PATH_MAX];
	if (!_relative(path, rel, sizeof(rel))) return false;
	return _join(out, size, gamefs_game.save_folder, "/", rel);
}

int gamefs_write_folder(const char* path, char* name, size_t size) {
	if (!gamefs_game.archive) return _open_plain_parent(path, name, size);
	char rel[PATH_MAX];
	if (!_relative(path, rel, sizeof(rel))) {
		errno = ENOENT;
		return -1;
	}
	const char* last;
	int dir = _save_parent(rel, &last, true);
	if (dir >= 0 && !_join(name, size, last, "", "")) {
		errno = ENAMETOOLONG;
		return _close_keeping_errno(dir);
	}
	return dir;
}

int gamefs_open_write(const char* path, int flags, unsigned mode) {
	char name[NAME_MAX + 1];
	int dir = gamefs_write_folder(path, name, sizeof(name));
	if (dir < 0) return -1;
	if (gamefs_game.archive) flags |= O_NOFOLLOW;
	int fd = openat(dir, name, flags | O_CLOEXEC, mode);
	if (fd < 0) return _close_keeping_errno(dir);
	close(dir);
	return fd;
}

bool gamefs_remove(const char* path) {
	char name[NAME_MAX + 1];
	int dir = gamefs_write_folder(path, name, sizeof(name));
	if (dir < 0) return false;
	bool ok = unlinkat(dir, name, 0) == 0;
	close(dir);
	return ok;
}

bool gamefs_rename(const char* path, const char* target) {
	char from[NAME_MAX + 1], to[NAME_MAX + 1];
	int from_dir = gamefs_write_folder(path, from, sizeof(from));
	if (from_dir < 0) return false;
	int to_dir = gamefs_write_folder(target, to, sizeof(to));
	bool ok = to_dir >= 0 && renameat(from_dir, from, to_dir, to) == 0;
	close(from_dir);
	if (to_dir >= 0) close(to_dir);
	return ok;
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

const char* gamefs_start_folder(void) {
	return gamefs_game.start_folder;
}
