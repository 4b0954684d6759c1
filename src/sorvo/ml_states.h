// ml_states: the game state stack and the main loop.
#pragma once

#include "sorvo_lua.h"

void ml_states_init(void);
void ml_states_close(void);
void ml_states_run(void);
int sorvo_open_states(lua_State* l);
