// ml_pad: gamepads for scripts. Pads are numbered from 1 by their slot and
// keep their number while plugged in; buttons and axes go by their names
// in the standard layout ("a", "dpup", "leftx", ...).
#include "ml_pad.h"

#include "ml_kernel.h"
#include "pad.h"

// Turns script calls into queries of the pad layer: each binding but the count maps the script's
// pad number to a slot, so pad 1 is slot 0, then looks up a button or axis name if it takes one,
// and pushes one result. luaL_error does not return, so a helper that returns has accepted its
// argument.
static uint32_t _check_pad(lua_State* l) {
	lua_Integer i = luaL_checkinteger(l, 1);
	if (i < 1 || i > PAD_MAX) luaL_error(l, "bad pad");
	return (uint32_t)(i - 1);
}

static PadButton _check_button(lua_State* l) {
	PadButton b = pad_button_code(luaL_checkstring(l, 2));
	if (b < 0) luaL_error(l, "bad pad button");
	return b;
}

static int _push_bool(lua_State* l, bool b) {
	lua_pushboolean(l, b);
	return 1;
}

static int ml_pad_count(lua_State* l) {
	lua_pushinteger(l, pad_count());
	return 1;
}

static int ml_pad_connected(lua_State* l) { return _push_bool(l, pad_connected(_check_pad(l))); }

// A null name from the pad layer reaches the script as nil.
static int ml_pad_name(lua_State* l) {
	const char* name = pad_name(_check_pad(l));
	if (name)
		lua_pushstring(l, name);
	else
		lua_pushnil(l);
	return 1;
}

static int ml_pad_pressed(lua_State* l) {
	// Read into a local first, since C++ leaves the order of evaluating call arguments open: with
	// both a bad pad and a bad button, the pad is the one reported.
	uint32_t p = _check_pad(l);
	return _push_bool(l, pad_pressed(p, _check_button(l)));
}

static int ml_pad_down(lua_State* l) {
	uint32_t p = _check_pad(l);
	return _push_bool(l, pad_down(p, _check_button(l)));
}

static int ml_pad_up(lua_State* l) {
	uint32_t p = _check_pad(l);
	return _push_bool(l, pad_up(p, _check_button(l)));
}

static int ml_pad_axis(lua_State* l) {
	uint32_t p = _check_pad(l);
	PadAxis a = pad_axis_code(luaL_checkstring(l, 2));
	if (a < 0) return luaL_error(l, "bad pad axis");
	lua_pushnumber(l, pad_axis(p, a));
	return 1;
}

static const luaL_Reg pad_funcs[] = {
	{"count", ml_pad_count},
	{"connected", ml_pad_connected},
	{"name", ml_pad_name},
	{"pressed", ml_pad_pressed},
	{"down", ml_pad_down},
	{"up", ml_pad_up},
	{"axis", ml_pad_axis},
	{NULL, NULL}
};

void ml_pad_open(lua_State* l) {
	_open_module(l, "pad", pad_funcs);
}
