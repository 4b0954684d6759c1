// live: the engine's live reload, on with the switch -live. The game's folder
// is watched; at the start of each frame changed scripts are run again and
// swapped into the tables the game already holds, and changed textures,
// descriptions and the language file are reloaded in place.
#pragma once

#include <stdint.h>

#include "sorvo_lua.h"

// Starts watching the working folder; main_script is the file the host ran.
// Wraps the script functions that open descriptions so that their files are
// known. Without inotify live reload stays off (a WARNING says so).
void live_init(lua_State* l, const char* main_script);
void live_close(void);
bool live_on(void);

// A changed file is applied once it has been still this long (no write, no
// close): an editor's or tool's save is over by then, and a file being
// written is never read half-way.
enum { LIVE_SETTLE_MS = 200 };

// Applies every change that has settled; one non-blocking read when there is
// none. Then calls the game's global `game_reloaded`, if any, with the list
// of the files applied. Returns how many scripts were swapped in.
uint32_t live_frame(void);

// What the scripts whose last save failed reported (compile error or error
// with its traceback), one after another; null when every script's last
// save reloaded.
const char* live_last_error(void);

// The newest version of a function a reload replaced, or the function itself
// (the value at idx); pushed on the stack.
void live_push_newest(lua_State* l, int idx);
