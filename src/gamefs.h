// gamefs: where the game's files are read from and where its writes go.
//
// A folder game is read and written in its folder, which is the working
// folder, with plain paths (as the engine always did). An archive game (a
// zip named on the command line, or one appended to the executable) is read
// in place (gamezip, which checks every member before any is read), and
// writes go to its save folder, $XDG_DATA_HOME/prennet/<game name>/
// (~/.local/share/prennet/<name>/), named by the game's identity (the
// member prennet.id beside tumo_scripts/) or else by the archive's name:
// reads of data look there first, so a saved file shadows a shipped one;
// scripts are read from the archive only. The save folder is the player's:
// one that another user owns or can write to is refused at start, and no
// link inside it is followed. An archive game's paths are relative to the
// game; an absolute one or one that steps out with ".." is fatal.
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
// cannot be made or is not the player's alone is fatal. False when a named
// folder cannot be entered.
bool gamefs_start(int argc, char** argv);
// Logs where the game is read from and where it writes.
void gamefs_report(void);
void gamefs_stop(void);

bool gamefs_is_archive(void);
// Where the game is read from (the folder, or the archive) and where it
// writes, both as absolute paths, for the log and for messages.
const char* gamefs_origin(void);
const char* gamefs_save_folder(void);
// The working folder the process was started in (before a game folder was
// entered), absolute; "" before gamefs_start. Paths the user gave on the
// command line for the engine itself are read from there.
const char* gamefs_start_folder(void);

// Opens a game file for binary reading; null when there is none.
FILE* gamefs_open(const char* path);
bool gamefs_exists(const char* path);
// The same for the game's own files only, never the save folder: scripts
// are read through these.
FILE* gamefs_open_game(const char* path);
bool gamefs_exists_game(const char* path);

// The real path a write of `path` goes to, in out (size bytes), for
// messages; false when it does not fit.
bool gamefs_write_path(const char* path, char* out, size_t size);
// Opens the folder a write of `path` goes to and puts the file's name in
// that folder in name (size bytes); the caller closes the folder. For an
// archive game the folders on the way are made when the game has them.
// -1 with errno when the folder cannot be opened.
int gamefs_write_folder(const char* path, char* name, size_t size);
// open(2) of a file where the game writes (O_CLOEXEC added; no link
// followed in the save folder); -1 with errno.
int gamefs_open_write(const char* path, int flags, unsigned mode);
bool gamefs_remove(const char* path);
// Replaces target; true on success.
bool gamefs_rename(const char* path, const char* target);
