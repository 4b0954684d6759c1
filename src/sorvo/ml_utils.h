// ml_utils: script value types (vec2, rect, rgba, hsva) with their geometry
// helpers, and the small utility modules misc, rand, log and file.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_vec2(lua_State* l);
int sorvo_open_rect(lua_State* l);
int sorvo_open_colors(lua_State* l);
int sorvo_open_misc(lua_State* l);
int sorvo_open_rand(lua_State* l);
int sorvo_open_log(lua_State* l);
int sorvo_open_file(lua_State* l);
