// ml_tex: the `tex` script module over the engine's textures.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_tex(lua_State* l);
