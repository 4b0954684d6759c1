// live_watch: inotify over a folder tree. Events arrive on one non-blocking
// descriptor; a watch descriptor maps back to its folder's relative path.
// Files found by scanning a folder (new, moved in, or after an overflow) wait
// in a queue of their own and are handed out before further events.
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

enum { WATCH_DIRS_RESERVE = 16, WATCH_FOUND_RESERVE = 16 };

struct WatchedDir {
	int wd;
	char* path;  // relative to the root, "" for the root itself
};

static int watch_fd = -1;
static char root_path[PATH_MAX];
static DArray dirs;
static DArray found;         // char*: files a scan found, not yet handed out
static uint32_t found_next;  // the next one to hand out
// Room for several events; inotify never splits one across reads.
alignas(struct inotify_event) static char events[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
static size_t events_len, events_pos;
static char changed[PATH_MAX];

static const uint32_t WRITTEN_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;
static const uint32_t TOUCHED_EVENTS = IN_CREATE | IN_MODIFY;
static const uint32_t GONE_EVENTS = IN_DELETE | IN_MOVED_FROM;

// False when the joined path does not fit.
static bool _join(char* out, size_t size, const char* folder, const char* name) {
	int n = folder[0] ? snprintf(out, size, "%s/%s", folder, name) : snprintf(out, size, "%s", name);
	return n >= 0 && (size_t)n < size;
}

static bool _is_dir(const char* full) {
	DIR* d = opendir(full);
	if (!d) return false;
	closedir(d);
	return true;
}

// Watches rel and the folders below it; with `report`, the files in them
// are queued as written (they may have been written before the watch).
static void _watch_tree(const char* rel, bool report) {
	char full[PATH_MAX];
	if (!_join(full, sizeof(full), root_path, rel)) return;
	int wd = inotify_add_watch(watch_fd, full, WRITTEN_EVENTS | TOUCHED_EVENTS | GONE_EVENTS | IN_ONLYDIR);
	if (wd < 0) {
		LOG_WARNING("Unable to watch folder %s", full);
		return;
	}
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	bool known = false;
	for (uint32_t i = 0; i < dirs.size && !known; ++i) known = d[i].wd == wd;
	if (!known) {
		WatchedDir dir = {wd, strclone(rel)};
		darray_append(&dirs, &dir);
	}

	DIR* dp = opendir(full);
	if (!dp) return;
	while (struct dirent* e = readdir(dp)) {
		if (e->d_name[0] == '.') continue;
		char child[PATH_MAX], child_full[PATH_MAX];
		if (!_join(child, sizeof(child), rel, e->d_name)) continue;
		if (!_join(child_full, sizeof(child_full), root_path, child)) continue;
		if (_is_dir(child_full)) {
			_watch_tree(child, report);
		} else if (report) {
			char* path = strclone(child);
			darray_append(&found, &path);
		}
	}
	closedir(dp);
}

static void _drop_dir(uint32_t i, bool remove_watch) {
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	if (remove_watch) inotify_rm_watch(watch_fd, d[i].wd);
	MEM_FREE(d[i].path);
	darray_remove_fast(&dirs, i);
}

// A folder moved away or deleted: it and everything below stop being watched.
static void _drop_tree(const char* rel) {
	size_t len = strlen(rel);
	for (uint32_t i = dirs.size; i-- > 0;) {
		const char* p = DARRAY_DATA(&dirs, WatchedDir)[i].path;
		if (strncmp(p, rel, len) == 0 && (p[len] == '\0' || p[len] == '/')) _drop_dir(i, true);
	}
}

static void _found_clear(void) {
	char** f = DARRAY_DATA(&found, char*);
	for (uint32_t i = found_next; i < found.size; ++i) MEM_FREE(f[i]);
	darray_clear(&found);
	found_next = 0;
}

// Events were lost: start again from the folders as they are now.
static void _rescan(void) {
	while (dirs.size) _drop_dir(dirs.size - 1, true);
	_watch_tree("", true);
}

bool watch_init(const char* root) {
	watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (watch_fd < 0) return false;
	snprintf(root_path, sizeof(root_path), "%s", root);
	dirs = darray_create(sizeof(WatchedDir), WATCH_DIRS_RESERVE);
	found = darray_create(sizeof(char*), WATCH_FOUND_RESERVE);
	found_next = 0;
	events_len = events_pos = 0;
	_watch_tree("", false);
	return true;
}

void watch_close(void) {
	if (watch_fd < 0) return;
	close(watch_fd);
	watch_fd = -1;
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	for (uint32_t i = 0; i < dirs.size; ++i) MEM_FREE(d[i].path);
	darray_free(&dirs);
	_found_clear();
	darray_free(&found);
}

static int32_t _dir_index(int wd) {
	WatchedDir* d = DARRAY_DATA(&dirs, WatchedDir);
	for (uint32_t i = 0; i < dirs.size; ++i)
		if (d[i].wd == wd) return (int32_t)i;
	return -1;
}

static const char* _take_found(WatchKind* kind) {
	if (found_next >= found.size) {
		if (found.size) darray_clear(&found);
		found_next = 0;
		return NULL;
	}
	char* path = DARRAY_DATA(&found, char*)[found_next++];
	snprintf(changed, sizeof(changed), "%s", path);
	MEM_FREE(path);
	*kind = WATCH_WRITTEN;
	return changed;
}

const char* watch_next(WatchKind* kind) {
	if (watch_fd < 0) return NULL;
	for (;;) {
		if (const char* path = _take_found(kind)) return path;
		if (events_pos >= events_len) {
			ssize_t n = read(watch_fd, events, sizeof(events));
			if (n <= 0) return NULL;  // EAGAIN: nothing changed
			events_len = (size_t)n;
			events_pos = 0;
		}
		const struct inotify_event* e = (const struct inotify_event*)(events + events_pos);
		events_pos += sizeof(struct inotify_event) + e->len;
		if (e->mask & IN_Q_OVERFLOW) {
			LOG_WARNING("Live reload: too many file events at once, looking at every file again");
			_rescan();
			continue;
		}
		int32_t at = _dir_index(e->wd);
		if (at < 0) continue;
		if (e->mask & IN_IGNORED) {
			_drop_dir((uint32_t)at, false);  // the folder is gone
			continue;
		}
		const char* folder = DARRAY_DATA(&dirs, WatchedDir)[at].path;
		if (e->len == 0 || e->name[0] == '.') continue;
		if (!_join(changed, sizeof(changed), folder, e->name)) continue;
		if (e->mask & IN_ISDIR) {
			if (e->mask & (IN_CREATE | IN_MOVED_TO)) _watch_tree(changed, true);
			else if (e->mask & GONE_EVENTS) _drop_tree(changed);
			continue;
		}
		if (e->mask & WRITTEN_EVENTS) *kind = WATCH_WRITTEN;
		else if (e->mask & GONE_EVENTS) *kind = WATCH_GONE;
		else if (e->mask & TOUCHED_EVENTS) *kind = WATCH_TOUCHED;
		else continue;
		return changed;
	}
}
