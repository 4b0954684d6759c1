// ml_particles: the `particles` script module over the particle systems.
#pragma once

#include "sorvo_lua.h"

// Registers the `particles` table (part of the platform modules' opener).
int sorvo_open_particles(lua_State* l);
