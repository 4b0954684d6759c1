// ml_keyval: the `keyval` script module. get and set pick the typed variant
// by the second argument: a number (numeric strings included) is a 32-bit
// float, then a boolean, then any other string.
#include "ml_keyval.h"

#include "keyval.h"
#include "ml_kernel.h"

// Forwards script calls to the key-value store and holds no state itself. get and set both sort
// their second argument with _kind and switch on the result, so they agree on which typed store
// call a script value reaches. For get that argument is the default, and its type also decides the
// type read back.
enum KeyvalKind { KV_FLOAT, KV_BOOL, KV_STRING, KV_BAD };

static KeyvalKind _kind(lua_State* l, int i) {
	// Must come before the string test, because lua_isnumber also accepts strings that convert:
	// "007" is handled as the float 7.
	if (lua_isnumber(l, i)) return KV_FLOAT;
	if (lua_isboolean(l, i)) return KV_BOOL;
	if (lua_type(l, i) == LUA_TSTRING) return KV_STRING;
	return KV_BAD;
}

static int ml_keyval_init(lua_State* l) {
	keyval_init(luaL_checkstring(l, 1));
	return 0;
}

static int ml_keyval_close(lua_State* l) {
	(void)l;
	keyval_close();
	return 0;
}

static int ml_keyval_get(lua_State* l) {
	// A number is accepted as a key and turned into its text, so 5 and "5" name the same key.
	const char* key = luaL_checkstring(l, 1);
	switch (_kind(l, 2)) {
	case KV_FLOAT:
		// The default is narrowed to a float first, so 0.1 becomes about 0.100000001.
		lua_pushnumber(l, (lua_Number)keyval_get_float(key, (float)lua_tonumber(l, 2)));
		return 1;
	case KV_BOOL:
		lua_pushboolean(l, keyval_get_bool(key, lua_toboolean(l, 2)));
		return 1;
	case KV_STRING:
		lua_pushstring(l, keyval_get(key, lua_tostring(l, 2)));
		return 1;
	default:
		// A missing or nil default ends here too, so get cannot be called with a key alone.
		return luaL_error(l, "bad keyval.get default value type");
	}
}

static int ml_keyval_set(lua_State* l) {
	const char* key = luaL_checkstring(l, 1);
	switch (_kind(l, 2)) {
	case KV_FLOAT: keyval_set_float(key, (float)lua_tonumber(l, 2)); break;
	case KV_BOOL: keyval_set_bool(key, lua_toboolean(l, 2)); break;
	case KV_STRING: keyval_set(key, lua_tostring(l, 2)); break;
	// nil is refused, so set cannot be used to remove a key.
	default: return luaL_error(l, "bad keyval.set value type");
	}
	return 0;
}

static int ml_keyval_flush(lua_State* l) {
	(void)l;
	keyval_flush();
	return 0;
}

static int ml_keyval_gc(lua_State* l) {
	(void)l;
	keyval_gc();
	return 0;
}

static int ml_keyval_wipe(lua_State* l) {
	(void)l;
	keyval_wipe();
	return 0;
}

static const luaL_Reg keyval_funcs[] = {
	{"init", ml_keyval_init},
	{"close", ml_keyval_close},
	{"get", ml_keyval_get},
	{"set", ml_keyval_set},
	{"flush", ml_keyval_flush},
	{"gc", ml_keyval_gc},
	{"wipe", ml_keyval_wipe},
	{NULL, NULL}
};

int sorvo_open_keyval(lua_State* l) {
	_open_module(l, "keyval", keyval_funcs);
	return 1;
}
