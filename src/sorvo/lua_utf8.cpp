// lua_utf8: UTF-8 helpers added to the `string` table. Positions are 1-based
// byte indices like the rest of the string library; text ends at its first
// NUL, so lengths come from strlen rather than from the script string.
#include "lua_utf8.h"

#include <stdint.h>
#include <string.h>

static bool _in(unsigned char c, unsigned char lo, unsigned char hi) {
	return c >= lo && c <= hi;
}

int utf8_seq_forward(const unsigned char* p) {
	unsigned char c = p[0];
	if (c < 0x80) return 1;

	// Range of the second byte and total length by lead byte (RFC 3629);
	// later bytes are always 80-BF.
	unsigned char lo = 0x80, hi = 0xBF;
	int len;
	if (_in(c, 0xC2, 0xDF)) {
		len = 2;
	} else if (c == 0xE0) {
		len = 3; lo = 0xA0;
	} else if (_in(c, 0xE1, 0xEC) || _in(c, 0xEE, 0xEF)) {
		len = 3;
	} else if (c == 0xED) {
		len = 3; hi = 0x9F;
	} else if (c == 0xF0) {
		len = 4; lo = 0x90;
	} else if (_in(c, 0xF1, 0xF3)) {
		len = 4;
	} else if (c == 0xF4) {
		len = 4; hi = 0x8F;
	} else {
		return 0;
	}

	// Byte by byte: a NUL fails the range test, so the read never passes
	// the string's terminator.
	if (!_in(p[1], lo, hi)) return 0;
	for (int i = 2; i < len; ++i) {
		if (!_in(p[i], 0x80, 0xBF)) return 0;
	}
	return len;
}

int utf8_seq_backward(const unsigned char* p, size_t bound) {
	for (int k = 1; k <= 4 && (size_t)k < bound; ++k) {
		if (utf8_seq_forward(p - k) == k) return k;
	}
	return 0;
}

static const unsigned char* _check_text(lua_State* l, int arg, size_t* len) {
	const char* s = luaL_checkstring(l, arg);
	*len = strlen(s);
	return (const unsigned char*)s;
}

static int ml_utf8_next(lua_State* l) {
	size_t len;
	const unsigned char* s = _check_text(l, 1, &len);
	lua_Integer i = luaL_checkinteger(l, 2);

	if ((size_t)i > len) {
		lua_pushnil(l);
		return 1;
	}
	if (i == 0) return luaL_error(l, "bad index value : 0");

	int k = utf8_seq_forward(s + i - 1);
	if (k == 0) return luaL_error(l, "invalid utf-8 string");
	lua_pushinteger(l, i + k);
	lua_pushlstring(l, (const char*)s + i - 1, k);
	return 2;
}

static int ml_utf8_len(lua_State* l) {
	size_t len;
	const unsigned char* s = _check_text(l, 1, &len);

	lua_Integer count = 0;
	size_t i = 0;
	while (i < len) {
		int k = s[i] < 0x80 ? 1 : utf8_seq_forward(s + i);
		if (k == 0) return luaL_error(l, "invalid utf-8 string");
		i += k;
		++count;
	}
	lua_pushinteger(l, count);
	return 1;
}

static int ml_utf8_seek(lua_State* l) {
	size_t len;
	const unsigned char* s = _check_text(l, 1, &len);
	lua_Integer i = luaL_checkinteger(l, 2);
	lua_Integer n = luaL_checkinteger(l, 3);

	if (n == 0) {
		lua_pushinteger(l, i);
		return 1;
	}
	if (i < 1 || i > (lua_Integer)len) return luaL_error(l, "invalid index (arg #2)");
	lua_Integer steps = n < 0 ? -n : n;
	if (steps > (lua_Integer)len) {
		lua_pushnil(l);
		return 1;
	}

	size_t a = (size_t)(i - 1);
	if (n < 0) {
		for (lua_Integer j = 0; j < steps; ++j) {
			int k = utf8_seq_backward(s + a, a + 1);
			if (k == 0) {
				lua_pushnil(l);
				return 1;
			}
			a -= k;
		}
	} else {
		for (lua_Integer j = 0; j < steps; ++j) {
			// Stepping over a final one-byte character lands on the
			// terminator (length + 1); going further would read past it.
			if (a > len) {
				lua_pushnil(l);
				return 1;
			}
			if (s[a] < 0x80) {
				a += 1;
				continue;
			}
			int k = utf8_seq_forward(s + a);
			if (k == 0) {
				lua_pushnil(l);
				return 1;
			}
			a += k;
			if (a >= len) {
				lua_pushnil(l);
				return 1;
			}
		}
	}
	lua_pushinteger(l, (lua_Integer)a + 1);
	return 1;
}

static int ml_utf8_code(lua_State* l) {
	size_t len;
	const unsigned char* s = _check_text(l, 1, &len);

	int k = utf8_seq_forward(s);
	if ((size_t)k != len) return luaL_error(l, "invalid utf-8 string");

	// The byte-order mark stands for "no character" here, as utf8char(0)
	// produces it.
	if (k == 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
		lua_pushinteger(l, 0);
		return 1;
	}

	static const uint32_t offsets[5] = {0, 0, 0x3000, 0xE0000, 0x3C00000};
	uint32_t v = s[0];
	for (int j = 1; j < k; ++j) v = (v << 6) + (s[j] & 0x3F);
	lua_pushinteger(l, (lua_Integer)(v - offsets[k]));
	return 1;
}

static int ml_utf8_char(lua_State* l) {
	lua_Integer v = luaL_checkinteger(l, 1);
	if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
		return luaL_error(l, "invalid utf-8 code");

	unsigned char out[4];
	size_t n;
	if (v == 0) {
		out[0] = 0xEF; out[1] = 0xBB; out[2] = 0xBF;
		n = 3;
	} else if (v < 0x80) {
		out[0] = (unsigned char)v;
		n = 1;
	} else if (v < 0x800) {
		out[0] = (unsigned char)(0xC0 + (v >> 6));
		out[1] = (unsigned char)(0x80 + (v & 0x3F));
		n = 2;
	} else if (v <= 0xFFFF) {
		out[0] = (unsigned char)(0xE0 + (v >> 12));
		out[1] = (unsigned char)(0x80 + ((v >> 6) & 0x3F));
		out[2] = (unsigned char)(0x80 + (v & 0x3F));
		n = 3;
	} else {
		out[0] = (unsigned char)(0xF0 + (v >> 18));
		out[1] = (unsigned char)(0x80 + ((v >> 12) & 0x3F));
		out[2] = (unsigned char)(0x80 + ((v >> 6) & 0x3F));
		out[3] = (unsigned char)(0x80 + (v & 0x3F));
		n = 4;
	}
	lua_pushlstring(l, (const char*)out, n);
	return 1;
}

static const luaL_Reg utf8_funcs[] = {
	{"nextutf8", ml_utf8_next},
	{"utf8len", ml_utf8_len},
	{"seekutf8", ml_utf8_seek},
	{"utf8code", ml_utf8_code},
	{"utf8char", ml_utf8_char},
	{NULL, NULL}
};

int luaopen_libluautf8(lua_State* l) {
	// Reuses the standard `string` table, so s:utf8len() works too.
	luaL_register(l, LUA_STRLIBNAME, utf8_funcs);
	lua_pop(l, 1);
	return 1;
}
