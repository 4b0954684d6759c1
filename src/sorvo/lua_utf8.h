// lua_utf8: walking, measuring and building UTF-8 text from scripts. Adds
// nextutf8, utf8len, seekutf8, utf8code and utf8char to the `string` table.
#pragma once

#include <stddef.h>

#include "sorvo_lua.h"

// Length (1-4) of the well-formed sequence starting at p, 0 when none does.
// Reads at most four bytes and stops at a NUL.
int utf8_seq_forward(const unsigned char* p);
// Length of the well-formed sequence ending just before p, looking back at
// fewer than `bound` bytes (bound = bytes before p plus one); 0 when none.
int utf8_seq_backward(const unsigned char* p, size_t bound);

int luaopen_libluautf8(lua_State* l);
