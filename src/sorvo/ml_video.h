// ml_video: the `video` script module: the window, layers, quads, lines and text.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_video(lua_State* l);
