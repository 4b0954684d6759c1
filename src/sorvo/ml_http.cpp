// ml_http: the `http` script module. Every request holds its own registry
// reference to its callback until the callback is called, so requests in
// flight together each get their answer.
#include "ml_http.h"

#include <stdint.h>

#include "http.h"
#include "ml_kernel.h"
#include "sorvo.h"

// Called on the main thread with the script callback's reference. Through
// the main state: the requesting coroutine may have been collected since.
static void _http_script_callback(int32_t code, const void* data, uint32_t size, const void* header,
                                  uint32_t header_size, void* userdata) {
	lua_State* l = sorvo_lua_state();
	if (!l) return;  // the host is closed: nothing to call
	int ref = (int)(intptr_t)userdata;
	lua_rawgeti(l, LUA_REGISTRYINDEX, ref);
	luaL_unref(l, LUA_REGISTRYINDEX, ref);
	lua_pushinteger(l, code);
	lua_pushlstring(l, (const char*)data, size);
	if (header)
		lua_pushlstring(l, (const char*)header, header_size);
	else
		lua_pushnil(l);
	sorvo_call_script(l, 3, 0);
}

static void* _ref_callback(lua_State* l, int i) {
	lua_pushvalue(l, i);
	return (void*)(intptr_t)luaL_ref(l, LUA_REGISTRYINDEX);
}

// http.get(url, callback [, get_header])
static int ml_http_get(lua_State* l) {
	int n = lua_gettop(l);
	if (n < 2 || n > 3 || !lua_isfunction(l, 2)) return luaL_error(l, "Bad args to http.get");
	const char* url = luaL_checkstring(l, 1);
	bool get_header = lua_toboolean(l, 3);
	http_get(url, get_header, _http_script_callback, _ref_callback(l, 2));
	return 0;
}

// http.post(url, body [, content_type], callback [, get_header])
static int ml_http_post(lua_State* l) {
	int n = lua_gettop(l);
	if (n < 3 || n > 5) return luaL_error(l, "Bad args to http.post");
	int type_at = 0, cb_at = 3, header_at = 0;
	if (n == 4 && lua_isboolean(l, 4)) {
		header_at = 4;
	} else if (n == 4) {
		type_at = lua_isstring(l, 3) ? 3 : 0;
		cb_at = 4;
	} else if (n == 5) {
		type_at = 3;
		cb_at = 4;
		header_at = 5;
	}
	if (!lua_isfunction(l, cb_at)) return luaL_error(l, "Bad args to http.post");
	const char* url = luaL_checkstring(l, 1);
	const char* body = luaL_checkstring(l, 2);
	const char* content_type = type_at ? luaL_checkstring(l, type_at) : NULL;
	bool get_header = header_at && lua_toboolean(l, header_at);
	http_post(url, get_header, body, content_type, _http_script_callback, _ref_callback(l, cb_at));
	return 0;
}

static const luaL_Reg http_funcs[] = {
	{"get", ml_http_get},
	{"post", ml_http_post},
	{NULL, NULL}
};

int sorvo_open_http(lua_State* l) {
	_open_module(l, "http", http_funcs);
	return 1;
}
