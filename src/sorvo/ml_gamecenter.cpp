// ml_gamecenter: the global `gamecenter` is nil, so scripts that test for the
// online game service find it absent.
#include "ml_gamecenter.h"

int sorvo_open_gamecenter(lua_State* l) {
	lua_pushnil(l);
	lua_setglobal(l, "gamecenter");
	return 1;
}
