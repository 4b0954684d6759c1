// live_watch_web: the browser's files are the copy the page downloaded and
// nothing edits them, so there is nothing to watch: live reload reports
// the watcher unavailable, as on a desktop without inotify.
#include "live_watch.h"

#include <stddef.h>

bool watch_init(const char* root) {
	(void)root;
	return false;
}

void watch_close(void) {}

const char* watch_next(WatchKind* kind) {
	(void)kind;
	return NULL;
}
