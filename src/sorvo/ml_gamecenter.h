// ml_gamecenter: no online game service on the desktop.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_gamecenter(lua_State* l);
