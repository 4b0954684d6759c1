// ml_input: the script modules of input and device events: key, char,
// mouse, touch, txtinput, orientation, pad, and the acceleration and
// runstate callbacks.
#include "ml_input.h"

#include <string.h>

#include "keynames.h"
#include "ml_kernel.h"
#include "ml_pad.h"
#include "sorvo.h"
#include "sys_misc_sdl.h"

// ---------------------------------------------------------------------------
// key, char, mouse

// pressed, down and up of every input kind: one checked argument, a boolean.
static int _push_bool(lua_State* l, bool b) {
	lua_pushboolean(l, b);
	return 1;
}

// Game keys 0..7 (key.a, key._up, ...) read their bound key; the numbers
// from 8 on are key codes themselves (key.code("return")): no key has a
// code below 8.
static KeyCode _check_key(lua_State* l) {
	lua_Integer k = luaL_checkinteger(l, 1);
	if (k < 0 || k >= KC_COUNT || (k >= KEY_COUNT && !keyname_of((KeyCode)k))) luaL_error(l, "bad key");
	return k < KEY_COUNT ? key_binding((Key)k) : (KeyCode)k;
}

static int ml_key_pressed(lua_State* l) { return _push_bool(l, keycode_pressed(_check_key(l))); }
static int ml_key_down(lua_State* l) { return _push_bool(l, keycode_down(_check_key(l))); }
static int ml_key_up(lua_State* l) { return _push_bool(l, keycode_up(_check_key(l))); }

static int ml_key_code(lua_State* l) {
	size_t len;
	const char* name = luaL_checklstring(l, 1, &len);
	// A name with a zero byte inside names no key, whatever comes before it.
	KeyCode code = strlen(name) == len ? keyname_code(name) : KC_UNKNOWN;
	if (code == KC_UNKNOWN)
		lua_pushnil(l);
	else
		lua_pushinteger(l, code);
	return 1;
}

static int ml_key_name(lua_State* l) {
	lua_Integer k = luaL_checkinteger(l, 1);
	const char* name = k >= 0 && k < KC_COUNT ? keyname_of(k < KEY_COUNT ? key_binding((Key)k) : (KeyCode)k) : NULL;
	if (name)
		lua_pushstring(l, name);
	else
		lua_pushnil(l);
	return 1;
}

static const luaL_Reg key_funcs[] = {
	{"pressed", ml_key_pressed},
	{"down", ml_key_down},
	{"up", ml_key_up},
	{"code", ml_key_code},
	{"name", ml_key_name},
	{NULL, NULL}
};

// Numbers, numeric strings included, are character codes; any other string
// of at most one byte is its own character.
static char _check_char(lua_State* l) {
	if (lua_isnumber(l, 1)) return (char)(lua_tointeger(l, 1) & 0xFF);
	if (lua_type(l, 1) == LUA_TSTRING) {
		size_t len;
		const char* s = lua_tolstring(l, 1, &len);
		if (len > 1) luaL_error(l, "bad char");
		return s[0];
	}
	luaL_error(l, "bad argument");
	return 0;
}

static int ml_char_pressed(lua_State* l) { return _push_bool(l, char_pressed(_check_char(l))); }
static int ml_char_down(lua_State* l) { return _push_bool(l, char_down(_check_char(l))); }
static int ml_char_up(lua_State* l) { return _push_bool(l, char_up(_check_char(l))); }

static const luaL_Reg char_funcs[] = {
	{"pressed", ml_char_pressed},
	{"down", ml_char_down},
	{"up", ml_char_up},
	{NULL, NULL}
};

static MouseButton _check_button(lua_State* l) {
	lua_Integer b = luaL_checkinteger(l, 1);
	if (b < MBTN_PRIMARY || b > MBTN_MIDDLE) luaL_error(l, "bad mouse button");
	return (MouseButton)b;
}

static int ml_mouse_pressed(lua_State* l) { return _push_bool(l, mouse_pressed(_check_button(l))); }
static int ml_mouse_down(lua_State* l) { return _push_bool(l, mouse_down(_check_button(l))); }
static int ml_mouse_up(lua_State* l) { return _push_bool(l, mouse_up(_check_button(l))); }

static int ml_mouse_pos(lua_State* l) {
	uint32_t x, y;
	mouse_pos(&x, &y);
	_new_vec2(l, x, y);
	return 1;
}

static const luaL_Reg mouse_funcs[] = {
	{"pressed", ml_mouse_pressed},
	{"down", ml_mouse_down},
	{"up", ml_mouse_up},
	{"pos", ml_mouse_pos},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// touch, txtinput

static int ml_touch_count(lua_State* l) {
	lua_pushinteger(l, touches_count());
	return 1;
}

static int ml_touch_get(lua_State* l) {
	lua_Integer i = luaL_checkinteger(l, 1);
	uint32_t count = touches_count();
	Touch* touches = touches_get();
	if (!touches || i < 0 || i >= (lua_Integer)count) {
		lua_pushnil(l);
		return 1;
	}
	const Touch* t = &touches[i];
	lua_createtable(l, 0, 3);
	_new_vec2(l, t->pos.x, t->pos.y);
	lua_setfield(l, -2, "pos");
	_new_vec2(l, t->hit_pos.x, t->hit_pos.y);
	lua_setfield(l, -2, "hit_pos");
	lua_pushnumber(l, t->hit_time);
	lua_setfield(l, -2, "hit_time");
	return 1;
}

static const luaL_Reg touch_funcs[] = {
	{"count", ml_touch_count},
	{"get", ml_touch_get},
	{NULL, NULL}
};

static const luaL_Reg no_funcs[] = {
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// orientation

static int ml_orientation_current(lua_State* l) {
	lua_pushinteger(l, orientation_current());
	return 1;
}

static int ml_orientation_did_change(lua_State* l) {
	Orientation o;
	float anim_start, anim_len;
	if (!orientation_change(&o, &anim_start, &anim_len)) {
		lua_pushnil(l);
		return 1;
	}
	lua_pushinteger(l, o);
	lua_pushnumber(l, anim_start);
	lua_pushnumber(l, anim_len);
	return 3;
}

static int ml_orientation_angle(lua_State* l) {
	switch (luaL_checkinteger(l, 1)) {
	case ORIENT_LANDSCAPE_LEFT: lua_pushnumber(l, 3.141592653); break;
	case ORIENT_LANDSCAPE_RIGHT: lua_pushnumber(l, 0.0); break;
	case ORIENT_PORTRAIT: lua_pushnumber(l, 4.7123889795); break;
	case ORIENT_PORTRAIT_FLIP: lua_pushnumber(l, 1.5707963265); break;
	default: return luaL_error(l, "unknown orientation");
	}
	return 1;
}

static int ml_orientation_basis(lua_State* l) {
	double x[2], y[2];
	switch (luaL_checkinteger(l, 1)) {
	case ORIENT_LANDSCAPE_LEFT: x[0] = -1; x[1] = 0; y[0] = 0; y[1] = -1; break;
	case ORIENT_LANDSCAPE_RIGHT: x[0] = 1; x[1] = 0; y[0] = 0; y[1] = 1; break;
	case ORIENT_PORTRAIT: x[0] = 0; x[1] = 1; y[0] = -1; y[1] = 0; break;
	case ORIENT_PORTRAIT_FLIP: x[0] = 0; x[1] = -1; y[0] = 1; y[1] = 0; break;
	default: return luaL_error(l, "unknown orientation");
	}
	_new_vec2(l, x[0], x[1]);
	_new_vec2(l, y[0], y[1]);
	return 2;
}

static const luaL_Reg orientation_funcs[] = {
	{"current", ml_orientation_current},
	{"did_change", ml_orientation_did_change},
	{"angle", ml_orientation_angle},
	{"basis", ml_orientation_basis},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// acceleration, runstate: script callbacks held as registry references

static int cb_foreground_ref = -1;
static int cb_background_ref = -1;
static int cb_shake_ref = -1;

// Through the main state: the coroutine that set the callback may have been
// collected since.
static void _call_ref(int ref) {
	lua_State* l = sorvo_lua_state();
	if (!l) return;
	lua_rawgeti(l, LUA_REGISTRYINDEX, ref);
	sorvo_call_script(l, 0, 0);
}

static void _call_foreground(void) {
	_call_ref(cb_foreground_ref);
}

static void _call_background(void) {
	_call_ref(cb_background_ref);
}

static void _call_shake(void) {
	_call_ref(cb_shake_ref);
}

typedef void (*SetCallback)(RunStateCallback cb);

static int _set_callback(lua_State* l, int* ref, SetCallback set, RunStateCallback caller) {
	if (*ref != -1) {
		// Every thread shares the registry.
		luaL_unref(l, LUA_REGISTRYINDEX, *ref);
		*ref = -1;
	}
	if (lua_isnil(l, 1)) {
		set(NULL);
		return 0;
	}
	if (!lua_isfunction(l, 1)) {
		// The old function is released already: the engine must not keep
		// a caller that would find nothing to call.
		set(NULL);
		return luaL_error(l, "wrong callback type");
	}
	lua_pushvalue(l, 1);
	*ref = luaL_ref(l, LUA_REGISTRYINDEX);
	set(caller);
	return 0;
}

static int ml_acceleration_shake_callback(lua_State* l) {
	return _set_callback(l, &cb_shake_ref, acc_shake_cb, _call_shake);
}

static int ml_runstate_background_callback(lua_State* l) {
	return _set_callback(l, &cb_background_ref, runstate_background_cb, _call_background);
}

static int ml_runstate_foreground_callback(lua_State* l) {
	return _set_callback(l, &cb_foreground_ref, runstate_foreground_cb, _call_foreground);
}

static const luaL_Reg acceleration_funcs[] = {
	{"shake_callback", ml_acceleration_shake_callback},
	{NULL, NULL}
};

static const luaL_Reg runstate_funcs[] = {
	{"background_callback", ml_runstate_background_callback},
	{"foreground_callback", ml_runstate_foreground_callback},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// Opener

struct IntField {
	const char* name;
	int value;
};

static const IntField key_fields[] = {
	{"_up", KEY_UP},
	{"_down", KEY_DOWN},
	{"_left", KEY_LEFT},
	{"_right", KEY_RIGHT},
	{"a", KEY_A},
	{"b", KEY_B},
	{"pause", KEY_PAUSE},
	{"quit", KEY_QUIT},
	{NULL, 0}
};

static const IntField mouse_fields[] = {
	{"primary", MBTN_PRIMARY},
	{"secondary", MBTN_SECONDARY},
	{"middle", MBTN_MIDDLE},
	{NULL, 0}
};

static const IntField orientation_fields[] = {
	{"landscape_left", ORIENT_LANDSCAPE_LEFT},
	// "landscale" as spelled: scripts name the field this way.
	{"landscale_right", ORIENT_LANDSCAPE_RIGHT},
	{"portrait", ORIENT_PORTRAIT},
	{"portrait_upside_down", ORIENT_PORTRAIT_FLIP},
	{NULL, 0}
};

// Adds the constants to the global table `table`, in the order listed.
static void _set_int_fields(lua_State* l, const char* table, const IntField* fields) {
	lua_getglobal(l, table);
	for (; fields->name; ++fields) {
		lua_pushinteger(l, fields->value);
		lua_setfield(l, -2, fields->name);
	}
	lua_pop(l, 1);
}

int sorvo_open_input(lua_State* l) {
	// References of an earlier script state mean nothing in this one.
	cb_foreground_ref = cb_background_ref = cb_shake_ref = -1;

	_open_module(l, "key", key_funcs);
	_open_module(l, "char", char_funcs);
	_open_module(l, "mouse", mouse_funcs);
	_open_module(l, "touch", touch_funcs);
	_open_module(l, "txtinput", no_funcs);
	_set_int_fields(l, "key", key_fields);
	_set_int_fields(l, "mouse", mouse_fields);
	_open_module(l, "orientation", orientation_funcs);
	_set_int_fields(l, "orientation", orientation_fields);
	_open_module(l, "acceleration", acceleration_funcs);
	_open_module(l, "runstate", runstate_funcs);
	ml_pad_open(l);
	return 1;
}
