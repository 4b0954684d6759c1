// gamefs_start: chooses the game from the command line and, for an archive
// game, checks and mounts the archive and makes its save folder.
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <physfs.h>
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

static const char SCRIPTS_FOLDER[] = "tumo_scripts";
static bool physfs_ready = false;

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

// Checks the zip directory of the file. With `appended_only`, only bytes
// after an executable image count, and false means they hold no zip (a
// plain executable: stray bytes at its end must not stop it). Every other
// fault is fatal, naming the file.
static bool _check_archive(const char* path, bool appended_only) {
	int fd = open(path, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
		LOG_ERROR("Unable to open the game archive %s: %s", path, fd < 0 ? strerror(errno) : "not a file");
	size_t size = (size_t)st.st_size;
	void* map = size ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
	close(fd);
	if (map == MAP_FAILED) {
		if (appended_only) return false;
		LOG_ERROR("Damaged game archive %s: %s", path, gamezip_reason(GAMEZIP_NO_END));
	}
	const uint8_t* data = (const uint8_t*)map;
	size_t skip = appended_only ? (size_t)_elf_image_end(data, size) : 0;
	if (appended_only && skip == size) {
		munmap(map, size);
		return false;
	}
	GamezipInfo info;
	GamezipStatus status = gamezip_check(data + skip, size - skip, &info);
	munmap(map, size);
	if (appended_only && status == GAMEZIP_NO_END) return false;
	if (status == GAMEZIP_UNSAFE_NAME)
		LOG_ERROR("Damaged game archive %s: %s: %s", path, gamezip_reason(status), info.bad_name);
	if (status != GAMEZIP_OK) LOG_ERROR("Damaged game archive %s: %s", path, gamezip_reason(status));
	return true;
}

static const char* _physfs_error(void) {
	return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

static bool _archive_folder(const char* name) {
	PHYSFS_Stat st;
	return PHYSFS_stat(name, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY;
}

// The game lies at the archive's root or in its single top folder.
static void _find_root(const char* path) {
	gamefs_game.root_prefix[0] = '\0';
	if (_archive_folder(SCRIPTS_FOLDER)) return;
	char** names = PHYSFS_enumerateFiles("/");
	bool found = false;
	if (names && names[0] && !names[1] && _archive_folder(names[0])) {
		char scripts[PATH_MAX];
		snprintf(scripts, sizeof(scripts), "%s/%s", names[0], SCRIPTS_FOLDER);
		if (_archive_folder(scripts)) {
			snprintf(gamefs_game.root_prefix, PATH_MAX, "%s/", names[0]);
			found = true;
		}
	}
	PHYSFS_freeList(names);
	if (!found)
		LOG_ERROR("The game archive %s holds no %s folder (at its root or in a single top folder)", path,
		          SCRIPTS_FOLDER);
}

static void _mount(const char* argv0, const char* path) {
	if (!PHYSFS_init(argv0)) LOG_ERROR("Unable to start PhysicsFS: %s", _physfs_error());
	physfs_ready = true;
	if (!PHYSFS_mount(path, NULL, 0)) LOG_ERROR("Damaged game archive %s: %s", path, _physfs_error());
	_find_root(path);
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

static void _start_archive(const char* argv0, const char* path, const char* game_name) {
	if (!realpath(path, gamefs_game.origin)) snprintf(gamefs_game.origin, PATH_MAX, "%s", path);
	gamefs_game.archive = true;
	_mount(argv0, gamefs_game.origin);
	_make_save_folder(game_name);
}

// A zip appended to this executable, when there is one.
static bool _start_fused(const char* argv0) {
	char exe[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (n <= 0) return false;
	exe[n] = '\0';
	if (!_check_archive(exe, true)) return false;
	const char* slash = strrchr(exe, '/');
	_start_archive(argv0, exe, slash ? slash + 1 : exe);
	return true;
}

bool gamefs_start(int argc, char** argv) {
	const char* arg = argc >= 2 ? argv[1] : NULL;
	int folder = arg ? _try_folder(arg) : 0;
	if (folder < 0) return false;
	if (folder == 0 && arg && _names_zip(arg)) {
		_check_archive(arg, false);
		const char* slash = strrchr(arg, '/');
		char name[PATH_MAX];
		snprintf(name, sizeof(name), "%s", slash ? slash + 1 : arg);
		name[strlen(name) - 4] = '\0';  // without ".zip"
		_start_archive(argv[0], arg, name);
		return true;
	}
	if (folder == 0 && _start_fused(argv[0])) return true;
	_set_origin_to_cwd();
	return true;
}

void gamefs_report(void) {
	LOG_INFO("Game read from %s%s%s", gamefs_game.origin, gamefs_game.root_prefix[0] ? ", folder " : "",
	         gamefs_game.root_prefix);
	LOG_INFO("Game writes to %s", gamefs_game.save_folder);
}

void gamefs_stop(void) {
	if (physfs_ready) PHYSFS_deinit();
	physfs_ready = false;
	if (gamefs_game.save_fd >= 0) close(gamefs_game.save_fd);
	gamefs_game.save_fd = -1;
}
