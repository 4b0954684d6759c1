// ml_keyval: the `keyval` script module over the key-value store.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_keyval(lua_State* l);
