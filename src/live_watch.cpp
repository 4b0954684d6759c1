// live_watch: inotify over a folder tree. Events arrive on one non-blocking
// descriptor; a watch descriptor maps back to its folder's relative path.
#include "live_watch.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "darray.h"
#include "memory.h"
#include "utils.h"

enum { WATCH_DIRS_RESERVE = 16 };

struct WatchedDir {
	int wd;
	char* path;  // relative to the root, "" for the root itself
};

static int watch_fd = -1;
static char root_path[PATH_MAX];
static DArray dirs;
// Room for several events; inotify never splits one across reads.
alignas(struct inotify_event) static char events[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
static size_t events_len, events_pos;
static char changed[PATH_MAX];

static const uint32_t FILE_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;
static const uint32_t DIR_EVENTS = IN_CREATE | IN_MOVED_TO;

// False when the joined path does not fit.
static bool _join(char* out, size_t size, const char* folder, const char* name) {
	int n = folder[0] ? snprintf(out, size, "%s/%s", folder, name) : snprintf(out, size, "%s", name);
	return n >= 0 && (size_t)n < size;
}

static void _watch_tree(const char* rel) {
	char full[PATH_MAX];
	if (!_join(full, sizeof(full), root_path, rel)) return;
	int wd = inotify_add_watch(watch_fd, full, FILE_EVENTS | DIR_EVENTS | IN_ONLYDIR);
	if (wd < 0) {
		LOG_WARNING("Unable to watch folder %s", full);
		return;
	}
	WatchedDir dir = {wd, strclone(rel)};
	darray_append(&dirs, &dir);

	DIR* d = opendir(full);
	if (!d) return;
	while (struct dirent* e = readdir(d)) {
		if (e->d_name[0] == '.') continue;
		char child[PATH_MAX], child_full[PATH_MAX];
		if (!_join(child, sizeof(child), rel, e->d_name)) continue;
		if (!_join(child_full, sizeof(child_full), root_path, child)) continue;
		DIR* sub = opendir(child_full);
		if (!sub) continue;
		closedir(sub);
		_watch_tree(child);
	}
	closedir(d);
}

bool watch_init(const char* root) {
	watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (watch_fd < 0) return false;
	snprintf(root_path, sizeof(root_path), "%s", root);
	dirs = darray_create(sizeof(WatchedDir), WATCH_DIRS_RESERVE);
	events_len = events_pos = 0;
	_watch_tree("");
	return true;
}

void watch_close(void) {
	if (watch_fd < 0) return;
	close(watch_fd);
	watch_fd = -1;
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	for (uint32_t i = 0; i < dirs.size; ++i) MEM_FREE(d[i].path);
	darray_free(&dirs);
}

static const char* _dir_of(int wd) {
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	for (uint32_t i = 0; i < dirs.size; ++i)
		if (d[i].wd == wd) return d[i].path;
	return NULL;
}

const char* watch_next(void) {
	if (watch_fd < 0) return NULL;
	for (;;) {
		if (events_pos >= events_len) {
			ssize_t n = read(watch_fd, events, sizeof(events));
			if (n <= 0) return NULL;  // EAGAIN: nothing changed
			events_len = (size_t)n;
			events_pos = 0;
		}
		const struct inotify_event* e = (const struct inotify_event*)(events + events_pos);
		events_pos += sizeof(struct inotify_event) + e->len;
		const char* folder = _dir_of(e->wd);
		if (!folder || e->len == 0 || e->name[0] == '.') continue;
		if (!_join(changed, sizeof(changed), folder, e->name)) continue;
		if (e->mask & IN_ISDIR) {
			if (e->mask & DIR_EVENTS) _watch_tree(changed);
			continue;
		}
		if (e->mask & FILE_EVENTS) return changed;
	}
}
