// ml_kernel: what every script binding shares. The readers and pushers of
// the script value shapes, the two standard script errors, handles, and the
// opener of a module table. Binding files take their helpers from here and
// from no other binding file, so that none of them includes another.
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "sorvo_lua.h"

#include "font.h"
#include "sys_gfx_sdl.h"
#include "utils.h"

// Registry metatables of the script values and of the handles that more than
// one module hands out or takes.
constexpr const char* VEC2_MT = "_vec2.mt";
constexpr const char* RECT_MT = "_rect.mt";
constexpr const char* RGBA_MT = "_color_rgba.mt";
constexpr const char* HSVA_MT = "_color_hsva.mt";
constexpr const char* TEXHANDLE_MT = "_TexHandle.mt";
constexpr const char* FONTHANDLE_MT = "_FontHandle.mt";

// Opaque white, the tint of every draw call that is given none.
constexpr Color OPAQUE_WHITE = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Argument readers: each reads the value at stack index i into out and says
// whether it had the expected shape. The stack is left as it was.
bool _check_vec2(lua_State* l, int i, Vector2* out);
bool _check_rect(lua_State* l, int i, RectF* out);
bool _check_color(lua_State* l, int i, Color* out);
// A vec2 becomes the rect (x, y, 0, 0), which draws the source at its size;
// a rect is taken as is.
bool _get_dest(lua_State* l, int i, RectF* out);

// ---------------------------------------------------------------------------
// Pushers: a new value with its registry metatable.

// The two colour kinds differ only in field names and metatable.
struct ColorKind {
	const char* name;   // script name, also the string form's prefix
	const char* mt;
	const char* fields[4];
};

extern const ColorKind rgba_kind;
extern const ColorKind hsva_kind;

void _new_vec2(lua_State* l, double x, double y);
void _new_rect(lua_State* l, double left, double top, double right, double bottom);
void _new_color(lua_State* l, const ColorKind* kind, const double* c);
void _new_rgba(lua_State* l, double r, double g, double b, double a);
void _new_hsva(lua_State* l, double h, double s, double v, double a);

// ---------------------------------------------------------------------------
// The two standard script errors, so that no binding types them by hand.
// _check_nargs raises "wrong number of arguments provided to <name>" unless
// min_n <= lua_gettop(l) <= max_n, and returns the argument count.
// _bad_arg raises "bad argument provided to <name>"; it never returns (the
// int is for `return _bad_arg(l, name);`).
int _check_nargs(lua_State* l, int min_n, int max_n, const char* name);
int _bad_arg(lua_State* l, const char* name);

// ---------------------------------------------------------------------------
// Handles: full userdata holding one 32-bit value, tagged by the registry
// metatable mt (created by the module's opener). _check_handle raises the
// script library's type error on anything else.
void _new_handle(lua_State* l, uint32_t value, const char* mt);
uint32_t _check_handle(lua_State* l, int i, const char* mt);

void _new_texhandle(lua_State* l, TexHandle tex);
void _new_fonthandle(lua_State* l, FontHandle font);
TexHandle _check_tex(lua_State* l, int i);
FontHandle _check_font(lua_State* l, int i);

// ---------------------------------------------------------------------------
// Opening a module: creates the registry metatables mts in order, then
// registers funcs as the global table name (adding to it if it exists).
// The stack is left as it was.
void _open_module(lua_State* l, const char* name, const luaL_Reg* funcs,
	std::initializer_list<const char*> mts = {});
