// ml_pad: the `pad` script module, opened with the input modules.
#pragma once

#include "sorvo_lua.h"

void ml_pad_open(lua_State* l);
