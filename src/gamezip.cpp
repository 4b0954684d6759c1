// gamezip: a game's zip archive read through libzip (see gamezip.h).
#include "gamezip.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "memory.h"

// Opens a zip with libzip, refuses it unless each member passes a set of checks, then serves
// look-ups and reads of single members. Opening runs in a fixed order: libzip's own consistency
// check, the checks on names, kinds and sizes, then an index of normalised names sorted by bytes.
// Look-ups are binary searches in that index and give back the member's number in the zip's
// directory, which is what opening a member takes. A member keeps the caller's position apart from
// libzip's, so a seek costs nothing until the next read. Failures are reported through the
// caller's GamezipError, with text copied into it.
struct GamezipEntry {
	const char* name;  // normalised, in GamezipArchive.names
	uint32_t length;
	uint32_t index;    // in the zip's directory
	// True when the zip lists the name with a trailing '/'. A folder that is only implied by the
	// names under it has no entry.
	bool folder;
};

// Owns the libzip handle and both memory blocks. Entry names point into `names`, so the two blocks
// are freed together; sorting moves the entries but not the text.
struct GamezipArchive {
	zip_t* zip;
	uint64_t length;  // bytes of the archive
	GamezipEntry* entries;  // sorted by name
	size_t n_entries;
	char* names;
};

// One open reader of a member. It borrows the archive, which must stay open as long as the member
// is in use. `position` moves on a seek and `at` only when libzip itself has moved; the next read
// brings them together.
struct GamezipMember {
	GamezipArchive* archive;
	zip_file_t* file;
	uint64_t index;
	uint64_t size;      // declared, checked against the data as it is read
	uint64_t position;  // where the next read starts
	uint64_t at;        // where `file` stands
	// Decides how a seek is carried out: libzip can jump within stored data, while deflated data
	// has to be inflated up to the place.
	bool stored;
	bool checked;       // read to its end from its start: the checksum was tested
};

// ---------------------------------------------------------------------------
// Errors

static void _set_error(GamezipError* error, GamezipStatus status, const char* member, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Fills all three fields, so nothing from an earlier error remains. A null member gives an empty
// name, which callers can test to leave the name out of their message.
static void _set_error(GamezipError* error, GamezipStatus status, const char* member, const char* format, ...) {
	error->status = status;
	va_list args;
	va_start(args, format);
	vsnprintf(error->reason, sizeof(error->reason), format, args);
	va_end(args);
	size_t n = member ? strlen(member) : 0;
	if (n >= sizeof(error->member)) {
		// Cut, and said to be cut: a name is at most GAMEZIP_MAX_NAME bytes.
		n = sizeof(error->member) - 4;
		// Four bytes, so the terminating zero is copied along with the dots; the name's first n
		// bytes go in front of them below.
		memcpy(error->member + n, "...", 4);
	} else {
		error->member[n] = '\0';
	}
	// Skipped for n of 0, where `member` may be null and must not reach memcpy.
	if (n) memcpy(error->member, member, n);
}

static void _clear_error(GamezipError* error) {
	error->status = GAMEZIP_OK;
	error->reason[0] = '\0';
	error->member[0] = '\0';
}

// libzip's reason for a failed open, in the words of the engine's messages.
static void _set_open_error(GamezipError* error, zip_error_t* ze) {
	switch (zip_error_code_zip(ze)) {
	case ZIP_ER_NOZIP:
		_set_error(error, GAMEZIP_DAMAGED, NULL, "not a zip archive, or cut short (no consistent central directory)");
		break;
	case ZIP_ER_INCONS:
		_set_error(error, GAMEZIP_DAMAGED, NULL, "its central directory does not match its members (damaged or cut short)");
		break;
	case ZIP_ER_MULTIDISK:
		_set_error(error, GAMEZIP_DAMAGED, NULL, "it is split over several files");
		break;
	default: _set_error(error, GAMEZIP_DAMAGED, NULL, "%s", zip_error_strerror(ze)); break;
	}
}

// ---------------------------------------------------------------------------
// Member names

bool gamezip_name_unsafe(const char* name, size_t length) {
	if (length == 0) return false;
	if (name[0] == '/' || name[0] == '\\') return true;
	if (length >= 2 && name[1] == ':') return true;  // a drive letter
	size_t start = 0;
	// Runs one past the last character, so that the final step, which no slash ends, is tested
	// too.
	for (size_t i = 0; i <= length; ++i) {
		if (i < length && name[i] == '\0') return true;
		if (i < length && name[i] != '/' && name[i] != '\\') continue;
		if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
		start = i + 1;
	}
	return false;
}

// Why a member name is refused, or NULL. Names are checked as libzip gives
// them, which is the form every look-up uses.
static const char* _name_fault(const char* name) {
	size_t length = strlen(name);
	if (length > GAMEZIP_MAX_NAME) return "its name is longer than the cap of 1024 bytes";
	// Look-ups from gamefs turn '\' into '/' before they search, so a member listed with a
	// backslash could not be found under its own name.
	if (strchr(name, '\\')) return "its name holds a backslash";
	if (gamezip_name_unsafe(name, length)) return "its name leads outside the game";
	size_t depth = 0;
	// Adds 1 for each '/' with something after it: "a/b/c" counts 2 and "a/b/" counts 1, as a
	// trailing '/' only marks a folder.
	for (const char* p = name; *p; ++p) depth += *p == '/' && p[1] != '\0';
	if (depth > GAMEZIP_MAX_DEPTH) return "its name is deeper than the cap of 32 folders";
	return NULL;
}

// The name without "." and empty steps and without a trailing '/'; out has
// room for the name. Returns the length.
static uint32_t _normalise(const char* name, char* out) {
	uint32_t n = 0;
	for (const char* p = name; *p;) {
		const char* end = strchr(p, '/');
		size_t len = end ? (size_t)(end - p) : strlen(p);
		if (len > 0 && !(len == 1 && p[0] == '.')) {
			if (n > 0) out[n++] = '/';
			memcpy(out + n, p, len);
			n += (uint32_t)len;
		}
		p += len + (end != NULL);
	}
	out[n] = '\0';
	return n;
}

// ---------------------------------------------------------------------------
// Checking every member

static bool _is_symlink(zip_t* zip, zip_uint64_t i) {
	zip_uint8_t system = 0;
	zip_uint32_t attributes = 0;
	if (zip_file_get_external_attributes(zip, i, 0, &system, &attributes) != 0) return false;
	// For a member made on Unix the upper 16 bits of the attributes hold the file mode: 0xA1FF0000
	// shifted down is 0xA1FF, whose type bits 0xA000 mean a link.
	return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Tests the directory's claims only; no member data is read here. The name is judged first, since
// each later message quotes it. Refused is used for what the rules exclude, damaged for claims
// that cannot be true.
static bool _check_member(const GamezipArchive* a, zip_uint64_t i, GamezipError* error) {
	zip_stat_t st;
	if (zip_stat_index(a->zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
		_set_error(error, GAMEZIP_DAMAGED, NULL, "its central directory entry %llu is unreadable",
		           (unsigned long long)i);
		return false;
	}
	const char* name = st.name;
	const char* fault = _name_fault(name);
	if (fault) {
		_set_error(error, GAMEZIP_REFUSED, name, "%s", fault);
		return false;
	}
	if (_is_symlink(a->zip, i)) {
		_set_error(error, GAMEZIP_REFUSED, name, "it is a symbolic link");
		return false;
	}
	if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
		_set_error(error, GAMEZIP_REFUSED, name, "it is encrypted");
		return false;
	}
	bool stored = st.comp_method == ZIP_CM_STORE;
	if (!stored && st.comp_method != ZIP_CM_DEFLATE) {
		_set_error(error, GAMEZIP_REFUSED, name,
		           "it is compressed with method %u (only stored and deflated members are read)",
		           (unsigned)st.comp_method);
		return false;
	}
	if (st.comp_size > a->length) {
		_set_error(error, GAMEZIP_DAMAGED, name, "it declares %llu bytes of data, more than the archive's %llu",
		           (unsigned long long)st.comp_size, (unsigned long long)a->length);
		return false;
	}
	if (st.size > GAMEZIP_MAX_SIZE) {
		_set_error(error, GAMEZIP_REFUSED, name, "it declares %llu bytes, past the cap of 1 GiB a member",
		           (unsigned long long)st.size);
		return false;
	}
	// Stored data must be exactly as long as declared. For deflated data the declared size is
	// divided by the ratio instead of multiplying the packed size, so the test cannot overflow.
	bool fits = stored ? st.size == st.comp_size : st.size / GAMEZIP_DEFLATE_RATIO <= st.comp_size;
	if (!fits) {
		_set_error(error, GAMEZIP_DAMAGED, name, "it declares %llu bytes, more than its %llu bytes of data can hold",
		           (unsigned long long)st.size, (unsigned long long)st.comp_size);
		return false;
	}
	return true;
}

static bool _check_members(const GamezipArchive* a, GamezipError* error) {
	zip_int64_t n = zip_get_num_entries(a->zip, 0);
	if (n < 0) {
		_set_error(error, GAMEZIP_DAMAGED, NULL, "its central directory is unreadable");
		return false;
	}
	if ((uint64_t)n > GAMEZIP_MAX_MEMBERS) {
		// Numbers start at 0, so this is the first member past the cap; it exists because n is
		// greater than the cap.
		const char* name = zip_get_name(a->zip, GAMEZIP_MAX_MEMBERS, 0);
		_set_error(error, GAMEZIP_REFUSED, name ? name : "", "it holds %lld members, past the cap of 100000",
		           (long long)n);
		return false;
	}
	for (zip_int64_t i = 0; i < n; ++i)
		if (!_check_member(a, (zip_uint64_t)i, error)) return false;
	return true;
}

// ---------------------------------------------------------------------------
// The sorted names

static int _compare_bytes(const char* a, size_t na, const char* b, size_t nb) {
	int c = memcmp(a, b, na < nb ? na : nb);
	return c ? c : na < nb ? -1 : na > nb;
}

static int _compare_entries(const void* x, const void* y) {
	const GamezipEntry* a = (const GamezipEntry*)x;
	const GamezipEntry* b = (const GamezipEntry*)y;
	return _compare_bytes(a->name, a->length, b->name, b->length);
}

// The first entry not below `key`.
static size_t _lower_bound(const GamezipArchive* a, const char* key, size_t length) {
	size_t lo = 0, hi = a->n_entries;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		const GamezipEntry* e = &a->entries[mid];
		if (_compare_bytes(e->name, e->length, key, length) < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// True when some entry's name starts with `prefix` and runs on past it.
static bool _has_below(const GamezipArchive* a, const char* prefix, size_t length) {
	size_t i = _lower_bound(a, prefix, length);
	if (i < a->n_entries && a->entries[i].length == length) i++;  // the prefix itself
	return i < a->n_entries && a->entries[i].length > length && memcmp(a->entries[i].name, prefix, length) == 0;
}

// Turns a null from libzip into "", so that the callers can measure and copy the result without a
// test.
static const char* _zip_name(zip_t* zip, zip_uint64_t i) {
	const char* name = zip_get_name(zip, i, 0);
	return name ? name : "";
}

// Needs names that have passed the member checks: the prefix buffer below relies on their length
// cap. The entries and names it allocates belong to the archive, also on failure, and are freed
// with it.
static bool _build_index(GamezipArchive* a, GamezipError* error) {
	size_t n = (size_t)zip_get_num_entries(a->zip, 0), total = 0;
	// Room for each raw name and its zero. Normalising only shortens a name, so the packed copies
	// fit in this one block.
	for (size_t i = 0; i < n; ++i) total += strlen(_zip_name(a->zip, i)) + 1;
	a->entries = (GamezipEntry*)MEM_ALLOC(n ? n * sizeof(GamezipEntry) : 1);
	a->names = (char*)MEM_ALLOC(total ? total : 1);
	size_t used = 0;
	char* out = a->names;
	for (size_t i = 0; i < n; ++i) {
		const char* name = _zip_name(a->zip, i);
		size_t raw = strlen(name);
		uint32_t length = _normalise(name, out);
		if (length == 0) continue;  // "./" and the like: the root itself
		// The directory number is kept beside the name because sorting changes the entry's place.
		// The trailing '/' is read from the raw name, as the normalised one has lost it.
		a->entries[used++] = {out, length, (uint32_t)i, name[raw - 1] == '/'};
		out += length + 1;
	}
	a->n_entries = used;
	qsort(a->entries, used, sizeof(GamezipEntry), _compare_entries);
	// One name, one entry; and a member is not also a folder holding others.
	char prefix[GAMEZIP_MAX_NAME + 2];
	for (size_t i = 0; i < used; ++i) {
		const GamezipEntry* e = &a->entries[i];
		// Sorting puts equal names side by side, so comparing neighbours is enough. Names are
		// compared normalised: "a/b" and "./a//b" clash, and so do a file "maps" and a folder
		// "maps/".
		if (i + 1 < used && _compare_entries(e, e + 1) == 0) {
			_set_error(error, GAMEZIP_REFUSED, _zip_name(a->zip, e[1].index), "its name is listed twice");
			return false;
		}
		if (e->folder) continue;
		memcpy(prefix, e->name, e->length);
		// With the '/' added, a file "a" clashes with "a/b" but not with "ab".
		prefix[e->length] = '/';
		if (_has_below(a, prefix, e->length + 1)) {
			_set_error(error, GAMEZIP_REFUSED, _zip_name(a->zip, e->index),
			           "it is a file and a folder at once");
			return false;
		}
	}
	return true;
}

// ---------------------------------------------------------------------------
// Opening

static void _free_archive(GamezipArchive* a) {
	if (a->zip) zip_discard(a->zip);
	MEM_FREE(a->entries);
	MEM_FREE(a->names);
	MEM_FREE(a);
}

// Opens the one directory every later read uses, and checks it. When
// libzip's consistency check refuses the archive, the directory is read
// once more without it, only to name the member at fault in the message.
static GamezipArchive* _open_source(zip_source_t* source, uint64_t length, GamezipError* error) {
	_clear_error(error);
	GamezipArchive* a = (GamezipArchive*)MEM_CALLOC(1, sizeof(GamezipArchive));
	a->length = length;
	zip_error_t ze;
	zip_error_init(&ze);
	a->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
	if (!a->zip) {
		// The reason is copied before the libzip error is released, since its text may belong to
		// that error.
		_set_open_error(error, &ze);
		zip_error_fini(&ze);
		zip_error_init(&ze);
		a->zip = zip_open_from_source(source, ZIP_RDONLY, &ze);
		zip_error_fini(&ze);
		if (!a->zip) {
			zip_source_free(source);
		} else {
			GamezipError named;
			_clear_error(&named);
			// The first error stands unless a member at fault is found. The archive is given up
			// either way, even when this second open worked.
			if (!_check_members(a, &named) || !_build_index(a, &named)) *error = named;
		}
		_free_archive(a);
		return NULL;
	}
	zip_error_fini(&ze);
	if (!_check_members(a, error) || !_build_index(a, error)) {
		_free_archive(a);
		return NULL;
	}
	return a;
}

// Takes over fd, also on failure. Only the `length` bytes from `start` count as the archive: for a
// 5000-byte executable whose image ends at 3000, start is 3000 and length 2000.
GamezipArchive* gamezip_open_fd(int fd, uint64_t start, uint64_t length, GamezipError* error) {
	_clear_error(error);
	FILE* f = fdopen(fd, "rb");
	if (!f) {
		close(fd);
		_set_error(error, GAMEZIP_DAMAGED, NULL, "it cannot be read");
		return NULL;
	}
	zip_error_t ze;
	zip_error_init(&ze);
	zip_source_t* source = zip_source_filep_create(f, start, (zip_int64_t)length, &ze);
	if (!source) {
		// Closes fd too, as the stream owns it since fdopen.
		fclose(f);
		_set_open_error(error, &ze);
		zip_error_fini(&ze);
		return NULL;
	}
	zip_error_fini(&ze);
	return _open_source(source, length, error);
}

GamezipArchive* gamezip_open_memory(const void* data, size_t size, GamezipError* error) {
	_clear_error(error);
	zip_error_t ze;
	zip_error_init(&ze);
	// The 0 tells libzip not to free the buffer. The data is not copied, so it must stay in place
	// until the archive is closed.
	zip_source_t* source = zip_source_buffer_create(data, size, 0, &ze);
	zip_error_fini(&ze);
	if (!source) {
		_set_error(error, GAMEZIP_DAMAGED, NULL, "it cannot be read");
		return NULL;
	}
	return _open_source(source, size, error);
}

void gamezip_close(GamezipArchive* archive) {
	if (archive) _free_archive(archive);
}

// ---------------------------------------------------------------------------
// Look-ups

size_t gamezip_count(const GamezipArchive* archive) {
	return archive->n_entries;
}

// Here i is a place in the sorted index, from 0 to the count less one, and not the directory
// number that gamezip_find returns. The text lives as long as the archive.
const char* gamezip_name(const GamezipArchive* archive, size_t i) {
	return archive->entries[i].name;
}

bool gamezip_is_folder_entry(const GamezipArchive* archive, size_t i) {
	return archive->entries[i].folder;
}

// Needs a name in normalised form and compares it byte for byte, so case matters. Gives the
// directory number for gamezip_member_open, or -1 when there is no such file; a folder also gives
// -1.
int64_t gamezip_find(const GamezipArchive* archive, const char* name) {
	size_t length = strlen(name);
	size_t i = _lower_bound(archive, name, length);
	if (i >= archive->n_entries) return -1;
	const GamezipEntry* e = &archive->entries[i];
	if (e->folder || e->length != length || memcmp(e->name, name, length) != 0) return -1;
	return e->index;
}

bool gamezip_is_folder(const GamezipArchive* archive, const char* name) {
	size_t length = strlen(name);
	// An empty name is the root, which is a folder although the index has no entry for it.
	if (length == 0) return true;
	size_t i = _lower_bound(archive, name, length);
	if (i < archive->n_entries && archive->entries[i].length == length &&
	    memcmp(archive->entries[i].name, name, length) == 0)
		return archive->entries[i].folder;
	// Not listed itself: a folder when some name continues it with '/'.
	if (i >= archive->n_entries) return false;
	const GamezipEntry* e = &archive->entries[i];
	return e->length > length && e->name[length] == '/' && memcmp(e->name, name, length) == 0;
}

// ---------------------------------------------------------------------------
// Reading members

static const char* _member_name(const GamezipMember* m) {
	return _zip_name(m->archive->zip, m->index);
}

// Returns false every time, so that a caller can report and fail in one statement. It reads the
// error from the open file and must run before that file is closed.
static bool _data_error(GamezipMember* m, GamezipError* error) {
	zip_error_t* ze = zip_file_get_error(m->file);
	switch (zip_error_code_zip(ze)) {
	case ZIP_ER_CRC: _set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data fails its checksum"); break;
	case ZIP_ER_EOF:
		_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data is shorter than its declared size");
		break;
	default:
		_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data is damaged (%s)", zip_error_strerror(ze));
		break;
	}
	return false;
}

// Starts the member again from its first byte, for the first open and for going back in deflated
// data. On failure there is no file to ask, so the reason comes from the archive.
static bool _reopen(GamezipMember* m, GamezipError* error) {
	if (m->file) zip_fclose(m->file);
	m->file = zip_fopen_index(m->archive->zip, m->index, 0);
	m->at = 0;
	if (m->file) return true;
	zip_error_t* ze = zip_get_error(m->archive->zip);
	_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data cannot be read (%s)", zip_error_strerror(ze));
	return false;
}

// Takes a directory number, as gamezip_find gives it. The new member stands at position 0, and the
// caller ends it with gamezip_member_close.
GamezipMember* gamezip_member_open(GamezipArchive* archive, int64_t member, GamezipError* error) {
	_clear_error(error);
	zip_stat_t st;
	if (member < 0 || zip_stat_index(archive->zip, (zip_uint64_t)member, 0, &st) != 0) {
		_set_error(error, GAMEZIP_DAMAGED, NULL, "no member %lld", (long long)member);
		return NULL;
	}
	GamezipMember* m = (GamezipMember*)MEM_CALLOC(1, sizeof(GamezipMember));
	m->archive = archive;
	m->index = (uint64_t)member;
	m->size = st.size;
	m->stored = st.comp_method == ZIP_CM_STORE;
	if (!_reopen(m, error)) {
		MEM_FREE(m);
		return NULL;
	}
	return m;
}

// Past the last declared byte, libzip tests the checksum and the length.
static bool _check_end(GamezipMember* m, GamezipError* error) {
	if (m->checked) return true;
	char extra;
	// Asks for one byte more than declared: 0 is the good answer, a negative one carries libzip's
	// verdict, and 1 means there is more data than declared.
	zip_int64_t n = zip_fread(m->file, &extra, 1);
	if (n < 0) return _data_error(m, error);
	if (n > 0) {
		_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data is longer than its declared size");
		return false;
	}
	m->checked = true;
	return true;
}

// Brings the library's position to m->position: a stored member seeks, a
// deflated one inflates from its start (backwards) or on (forwards).
static bool _reach(GamezipMember* m, GamezipError* error) {
	if (m->at == m->position) return true;
	if (m->stored) {
		if (zip_fseek(m->file, (zip_int64_t)m->position, SEEK_SET) != 0) return _data_error(m, error);
		m->at = m->position;
		return true;
	}
	// Going back from 10000 to 9000 starts again at 0 and discards 9000 bytes, for instance as
	// 4096, 4096 and 808. Going on from 10000 to 12000 discards just 2000.
	if (m->position < m->at && !_reopen(m, error)) return false;
	char skip[4096];
	while (m->at < m->position) {
		uint64_t want = m->position - m->at;
		zip_int64_t n = zip_fread(m->file, skip, want < sizeof(skip) ? want : sizeof(skip));
		if (n < 0) return _data_error(m, error);
		// The read has already ruled out a position at or past the declared size, so running dry
		// here means that data is missing.
		if (n == 0) {
			_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data is shorter than its declared size");
			return false;
		}
		m->at += (uint64_t)n;
	}
	return true;
}

// Returns the bytes read, 0 at or past the end, and -1 with the error filled in. It may return
// fewer bytes than asked for.
int64_t gamezip_member_read(GamezipMember* m, void* buffer, size_t size, GamezipError* error) {
	_clear_error(error);
	if (m->position >= m->size) return 0;
	if (!_reach(m, error)) return -1;
	uint64_t left = m->size - m->position;
	// Never asks beyond the declared size: at 60 of 100 bytes, a request for 4096 reads at most
	// 40. The byte past the end is left to _check_end.
	zip_int64_t n = zip_fread(m->file, buffer, size < left ? size : left);
	if (n < 0) return _data_error(m, error), -1;
	if (n == 0 && size > 0) {
		_set_error(error, GAMEZIP_DAMAGED, _member_name(m), "its data is shorter than its declared size");
		return -1;
	}
	m->position += (uint64_t)n;
	m->at = m->position;
	// A member read from its start to its end has its checksum tested
	// (a stored member seeked in has not, as libzip stops counting then).
	if (m->position == m->size && !_check_end(m, error)) return -1;
	return n;
}

// Only notes the place; the next read does the work. Seeking to the end to learn the size and back
// to the start therefore inflates nothing. A position past the end is accepted, and reads there
// give 0.
void gamezip_member_seek(GamezipMember* m, uint64_t position) {
	m->position = position;
}

uint64_t gamezip_member_tell(const GamezipMember* m) {
	return m->position;
}

uint64_t gamezip_member_size(const GamezipMember* m) {
	return m->size;
}

// Accepts null. Frees the reader and its libzip file but leaves the archive open for other
// members.
void gamezip_member_close(GamezipMember* m) {
	if (!m) return;
	if (m->file) zip_fclose(m->file);
	MEM_FREE(m);
}
