// ml_os: additions to the standard `os` table. The device services do not
// exist on the desktop: their functions ignore their arguments and do
// nothing or report the service unavailable. move and remove do real work
// and report nothing, not even failure.
#include "ml_os.h"

#include "ml_kernel.h"
#include "utils.h"

static int ml_os_nothing(lua_State* l) {
	(void)l;
	return 0;
}

static int ml_os_unavailable(lua_State* l) {
	lua_pushboolean(l, 0);
	return 1;
}

static int ml_os_move(lua_State* l) {
	const char* path = luaL_checkstring(l, 1);
	file_move(path, luaL_checkstring(l, 2));
	return 0;
}

static int ml_os_remove(lua_State* l) {
	file_remove(luaL_checkstring(l, 1));
	return 0;
}

static const luaL_Reg os_funcs[] = {
	{"open", ml_os_nothing},
	{"alert", ml_os_nothing},
	{"has_twitter", ml_os_unavailable},
	{"tweet", ml_os_nothing},
	{"has_facebook", ml_os_unavailable},
	{"facebook_post", ml_os_nothing},
	{"has_mail", ml_os_unavailable},
	{"mail", ml_os_nothing},
	{"move", ml_os_move},
	{"remove", ml_os_remove},
	{NULL, NULL}
};

int sorvo_open_os(lua_State* l) {
	_open_module(l, "os", os_funcs);
	return 1;
}
