// live_watch: tells which files of a folder tree changed, for the engine's
// live reload. Built on inotify: the folders are watched once, and asking
// costs one non-blocking read when nothing changed.
#pragma once

// What happened to a file.
enum WatchKind {
	WATCH_WRITTEN,  // closed after writing, moved in, or found in a new folder
	WATCH_TOUCHED,  // being written (created, or written and still open)
	WATCH_GONE      // deleted or moved away
};

// Watches root and every folder below it (hidden ones skipped). Folders made
// or moved in later are watched as they appear, and the files already in
// them are reported as written; folders moved away or deleted are dropped; a
// queue overflow watches the tree again and reports every file in it.
// False when inotify is unavailable.
bool watch_init(const char* root);
void watch_close(void);

// The next file event since the last call, as root's relative path
// ("assets/hero.png"); null when none is waiting. The text is valid until
// the next call. Never blocks.
const char* watch_next(WatchKind* kind);
