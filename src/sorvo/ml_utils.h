// ml_utils: script value types (vec2, rect, rgba, hsva) with their geometry
// helpers, and the small utility modules misc, rand, log and file.
#pragma once

#include "sorvo_lua.h"

// Push a new value with its registry metatable; other bindings return their
// points, rectangles and colours through these.
void _new_vec2(lua_State* l, double x, double y);
void _new_rect(lua_State* l, double left, double top, double right, double bottom);
void _new_rgba(lua_State* l, double r, double g, double b, double a);
void _new_hsva(lua_State* l, double h, double s, double v, double a);

int sorvo_open_vec2(lua_State* l);
int sorvo_open_rect(lua_State* l);
int sorvo_open_colors(lua_State* l);
int sorvo_open_misc(lua_State* l);
int sorvo_open_rand(lua_State* l);
int sorvo_open_log(lua_State* l);
int sorvo_open_file(lua_State* l);
