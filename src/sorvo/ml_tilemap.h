// ml_tilemap: the `tilemap` script module over the engine's tile maps.
#pragma once

#include "sorvo_lua.h"

// Creates the handle metatable "_TilemapHandle.mt" and the global table
// `tilemap`; called by sorvo_open_system in its registration order.
int sorvo_open_tilemap(lua_State* l);
