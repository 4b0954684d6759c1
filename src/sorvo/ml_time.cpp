// ml_time: the `time` script module.
#include "ml_time.h"

#include "ml_kernel.h"
#include "sys_misc_sdl.h"

// Gives scripts the engine's clock under the name `time`: the getters push one engine value
// apiece, and set_scale is the one entry that changes anything. time.s is time.ms divided by 1000,
// so 2500 ms reads as 2.5.
static int ml_time_ms_current(lua_State* l) { lua_pushnumber(l, time_ms_current()); return 1; }
static int ml_time_ms(lua_State* l) { lua_pushnumber(l, time_ms()); return 1; }
static int ml_time_s(lua_State* l) { lua_pushnumber(l, time_ms() / 1000.0f); return 1; }
static int ml_time_dt(lua_State* l) { lua_pushnumber(l, time_delta()); return 1; }
static int ml_time_fps(lua_State* l) { lua_pushinteger(l, time_fps()); return 1; }
static int ml_time_real_dt(lua_State* l) { lua_pushnumber(l, time_real_dt()); return 1; }
static int ml_time_scale(lua_State* l) { lua_pushnumber(l, time_get_scale()); return 1; }

// 0 stops the game clock (and all it drives); the frame pacing and
// time.ms_current go on.
static int ml_time_set_scale(lua_State* l) {
	lua_Number s = luaL_checknumber(l, 1);
	// The negated test also refuses NaN, which `s < 0.0` would let through. It runs on the double,
	// before the narrowing to float.
	if (!(s >= 0.0)) return luaL_error(l, "bad time scale");
	time_scale((float)s);
	return 0;
}

static const luaL_Reg time_funcs[] = {
	{"ms_current", ml_time_ms_current},
	{"ms", ml_time_ms},
	{"s", ml_time_s},
	{"dt", ml_time_dt},
	{"fps", ml_time_fps},
	{"real_dt", ml_time_real_dt},
	{"scale", ml_time_scale},
	{"set_scale", ml_time_set_scale},
	{NULL, NULL}
};

int sorvo_open_time(lua_State* l) {
	_open_module(l, "time", time_funcs);
	return 1;
}
