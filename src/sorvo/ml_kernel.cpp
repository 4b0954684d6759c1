// ml_kernel: helpers shared by every script binding.
//
// Script errors longjmp out of these functions: nothing here holds an object
// with a destructor across a Lua call that may raise.
#include "ml_kernel.h"

#include <math.h>

// ---------------------------------------------------------------------------
// Argument readers

// Raw element reads need a table; anything else (a string or a userdata also
// has a length) is simply not of the shape.
static bool _array_of_len(lua_State* l, int i, size_t len) {
	// Shape is judged by exact length alone and no metatable is looked at, so a plain {3, 4}
	// passes as a vec2 while {3, 4, 5} is neither vec2 nor rect.
	return lua_istable(l, i) && lua_objlen(l, i) == len;
}

static float _raw_float(lua_State* l, int i, int n) {
	lua_rawgeti(l, i, n);
	// A non-numeric element converts to 0 instead of failing: {"x", 5} reads as (0, 5).
	float v = (float)lua_tonumber(l, -1);
	// Popping at once keeps a negative i pointing at the same table for the caller's next read.
	lua_pop(l, 1);
	return v;
}

bool _check_vec2(lua_State* l, int i, Vector2* out) {
	if (!_array_of_len(l, i, 2)) return false;
	out->x = _raw_float(l, i, 1);
	out->y = _raw_float(l, i, 2);
	return true;
}

bool _check_rect(lua_State* l, int i, RectF* out) {
	if (!_array_of_len(l, i, 4)) return false;
	out->left = _raw_float(l, i, 1);
	out->top = _raw_float(l, i, 2);
	out->right = _raw_float(l, i, 3);
	out->bottom = _raw_float(l, i, 4);
	return true;
}

// value * 255 in single precision, rounded half to even, low 8 bits kept:
// 1.2 wraps to 50 rather than clamping.
static uint32_t _channel_byte(lua_Number v) {
	// 0.5 gives 127.5 and so 128; a negative value wraps too, -1 giving -255 and then 1.
	float scaled = (float)v * 255.0f;
	return (uint32_t)(llrintf(scaled) & 0xFF);
}

bool _check_color(lua_State* l, int i, Color* out) {
	if (!lua_istable(l, i)) return false;
	int top = lua_gettop(l);
	// The loop leaves each field on the stack, which would shift a relative index. With top 3, i =
	// -1 becomes 3.
	int abs_i = i > 0 ? i : top + i + 1;
	static const char* const fields[4] = {"r", "g", "b", "a"};
	bool ok = true;
	Color c = 0;
	for (int f = 0; f < 4; ++f) {
		lua_getfield(l, abs_i, fields[f]);
		// Unlike the vec2 and rect readers, this refuses numeric strings and missing fields.
		if (lua_type(l, -1) != LUA_TNUMBER)
			ok = false;
		else
			c |= _channel_byte(lua_tonumber(l, -1)) << (8 * f);
	}
	// Drops all four fields at once, whether or not they were numbers.
	lua_settop(l, top);
	// The caller's colour is written only when every channel was a number. Red lands in the lowest
	// byte, so r = 1, g = 0, b = 0, a = 1 gives 0xFF0000FF.
	if (ok) *out = c;
	return ok;
}

bool _get_dest(lua_State* l, int i, RectF* out) {
	Vector2 v;
	if (_check_vec2(l, i, &v)) {
		*out = RectF{v.x, v.y, 0.0f, 0.0f};
		return true;
	}
	return _check_rect(l, i, out);
}

// ---------------------------------------------------------------------------
// Pushers

static void _new_array(lua_State* l, const char* mt, const double* v, int n) {
	lua_createtable(l, n, 0);
	for (int i = 0; i < n; ++i) {
		lua_pushnumber(l, v[i]);
		// lua_rawseti pops the number, so the table is back on top for the next round; script
		// arrays start at 1.
		lua_rawseti(l, -2, i + 1);
	}
	// If mt was never registered this pushes nil and the value ends up with no metatable, so the
	// module that creates it must be opened first.
	luaL_getmetatable(l, mt);
	lua_setmetatable(l, -2);
}

void _new_vec2(lua_State* l, double x, double y) {
	const double v[2] = {x, y};
	_new_array(l, VEC2_MT, v, 2);
}

void _new_rect(lua_State* l, double left, double top, double right, double bottom) {
	const double v[4] = {left, top, right, bottom};
	_new_array(l, RECT_MT, v, 4);
}

const ColorKind rgba_kind = {"rgba", RGBA_MT, {"r", "g", "b", "a"}};
const ColorKind hsva_kind = {"hsva", HSVA_MT, {"h", "s", "v", "a"}};

void _new_color(lua_State* l, const ColorKind* kind, const double* c) {
	lua_createtable(l, 0, 4);
	for (int i = 0; i < 4; ++i) {
		// c must list its channels in the order of kind->fields.
		lua_pushnumber(l, c[i]);
		lua_setfield(l, -2, kind->fields[i]);
	}
	luaL_getmetatable(l, kind->mt);
	lua_setmetatable(l, -2);
}

void _new_rgba(lua_State* l, double r, double g, double b, double a) {
	const double c[4] = {r, g, b, a};
	_new_color(l, &rgba_kind, c);
}

void _new_hsva(lua_State* l, double h, double s, double v, double a) {
	const double c[4] = {h, s, v, a};
	_new_color(l, &hsva_kind, c);
}

// ---------------------------------------------------------------------------
// Standard errors

int _check_nargs(lua_State* l, int min_n, int max_n, const char* name) {
	// Counts the whole stack, so call it before the binding pushes anything.
	int n = lua_gettop(l);
	if (n < min_n || n > max_n) luaL_error(l, "wrong number of arguments provided to %s", name);
	return n;
}

int _bad_arg(lua_State* l, const char* name) {
	return luaL_error(l, "bad argument provided to %s", name);
}

// ---------------------------------------------------------------------------
// Handles

// What the userdata holds. A generation of 0 marks a handle freed through
// itself; kinds never use 0. Kinds the engine checks keep theirs at 1.
struct HandleBox {
	uint32_t value;
	uint32_t generation;
};

HandleKind tex_handles = {TEXHANDLE_MT, 1, tex_valid};
HandleKind font_handles = {FONTHANDLE_MT, 1, font_valid};

static bool _box_live(const HandleBox* h, const HandleKind* kind) {
	// Tested before the engine is asked, so a handle ended through itself stays dead whatever
	// live() says about its value.
	if (h->generation == 0) return false;
	// Without live(), a box made at generation 1 is refused once _end_handles has moved the kind
	// to 2.
	return kind->live ? kind->live(h->value) : h->generation == kind->generation;
}

void _new_handle(lua_State* l, uint32_t value, HandleKind* kind) {
	HandleBox* h = (HandleBox*)lua_newuserdata(l, sizeof(HandleBox));
	h->value = value;
	h->generation = kind->generation;
	luaL_getmetatable(l, kind->mt);
	lua_setmetatable(l, -2);
}

static HandleBox* _live_box(lua_State* l, int i, const HandleKind* kind, const char* name) {
	HandleBox* h = (HandleBox*)luaL_checkudata(l, i, kind->mt);
	// _bad_arg leaves by longjmp, so only a live box reaches the return.
	if (!_box_live(h, kind)) _bad_arg(l, name);
	return h;
}

uint32_t _check_handle(lua_State* l, int i, const HandleKind* kind, const char* name) {
	return _live_box(l, i, kind, name)->value;
}

bool _test_handle(lua_State* l, int i, const HandleKind* kind, uint32_t* value) {
	// Nothing is pushed when there is no metatable, so this early return leaves the stack
	// balanced.
	if (!lua_isuserdata(l, i) || !lua_getmetatable(l, i)) return false;
	luaL_getmetatable(l, kind->mt);
	bool same = lua_rawequal(l, -1, -2);
	// Removes both metatables, which also makes a negative i valid again for lua_touserdata below.
	lua_pop(l, 2);
	if (!same) return false;
	const HandleBox* h = (const HandleBox*)lua_touserdata(l, i);
	if (!_box_live(h, kind)) return false;
	*value = h->value;
	return true;
}

uint32_t _free_handle(lua_State* l, int i, const HandleKind* kind, const char* name) {
	HandleBox* h = _live_box(l, i, kind, name);
	// Script variables share the one userdata, so all of them see the end. The value stays in the
	// box for the return.
	h->generation = 0;
	return h->value;
}

void _end_handle(lua_State* l, int i) {
	((HandleBox*)lua_touserdata(l, i))->generation = 0;
}

void _end_handles(HandleKind* kind) {
	// On wrap from 0xFFFFFFFF the count skips 0, since handles made with 0 would be refused from
	// the start. For a kind with live() the count ends nothing, as _box_live asks the engine
	// instead.
	if (++kind->generation == 0) kind->generation = 1;
}

void _new_texhandle(lua_State* l, TexHandle tex) {
	_new_handle(l, tex, &tex_handles);
}

void _new_fonthandle(lua_State* l, FontHandle font) {
	_new_handle(l, font, &font_handles);
}

TexHandle _check_tex(lua_State* l, int i, const char* name) {
	return _check_handle(l, i, &tex_handles, name);
}

FontHandle _check_font(lua_State* l, int i, const char* name) {
	return _check_handle(l, i, &font_handles, name);
}

// ---------------------------------------------------------------------------
// Modules

void _open_module(lua_State* l, const char* name, const luaL_Reg* funcs,
	std::initializer_list<const char*> mts) {
	int top = lua_gettop(l);
	// Each call pushes a table, new or already registered under that name; lua_settop below drops
	// them along with the module table.
	for (const char* mt : mts) luaL_newmetatable(l, mt);
	luaL_register(l, name, funcs);
	lua_settop(l, top);
}

Tilemap* _check_tilemap(lua_State* l, int i, const char* name) {
	// This userdata holds a bare pointer and no HandleBox, so the handle functions above must not
	// be used on it.
	Tilemap* map = *(Tilemap**)luaL_checkudata(l, i, TILEMAPHANDLE_MT);
	if (!map) _bad_arg(l, name);
	return map;
}
