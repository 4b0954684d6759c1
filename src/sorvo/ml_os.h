// ml_os: additions to the standard `os` table: desktop stand-ins for device
// services, and file moves and removals.
#pragma once

#include "sorvo_lua.h"

int sorvo_open_os(lua_State* l);
