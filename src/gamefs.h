// gamefs: where the game's files are read from and where its writes go.
//
// A folder game is read and written in its folder, which is the working
// folder, with plain paths (as the engine always did). An archive game (a
// zip named on the command line, or one appended to the executable) is read
// in place (gamezip, which checks every member before any is read), and
// writes go to its save folder, $XDG_DATA_HOME/prennet/<game name>/
// (~/.local/share/prennet/<name>/), named by the game's identity (the
// member prennet.id beside tumo_scripts/) or else by the archive's name:
// reads look there first, so a saved file shadows a shipped one. An archive
// game's paths are relative to the game; an absolute one or one that steps
// out with ".." is fatal.
//
// Before gamefs_start (test programs never call it) every call behaves as
// for a folder game.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Picks the game from the command line, before the log is open:
//   prennet path/to/folder [args]  the folder (holding tumo_scripts/) becomes
//                                  the working folder;
//   prennet game.zip [args]        the archive, its root or single top folder
//                                  holding tumo_scripts/;
//   a fused executable (a zip appended to it), with no game argument: the
//                                  appended archive;
//   anything else                  the working folder.
// A damaged or refused archive (the message names the member), one that
// is not a regular file, one without tumo_scripts/, a fused executable
// whose appended archive is damaged, a bad identity, or a save folder that
// cannot be made is fatal. False when a named folder cannot be entered.
bool gamefs_start(int argc, char** argv);
// Logs where the game is read from and where it writes.
void gamefs_report(void);
void gamefs_stop(void);

bool gamefs_is_archive(void);
// Where the game is read from (the folder, or the archive) and where it
// writes, both as absolute paths, for the log and for messages.
const char* gamefs_origin(void);
const char* gamefs_save_folder(void);

// Opens a game file for binary reading; null when there is none.
FILE* gamefs_open(const char* path);
bool gamefs_exists(const char* path);
// The real path a write of `path` goes to, in out (size bytes); false when
// it does not fit. For an archive game the folders on the way are made when
// the game has them.
bool gamefs_write_path(const char* path, char* out, size_t size);
