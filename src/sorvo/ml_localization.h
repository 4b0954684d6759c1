// ml_localization: the `loc` script module over localization.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_localization(lua_State* l);
