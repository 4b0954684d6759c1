// ml_time: the `time` script module over the frame clock.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_time(lua_State* l);
