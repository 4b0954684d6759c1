// utils_files: the game's files: opening, reading, writing, atomic saves,
// removing and renaming.
#include "utils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "gamefs.h"
#include "memory.h"

// ---------------------------------------------------------------------------
// Files

bool fs_devmode = false;
const char* fs_devmode_prefix = "../../bin/";

// Opens for reading; in developer mode a missing file of a folder game is
// looked for again under the prefix. A combined path that does not fit
// counts as not found rather than opening a truncated name.
static FILE* _file_open_read(const char* path) {
	FILE* f = gamefs_open(path);
	if (f || !fs_devmode || gamefs_is_archive()) return f;

	char dev_path[260];
	int n = snprintf(dev_path, sizeof(dev_path), "%s%s", fs_devmode_prefix, path);
	if (n < 0 || (size_t)n >= sizeof(dev_path)) return NULL;
	return fopen(dev_path, "rb");
}

// Writes go where the game writes (its folder, or an archive game's save folder).
static FILE* _file_open_write(const char* path, const char* mode) {
	int fd = gamefs_open_write(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	if (fd < 0) return NULL;
	FILE* f = fdopen(fd, mode);
	if (!f) close(fd);
	return f;
}

bool file_exists(const char* path) {
	FILE* f = _file_open_read(path);
	if (!f) return false;
	fclose(f);
	return true;
}

FILE* file_try_open(const char* path) {
	return _file_open_read(path);
}

FILE* file_open(const char* path) {
	FILE* f = _file_open_read(path);
	if (!f) LOG_ERROR("Unable to open file %s", path);
	return f;
}

FILE* file_create_try(const char* path) { return _file_open_write(path, "wb"); }

FILE* file_create(const char* path) {
	FILE* f = _file_open_write(path, "wb");
	if (!f) LOG_ERROR("Unable to open file %s for writing", path);
	return f;
}

void file_close(FILE* f) {
	fclose(f);
}

size_t file_size(FILE* f) {
	long pos = ftell(f);
	fseek(f, 0, SEEK_END);
	long size = ftell(f);
	fseek(f, pos, SEEK_SET);
	return size < 0 ? 0 : (size_t)size;
}

void file_seek(FILE* f, size_t offset) {
	fseek(f, (long)offset, SEEK_SET);
}

void file_read(FILE* f, void* buffer, size_t length) {
	if (fread(buffer, 1, length, f) != length) LOG_ERROR("File reading error. Unexpected EOF?");
}

uint8_t file_read_byte(FILE* f) {
	uint8_t v;
	file_read(f, &v, 1);
	return v;
}

uint16_t file_read_uint16(FILE* f) {
	uint16_t v;
	file_read(f, &v, 2);
	return v;
}

uint32_t file_read_uint32(FILE* f) {
	uint32_t v;
	file_read(f, &v, 4);
	return v;
}

float file_read_float(FILE* f) {
	float v;
	file_read(f, &v, 4);
	return v;
}

void file_write(FILE* f, const void* data, size_t length) {
	if (fwrite(data, 1, length, f) != length) LOG_ERROR("File writing error");
}

void file_write_byte(FILE* f, uint8_t value) {
	file_write(f, &value, 1);
}

void file_write_uint16(FILE* f, uint16_t value) {
	file_write(f, &value, 2);
}

void file_write_uint32(FILE* f, uint32_t value) {
	file_write(f, &value, 4);
}

void file_write_float(FILE* f, float value) {
	file_write(f, &value, 4);
}

char* txtfile_try_read(const char* path) {
	FILE* f = _file_open_read(path);
	if (!f) return NULL;
	size_t size = file_size(f);
	char* text = (char*)MEM_ALLOC(size + 1);
	bool read = fread(text, 1, size, f) == size;
	fclose(f);
	if (!read) {
		MEM_FREE(text);
		return NULL;
	}
	text[size] = '\0';
	return text;
}

char* txtfile_read(const char* path) {
	FILE* f = file_open(path);
	size_t size = file_size(f);
	char* text = (char*)MEM_ALLOC(size + 1);
	file_read(f, text, size);
	text[size] = '\0';
	file_close(f);
	return text;
}

void txtfile_write(const char* path, const char* text) {
	FileSaveStatus status = file_write_atomic(path, text, strlen(text));
	if (status != FILE_SAVED) {
		char message[LOG_MESSAGE_MAX];
		file_save_message(status, path, message, sizeof(message));
		LOG_ERROR("%s", message);
	}
}

static bool _random32(uint32_t* r) {
#ifdef __EMSCRIPTEN__
	// The browser build reaches the page's crypto source this way only.
	return getentropy(r, sizeof(*r)) == 0;
#else
	return getrandom(r, sizeof(*r), GRND_NONBLOCK) == (ssize_t)sizeof(*r);
#endif
}

// A name no other writer picks: the process id and a random part.
static int _create_temp(int dir, const char* name, char* tmp, size_t size) {
	static uint32_t counter = 0;
	for (int attempt = 0; attempt < 16; ++attempt) {
		uint32_t r;
		if (!_random32(&r)) r = (uint32_t)time(NULL) * 2654435761u ^ ++counter;
		// A long name is cut so that the temporary name still fits.
		int keep = (int)strlen(name);
		if (keep > NAME_MAX - 32) keep = NAME_MAX - 32;
		snprintf(tmp, size, "%.*s.tmp.%ld.%08x", keep, name, (long)getpid(), r);
		int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
		if (fd >= 0 || errno != EEXIST) return fd;
	}
	return -1;
}

static bool _write_all(int fd, const void* data, size_t size) {
	const char* p = (const char*)data;
	while (size > 0) {
		ssize_t n = write(fd, p, size);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) {
			if (n == 0) errno = ENOSPC;
			return false;
		}
		p += n;
		size -= (size_t)n;
	}
	return true;
}

// Writes the temporary file whole, then makes it the file. The rename is
// atomic, so the file is the old one or the new one, never part of either.
static bool _write_temp_and_rename(int dir, const char* name, int fd, const char* tmp, const void* data,
                                   size_t size) {
	// A replaced file keeps its permissions.
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
	bool ok = _write_all(fd, data, size) && fsync(fd) == 0;
	int e = errno;
	if (close(fd) != 0 && ok) {
		ok = false;
		e = errno;
	}
	if (!ok) {
		errno = e;
		return false;
	}
	if (renameat(dir, tmp, dir, name) != 0) return false;
	// Some file systems cannot sync a folder: the rename stands either way.
	return fsync(dir) == 0 || errno == EINVAL;
}

FileSaveStatus file_write_atomic(const char* path, const void* data, size_t size) {
	char name[NAME_MAX + 1], tmp[NAME_MAX + 1];
	int dir = gamefs_write_folder(path, name, sizeof(name));
	if (dir >= 0 && (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) {
		close(dir);
		dir = -1;
		errno = EISDIR;
	}
	int fd = dir >= 0 ? _create_temp(dir, name, tmp, sizeof(tmp)) : -1;
	if (fd < 0) {
		int e = errno;
		LOG_WARNING("Unable to save %s: %s", path, strerror(e));
		if (dir >= 0) close(dir);
		errno = e;
		return FILE_SAVE_UNOPENED;
	}
	bool ok = _write_temp_and_rename(dir, name, fd, tmp, data, size);
	int e = errno;
	if (!ok) {
		LOG_WARNING("Unable to save %s: %s", path, strerror(e));
		unlinkat(dir, tmp, 0);
	}
	close(dir);
	errno = e;
	return ok ? FILE_SAVED : FILE_SAVE_UNWRITTEN;
}

void file_save_message(FileSaveStatus status, const char* path, char* out, size_t size) {
	if (status == FILE_SAVE_UNOPENED)
		snprintf(out, size, "Unable to open file %s for writing", path);
	else
		snprintf(out, size, "File writing error");
}

bool file_remove(const char* path) {
	return gamefs_remove(path);
}

bool file_rename(const char* path, const char* target) {
	return gamefs_rename(path, target);
}

bool file_move(const char* path, const char* new_name) {
	char* folder = path_get_folder(path);
	if (!folder) return false;

	size_t len = strlen(folder) + strlen(new_name) + 1;
	char* target = (char*)MEM_ALLOC(len);
	snprintf(target, len, "%s%s", folder, new_name);
	bool ok = file_rename(path, target);
	MEM_FREE(target);
	MEM_FREE(folder);
	return ok;
}
