// ml_particles: the `particles` script module. Spawned instances stay with
// the engine; a spawn's handle moves or stops it while it runs and does
// nothing once it ended.

#include "ml_particles.h"

#include "ml_kernel.h"
#include "particles.h"
#include "sys_misc_sdl.h"

// Checks script arguments and hands them to the particle engine. Spawning wraps the engine's
// number for a system in a userdata of this handle kind, and move, stop and alive unwrap it again
// before calling the engine. Closing the engine also ends the whole kind.
static HandleKind psystem_handles = {"_PSystemHandle.mt", 1, NULL};

static int ml_particles_init(lua_State* l) {
	const char* prefix = luaL_checkstring(l, 1);
	lua_Integer layer = luaL_checkinteger(l, 2);
	// Tested before the cast to unsigned, where -1 would turn into 4294967295.
	if (layer < 0 || layer >= VIDEO_LAYERS) return luaL_error(l, "bad layer");
	particles_init(prefix, (uint32_t)layer);
	return 0;
}

static int ml_particles_close(lua_State* l) {
	(void)l;
	particles_close();
	_end_handles(&psystem_handles);
	return 0;
}

static int ml_particles_spawn(lua_State* l) {
	int n = _check_nargs(l, 2, 3, "particles.spawn");
	const char* name = luaL_checkstring(l, 1);
	Vector2 pos;
	if (!_check_vec2(l, 2, &pos)) return luaL_error(l, "bad pos");
	float direction = n == 3 ? (float)luaL_checknumber(l, 3) : 0.0f;
	PSystem* s = particles_spawn(name, &pos, direction);
	// With no system to wrap, the call returns no values, so a script that assigns the result gets
	// nil.
	if (!s) return 0;
	_new_handle(l, particles_handle(s), &psystem_handles);
	return 1;
}

static int ml_particles_move(lua_State* l) {
	_check_nargs(l, 2, 2, "particles.move");
	uint32_t h = _check_handle(l, 1, &psystem_handles, "particles.move");
	Vector2 pos;
	if (!_check_vec2(l, 2, &pos)) return luaL_error(l, "bad pos");
	particles_move(h, &pos);
	return 0;
}

static int ml_particles_stop(lua_State* l) {
	// Uses _check_handle, so the script keeps its handle and can still pass it to particles.alive.
	particles_stop(_check_handle(l, 1, &psystem_handles, "particles.stop"));
	return 0;
}

static int ml_particles_alive(lua_State* l) {
	lua_pushboolean(l, particles_alive(_check_handle(l, 1, &psystem_handles, "particles.alive")));
	return 1;
}

static int ml_particles_update(lua_State* l) {
	int n = _check_nargs(l, 0, 1, "particles.update");
	// Without an argument the clock is passed in seconds: 1500 ms gives 1.5, the float divisor
	// keeping the fraction.
	particles_update(n == 1 ? (float)luaL_checknumber(l, 1) : time_ms() / 1000.0f);
	return 0;
}

static int ml_particles_draw(lua_State* l) {
	(void)l;
	particles_draw();
	return 0;
}

static const luaL_Reg particles_funcs[] = {
	{"init", ml_particles_init},
	{"close", ml_particles_close},
	{"spawn", ml_particles_spawn},
	{"move", ml_particles_move},
	{"stop", ml_particles_stop},
	{"alive", ml_particles_alive},
	{"update", ml_particles_update},
	{"draw", ml_particles_draw},
	{NULL, NULL}
};

int sorvo_open_particles(lua_State* l) {
	// The metatable name comes from the kind itself, so registration and handle checks use the
	// same one.
	_open_module(l, "particles", particles_funcs, {psystem_handles.mt});
	return 1;
}
