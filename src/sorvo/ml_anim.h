// ml_anim: the `anim` script module over the animation sequences.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_anim(lua_State* l);
