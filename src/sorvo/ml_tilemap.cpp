// ml_tilemap: the `tilemap` script module. A map reaches scripts as a full
// userdata holding the Tilemap pointer (pointer-sized), tagged with
// "_TilemapHandle.mt". tilemap.free clears the pointer, so a freed handle
// (or any copy of it: userdata is shared by reference) is refused instead
// of read after release.
//
// Script errors longjmp out of these functions: nothing here holds an object
// with a destructor across a Lua call that may raise.
#include "ml_tilemap.h"

#include "ml_kernel.h"
#include "sys_misc_sdl.h"
#include "tilemap.h"

static const char* const TILEMAPHANDLE_MT = "_TilemapHandle.mt";

static Tilemap* _check_map(lua_State* l, const char* name) {
	Tilemap* map = *(Tilemap**)luaL_checkudata(l, 1, TILEMAPHANDLE_MT);
	if (!map) _bad_arg(l, name);
	return map;
}

static void _push_vec2(lua_State* l, Vector2 v) { _new_vec2(l, v.x, v.y); }
static void _push_rect(lua_State* l, RectF r) { _new_rect(l, r.left, r.top, r.right, r.bottom); }

static int ml_tilemap_load(lua_State* l) {
	Tilemap* map = tilemap_load(luaL_checkstring(l, 1));
	*(Tilemap**)lua_newuserdata(l, sizeof(Tilemap*)) = map;
	luaL_getmetatable(l, TILEMAPHANDLE_MT);
	lua_setmetatable(l, -2);
	return 1;
}

// A second free is refused like any other use of a freed map.
static int ml_tilemap_free(lua_State* l) {
	tilemap_free(_check_map(l, "tilemap.free"));
	*(Tilemap**)lua_touserdata(l, 1) = NULL;
	return 0;
}

static int ml_tilemap_camera(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.camera");
	_push_vec2(l, map->camera_center);
	lua_pushnumber(l, map->camera_zoom);
	lua_pushnumber(l, map->camera_rotation);
	return 3;
}

static int ml_tilemap_set_camera(lua_State* l) {
	int n = _check_nargs(l, 2, 4, "tilemap.set_camera");
	Tilemap* map = _check_map(l, "tilemap.set_camera");
	Vector2 center;
	if (!_check_vec2(l, 2, &center)) return luaL_error(l, "bad pos");
	map->camera_center = center;
	if (n >= 3) map->camera_zoom = (float)luaL_checknumber(l, 3);
	if (n >= 4) map->camera_rotation = (float)luaL_checknumber(l, 4);
	return 0;
}

static int ml_tilemap_objects(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.objects");
	lua_createtable(l, (int)map->n_objects, 0);
	for (uint32_t i = 0; i < map->n_objects; ++i) {
		lua_createtable(l, 0, 2);
		_push_vec2(l, map->objects[i].pos);
		lua_setfield(l, -2, "pos");
		lua_pushinteger(l, (lua_Integer)map->objects[i].id);
		lua_setfield(l, -2, "id");
		lua_rawseti(l, -2, (int)i + 1);
	}
	return 1;
}

static int ml_tilemap_render(lua_State* l) {
	int n = _check_nargs(l, 2, 3, "tilemap.render");
	Tilemap* map = _check_map(l, "tilemap.render");
	RectF viewport;
	if (!_check_rect(l, 2, &viewport)) return luaL_error(l, "bad viewport");
	float time = n == 3 ? (float)luaL_checknumber(l, 3) : time_ms() / 1000.0f;
	tilemap_render(map, viewport, time);
	return 0;
}

static int ml_tilemap_collide(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.collide");
	Vector2 p;
	RectF r;
	if (_check_vec2(l, 2, &p))
		lua_pushboolean(l, tilemap_collide_point(map, p));
	else if (_check_rect(l, 2, &r))
		lua_pushboolean(l, tilemap_collide(map, r));
	else
		return luaL_error(l, "bad point/rect");
	return 1;
}

static int ml_tilemap_raycast(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.raycast");
	Vector2 start, end;
	if (!_check_vec2(l, 2, &start) || !_check_vec2(l, 3, &end)) return luaL_error(l, "bad start/end");
	_push_vec2(l, tilemap_raycast(map, start, end));
	return 1;
}

static int ml_tilemap_collide_swept(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.collide_swept");
	RectF r;
	Vector2 offset;
	if (!_check_rect(l, 2, &r) || !_check_vec2(l, 3, &offset)) return luaL_error(l, "bad rect/offset");
	_push_vec2(l, tilemap_collide_swept_rectf(map, r, offset));
	return 1;
}

typedef Vector2 (*PointConv)(Tilemap*, const RectF*, Vector2);
typedef RectF (*RectConv)(Tilemap*, const RectF*, RectF);

static int _convert(lua_State* l, const char* name, PointConv point, RectConv rect) {
	Tilemap* map = _check_map(l, name);
	RectF viewport, r;
	Vector2 p;
	if (!_check_rect(l, 2, &viewport)) return luaL_error(l, "bad viewport");
	if (_check_vec2(l, 3, &p))
		_push_vec2(l, point(map, &viewport, p));
	else if (_check_rect(l, 3, &r))
		_push_rect(l, rect(map, &viewport, r));
	else
		return luaL_error(l, "bad rect/point");
	return 1;
}

static int ml_tilemap_world2screen(lua_State* l) {
	return _convert(l, "tilemap.world2screen", tilemap_world2screen_point, tilemap_world2screen);
}

static int ml_tilemap_screen2world(lua_State* l) {
	return _convert(l, "tilemap.screen2world", tilemap_screen2world_point, tilemap_screen2world);
}

static const luaL_Reg tilemap_funcs[] = {
	{"load", ml_tilemap_load},
	{"free", ml_tilemap_free},
	{"camera", ml_tilemap_camera},
	{"set_camera", ml_tilemap_set_camera},
	{"objects", ml_tilemap_objects},
	{"render", ml_tilemap_render},
	{"collide", ml_tilemap_collide},
	{"raycast", ml_tilemap_raycast},
	{"collide_swept", ml_tilemap_collide_swept},
	{"world2screen", ml_tilemap_world2screen},
	{"screen2world", ml_tilemap_screen2world},
	{NULL, NULL}
};

int sorvo_open_tilemap(lua_State* l) {
	_open_module(l, "tilemap", tilemap_funcs, {TILEMAPHANDLE_MT});
	return 1;
}
