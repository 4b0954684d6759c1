// ml_http: the `http` script module. Each request keeps its own callback.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_http(lua_State* l);
