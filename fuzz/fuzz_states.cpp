// The state save file: the core of states.load, with a few engine states
// registered to receive what the file lists.
#include <string.h>

#include "harness.h"
#include "ml_states.h"

static void _load(const char* data) {
	// Engine states are handed no data; should that change, it must be a
	// string the file could hold: bounded and terminated.
	if (data && strlen(data) >= STATES_LOAD_TEXT) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_states");
	ml_states_init();
	StateDesc desc = {};
	desc.load = _load;
	for (const char* name : {"title", "game", "pause", "a"}) sorvo_states_register(name, desc);
	StatesLoadStatus status = sorvo_states_load_mem(data, size);
	if (sorvo_states_size() > STATES_STACK_DEPTH) abort();
	if (status == STATES_LOAD_OK && sorvo_states_size() == 0) abort();
	return 0;
}
