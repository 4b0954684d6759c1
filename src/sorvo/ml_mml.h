// ml_mml: the `mml` script module. Reads MML text into plain node tables
// ({name, value, childs}) and writes such tables back; holds no state.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_mml(lua_State* l);
