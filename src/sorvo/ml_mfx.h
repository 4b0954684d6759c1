// ml_mfx: the `mfx` script module over the effects manager.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_mfx(lua_State* l);
