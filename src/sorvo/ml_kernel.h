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
// A tile map: a full userdata holding the Tilemap pointer, null once freed.
constexpr const char* TILEMAPHANDLE_MT = "_TilemapHandle.mt";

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
// Handles: full userdata tagged by the registry metatable of their kind
// (created by the module's opener), holding the engine's 32-bit value.
// Freeing through a handle ends that handle (every variable holding it).
// Whether the object is still there is the engine's to say where its handles
// carry the generation of their slot (textures, fonts, sprites: `live`);
// other kinds count generations here, and the close of the module owning the
// objects ends every handle of the kind. An ended handle is refused as a bad
// argument, so it can neither reach another holder's object nor free it.
struct HandleKind {
	const char* mt;
	uint32_t generation;          // of the handles made now; never 0
	bool (*live)(uint32_t value); // the engine's check, or null
};

extern HandleKind tex_handles;
extern HandleKind font_handles;

void _new_handle(lua_State* l, uint32_t value, HandleKind* kind);
// The value of the live handle of the kind at i. The script library's type
// error for anything else; "bad argument provided to <name>" for an ended one.
uint32_t _check_handle(lua_State* l, int i, const HandleKind* kind, const char* name);
// Whether i holds a live handle of the kind; its value in *value if so.
bool _test_handle(lua_State* l, int i, const HandleKind* kind, uint32_t* value);
// _check_handle, then ends the handle: the caller frees the object.
uint32_t _free_handle(lua_State* l, int i, const HandleKind* kind, const char* name);
// Ends the handle at i, which _check_handle accepted: for a free the engine
// may refuse, so the handle ends only once the object went.
void _end_handle(lua_State* l, int i);
// Ends every handle of the kind made so far (their objects went with a close).
void _end_handles(HandleKind* kind);

void _new_texhandle(lua_State* l, TexHandle tex);
void _new_fonthandle(lua_State* l, FontHandle font);
TexHandle _check_tex(lua_State* l, int i, const char* name);
FontHandle _check_font(lua_State* l, int i, const char* name);
// The live map at i; "bad argument provided to <name>" for a freed one.
struct Tilemap;
Tilemap* _check_tilemap(lua_State* l, int i, const char* name);

// ---------------------------------------------------------------------------
// Opening a module: creates the registry metatables mts in order, then
// registers funcs as the global table name (adding to it if it exists).
// The stack is left as it was.
void _open_module(lua_State* l, const char* name, const luaL_Reg* funcs,
	std::initializer_list<const char*> mts = {});
