// ml_system: the script modules of the platform layer (time, tex, font, video,
// sound, key, char, mouse, touch, txtinput, orientation, acceleration,
// runstate) and the empty tables later content modules fill (gui, particles,
// tilemap). Also the argument readers every binding uses for vec2, rect and
// colour values.
#pragma once

#include "sorvo_lua.h"

#include "font.h"
#include "sys_gfx_sdl.h"
#include "utils.h"

// Argument readers: each reads the value at stack index i into out and says
// whether it had the expected shape. The stack is left as it was.
bool _check_vec2(lua_State* l, int i, Vector2* out);
bool _check_rect(lua_State* l, int i, RectF* out);
bool _check_color(lua_State* l, int i, Color* out);
// A vec2 becomes the rect (x, y, 0, 0), which draws the source at its size;
// a rect is taken as is.
bool _get_dest(lua_State* l, int i, RectF* out);

// The two standard script errors, so that no binding types them by hand.
// _check_nargs raises "wrong number of arguments provided to <name>" unless
// min_n <= lua_gettop(l) <= max_n, and returns the argument count.
// _bad_arg raises "bad argument provided to <name>"; it never returns (the
// int is for `return _bad_arg(l, name);`).
int _check_nargs(lua_State* l, int min_n, int max_n, const char* name);
int _bad_arg(lua_State* l, const char* name);

// Opaque white, the tint of every draw call that is given none.
constexpr Color OPAQUE_WHITE = 0xFFFFFFFFu;

// Handles: full userdata holding one 32-bit value, tagged by the registry
// metatable mt (created by the module's opener with luaL_newmetatable).
// _check_handle raises the script library's type error on anything else.
void _new_handle(lua_State* l, uint32_t value, const char* mt);
uint32_t _check_handle(lua_State* l, int i, const char* mt);

// Push a handle value tagged with "_TexHandle.mt" / "_FontHandle.mt".
void _new_texhandle(lua_State* l, TexHandle tex);
void _new_fonthandle(lua_State* l, FontHandle font);

int sorvo_open_system(lua_State* l);
