// utils: log, parameters, files, paths, codecs, hashing, geometry, colour
// and random numbers.
#include "utils.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "async.h"
#include "gamefs.h"
#include "memory.h"

// ---------------------------------------------------------------------------
// Log

FILE* log_file = NULL;
uint32_t log_level = LOG_LEVEL_INFO;
uint32_t log_cs = 0;

static bool log_ready = false;  // log_cs is valid

static const char* _log_level_name(uint32_t level) {
	switch (level) {
	case LOG_LEVEL_ERROR: return "ERROR";
	case LOG_LEVEL_WARNING: return "WARNING";
	case LOG_LEVEL_INFO: return "INFO";
	default: return "???";
	}
}

static void _log_open_on(FILE* f, uint32_t level) {
	log_file = f;
	log_level = level;
	if (!log_ready) {
		log_cs = async_make_cs();
		log_ready = true;
	}
	LOG_INFO("Log initialized");
}

bool log_init(const char* filename, uint32_t level) {
	if (!filename) {
		_log_open_on(stderr, level);
		return true;
	}
	// The log is one of the game's writes: an archive game's goes to its
	// save folder, through no link.
	int fd = gamefs_open_write(filename, O_WRONLY | O_CREAT | O_TRUNC, 0666);
	FILE* f = fd >= 0 ? fdopen(fd, "w") : NULL;
	if (!f) {
		if (fd >= 0) close(fd);
		// Nothing else can report problems, so keep the log usable on stderr.
		if (!log_file) _log_open_on(stderr, level);
		char real[4096];
		LOG_WARNING("Unable to open log file %s, logging to standard error",
		            gamefs_write_path(filename, real, sizeof(real)) ? real : filename);
		return false;
	}
	_log_open_on(f, level);
	return true;
}

void log_close(void) {
	LOG_INFO("Log closed");
	if (log_file && log_file != stderr) fclose(log_file);
	log_file = stderr;
}

// Writes text to the log and, for the lines of a fatal error, to standard
// error as well when the log is a file.
static void _log_write(const char* text, bool to_terminal) {
	FILE* out = log_file ? log_file : stderr;
	if (log_ready) async_enter_cs(log_cs);
	fputs(text, out);
	if (to_terminal && out != stderr) {
		fputs(text, stderr);
		fflush(stderr);
	}
	if (log_ready) async_leave_cs(log_cs);
}

void log_send(uint32_t level, const char* format, va_list args) {
	if (level > log_level) return;

	// Format on this thread's stack; only the write is serialised.
	char msg[LOG_MESSAGE_MAX];
	vsnprintf(msg, sizeof(msg), format, args);
	char line[LOG_MESSAGE_MAX + 16];
	snprintf(line, sizeof(line), "%s: %s\n", _log_level_name(level), msg);
	_log_write(line, level == LOG_LEVEL_ERROR);
}

void LOG_INFO(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_INFO, format, args);
	va_end(args);
}

void LOG_WARNING(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_WARNING, format, args);
	va_end(args);
}

// ---------------------------------------------------------------------------
// Fatal errors

static LogTracebackSource traceback_source = NULL;

void log_set_traceback_source(LogTracebackSource source) {
	traceback_source = source;
}

void log_fatal_describe(LogFatal* fatal, const char* file, const char* format, va_list args) {
	vsnprintf(fatal->message, sizeof(fatal->message), format, args);
	snprintf(fatal->file, sizeof(fatal->file), "%s", file ? file : "");
	fatal->traceback[0] = '\0';
	if (traceback_source) traceback_source(fatal->traceback, sizeof(fatal->traceback));
}

static void _log_error_line(const char* format, ...) PRENNET_PRINTF(1, 2);
static void _log_error_line(const char* format, ...) {
	va_list args;
	va_start(args, format);
	log_send(LOG_LEVEL_ERROR, format, args);
	va_end(args);
}

void log_fatal_write(const LogFatal* fatal) {
	_log_error_line("%s", fatal->message);
	if (fatal->file[0]) _log_error_line("Refused file %s", fatal->file);
	if (!fatal->traceback[0]) return;
	// The traceback follows its ERROR line whole: log lines are cut, but the
	// frames are what points at the script line that failed.
	_log_write(fatal->traceback, true);
	size_t len = strlen(fatal->traceback);
	if (fatal->traceback[len - 1] != '\n') _log_write("\n", true);
}

void log_fatal_exit(void) {
	log_close();
	// A fatal error must not read as success.
	exit(1);
}

[[noreturn]] static void _log_fatal(const char* file, const char* format, va_list args) {
	LogFatal fatal;
	log_fatal_describe(&fatal, file, format, args);
	log_fatal_write(&fatal);
	log_fatal_exit();
}

void LOG_ERROR(const char* format, ...) {
	va_list args;
	va_start(args, format);
	_log_fatal(NULL, format, args);
}

void log_error_file(const char* file, const char* format, ...) {
	va_list args;
	va_start(args, format);
	_log_fatal(file, format, args);
}

// ---------------------------------------------------------------------------
// Command-line parameters

uint32_t largc = 0;
char** largv = NULL;

void params_init(uint32_t argc, char** argv) {
	largc = argc;
	largv = argv;
}

int params_count(void) {
	return (int)largc - 1;
}

const char* params_get(int i) {
	return largv[i + 1];
}

int params_find(const char* name) {
	for (uint32_t i = 1; i < largc; ++i) {
		if (strcmp(largv[i], name) == 0) return (int)i - 1;
	}
	return -1;
}

// ---------------------------------------------------------------------------
// Hashing

uint32_t hash_murmur(const void* data, size_t length, uint32_t seed) {
	const uint32_t m = 0x5BD1E995;
	const uint8_t* p = (const uint8_t*)data;
	uint32_t h = seed ^ (uint32_t)length;

	while (length >= 4) {
		uint32_t k = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
		             ((uint32_t)p[3] << 24);
		k *= m;
		k ^= k >> 24;
		k *= m;
		h *= m;
		h ^= k;
		p += 4;
		length -= 4;
	}

	switch (length) {
	case 3: h ^= (uint32_t)p[2] << 16; [[fallthrough]];
	case 2: h ^= (uint32_t)p[1] << 6; [[fallthrough]];
	case 1:
		h ^= p[0];
		h *= m;
	}

	h ^= h >> 13;
	h *= m;
	h ^= h >> 15;
	return h;
}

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

FILE* file_open(const char* path) {
	FILE* f = _file_open_read(path);
	if (!f) LOG_ERROR("Unable to open file %s", path);
	return f;
}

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

// A name no other writer picks: the process id and a random part.
static int _create_temp(int dir, const char* name, char* tmp, size_t size) {
	static uint32_t counter = 0;
	for (int attempt = 0; attempt < 16; ++attempt) {
		uint32_t r;
		if (getrandom(&r, sizeof(r), GRND_NONBLOCK) != (ssize_t)sizeof(r))
			r = (uint32_t)time(NULL) * 2654435761u ^ ++counter;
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

// ---------------------------------------------------------------------------
// Paths ('/' and '\' both separate)

static bool _is_separator(char c) {
	return c == '/' || c == '\\';
}

// Index of the last separator, or -1.
static ptrdiff_t _last_separator(const char* path, size_t len) {
	for (size_t i = len; i > 0; --i) {
		if (_is_separator(path[i - 1])) return (ptrdiff_t)(i - 1);
	}
	return -1;
}

// Paths that name no file: empty, ending in a separator, or ".".
static bool _path_names_no_file(const char* path, size_t len) {
	return len == 0 || _is_separator(path[len - 1]) || strcmp(path, ".") == 0;
}

static char* _strclone_len(const char* s, size_t len) {
	char* copy = (char*)MEM_ALLOC(len + 1);
	memcpy(copy, s, len);
	copy[len] = '\0';
	return copy;
}

char* path_to_resource(const char* path) {
	return strclone(path);
}

char* path_get_folder(const char* path) {
	size_t len = strlen(path);
	if (_path_names_no_file(path, len)) return NULL;

	ptrdiff_t sep = _last_separator(path, len);
	if (sep <= 0) return strclone("./");
	return _strclone_len(path, (size_t)sep + 1);
}

const char* path_get_file(const char* path) {
	size_t len = strlen(path);
	if (len > 1 && _is_separator(path[len - 1])) return NULL;

	ptrdiff_t sep = _last_separator(path, len);
	if (sep <= 0) return path;
	return path + sep + 1;
}

static bool _ext_is_valid(const char* ext) {
	for (const char* c = ext; *c; ++c) {
		bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
		if (!alnum) return false;
	}
	return true;
}

char* path_change_ext(const char* path, const char* ext) {
	size_t len = strlen(path);
	if (_path_names_no_file(path, len) || !_ext_is_valid(ext)) return NULL;

	// The extension's dot lies in the file name, and neither starts the path
	// nor directly follows a separator (".config" has no extension).
	size_t base_len = len;
	ptrdiff_t sep = _last_separator(path, len);
	const char* dot = strrchr(path, '.');
	if (dot) {
		ptrdiff_t d = dot - path;
		if (d > sep && d != 0 && d != sep + 1) base_len = (size_t)d;
	}

	size_t ext_len = strlen(ext);
	size_t out_len = base_len + (ext_len ? 1 + ext_len : 0);
	char* out = (char*)MEM_ALLOC(out_len + 1);
	memcpy(out, path, base_len);
	if (ext_len) {
		out[base_len] = '.';
		memcpy(out + base_len + 1, ext, ext_len);
	}
	out[out_len] = '\0';
	return out;
}

// ---------------------------------------------------------------------------
// Strings and sorting

char* strclone_tracked(const char* s, const char* file, int line) {
	size_t len = strlen(s);
	char* copy = (char*)mem_alloc(len + 1, file, line);
	memcpy(copy, s, len + 1);
	return copy;
}

char* strclone_untracked(const char* s) {
	return strclone(s);
}

int strfind(const char* needle, const char* haystack) {
	size_t n = strlen(needle);
	size_t h = strlen(haystack);
	if (n == 0) return 0;
	if (n > h) return -1;

	if (n == 1) {
		const char* hit = strchr(haystack, needle[0]);
		return hit ? (int)(hit - haystack) : -1;
	}
	if (n == h) return memcmp(needle, haystack, n) == 0 ? 0 : -1;

	// Knuth-Morris-Pratt: fail[i] is the length of the longest proper border
	// of needle[0..i).
	int* fail = (int*)MEM_ALLOC((n + 1) * sizeof(int));
	fail[0] = -1;
	for (size_t i = 1; i <= n; ++i) {
		int k = fail[i - 1];
		while (k >= 0 && needle[k] != needle[i - 1]) k = fail[k];
		fail[i] = k + 1;
	}

	int result = -1;
	int k = 0;
	for (size_t i = 0; i < h; ++i) {
		while (k >= 0 && needle[k] != haystack[i]) k = fail[k];
		if (++k == (int)n) {
			result = (int)(i + 1 - n);
			break;
		}
	}
	MEM_FREE(fail);
	return result;
}

// Exchanges two items four bytes at a time, then the rest byte by byte.
static void _mem_swap(void* a, void* b, size_t size) {
	uint8_t* pa = (uint8_t*)a;
	uint8_t* pb = (uint8_t*)b;
	for (; size >= 4; size -= 4, pa += 4, pb += 4) {
		uint32_t t;
		memcpy(&t, pa, 4);
		memcpy(pa, pb, 4);
		memcpy(pb, &t, 4);
	}
	for (; size > 0; --size, ++pa, ++pb) {
		uint8_t t = *pa;
		*pa = *pb;
		*pb = t;
	}
}

void sort_heapsort(void* array, size_t count, size_t item_size, SortCompareFunc compare) {
	uint8_t* a = (uint8_t*)array;
#define ITEM(i) (a + (i) * item_size)
	if (count < 2) return;

	// Max-heap built by sifting each new item up.
	for (size_t i = 1; i < count; ++i) {
		size_t c = i;
		while (c > 0) {
			size_t parent = (c - 1) / 2;
			if (compare(ITEM(parent), ITEM(c)) >= 0) break;
			_mem_swap(ITEM(parent), ITEM(c), item_size);
			c = parent;
		}
	}

	// Move the root behind the heap, then restore the heap below it.
	for (size_t end = count - 1; end > 0; --end) {
		_mem_swap(ITEM(0), ITEM(end), item_size);
		size_t i = 0;
		for (;;) {
			size_t child = 2 * i + 1;
			if (child >= end) break;
			if (child + 1 < end && compare(ITEM(child), ITEM(child + 1)) < 0) child++;
			if (compare(ITEM(i), ITEM(child)) >= 0) break;
			_mem_swap(ITEM(i), ITEM(child), item_size);
			i = child;
		}
	}
#undef ITEM
}

static int _compare_int(const void* a, const void* b) {
	int x = *(const int*)a;
	int y = *(const int*)b;
	return (x > y) - (x < y);
}

void sort_heapsort_int(int* array, size_t count) {
	sort_heapsort(array, count, sizeof(int), _compare_int);
}

// ---------------------------------------------------------------------------
// LZ codec
//
// A 4-byte little-endian uncompressed length, then groups of one flag byte
// and up to 8 items: a literal byte (flag bit 0) or a 2-byte back-reference
// (flag bit 1) v = b0 | b1 << 8 with length (v >> 11) + 3 and offset v & 0x7FF
// counted from the window start max(0, p - 2048).

static constexpr size_t LZ_WINDOW = 2048;
static constexpr uint32_t LZ_MIN_MATCH = 3;
static constexpr size_t LZ_MAX_MATCH = 34;
static constexpr uint32_t LZ_HASH_BITS = 15;
static constexpr int32_t LZ_NONE = -1;

static uint32_t _lz_hash(const uint8_t* p) {
	uint32_t key = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
	return (key * 2654435761u) >> (32 - LZ_HASH_BITS);
}

// Positions sharing a 3-byte hash are chained oldest to newest, so the search
// visits the window in the same order as a plain scan and may stop at the
// first match of the greatest possible length: the output is the same as
// testing every window position, at a fraction of the cost.
struct LZChains {
	int32_t first[1 << LZ_HASH_BITS];  // oldest position not yet known to be out of the window
	int32_t last[1 << LZ_HASH_BITS];   // newest position
	int32_t* next;                     // per position: the next newer one with the same hash
};

static void _lz_chains_insert(LZChains* c, const uint8_t* data, int32_t pos) {
	uint32_t h = _lz_hash(data + pos);
	c->next[pos] = LZ_NONE;
	if (c->first[h] == LZ_NONE) c->first[h] = pos;
	else c->next[c->last[h]] = pos;
	c->last[h] = pos;
}

static uint32_t _lz_match_length(const uint8_t* data, size_t a, size_t b, size_t max_len) {
	uint32_t len = 0;
	while (len < max_len && data[a + len] == data[b + len]) len++;
	return len;
}

// Oldest longest match for position p; returns its length, *match_pos the start.
static uint32_t _lz_find_match(LZChains* c, const uint8_t* data, size_t length, size_t p, size_t* match_pos) {
	size_t max_len = length - p < LZ_MAX_MATCH ? length - p : LZ_MAX_MATCH;
	if (max_len < LZ_MIN_MATCH) return 0;

	int32_t window_start = p <= LZ_WINDOW ? 0 : (int32_t)(p - LZ_WINDOW);
	uint32_t h = _lz_hash(data + p);
	while (c->first[h] != LZ_NONE && c->first[h] < window_start) c->first[h] = c->next[c->first[h]];

	uint32_t best = 0;
	for (int32_t q = c->first[h]; q != LZ_NONE; q = c->next[q]) {
		// Only a candidate that also matches the byte at the current best
		// length can be longer.
		if (best && data[(size_t)q + best] != data[p + best]) continue;
		uint32_t len = _lz_match_length(data, (size_t)q, p, max_len);
		if (len > best) {
			best = len;
			*match_pos = (size_t)q;
			if (len == max_len) break;
		}
	}
	return best;
}

void* lz_compress(const void* data, size_t length, size_t* out_size) {
	const uint8_t* in = (const uint8_t*)data;
	uint8_t* out = (uint8_t*)MEM_ALLOC(4 + length + (length + 7) / 8);
	uint32_t header = (uint32_t)length;
	memcpy(out, &header, 4);
	size_t o = 4;

	LZChains* chains = NULL;
	if (length >= LZ_MIN_MATCH) {
		chains = (LZChains*)MEM_ALLOC(sizeof(LZChains));
		memset(chains->first, 0xFF, sizeof(chains->first));  // LZ_NONE
		chains->next = (int32_t*)MEM_ALLOC(length * sizeof(int32_t));
	}
	size_t hashed = 0;  // positions below this are in the chains

	size_t flag_pos = 0;
	uint32_t items = 8;
	size_t p = 0;
	while (p < length) {
		if (items == 8) {
			flag_pos = o++;
			out[flag_pos] = 0;
			items = 0;
		}

		size_t match_pos = 0;
		uint32_t len = chains ? _lz_find_match(chains, in, length, p, &match_pos) : 0;
		if (len >= LZ_MIN_MATCH) {
			size_t window_start = p <= LZ_WINDOW ? 0 : p - LZ_WINDOW;
			uint32_t v = ((len - LZ_MIN_MATCH) << 11) | (uint32_t)(match_pos - window_start);
			out[o++] = (uint8_t)(v & 0xFF);
			out[o++] = (uint8_t)(v >> 8);
			out[flag_pos] |= (uint8_t)(1u << items);
		} else {
			len = 1;
			out[o++] = in[p];
		}
		items++;

		p += len;
		for (; chains && hashed < p && hashed + LZ_MIN_MATCH <= length; ++hashed) {
			_lz_chains_insert(chains, in, (int32_t)hashed);
		}
	}

	if (chains) {
		MEM_FREE(chains->next);
		MEM_FREE(chains);
	}
	*out_size = o;
	return out;
}

// Any output byte costs at least 1/16 of an input byte (a full group of
// eight 34-byte references is 17 bytes), so larger declared sizes are bogus.
static bool _lz_size_plausible(size_t declared, size_t payload) {
	return declared / 16 <= payload;
}

void* lz_decompress(const void* data, size_t length, size_t* out_size) {
	const uint8_t* in = (const uint8_t*)data;
	*out_size = 0;
	if (length < 4) return NULL;

	uint32_t declared;
	memcpy(&declared, in, 4);
	if (!_lz_size_plausible(declared, length - 4)) return NULL;

	uint8_t* out = (uint8_t*)MEM_ALLOC(declared ? declared : 1);
	size_t i = 4;
	size_t p = 0;
	while (p < declared) {
		if (i >= length) goto malformed;
		uint8_t flags = in[i++];
		for (uint32_t item = 0; item < 8 && p < declared; ++item) {
			if (!(flags & (1u << item))) {
				if (i >= length) goto malformed;
				out[p++] = in[i++];
				continue;
			}
			if (i + 2 > length) goto malformed;
			uint32_t v = (uint32_t)in[i] | ((uint32_t)in[i + 1] << 8);
			i += 2;
			size_t window_start = p <= LZ_WINDOW ? 0 : p - LZ_WINDOW;
			size_t src = window_start + (v & 0x7FF);
			if (src >= p) goto malformed;  // would read bytes not produced yet
			// Byte by byte: the source may overlap the bytes being produced.
			for (uint32_t n = (v >> 11) + LZ_MIN_MATCH; n > 0 && p < declared; --n) out[p++] = out[src++];
		}
	}
	*out_size = declared;
	return out;

malformed:
	MEM_FREE(out);
	return NULL;
}

// ---------------------------------------------------------------------------
// Base64, least-significant bits first

static constexpr char _base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Base64Inverse {
	uint8_t value[256];
};

// Built at compile time, so concurrent first uses cannot race. Characters
// outside the alphabet read as 0.
static constexpr Base64Inverse _base64_make_inverse(void) {
	Base64Inverse inv{};
	for (int i = 0; i < 64; ++i) inv.value[(uint8_t)_base64_alphabet[i]] = (uint8_t)i;
	return inv;
}
static constexpr Base64Inverse _base64_inverse = _base64_make_inverse();

char* base64_encode(const void* data, size_t length, size_t* out_length) {
	const uint8_t* in = (const uint8_t*)data;
	size_t n = 4 * ((length + 2) / 3);
	char* out = (char*)MEM_ALLOC(n ? n : 1);

	char* o = out;
	for (size_t i = 0; i < length; i += 3) {
		size_t left = length - i;
		uint32_t b0 = in[i];
		uint32_t b1 = left > 1 ? in[i + 1] : 0;
		uint32_t b2 = left > 2 ? in[i + 2] : 0;
		o[0] = _base64_alphabet[b0 & 63];
		o[1] = _base64_alphabet[(b0 >> 6) | ((b1 & 15) << 2)];
		o[2] = left > 1 ? _base64_alphabet[(b1 >> 4) | ((b2 & 3) << 4)] : '=';
		o[3] = left > 2 ? _base64_alphabet[b2 >> 2] : '=';
		o += 4;
	}
	*out_length = n;
	return out;
}

void* base64_decode(const char* text, size_t length, size_t* out_length) {
	*out_length = 0;
	if (length % 4 != 0) return NULL;

	size_t fill = 0;
	while (fill < length && text[length - 1 - fill] == '=') fill++;
	if (fill > 2) return NULL;

	size_t n = 3 * (length / 4) - fill;
	uint8_t* out = (uint8_t*)MEM_ALLOC(n ? n : 1);
	const uint8_t* inv = _base64_inverse.value;

	size_t o = 0;
	for (size_t i = 0; i < length; i += 4) {
		uint32_t c0 = inv[(uint8_t)text[i]];
		uint32_t c1 = inv[(uint8_t)text[i + 1]];
		uint32_t c2 = inv[(uint8_t)text[i + 2]];
		uint32_t c3 = inv[(uint8_t)text[i + 3]];
		// The last group holds fewer bytes when it ends in fill characters.
		size_t bytes = n - o < 3 ? n - o : 3;
		out[o++] = (uint8_t)(c0 | (c1 << 6));
		if (bytes > 1) out[o++] = (uint8_t)((c1 >> 2) | (c2 << 4));
		if (bytes > 2) out[o++] = (uint8_t)((c2 >> 4) | (c3 << 2));
	}
	*out_length = n;
	return out;
}

// ---------------------------------------------------------------------------
// Geometry

float vec2_length(Vector2 a) {
	return sqrtf(vec2_length_sq(a));
}

Vector2 vec2_normalize(Vector2 a) {
	return vec2_scale(a, 1.0f / vec2_length(a));
}

Vector2 vec2_rotate(Vector2 a, float angle) {
	float c = cosf(angle), s = sinf(angle);
	return vec2(a.x * c - a.y * s, a.x * s + a.y * c);
}

RectF rectf_null(void) {
	return RectF{0.0f, 0.0f, 0.0f, 0.0f};
}

RectF rectf(float left, float top, float right, float bottom) {
	return RectF{left, top, right, bottom};
}

float rectf_width(RectF r) {
	return r.right - r.left;
}

float rectf_height(RectF r) {
	return r.bottom - r.top;
}

Vector2 rectf_center(RectF r) {
	return vec2((r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f);
}

RectF rectf_bbox(RectF a, RectF b) {
	return RectF{fminf(a.left, b.left), fminf(a.top, b.top), fmaxf(a.right, b.right),
	             fmaxf(a.bottom, b.bottom)};
}

Segment segment(Vector2 p1, Vector2 p2) {
	return Segment{p1, p2};
}

float segment_length(Segment s) {
	return vec2_length(vec2_sub(s.p2, s.p1));
}

bool rectf_contains_point(RectF r, Vector2 p) {
	return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

bool rectf_contains_point_rotscale(RectF r, float angle, float scale, Vector2 p) {
	// Take the point into the rectangle's unrotated, unscaled frame instead.
	Vector2 m = rectf_center(r);
	Vector2 d = vec2_rotate(vec2_sub(p, m), -angle);
	return rectf_contains_point(r, vec2_add(m, vec2_scale(d, 1.0f / scale)));
}

bool rectf_inside_circle(RectF r, Vector2 o, float radius) {
	float r2 = radius * radius;
	Vector2 corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
	for (const Vector2& c : corners) {
		if (vec2_length_sq(vec2_sub(c, o)) >= r2) return false;
	}
	return true;
}

// How far v lies outside [lo, hi], 0 inside.
static float _outside(float v, float lo, float hi) {
	if (v < lo) return lo - v;
	if (v > hi) return v - hi;
	return 0.0f;
}

bool rectf_circle_collision(RectF r, Vector2 o, float radius) {
	float dx = _outside(o.x, r.left, r.right);
	float dy = _outside(o.y, r.top, r.bottom);
	return radius * radius >= dx * dx + dy * dy;
}

static bool _intervals_touch(float a1, float a2, float b1, float b2) {
	return fminf(a1, a2) <= fmaxf(b1, b2) && fminf(b1, b2) <= fmaxf(a1, a2);
}

bool rectf_rectf_collision(RectF a, RectF b) {
	return _intervals_touch(a.left, a.right, b.left, b.right) &&
	       _intervals_touch(a.top, a.bottom, b.top, b.bottom);
}

static float _cross(Vector2 a, Vector2 b) {
	return a.x * b.y - a.y * b.x;
}

bool tri_contains_point(Triangle t, Vector2 p) {
	return _cross(vec2_sub(t.p2, t.p1), vec2_sub(p, t.p1)) >= 0.0f &&
	       _cross(vec2_sub(t.p3, t.p2), vec2_sub(p, t.p2)) >= 0.0f &&
	       _cross(vec2_sub(t.p1, t.p3), vec2_sub(p, t.p3)) >= 0.0f;
}

bool tri_rectf_collision(Triangle t, RectF r) {
	if (rectf_contains_point(r, t.p1) || rectf_contains_point(r, t.p2) || rectf_contains_point(r, t.p3))
		return true;
	Vector2 corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
	for (const Vector2& c : corners) {
		if (tri_contains_point(t, c)) return true;
	}
	return false;
}

float circle_circle_test(Vector2 c1, float r1, Vector2 v1, Vector2 c2, float r2, Vector2 v2) {
	Vector2 d = vec2_sub(c2, c1);
	float rsum = r1 + r2;
	float k = vec2_length_sq(d) - rsum * rsum;
	if (k < 0.0f) return 0.0f;

	Vector2 v = vec2_sub(v2, v1);
	float vv = vec2_length_sq(v);
	if (vv < 0.00001f) return -1.0f;
	float b = vec2_dot(v, d);
	if (b >= 0.0f) return -1.0f;
	float disc = b * b - k * vv;
	if (disc < 0.0f) return -1.0f;
	float t = (-b - sqrtf(disc)) / vv;
	return t <= 1.0f ? t : -1.0f;
}

Vector2 rectf_raycast(RectF r, Vector2 s, Vector2 e) {
	const float largest = 3.4028235e38f;
	Vector2 d = vec2_sub(e, s);
	Vector2 dir = vec2_scale(d, 1.0f / vec2_length(d));
	float tmin, tmax;

	if (fabsf(dir.x) < 0.0001f) {
		if (s.x < r.left || s.x > r.right) return e;
		tmin = 0.0f;
		tmax = largest;
	} else {
		float t1 = (r.left - s.x) / dir.x;
		float t2 = (r.right - s.x) / dir.x;
		if (t1 > t2) {
			float t = t1;
			t1 = t2;
			t2 = t;
		}
		tmin = fmaxf(t1, 0.0f);  // fmaxf also turns a NaN into 0
		tmax = fminf(t2, largest);
		if (tmin > tmax) return e;
	}

	if (fabsf(dir.y) < 0.0001f) {
		if (s.y < r.top || s.y > r.bottom) return e;
	} else {
		float u1 = (r.top - s.y) / dir.y;
		float u2 = (r.bottom - s.y) / dir.y;
		if (u1 > u2) {
			float u = u1;
			u1 = u2;
			u2 = u;
		}
		tmin = fmaxf(tmin, u1);
		if (tmin > fminf(tmax, u2)) return e;
	}

	// A hit at or beyond the end point is no hit.
	if (tmin * tmin >= vec2_length_sq(d)) return e;
	return vec2_add(s, vec2_scale(dir, tmin));
}

static bool _between(float v, float a, float b) {
	return fminf(a, b) <= v && v <= fmaxf(a, b);
}

Vector2 circle_raycast(Vector2 center, float radius, Vector2 s, Vector2 e) {
	Vector2 dir = vec2_normalize(vec2_sub(e, s));
	Vector2 m = vec2_sub(s, center);
	float b = vec2_dot(m, dir);
	float k = vec2_length_sq(m) - radius * radius;
	if (b > 0.0f && k > 0.0f) return e;  // outside and moving away

	float disc = b * b - k;
	if (disc < 0.0f) return e;
	float t = fmaxf(-b - sqrtf(disc), 0.0f);
	Vector2 h = vec2_add(s, vec2_scale(dir, t));
	if (_between(h.x, s.x, e.x) && _between(h.y, s.y, e.y)) return h;
	return e;
}

bool segment_intersect(Segment s1, Segment s2, Vector2* out) {
	const float eps = 0.001f;
	float p1 = s1.p2.y - s1.p1.y, q1 = s1.p1.x - s1.p2.x;
	float r1 = p1 * s1.p1.x + q1 * s1.p1.y;
	float p2 = s2.p2.y - s2.p1.y, q2 = s2.p1.x - s2.p2.x;
	float r2 = p2 * s2.p1.x + q2 * s2.p1.y;

	float det = p1 * q2 - q1 * p2;
	if (fabsf(det) < eps) return false;
	float x = (q2 * r1 - q1 * r2) / det;
	float y = (p1 * r2 - p2 * r1) / det;

	const Segment* segs[2] = {&s1, &s2};
	for (const Segment* s : segs) {
		if (fminf(s->p1.x, s->p2.x) > x + eps || fmaxf(s->p1.x, s->p2.x) < x - eps) return false;
		if (fminf(s->p1.y, s->p2.y) > y + eps || fmaxf(s->p1.y, s->p2.y) < y - eps) return false;
	}
	if (out) *out = vec2(x, y);
	return true;
}

float segment_point_dist(Segment s, Vector2 p) {
	float x1 = s.p1.x, y1 = s.p1.y, x2 = s.p2.x, y2 = s.p2.y;
	float cross = (x2 - x1) * (p.y - y1) - (y2 - y1) * (p.x - x1);
	float sign = cross < 0.0f ? 1.0f : -1.0f;

	if ((p.x - x1) * (x1 - x2) + (p.y - y1) * (y1 - y2) > 0.0f) return sign * vec2_length(vec2_sub(p, s.p1));
	if ((p.x - x2) * (x2 - x1) + (p.y - y2) * (y2 - y1) > 0.0f) return sign * vec2_length(vec2_sub(p, s.p2));
	return -cross / segment_length(s);
}

Vector2 rectf_sweep(RectF obstacle, RectF moving, Vector2 offset) {
	// Only the corners that lead the motion are cast.
	Vector2 corners[4] = {{moving.left, moving.top}, {moving.right, moving.top},
	                      {moving.left, moving.bottom}, {moving.right, moving.bottom}};
	bool leads[4] = {offset.x < 0.0f || offset.y < 0.0f, offset.x > 0.0f || offset.y < 0.0f,
	                 offset.x < 0.0f || offset.y > 0.0f, offset.x > 0.0f || offset.y > 0.0f};

	Vector2 best = offset;
	float best_sq = vec2_length_sq(offset);
	for (int i = 0; i < 4; ++i) {
		if (!leads[i]) continue;
		Vector2 k = corners[i];
		Vector2 step = vec2_sub(rectf_raycast(obstacle, k, vec2_add(k, offset)), k);
		float step_sq = vec2_length_sq(step);
		if (step_sq < best_sq) {
			best = step;
			best_sq = step_sq;
		}
	}

	// Sliding along an edge the moving rectangle already touches.
	if (offset.x == 0.0f && offset.y != 0.0f &&
	    (fabsf(obstacle.left - moving.right) < 0.01f || fabsf(obstacle.right - moving.left) < 0.01f))
		return offset;
	if (offset.y == 0.0f && offset.x != 0.0f &&
	    (fabsf(obstacle.top - moving.bottom) < 0.01f || fabsf(obstacle.bottom - moving.top) < 0.01f))
		return offset;

	const double min_step_sq = (double)0.002f * (double)0.002f;
	if ((double)best_sq <= min_step_sq) return vec2(0.0f, 0.0f);
	return best;
}

uint32_t rectf_cut(RectF r, RectF cut, RectF out[4]) {
	if (!rectf_rectf_collision(r, cut)) {
		out[0] = r;
		return 1;
	}

	float xa = fmaxf(cut.left, r.left);
	float xb = fminf(cut.right, r.right);
	// Each piece counts when its extent across the cut edge is positive.
	RectF pieces[4] = {
		{r.left, r.top, cut.left, r.bottom},    // left strip
		{xa, r.top, xb, cut.top},               // top piece
		{xa, cut.bottom, xb, r.bottom},         // bottom piece
		{cut.right, r.top, r.right, r.bottom},  // right strip
	};
	float thickness[4] = {cut.left - r.left, cut.top - r.top, r.bottom - cut.bottom, r.right - cut.right};
	uint32_t n = 0;
	for (int i = 0; i < 4; ++i) {
		if (thickness[i] > 0.0f) out[n++] = pieces[i];
	}
	return n;
}

// ---------------------------------------------------------------------------
// Colour

static uint32_t _channel_byte(float x) {
	return (uint32_t)(int32_t)(x * 255.0f) & 0xFF;
}

static Color _rgba_from_floats(float r, float g, float b, float a) {
	return COLOR_RGBA(_channel_byte(r), _channel_byte(g), _channel_byte(b), _channel_byte(a));
}

Color hsv_to_rgb(float h, float s, float v, float a) {
	if (s == 0.0f) return _rgba_from_floats(v, v, v, a);

	float h6 = h * 6.0f;
	float fi = floorf(h6);
	float f = h6 - fi;
	float p = v * (1.0f - s);
	float q = v * (1.0f - s * f);
	float t = v * (1.0f - s * (1.0f - f));
	// Hues past 7/6 or below 0 (or not a number) fall outside the six sectors.
	if (!(fi >= 0.0f && fi <= 6.0f)) return 0x00FFFFFF;
	switch ((int)fi) {
	case 0:
	case 6: return _rgba_from_floats(v, t, p, a);
	case 1: return _rgba_from_floats(q, v, p, a);
	case 2: return _rgba_from_floats(p, v, t, a);
	case 3: return _rgba_from_floats(p, q, v, a);
	case 4: return _rgba_from_floats(t, p, v, a);
	default: return _rgba_from_floats(v, p, q, a);
	}
}

ColorHSV rgb_to_hsv(Color c) {
	float r = color_r(c) / 255.0f;
	float g = color_g(c) / 255.0f;
	float b = color_b(c) / 255.0f;
	float max = fmaxf(r, fmaxf(g, b));
	float min = fminf(r, fminf(g, b));
	if (max == 0.0f) return ColorHSV{0.0f, 0.0f, 0.0f, 0.0f};

	ColorHSV hsv;
	hsv.v = max;
	hsv.s = (max - min) / max;
	hsv.a = color_a(c) / 255.0f;
	float delta = max - min;
	if (delta == 0.0f) {
		hsv.h = 0.0f;  // grey has no hue
		return hsv;
	}
	float h;
	if (r == max) h = (g - b) / delta;
	else if (g == max) h = (b - r) / delta + 2.0f;
	else h = (r - g) / delta + 4.0f;
	h /= 6.0f;
	if (h < 0.0f) h += 1.0f;
	hsv.h = h;
	return hsv;
}

// Division by 256 rounding towards minus infinity.
static int32_t _floor_div256(int32_t x) {
	return x >= 0 ? x / 256 : -((-x + 255) / 256);
}

Color color_lerp(Color c1, Color c2, float t) {
	if (t <= 0.0f) return c1;
	if (t >= 1.0f) return c2;

	int32_t k = (int32_t)floorf(255.0f * t);
	Color result = 0;
	for (uint32_t shift = 0; shift < 32; shift += 8) {
		int32_t ch1 = (int32_t)((c1 >> shift) & 0xFF);
		int32_t ch2 = (int32_t)((c2 >> shift) & 0xFF);
		uint32_t ch = (uint32_t)(ch1 + _floor_div256(k * (ch2 - ch1))) & 0xFF;
		result |= ch << shift;
	}
	return result;
}

// ---------------------------------------------------------------------------
// Random numbers: Mersenne Twister MT19937

enum { MT_N = 624, MT_M = 397 };

static constexpr void _mt_seed(RndState* st, uint32_t seed) {
	st->mt[0] = seed;
	for (uint32_t i = 1; i < MT_N; ++i) st->mt[i] = 1812433253u * (st->mt[i - 1] ^ (st->mt[i - 1] >> 30)) + i;
	st->index = MT_N;
}

static constexpr RndState _mt_seeded(uint32_t seed) {
	RndState st{};
	_mt_seed(&st, seed);
	return st;
}

// Usable before anything seeds it: starts with the generator's customary
// default seed.
RndState global_rnd = _mt_seeded(5489u);
RndContext global_rndctx = &global_rnd;

static void _mt_regenerate(RndState* st) {
	for (uint32_t i = 0; i < MT_N; ++i) {
		uint32_t y = (st->mt[i] & 0x80000000u) | (st->mt[(i + 1) % MT_N] & 0x7FFFFFFFu);
		st->mt[i] = st->mt[(i + MT_M) % MT_N] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
	}
	st->index = 0;
}

void rand_init(uint32_t seed) {
	_mt_seed(global_rndctx, seed);
}

void rand_init_ex(RndContext* ctx, uint32_t seed) {
	*ctx = (RndContext)MEM_ALLOC(sizeof(RndState));
	_mt_seed(*ctx, seed);
}

void rand_seed_ex(RndContext ctx, uint32_t seed) {
	_mt_seed(ctx, seed);
}

void rand_free_ex(RndContext ctx) {
	MEM_FREE(ctx);
}

uint32_t rand_uint_ex(RndContext ctx) {
	if (ctx->index >= MT_N) _mt_regenerate(ctx);
	uint32_t y = ctx->mt[ctx->index++];
	y ^= y >> 11;
	y ^= (y << 7) & 0x9D2C5680u;
	y ^= (y << 15) & 0xEFC60000u;
	y ^= y >> 18;
	return y;
}

int rand_int_ex(RndContext ctx, int min, int max) {
	// An empty range has no value to draw; min is the only sensible answer.
	if (max <= min) return min;
	uint32_t range = (uint32_t)max - (uint32_t)min;
	return (int)((uint32_t)min + rand_uint_ex(ctx) % range);
}

float rand_float_ex(RndContext ctx) {
	float f = (float)(rand_uint_ex(ctx) >> 1) * (1.0f / 2147483648.0f);
	// The top draws round up to 1 in single precision; keep the range open.
	return f < 1.0f ? f : 0x1.fffffep-1f;
}

float rand_float_range_ex(RndContext ctx, float a, float b) {
	return a + rand_float_ex(ctx) * (b - a);
}

uint32_t rand_uint(void) {
	return rand_uint_ex(global_rndctx);
}

int rand_int(int min, int max) {
	return rand_int_ex(global_rndctx, min, max);
}

float rand_float(void) {
	return rand_float_ex(global_rndctx);
}

float rand_float_range(float a, float b) {
	return rand_float_range_ex(global_rndctx, a, b);
}

// ---------------------------------------------------------------------------
// Scalars

float lerp(float a, float b, float t) {
	return a + (b - a) * t;
}

float smoothstep(float a, float b, float t) {
	return a + (b - a) * t * t * (3.0f - 2.0f * t);
}

float smootherstep(float a, float b, float t) {
	return a + (b - a) * t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

float normalize(float x, float min, float max) {
	return (x - min) / (max - min);
}

float clamp(float min, float max, float x) {
	if (x > max) return max < min ? min : max;
	if (x > min) return x;
	return min;
}

bool feql(float a, float b) {
	return fabsf(a - b) < 0.00001f;
}

bool is_pow2(uint32_t n) {
	return n != 0 && (n & (n - 1)) == 0;
}

uint32_t next_pow2(uint32_t n) {
	uint32_t p = 1;
	while (p < n && p != 0) p <<= 1;
	return p;
}
