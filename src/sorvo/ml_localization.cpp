// ml_localization: the `loc` script module. Translations are copied into
// script strings at once, as the engine's pointers last only until the next
// selection.
#include "ml_localization.h"

#include "localization.h"
#include "ml_kernel.h"

static int ml_loc_init(lua_State* l) {
	const char* path = luaL_checkstring(l, 1);
	loc_init(path, lua_toboolean(l, 2));
	return 0;
}

static int ml_loc_close(lua_State* l) {
	(void)l;
	loc_close();
	return 0;
}

static int ml_loc_select(lua_State* l) {
	loc_select(luaL_checkstring(l, 1));
	return 0;
}

static int ml_loc_str(lua_State* l) {
	const char* s = luaL_checkstring(l, 1);
	const char* t = loc_str(s);
	// An untranslated string is the argument itself: hand it back as is.
	if (t == s)
		lua_pushvalue(l, 1);
	else
		lua_pushstring(l, t);
	return 1;
}

static const luaL_Reg loc_funcs[] = {
	{"init", ml_loc_init},
	{"close", ml_loc_close},
	{"select", ml_loc_select},
	{"str", ml_loc_str},
	{NULL, NULL}
};

int sorvo_open_localization(lua_State* l) {
	_open_module(l, "loc", loc_funcs);
	return 1;
}
