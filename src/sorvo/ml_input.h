// ml_input: the input script modules: key, char, mouse, touch, txtinput,
// orientation, acceleration and runstate.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_input(lua_State* l);
