// live_watch: tells which files of a folder tree were written, for the
// engine's live reload. Built on inotify: the folders are watched once, and
// asking costs one non-blocking read when nothing changed.
#pragma once

// Watches root and every folder below it (hidden ones skipped; folders made
// later are watched as they appear). False when inotify is unavailable.
bool watch_init(const char* root);
void watch_close(void);

// The next file written completely (closed after writing, or moved in) since
// the last call, as root's relative path ("assets/hero.png"); null when none
// is waiting. The text is valid until the next call. Never blocks.
const char* watch_next(void);
