// ml_gui: the `gui` script module over the immediate-mode GUI.
#pragma once

#include "sorvo_lua.h"

// Registers the global `gui`; called by sorvo_open_system in its place in
// the registration order.
int sorvo_open_gui(lua_State* l);
