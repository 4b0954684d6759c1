/* lua_bit: the `bit` module of 32-bit operations for the web build, where
 * Debian's lua-bitop cannot be compiled from source. Same functions and
 * results: numbers wrap modulo 2^32 and results are signed 32-bit. */
#include <stdint.h>

#include <lauxlib.h>
#include <lua.h>

/* The low 32 bits of a number's integer part, rounding as the desktop
 * module does: adding 2^52 + 2^51 puts them in the double's low word. */
static int32_t _tobit(lua_State* l, int arg) {
	union { double d; uint64_t u; } v;
	v.d = luaL_checknumber(l, arg) + 6755399441055744.0;
	return (int32_t)(uint32_t)v.u;
}

static int _push(lua_State* l, int32_t b) {
	lua_pushnumber(l, (lua_Number)b);
	return 1;
}

static int bit_tobit(lua_State* l) { return _push(l, _tobit(l, 1)); }
static int bit_bnot(lua_State* l) { return _push(l, ~_tobit(l, 1)); }

static int bit_band(lua_State* l) {
	int32_t b = _tobit(l, 1);
	for (int i = lua_gettop(l); i > 1; --i) b &= _tobit(l, i);
	return _push(l, b);
}

static int bit_bor(lua_State* l) {
	int32_t b = _tobit(l, 1);
	for (int i = lua_gettop(l); i > 1; --i) b |= _tobit(l, i);
	return _push(l, b);
}

static int bit_bxor(lua_State* l) {
	int32_t b = _tobit(l, 1);
	for (int i = lua_gettop(l); i > 1; --i) b ^= _tobit(l, i);
	return _push(l, b);
}

static uint32_t _count(lua_State* l) { return (uint32_t)_tobit(l, 2) & 31; }

static int bit_lshift(lua_State* l) { return _push(l, (int32_t)((uint32_t)_tobit(l, 1) << _count(l))); }
static int bit_rshift(lua_State* l) { return _push(l, (int32_t)((uint32_t)_tobit(l, 1) >> _count(l))); }

static int bit_arshift(lua_State* l) {
	int32_t b = _tobit(l, 1);
	uint32_t n = _count(l);
	/* Sign fill without relying on the compiler's signed shift. */
	uint32_t u = (uint32_t)b >> n;
	if (b < 0 && n) u |= ~(0xFFFFFFFFu >> n);
	return _push(l, (int32_t)u);
}

static int bit_rol(lua_State* l) {
	uint32_t b = (uint32_t)_tobit(l, 1), n = _count(l);
	return _push(l, (int32_t)((b << n) | (b >> ((32 - n) & 31))));
}

static int bit_ror(lua_State* l) {
	uint32_t b = (uint32_t)_tobit(l, 1), n = _count(l);
	return _push(l, (int32_t)((b >> n) | (b << ((32 - n) & 31))));
}

static int bit_bswap(lua_State* l) {
	uint32_t b = (uint32_t)_tobit(l, 1);
	b = (b >> 24) | ((b >> 8) & 0xFF00u) | ((b & 0xFF00u) << 8) | (b << 24);
	return _push(l, (int32_t)b);
}

/* tohex(x [, n]): n hex digits (8 by default), upper case when n < 0. */
static int bit_tohex(lua_State* l) {
	uint32_t b = (uint32_t)_tobit(l, 1);
	int32_t n = lua_isnone(l, 2) ? 8 : _tobit(l, 2);
	const char* digits = "0123456789abcdef";
	char buf[8];
	if (n < 0) {
		n = -n;
		digits = "0123456789ABCDEF";
	}
	if (n > 8) n = 8;
	for (int i = n - 1; i >= 0; --i) {
		buf[i] = digits[b & 15];
		b >>= 4;
	}
	lua_pushlstring(l, buf, (size_t)n);
	return 1;
}

static const luaL_Reg bit_funcs[] = {
	{"tobit", bit_tobit}, {"bnot", bit_bnot}, {"band", bit_band}, {"bor", bit_bor},
	{"bxor", bit_bxor}, {"lshift", bit_lshift}, {"rshift", bit_rshift}, {"arshift", bit_arshift},
	{"rol", bit_rol}, {"ror", bit_ror}, {"bswap", bit_bswap}, {"tohex", bit_tohex},
	{NULL, NULL},
};

int luaopen_bit(lua_State* l) {
	luaL_register(l, "bit", bit_funcs);
	return 1;
}
