// ml_states: the game state registry and stack, timed transitions, state
// time accounting, saving the stack, and the main loop that drives it all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sorvo_lua.h"

// Capacities of the fixed tables. Operations that would pass one fail
// instead of writing past a table.
enum {
	STATES_MAX = 32,         // registered names
	STATES_NAME_SIZE = 16,   // bytes per name, NUL included
	STATES_C_MAX = 32,       // engine states
	STATES_STACK_DEPTH = 16,
	STATES_MULTI_MAX = 8,    // names in one push_multi
	STATES_MULTI_TEXT = 256, // their texts, NULs included
	STATES_LOAD_TEXT = 256   // a name or data string read back by load, NUL included
};

// A state written in engine code; any callback may be null.
struct StateDesc {
	void (*init)(void);
	void (*close)(void);
	void (*preenter)(void);
	void (*enter)(void);
	void (*leave)(void);
	void (*postleave)(void);
	void (*save)(void);
	void (*load)(const char* data);
	bool (*update)(void);
	bool (*render)(float t);
};

typedef void (*PreRenderCallback)(void);

void ml_states_init(void);
void ml_states_close(void);
void ml_states_run(void);
int sorvo_open_states(lua_State* l);

// The main loop in three parts, for callers that drive frames themselves.
void sorvo_states_start(void);
bool sorvo_states_step(void);
void sorvo_states_end(void);

void sorvo_states_register(const char* name, StateDesc desc);
void sorvo_states_push(const char* name);
void sorvo_states_push_multi(const char** names, uint32_t count);
void sorvo_states_replace(const char* name);
void sorvo_states_pop(void);
uint32_t sorvo_states_size(void);

void sorvo_states_set_transition_len(float len);
float sorvo_states_transition_len(void);
void sorvo_states_prerender_cb(PreRenderCallback cb);
float sorvo_state_time(const char* name);

void sorvo_states_save(const char* filename);
// False when there is no save or it is refused; a truncated one is fatal.
bool sorvo_states_load(const char* filename);

enum StatesLoadStatus {
	STATES_LOAD_OK = 0,
	STATES_LOAD_REFUSED,    // not a save, an empty one, or a bad entry
	STATES_LOAD_TRUNCATED   // the bytes end inside a field
};
// The loader's core on a whole save file held in memory: pushes the states
// it lists and hands each its data through "load". A bad or truncated entry
// stops it with the earlier entries in place.
StatesLoadStatus sorvo_states_load_mem(const void* bytes, size_t size);
void sorvo_states_app_suspend(void);
