// ml_states: the game state stack. Until the state machine lands the main
// loop has nothing to drive and returns at once.
#include "ml_states.h"

void ml_states_init(void) {
}

void ml_states_close(void) {
}

void ml_states_run(void) {
}

int sorvo_open_states(lua_State* l) {
	lua_newtable(l);
	lua_pushnumber(l, 0);
	lua_setfield(l, -2, "transition_len");
	lua_setglobal(l, "states");
	return 1;
}
