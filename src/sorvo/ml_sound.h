// ml_sound: the `sound` script module over samples, streams and their sources.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_sound(lua_State* l);
