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
	return lua_istable(l, i) && lua_objlen(l, i) == len;
}

static float _raw_float(lua_State* l, int i, int n) {
	lua_rawgeti(l, i, n);
	float v = (float)lua_tonumber(l, -1);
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
	float scaled = (float)v * 255.0f;
	return (uint32_t)(llrintf(scaled) & 0xFF);
}

bool _check_color(lua_State* l, int i, Color* out) {
	if (!lua_istable(l, i)) return false;
	int top = lua_gettop(l);
	int abs_i = i > 0 ? i : top + i + 1;
	static const char* const fields[4] = {"r", "g", "b", "a"};
	bool ok = true;
	Color c = 0;
	for (int f = 0; f < 4; ++f) {
		lua_getfield(l, abs_i, fields[f]);
		if (lua_type(l, -1) != LUA_TNUMBER)
			ok = false;
		else
			c |= _channel_byte(lua_tonumber(l, -1)) << (8 * f);
	}
	lua_settop(l, top);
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
		lua_rawseti(l, -2, i + 1);
	}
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
	int n = lua_gettop(l);
	if (n < min_n || n > max_n) luaL_error(l, "wrong number of arguments provided to %s", name);
	return n;
}

int _bad_arg(lua_State* l, const char* name) {
	return luaL_error(l, "bad argument provided to %s", name);
}

// ---------------------------------------------------------------------------
// Handles

void _new_handle(lua_State* l, uint32_t value, const char* mt) {
	uint32_t* h = (uint32_t*)lua_newuserdata(l, sizeof(uint32_t));
	*h = value;
	luaL_getmetatable(l, mt);
	lua_setmetatable(l, -2);
}

uint32_t _check_handle(lua_State* l, int i, const char* mt) {
	return *(uint32_t*)luaL_checkudata(l, i, mt);
}

void _new_texhandle(lua_State* l, TexHandle tex) {
	_new_handle(l, tex, TEXHANDLE_MT);
}

void _new_fonthandle(lua_State* l, FontHandle font) {
	_new_handle(l, font, FONTHANDLE_MT);
}

TexHandle _check_tex(lua_State* l, int i) {
	return _check_handle(l, i, TEXHANDLE_MT);
}

FontHandle _check_font(lua_State* l, int i) {
	return _check_handle(l, i, FONTHANDLE_MT);
}

// ---------------------------------------------------------------------------
// Modules

void _open_module(lua_State* l, const char* name, const luaL_Reg* funcs,
	std::initializer_list<const char*> mts) {
	int top = lua_gettop(l);
	for (const char* mt : mts) luaL_newmetatable(l, mt);
	luaL_register(l, name, funcs);
	lua_settop(l, top);
}
