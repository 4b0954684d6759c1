// gamefs_start: chooses the game from the command line and, for an archive
// game, checks and mounts the archive and makes its save folder.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gamefs.h"
#include "gamefs_state.h"
#include "gamezip.h"
#include "log.h"
#include "memory.h"

static const char SCRIPTS_FOLDER[] = "tumo_scripts";
static const char IDENTITY_FILE[] = "prennet.id";
enum { MAX_IDENTITY = 128 };
// The identity that named an archive game's save folder, or "".
static char game_identity[MAX_IDENTITY + 1];

static bool _is_dir(const char* path) {
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static void _set_origin_to_cwd(void) {
	if (!getcwd(gamefs_game.origin, sizeof(gamefs_game.origin))) snprintf(gamefs_game.origin, PATH_MAX, ".");
	snprintf(gamefs_game.save_folder, PATH_MAX, "%s", gamefs_game.origin);
}

// `prennet path/to/game`: a first argument naming a folder that holds
// tumo_scripts/ becomes the working folder, as if the game had been started
// from inside it.
static int _try_folder(const char* arg) {
	char scripts[PATH_MAX];
	int n = snprintf(scripts, sizeof(scripts), "%s/%s", arg, SCRIPTS_FOLDER);
	if (n < 0 || (size_t)n >= sizeof(scripts) || !_is_dir(scripts)) return 0;
	if (chdir(arg) == 0) return 1;
	fprintf(stderr, "Unable to enter the game folder %s\n", arg);
	return -1;
}

static bool _names_zip(const char* arg) {
	size_t n = strlen(arg);
	return n > 4 && strcasecmp(arg + n - 4, ".zip") == 0;
}

// ---------------------------------------------------------------------------
// The archive file

// Where an executable's own image ends: past its section table and its
// segments. Anything after it was appended.
static uint64_t _elf_image_end(const uint8_t* data, size_t size) {
	if (size < sizeof(Elf64_Ehdr) || memcmp(data, ELFMAG, SELFMAG) != 0 || data[EI_CLASS] != ELFCLASS64)
		return size;
	Elf64_Ehdr eh;
	memcpy(&eh, data, sizeof(eh));
	uint64_t end = eh.e_shoff + (uint64_t)eh.e_shnum * eh.e_shentsize;
	for (uint32_t i = 0; i < eh.e_phnum; ++i) {
		uint64_t at = eh.e_phoff + (uint64_t)i * sizeof(Elf64_Phdr);
		if (eh.e_phentsize != sizeof(Elf64_Phdr) || at + sizeof(Elf64_Phdr) > size) break;
		Elf64_Phdr ph;
		memcpy(&ph, data + at, sizeof(ph));
		if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
	}
	return end < size ? end : size;
}

// Opens the file the game is read from without blocking on a FIFO or a
// device: only a regular file is read.
static int _open_regular(const char* path, uint64_t* size) {
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) LOG_ERROR("Unable to open the game archive %s: %s", path, strerror(errno));
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		LOG_ERROR("Unable to open the game archive %s: not a regular file", path);
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	*size = (uint64_t)st.st_size;
	return fd;
}

// True when the bytes after an executable's image were meant as a zip: they
// begin as one does, or an end record lies where a zip's does. Other bytes
// are stray and the executable runs as a plain one.
static bool _looks_appended(const uint8_t* data, size_t size) {
	if (size >= 4 && data[0] == 'P' && data[1] == 'K' && (data[2] == 3 || data[2] == 5) && data[3] == data[2] + 1)
		return true;
	size_t tail = size < 0xFFFF + 22 ? size : 0xFFFF + 22;
	static const uint8_t END[4] = {'P', 'K', 5, 6};
	return memmem(data + size - tail, tail, END, sizeof(END)) != NULL;
}

// Where an archive appended to the executable begins, or false when none
// was appended.
static bool _find_appended(int fd, uint64_t size, uint64_t* start) {
	void* map = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
	if (map == MAP_FAILED) return false;
	const uint8_t* data = (const uint8_t*)map;
	*start = _elf_image_end(data, size);
	bool found = *start < size && _looks_appended(data + *start, size - *start);
	munmap(map, size);
	return found;
}

static void _refuse(const char* path, const GamezipError* error) {
	const char* kind = error->status == GAMEZIP_REFUSED ? "Refused" : "Damaged";
	if (error->member[0]) LOG_ERROR("%s game archive %s: %s: %s", kind, path, error->reason, error->member);
	LOG_ERROR("%s game archive %s: %s", kind, path, error->reason);
}

// Reads and checks the archive's directory; any fault is fatal, naming the
// archive and the member.
static void _mount(const char* path, int fd, uint64_t start, uint64_t size) {
	GamezipError error;
	gamefs_zip = gamezip_open_fd(fd, start, size - start, &error);
	if (!gamefs_zip) _refuse(path, &error);
}

// The game lies at the archive's root or in its single top folder.
static void _find_root(const char* path) {
	gamefs_game.root_prefix[0] = '\0';
	size_t n = gamezip_count(gamefs_zip);
	if (n == 0) LOG_ERROR("The game archive %s is empty: it holds no game files and no %s folder", path, SCRIPTS_FOLDER);
	if (gamezip_is_folder(gamefs_zip, SCRIPTS_FOLDER)) return;
	const char* first = gamezip_name(gamefs_zip, 0);
	size_t top = strcspn(first, "/");
	bool single = first[top] == '/' || gamezip_is_folder_entry(gamefs_zip, 0);
	for (size_t i = 1; single && i < n; ++i) {
		const char* name = gamezip_name(gamefs_zip, i);
		single = strncmp(name, first, top) == 0 && (name[top] == '/' || name[top] == '\0');
	}
	char scripts[PATH_MAX];
	if (single && (size_t)snprintf(scripts, sizeof(scripts), "%.*s/%s", (int)top, first, SCRIPTS_FOLDER) <
	                  sizeof(scripts) &&
	    gamezip_is_folder(gamefs_zip, scripts)) {
		snprintf(gamefs_game.root_prefix, PATH_MAX, "%.*s/", (int)top, first);
		return;
	}
	LOG_ERROR("The game archive %s holds no %s folder (at its root or in a single top folder)", path,
	          SCRIPTS_FOLDER);
}

// An identity is one line of 1 to 128 letters, digits, '.', '_' and '-',
// not starting with '.': it names one folder.
static bool _identity_valid(const char* text, size_t length) {
	if (length == 0 || length > MAX_IDENTITY || text[0] == '.') return false;
	for (size_t i = 0; i < length; ++i) {
		char c = text[i];
		bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
		          c == '_' || c == '-';
		if (!ok) return false;
	}
	return true;
}

// The game's identity from its prennet.id, in game_identity; false when the
// game has none.
static bool _read_identity(const char* path) {
	char name[PATH_MAX + sizeof(IDENTITY_FILE)];
	snprintf(name, sizeof(name), "%s%s", gamefs_game.root_prefix, IDENTITY_FILE);
	int64_t index = gamezip_find(gamefs_zip, name);
	if (index < 0) return false;
	GamezipError error;
	GamezipMember* m = gamezip_member_open(gamefs_zip, index, &error);
	if (!m) _refuse(path, &error);
	char text[MAX_IDENTITY + 2];
	size_t length = 0;
	bool fits = gamezip_member_size(m) <= sizeof(text);
	while (fits && length < sizeof(text)) {
		int64_t n = gamezip_member_read(m, text + length, sizeof(text) - length, &error);
		if (n < 0) _refuse(path, &error);
		if (n == 0) break;
		length += (size_t)n;
	}
	gamezip_member_close(m);
	if (fits && length > 0 && text[length - 1] == '\n') length--;
	if (!fits || !_identity_valid(text, length)) LOG_ERROR("Bad game identity in %s", path);
	memcpy(game_identity, text, length);
	game_identity[length] = '\0';
	return true;
}

// ---------------------------------------------------------------------------
// The save folder

static bool _data_home(char* out, size_t size) {
	const char* xdg = getenv("XDG_DATA_HOME");
	// The base-directory rules ignore a relative value.
	if (xdg && xdg[0] == '/') return snprintf(out, size, "%s", xdg) < (int)size;
	const char* home = getenv("HOME");
	if (!home || !home[0]) {
		const struct passwd* pw = getpwuid(getuid());
		home = pw ? pw->pw_dir : NULL;
	}
	if (!home || !home[0]) return false;
	return snprintf(out, size, "%s/.local/share", home) < (int)size;
}

// mkdir -p; true when the folder is there at the end.
static bool _make_folders(char* path) {
	for (char* p = path + 1; *p; ++p) {
		if (*p != '/') continue;
		*p = '\0';
		bool ok = mkdir(path, 0700) == 0 || errno == EEXIST;
		*p = '/';
		if (!ok) return false;
	}
	return (mkdir(path, 0700) == 0 || errno == EEXIST) && _is_dir(path);
}

// The save folder and its parent must be the player's alone: a folder that
// another user owns or can write to could hold planted files.
static void _check_folder_owner(int fd, const char* path) {
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
		LOG_ERROR("Unable to open the save folder %s: %s", path, strerror(errno));
	if (st.st_uid != geteuid()) LOG_ERROR("Refused the save folder %s: it belongs to another user", path);
	if (st.st_mode & (S_IWGRP | S_IWOTH)) LOG_ERROR("Refused the save folder %s: other users can write to it", path);
}

static void _make_save_folder(const char* game_name) {
	// The name comes from a file name: it must stay one folder inside.
	if (!game_name[0] || strcmp(game_name, ".") == 0 || strcmp(game_name, "..") == 0 || strchr(game_name, '/'))
		LOG_ERROR("Unable to name the save folder of the game %s", gamefs_game.origin);
	char base[PATH_MAX];
	char* folder = gamefs_game.save_folder;
	if (!_data_home(base, sizeof(base)))
		LOG_ERROR("Unable to create the save folder of %s: neither XDG_DATA_HOME nor HOME is set",
		          gamefs_game.origin);
	if (snprintf(folder, PATH_MAX, "%s/prennet/%s", base, game_name) >= PATH_MAX)
		LOG_ERROR("Unable to create the save folder %s/prennet/%s: name too long", base, game_name);
	if (!_make_folders(folder)) LOG_ERROR("Unable to create the save folder %s: %s", folder, strerror(errno));

	// Opened once: every later name in it is resolved from this handle, so
	// the folder cannot be swapped for a link while the game runs.
	char* slash = strrchr(folder, '/');
	*slash = '\0';
	int parent = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (parent < 0) LOG_ERROR("Unable to open the save folder %s: %s", folder, strerror(errno));
	_check_folder_owner(parent, folder);
	*slash = '/';
	int fd = openat(parent, game_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) LOG_ERROR("Unable to open the save folder %s: %s", folder, strerror(errno));
	close(parent);
	_check_folder_owner(fd, folder);
	gamefs_game.save_fd = fd;
}

// ---------------------------------------------------------------------------
// Choosing the game

// Reads the game from the archive in fd (from `start` on) and names its
// save folder by the game's identity, or else by `game_name`.
static void _start_archive(const char* path, int fd, uint64_t start, uint64_t size, const char* game_name) {
	if (!realpath(path, gamefs_game.origin)) snprintf(gamefs_game.origin, PATH_MAX, "%s", path);
	gamefs_game.archive = true;
	_mount(gamefs_game.origin, fd, start, size);
	_find_root(gamefs_game.origin);
	_make_save_folder(_read_identity(gamefs_game.origin) ? game_identity : game_name);
}

// A zip appended to this executable, when there is one. One that is there
// but damaged is fatal: the game must never be another one.
static bool _start_fused(void) {
	char exe[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (n <= 0) return false;
	exe[n] = '\0';
	// An engine that cannot read itself has nothing appended it could run.
	int fd = open(exe, O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd < 0) return false;
	uint64_t size = fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0, start;
	if (!_find_appended(fd, size, &start)) {
		close(fd);
		return false;
	}
	const char* slash = strrchr(exe, '/');
	_start_archive(exe, fd, start, size, slash ? slash + 1 : exe);
	return true;
}

// Memory dumps go where the game writes, as every other file does.
static int _open_dump(const char* filename) {
	return gamefs_open_write(filename, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

bool gamefs_start(int argc, char** argv) {
	mem_set_dump_opener(_open_dump);
	if (!getcwd(gamefs_game.start_folder, sizeof(gamefs_game.start_folder))) gamefs_game.start_folder[0] = '\0';
	const char* arg = argc >= 2 ? argv[1] : NULL;
	int folder = arg ? _try_folder(arg) : 0;
	if (folder < 0) return false;
	if (folder == 0 && arg && _names_zip(arg)) {
		uint64_t size;
		int fd = _open_regular(arg, &size);
		const char* slash = strrchr(arg, '/');
		char name[PATH_MAX];
		snprintf(name, sizeof(name), "%s", slash ? slash + 1 : arg);
		name[strlen(name) - 4] = '\0';  // without ".zip"
		_start_archive(arg, fd, 0, size, name);
		return true;
	}
	if (folder == 0 && _start_fused()) return true;
	_set_origin_to_cwd();
	return true;
}

void gamefs_report(void) {
	LOG_INFO("Game read from %s%s%s", gamefs_game.origin, gamefs_game.root_prefix[0] ? ", folder " : "",
	         gamefs_game.root_prefix);
	LOG_INFO("Game writes to %s", gamefs_game.save_folder);
	if (gamefs_game.archive && game_identity[0])
		LOG_INFO("The game identity %s (from %s) names the save folder", game_identity, IDENTITY_FILE);
	else if (gamefs_game.archive)
		LOG_INFO("No game identity (%s): the save folder is named after the archive", IDENTITY_FILE);
}

void gamefs_stop(void) {
	// The archive's index is tracked memory: closed before the memory
	// report. The save folder stays open, since the report may write there;
	// its handle ends with the process.
	gamezip_close(gamefs_zip);
	gamefs_zip = NULL;
	game_identity[0] = '\0';
}
