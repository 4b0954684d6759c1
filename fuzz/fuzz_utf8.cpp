// The UTF-8 script functions, called from Lua as scripts call them: the
// input is the text, its first bytes also pick positions, counts and a
// code point. Walking with nextutf8 must agree with utf8len, and every
// character it yields must survive utf8code and utf8char.
#include <string.h>

#include "harness.h"
#include "lua_utf8.h"

static lua_State* L;

// Calls string.<fn> with a string and up to two integers under pcall;
// returns the number of results (left on the stack), -1 on a script error.
static int _call(const char* fn, const std::string* text, int nints, lua_Integer a = 0, lua_Integer b = 0) {
	lua_settop(L, 0);
	lua_getglobal(L, "string");
	lua_getfield(L, -1, fn);
	lua_remove(L, 1);
	int nargs = 0;
	if (text) {
		lua_pushlstring(L, text->data(), text->size());
		++nargs;
	}
	if (nints > 0) lua_pushinteger(L, a), ++nargs;
	if (nints > 1) lua_pushinteger(L, b), ++nargs;
	if (lua_pcall(L, nargs, LUA_MULTRET, 0) != 0) return -1;
	return lua_gettop(L);
}

static int32_t _int_at(const uint8_t* data, size_t size, size_t at) {
	int32_t v = 0;
	if (size >= at + 4) memcpy(&v, data + at, 4);
	return v;
}

// Each character nextutf8 yields reads back through utf8code and utf8char;
// returns the number of characters, or -1 when the walk met bad text.
static lua_Integer _walk(const std::string& text, size_t len) {
	lua_Integer count = 0;
	lua_Integer i = 1;
	for (;;) {
		if (_call("nextutf8", &text, 1, i) < 0) return -1;
		if (lua_isnil(L, 1)) return count;
		lua_Integer next = lua_tointeger(L, 1);
		std::string piece(lua_tostring(L, 2), lua_objlen(L, 2));
		if (next <= i || (size_t)next > len + 1 || piece.size() != (size_t)(next - i)) abort();
		if (_call("utf8code", &piece, 0) != 1) abort();
		lua_Integer code = lua_tointeger(L, 1);
		if (_call("utf8char", nullptr, 1, code) != 1) abort();
		if (piece != std::string(lua_tostring(L, 1), lua_objlen(L, 1))) abort();
		i = next;
		++count;
		if (i == (lua_Integer)len + 1) return count;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (!L) {
		L = luaL_newstate();
		luaopen_libluautf8(L);
	}
	std::string text = fuzz_text(data, size);
	size_t len = strlen(text.c_str());  // the functions stop at a NUL

	lua_Integer walked = _walk(text, len);
	int counted = _call("utf8len", &text, 0);
	if ((walked < 0) != (counted < 0)) abort();
	if (counted == 1 && lua_tointeger(L, 1) != walked) abort();

	// Seeks from anywhere near the text, by anything up to its length and beyond.
	lua_Integer from = _int_at(data, size, 0) % ((lua_Integer)len + 4) - 1;
	lua_Integer steps = _int_at(data, size, 4) % ((lua_Integer)len * 2 + 6);
	if (_call("seekutf8", &text, 2, from, steps) == 1 && !lua_isnil(L, 1) && steps != 0) {
		lua_Integer to = lua_tointeger(L, 1);
		// One-byte steps may land on the terminator and step over it once.
		if (to < 1 || to > (lua_Integer)len + 2) abort();
	}
	(void)_call("utf8code", &text, 0);

	lua_Integer code = _int_at(data, size, 8);
	if (_call("utf8char", nullptr, 1, code) == 1) {
		std::string made(lua_tostring(L, 1), lua_objlen(L, 1));
		// The byte-order mark reads back as 0 ("no character"), so U+FEFF
		// comes back as 0.
		lua_Integer back = code == 0xFEFF ? 0 : code;
		if (_call("utf8code", &made, 0) != 1 || lua_tointeger(L, 1) != back) abort();
	}
	lua_settop(L, 0);
	return 0;
}
