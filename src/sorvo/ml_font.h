// ml_font: the `font` script module over the bitmap fonts.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_font(lua_State* l);
