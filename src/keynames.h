// keynames: the names scripts give the key codes of input.h ("a", "5",
// "return", "f1", "lshift", "kp_enter", ...). Every code a platform reports
// has one; names are lower case and code_by_name ignores case.
#pragma once

#include "input.h"

// Null for a code with no key.
const char* keyname_of(KeyCode code);
// KC_UNKNOWN for a name no key has.
KeyCode keyname_code(const char* name);
