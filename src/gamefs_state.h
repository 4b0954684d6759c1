// gamefs_state: the chosen game, shared by gamefs.cpp (reads and writes)
// and gamefs_start.cpp (choosing and mounting it). Not for other modules.
#pragma once

#include <limits.h>

struct GamefsGame {
	bool archive;                 // read from gamefs_zip; writes go to save_folder
	char origin[PATH_MAX];        // the folder or the archive, absolute
	char save_folder[PATH_MAX];   // absolute, no trailing '/'
	char root_prefix[PATH_MAX];   // the archive's single top folder with its '/', or ""
	int save_fd;                  // the save folder, opened once (archive games), or -1
	char start_folder[PATH_MAX];  // the working folder the process started in
};

extern GamefsGame gamefs_game;

struct GamezipArchive;
// The archive an archive game is read from.
extern GamezipArchive* gamefs_zip;
