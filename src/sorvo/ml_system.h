// ml_system: opens the script modules of the platform layer (time, tex,
// font, video, sound and the input modules) and the content modules gui,
// particles and tilemap, in that order.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_system(lua_State* l);
