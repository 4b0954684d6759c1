// profiler: placeholder until the script profiler lands; "-profile" is
// accepted and does nothing yet.
#include "profiler.h"

void profiler_init(lua_State* l) {
	(void)l;
}

void profiler_close(void) {
}
