// sorvo_files: scripts read through the engine's file layer, so that the
// main script, `require`d modules, `loadfile` and `dofile` find them in an
// archive game as in a folder game.
#pragma once

#include "sorvo_lua.h"

// As luaL_loadfile: source or precompiled chunk, a first line starting with
// '#' skipped, the chunk named "@path"; non-zero with the message pushed on
// failure.
int sorvo_loadfile(lua_State* l, const char* path);

// Replaces the Lua file searcher of `require` (package.loaders[2]) and the
// file forms of `loadfile` and `dofile` with ones that read through the
// file layer; messages stay those of Lua.
void sorvo_files_install(lua_State* l);
