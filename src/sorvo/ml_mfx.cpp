// ml_mfx: the `mfx` script module. Names and numbers go through the
// interpreter's own checks; only the trigger position has a message of its own.

#include "ml_mfx.h"

#include "mfx.h"
#include "ml_kernel.h"

static int ml_mfx_init(lua_State* l) {
	mfx_init(luaL_checkstring(l, 1));
	return 0;
}

static int ml_mfx_close(lua_State* l) {
	(void)l;
	mfx_close();
	return 0;
}

static int ml_mfx_update(lua_State* l) {
	(void)l;
	mfx_update();
	return 0;
}

// (name [, pos [, dir]]); more than three arguments do nothing.
static int ml_mfx_trigger(lua_State* l) {
	int n = lua_gettop(l);
	const char* name = luaL_checkstring(l, 1);
	if (n == 1) {
		mfx_trigger(name);
	} else if (n <= 3) {
		Vector2 pos;
		if (!_check_vec2(l, 2, &pos)) return luaL_error(l, "bad arguments to mfx.trigger");
		float dir = n == 3 ? (float)luaL_checknumber(l, 3) : 0.0f;
		mfx_trigger_ex(name, pos.x, pos.y, dir);
	}
	return 0;
}

static int ml_mfx_snd_volume(lua_State* l) {
	lua_pushnumber(l, mfx_snd_volume());
	return 1;
}

static int ml_mfx_snd_set_volume(lua_State* l) {
	mfx_snd_set_volume((float)luaL_checknumber(l, 1));
	return 0;
}

static int ml_mfx_snd_play(lua_State* l) {
	mfx_snd_play(luaL_checkstring(l, 1));
	return 0;
}

static int ml_mfx_snd_ambient(lua_State* l) {
	const char* name = luaL_checkstring(l, 1);
	mfx_snd_set_ambient(name, (float)luaL_checknumber(l, 2));
	return 0;
}

static const luaL_Reg mfx_funcs[] = {
	{"init", ml_mfx_init},
	{"close", ml_mfx_close},
	{"update", ml_mfx_update},
	{"trigger", ml_mfx_trigger},
	{"snd_volume", ml_mfx_snd_volume},
	{"snd_set_volume", ml_mfx_snd_set_volume},
	{"snd_play", ml_mfx_snd_play},
	{"snd_ambient", ml_mfx_snd_ambient},
	{NULL, NULL}
};

int sorvo_open_mfx(lua_State* l) {
	_open_module(l, "mfx", mfx_funcs);
	return 1;
}
