// ml_tilemap: the `tilemap` script module. A map reaches scripts as a full
// userdata holding the Tilemap pointer (pointer-sized), tagged with
// "_TilemapHandle.mt". tilemap.free clears the pointer, so a freed handle
// (or any copy of it: userdata is shared by reference) is refused instead
// of read after release.
//
// Script errors longjmp out of these functions: nothing here holds an object
// with a destructor across a Lua call that may raise.
#include "ml_tilemap.h"

#include <math.h>
#include <string.h>

#include "btm_format.h"
#include "ml_kernel.h"
#include "sys_misc_sdl.h"
#include "tilemap.h"

// The map is argument 1 of every script function here that takes one, so the index is fixed and
// only the script-facing function name varies.
static Tilemap* _check_map(lua_State* l, const char* name) {
	return _check_tilemap(l, 1, name);
}

static void _push_vec2(lua_State* l, Vector2 v) { _new_vec2(l, v.x, v.y); }
// Rects reach scripts as four edges, not as a corner and a size; tilemap.objects computes its
// "size" field separately.
static void _push_rect(lua_State* l, RectF r) { _new_rect(l, r.left, r.top, r.right, r.bottom); }

static int ml_tilemap_load(lua_State* l) {
	Tilemap* map = tilemap_load(luaL_checkstring(l, 1));
	*(Tilemap**)lua_newuserdata(l, sizeof(Tilemap*)) = map;
	// The same metatable name is handed to _open_module in sorvo_open_tilemap. Setting it pops the
	// metatable, which leaves the userdata on top as the one result.
	luaL_getmetatable(l, TILEMAPHANDLE_MT);
	lua_setmetatable(l, -2);
	return 1;
}

// A second free is refused like any other use of a freed map.
static int ml_tilemap_free(lua_State* l) {
	// The check comes first because it raises on a wrong or already freed handle, so the cast
	// below is reached only with a map userdata in argument 1.
	tilemap_free(_check_map(l, "tilemap.free"));
	*(Tilemap**)lua_touserdata(l, 1) = NULL;
	return 0;
}

// Returns centre, zoom and rotation as three values, in the order set_camera takes them after the
// map, so a script can save them and pass them straight back.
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
	// Zoom and rotation keep their values when left out. They are positional, so setting the
	// rotation means giving the zoom too.
	if (n >= 3) map->camera_zoom = (float)luaL_checknumber(l, 3);
	if (n >= 4) map->camera_rotation = (float)luaL_checknumber(l, 4);
	return 0;
}

// A table of the properties by name; colours are rgba values.
static void _push_props(lua_State* l, const TilemapProps* props) {
	lua_createtable(l, 0, (int)props->count);
	for (uint32_t i = 0; i < props->count; ++i) {
		const TilemapProp* p = &props->items[i];
		switch (p->type) {
		case BTM_PROP_STRING:
		case BTM_PROP_FILE: lua_pushstring(l, p->text); break;
		case BTM_PROP_INT:
		case BTM_PROP_OBJECT: lua_pushinteger(l, p->i); break;
		case BTM_PROP_FLOAT: lua_pushnumber(l, p->f); break;
		case BTM_PROP_BOOL: lua_pushboolean(l, p->b); break;
		// Channels are scaled so that 255 becomes 1.0; dividing by a double avoids integer
		// division, which would turn everything below 255 into 0.
		case BTM_PROP_COLOR:
			_new_rgba(l, color_r(p->color) / 255.0, color_g(p->color) / 255.0, color_b(p->color) / 255.0,
				color_a(p->color) / 255.0);
			break;
		// Storing nil leaves the key absent, so a property of an unlisted type looks to scripts as
		// if it were not set.
		default: lua_pushnil(l); break;
		}
		lua_setfield(l, -2, p->name);
	}
}

// Builds new tables on every call, so scripts can add or replace fields without touching the map,
// and a caller that needs the list each frame should keep it.
static int ml_tilemap_objects(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.objects");
	lua_createtable(l, (int)map->n_objects, 0);
	for (uint32_t i = 0; i < map->n_objects; ++i) {
		const TilemapObject* o = &map->objects[i];
		lua_createtable(l, 0, 7);
		_push_vec2(l, o->pos);
		lua_setfield(l, -2, "pos");
		lua_pushinteger(l, (lua_Integer)o->id);
		lua_setfield(l, -2, "id");
		// lua_pushstring turns a null pointer into nil, which would drop the field; the empty
		// string keeps "name" and "type" present on every object.
		lua_pushstring(l, o->name ? o->name : "");
		lua_setfield(l, -2, "name");
		lua_pushstring(l, o->type ? o->type : "");
		lua_setfield(l, -2, "type");
		_push_vec2(l, vec2(rectf_width(o->rect), rectf_height(o->rect)));
		lua_setfield(l, -2, "size");
		_push_rect(l, o->rect);
		lua_setfield(l, -2, "rect");
		_push_props(l, &o->props);
		lua_setfield(l, -2, "props");
		// Lua arrays start at 1, so object 0 of the map lands at index 1. The call also pops the
		// finished object table.
		lua_rawseti(l, -2, (int)i + 1);
	}
	return 1;
}

// A layer by its index from 0 (its video layer) or by its name; -1 if none.
static int _layer_index(lua_State* l, int i, const Tilemap* map) {
	// The exact type is tested because Lua's own conversions would blur the two cases: the string
	// "2" is looked up as a layer name, the number 2 is an index. Fractions, NaN and out-of-range
	// numbers give -1.
	if (lua_type(l, i) == LUA_TNUMBER) {
		lua_Number n = lua_tonumber(l, i);
		return n >= 0 && n < map->n_layers && n == floor(n) ? (int)n : -1;
	}
	if (lua_type(l, i) != LUA_TSTRING) return -1;
	const char* name = lua_tostring(l, i);
	// If layers share a name, the lowest index wins.
	for (uint32_t k = 0; k < map->n_layers; ++k)
		if (strcmp(map->layers[k].name, name) == 0) return (int)k;
	return -1;
}

// A bad layer or a malformed cell raises an error, while a cell outside the map, an empty cell or
// a tile without properties returns nil.
static int ml_tilemap_tile_props(lua_State* l) {
	_check_nargs(l, 3, 3, "tilemap.tile_props");
	Tilemap* map = _check_map(l, "tilemap.tile_props");
	int layer = _layer_index(l, 2, map);
	if (layer < 0) return luaL_error(l, "bad layer");
	Vector2 cell;
	if (!_check_vec2(l, 3, &cell)) return luaL_error(l, "bad cell");
	// Floor, not a plain cast: -0.5 becomes -1 and is rejected below, where truncation would give
	// cell 0.
	float x = floorf(cell.x), y = floorf(cell.y);
	const TilemapProps* props = NULL;
	// The range is tested on the floats, before the casts, so huge or NaN coordinates never become
	// an index.
	if (x >= 0.0f && y >= 0.0f && x < (float)map->width && y < (float)map->height) {
		// Tiles are stored row by row: in a map 10 wide, cell (2.7, 1.2) reads tile 2 + 1 * 10 =
		// 12. Id 0 means no tile.
		uint16_t id = map->layers[layer].tiles[(size_t)x + (size_t)y * map->width];
		if (id) props = tilemap_tile_props(map, id);
	}
	if (props)
		_push_props(l, props);
	else
		lua_pushnil(l);
	return 1;
}

// The optional kinds filter at i: nil or absent for every kind, a kind's
// name, or an array of names. Names the map does not have match nothing.
static uint32_t _check_kinds(lua_State* l, int i, const Tilemap* map) {
	// The result is a bit mask with bit k set for kind index k: names with indices 0 and 2 give 1
	// | 4 = 5. An unknown name adds no bit, and an empty array gives 0, which differs from nil's
	// TILEMAP_ALL_KINDS.
	int t = lua_type(l, i);
	if (t == LUA_TNONE || t == LUA_TNIL) return TILEMAP_ALL_KINDS;
	if (t == LUA_TSTRING) {
		int k = tilemap_kind_index(map, lua_tostring(l, i));
		return k < 0 ? 0u : 1u << k;
	}
	if (t != LUA_TTABLE) return luaL_error(l, "bad kinds");
	uint32_t mask = 0;
	// The array is read up to its first nil, so names after a hole are ignored.
	for (int n = 1;; ++n) {
		lua_rawgeti(l, i, n);
		if (lua_isnil(l, -1)) {
			lua_pop(l, 1);
			break;
		}
		if (lua_type(l, -1) != LUA_TSTRING) return luaL_error(l, "bad kinds");
		int k = tilemap_kind_index(map, lua_tostring(l, -1));
		if (k >= 0) mask |= 1u << k;
		// Popping each name keeps the Lua stack level however long the array is.
		lua_pop(l, 1);
	}
	return mask;
}

static int ml_tilemap_render(lua_State* l) {
	int n = _check_nargs(l, 2, 3, "tilemap.render");
	Tilemap* map = _check_map(l, "tilemap.render");
	RectF viewport;
	if (!_check_rect(l, 2, &viewport)) return luaL_error(l, "bad viewport");
	// Without an explicit time the engine clock is used, converted from milliseconds to seconds;
	// passing one lets a script control the time itself.
	float time = n == 3 ? (float)luaL_checknumber(l, 3) : time_ms() / 1000.0f;
	tilemap_render(map, viewport, time);
	return 0;
}

static int ml_tilemap_collide(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.collide");
	Vector2 p;
	RectF r;
	// Only one of p and r gets filled, and point records which, so the call below must choose by
	// it.
	bool point = _check_vec2(l, 2, &p);
	if (!point && !_check_rect(l, 2, &r)) return luaL_error(l, "bad point/rect");
	uint32_t kinds = _check_kinds(l, 3, map);
	lua_pushboolean(l, point ? tilemap_collide_point_kinds(map, p, kinds) : tilemap_collide_kinds(map, r, kinds));
	return 1;
}

static int ml_tilemap_raycast(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.raycast");
	Vector2 start, end;
	if (!_check_vec2(l, 2, &start) || !_check_vec2(l, 3, &end)) return luaL_error(l, "bad start/end");
	// The filter is argument 4 here and in collide_swept, after two geometric arguments, but
	// argument 3 in collide, which has one.
	_push_vec2(l, tilemap_raycast_kinds(map, start, end, _check_kinds(l, 4, map)));
	return 1;
}

static int ml_tilemap_collide_swept(lua_State* l) {
	Tilemap* map = _check_map(l, "tilemap.collide_swept");
	RectF r;
	Vector2 offset;
	if (!_check_rect(l, 2, &r) || !_check_vec2(l, 3, &offset)) return luaL_error(l, "bad rect/offset");
	_push_vec2(l, tilemap_collide_swept_rectf_kinds(map, r, offset, _check_kinds(l, 4, map)));
	return 1;
}

typedef Vector2 (*PointConv)(Tilemap*, const RectF*, Vector2);
typedef RectF (*RectConv)(Tilemap*, const RectF*, RectF);

// Shared body of both conversions: the callers supply a point and a rect version of the same
// mapping, and the result has the shape of argument 3.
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

// The function names are repeated in the strings passed to the argument checks above, so renaming
// an entry means changing both.
static const luaL_Reg tilemap_funcs[] = {
	{"load", ml_tilemap_load},
	{"free", ml_tilemap_free},
	{"camera", ml_tilemap_camera},
	{"set_camera", ml_tilemap_set_camera},
	{"objects", ml_tilemap_objects},
	{"tile_props", ml_tilemap_tile_props},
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
