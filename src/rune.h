// rune: UTF-8 decoding, one sequence at a time. Never fails: malformed
// input decodes as RUNE_ERROR.
#pragma once

#include <stdint.h>

enum { RUNE_ERROR = 0xFFFD };

// Decodes the sequence at s into *rune and returns the number of bytes used
// (1..4). Malformed input (stray continuation byte, lead byte 0xF8..0xFF,
// missing continuation byte, overlong form) yields RUNE_ERROR and consumes
// exactly 1 byte, so decoding always makes progress. A zero byte decodes as
// code point 0 and never reads past it.
int chartorune(uint32_t* rune, const char* s);
