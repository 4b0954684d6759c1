// profiler: per-function call counts, time and memory of scripts ("-profile").
#pragma once

#include "sorvo_lua.h"

void profiler_init(lua_State* l);
void profiler_close(void);
