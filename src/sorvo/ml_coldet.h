// ml_coldet: the `coldet` and `cdobj` script modules over the collision world.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_coldet(lua_State* l);
