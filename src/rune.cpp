// rune: UTF-8 decoding. Each continuation byte is looked at only after the
// bytes before it were valid, so a terminating zero stops the walk and a
// malformed sequence costs exactly one byte.
#include "rune.h"

static inline bool _is_cont(uint32_t b) {
	return (b & 0xC0) == 0x80;
}

int chartorune(uint32_t* rune, const char* str) {
	const uint8_t* s = (const uint8_t*)str;
	uint32_t c = s[0];
	if (c < 0x80) {
		*rune = c;
		return 1;
	}
	// Stray continuation bytes and 0xF8..0xFF start nothing.
	if (c < 0xC0 || c > 0xF7 || !_is_cont(s[1])) goto bad;
	if (c < 0xE0) {
		uint32_t r = ((c & 0x1F) << 6) | (s[1] & 0x3F);
		if (r <= 0x7F) goto bad;  // overlong
		*rune = r;
		return 2;
	}
	if (!_is_cont(s[2])) goto bad;
	if (c < 0xF0) {
		uint32_t r = ((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
		if (r <= 0x7FF) goto bad;
		*rune = r;
		return 3;
	}
	if (!_is_cont(s[3])) goto bad;
	{
		uint32_t r = ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
		if (r <= 0xFFFF) goto bad;
		*rune = r;
		return 4;
	}
bad:
	*rune = RUNE_ERROR;
	return 1;
}
