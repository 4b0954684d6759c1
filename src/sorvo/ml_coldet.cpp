// ml_coldet: the `coldet` and `cdobj` script modules. A world value is a full
// userdata holding the whole CDWorld record ("_CDWorld.mt"); an object value
// is a full userdata holding one CDObj pointer ("_CDObj.mt"), made afresh
// each time an object reaches a script. Neither metatable has methods or a
// finaliser: scripts close worlds and remove objects themselves. A value of
// a removed object, or of any object of a closed world, is refused by every
// call with "bad argument provided to <function>", as is a closed world.
//
// Choosing the cell size: no object may be wider or taller than one cell, or
// contacts with objects two cells away are missed. For many small moving
// objects choose about three times the widest object: fewer cells to visit
// than a tighter grid, fewer pairs to test than a coarser one. For circles of
// radius 4 (8 wide), a cell size of 24.
//
// Callbacks may add and remove objects of the world they were called for: a
// new object is handed back at once but filed, and so found by queries, only
// when the outermost query or process call of that world returns; a removed
// object is reported no more and freed then. Callbacks may query, but
// coldet.process and coldet.close on the world being walked raise an error.
// A callback's error leaves the world whole and goes on to the caller.
#include "ml_coldet.h"

#include <float.h>
#include <stdint.h>

#include <string.h>

#include "coldet.h"
#include "coldet_slide.h"
#include "ml_kernel.h"
#include "tilemap.h"

static const char* CDWORLD_MT = "_CDWorld.mt";
static const char* CDOBJ_MT = "_CDObj.mt";

// The script state of the running query or process call, for the trampolines.
static lua_State* callback_state;
// The protected runner of walks with a callback, kept in the registry so
// that no closure is made per call.
static int walk_runner_ref = LUA_NOREF;

// An object value: the pointer first, then what tells whether it still
// names that object. Its environment holds the world's value, so that the
// world record outlives every object value that points into it.
struct ObjValue {
	CDObj* obj;
	CDWorld* world;
	uint32_t serial;
};

// A closed world keeps its record but no table.
static bool _open(const CDWorld* w) {
	return w->buckets != NULL;
}

static CDWorld* _check_world(lua_State* l, int i, const char* name) {
	CDWorld* w = (CDWorld*)luaL_checkudata(l, i, CDWORLD_MT);
	if (!_open(w)) _bad_arg(l, name);
	return w;
}

// Its world is open, so its pool and the serial in the block are there to
// read; a freed or reused block has another serial.
static bool _live(const ObjValue* v) {
	return _open(v->world) && v->obj->serial == v->serial;
}

// A live object that is not waiting for its removal.
static CDObj* _check_obj(lua_State* l, int i, const char* name) {
	ObjValue* v = (ObjValue*)luaL_checkudata(l, i, CDOBJ_MT);
	if (!_live(v) || v->obj->state == CD_REMOVED) _bad_arg(l, name);
	return v->obj;
}

// The world's value is at stack index wi.
static void _push_obj(lua_State* l, int wi, CDWorld* w, CDObj* o) {
	ObjValue* v = (ObjValue*)lua_newuserdata(l, sizeof(ObjValue));
	v->obj = o;
	v->world = w;
	v->serial = o->serial;
	luaL_getmetatable(l, CDOBJ_MT);
	lua_setmetatable(l, -2);
	lua_getfenv(l, wi);
	lua_setfenv(l, -2);
}

static uint32_t _check_mask(lua_State* l, int i) {
	return (uint32_t)luaL_checkinteger(l, i);
}

// A registry reference to the value at i, 0 for nil.
static uint32_t _ref(lua_State* l, int i) {
	if (lua_isnil(l, i)) return 0;
	lua_pushvalue(l, i);
	return (uint32_t)luaL_ref(l, LUA_REGISTRYINDEX);
}

static void _unref(lua_State* l, CDObj* o) {
	if (o->userdata) luaL_unref(l, LUA_REGISTRYINDEX, (int)o->userdata);
	o->userdata = 0;
}

// ---------------------------------------------------------------------------
// Walks with a script callback, run protected so that an error in the
// callback can end the walk before it goes on to the caller.

enum WalkKind { WALK_CIRCLE, WALK_AABB, WALK_PROCESS };

struct Walk {
	WalkKind kind;
	CDWorld* world;
	Vector2 centre;
	float radius;
	RectF rect;
	uint32_t mask;
	uint32_t count;
};

// The runner's arguments: the Walk, the world's value, the callback.
enum { WALK_ARG = 1, WALK_WORLD = 2 };

static Walk* _running_walk(lua_State* l) {
	return (Walk*)lua_touserdata(l, WALK_ARG);
}

// The callback is the last argument of the running coldet call: the top.
static void _query_trampoline(CDObj* o) {
	lua_State* l = callback_state;
	CDWorld* w = _running_walk(l)->world;
	lua_pushvalue(l, -1);
	_push_obj(l, WALK_WORLD, w, o);
	lua_call(l, 1, 0);
}

static void _pair_trampoline(CDObj* a, CDObj* b) {
	lua_State* l = callback_state;
	CDWorld* w = _running_walk(l)->world;
	lua_pushvalue(l, -1);
	_push_obj(l, WALK_WORLD, w, a);
	_push_obj(l, WALK_WORLD, w, b);
	lua_call(l, 2, 0);
}

static int _walk_runner(lua_State* l) {
	Walk* k = _running_walk(l);
	switch (k->kind) {
	case WALK_CIRCLE: k->count = coldet_query_circle(k->world, k->centre, k->radius, k->mask, _query_trampoline); break;
	case WALK_AABB: k->count = coldet_query_aabb(k->world, &k->rect, k->mask, _query_trampoline); break;
	case WALK_PROCESS: coldet_process(k->world, _pair_trampoline); break;
	}
	return 0;
}

// Runs the walk with the world's value first and the callback on top of the
// stack.
static void _walk(lua_State* l, Walk* k) {
	lua_State* outer = callback_state;
	uint32_t depth = k->world->walks;
	callback_state = l;
	lua_rawgeti(l, LUA_REGISTRYINDEX, walk_runner_ref);
	lua_pushlightuserdata(l, k);
	lua_pushvalue(l, 1);
	lua_pushvalue(l, -4);
	int status = lua_pcall(l, 3, 0, 0);
	callback_state = outer;
	if (status != 0) {
		while (k->world->walks > depth) coldet_walk_abort(k->world);
		lua_error(l);
	}
}

// ---------------------------------------------------------------------------
// coldet

static int ml_coldet_init(lua_State* l) {
	int n = lua_gettop(l);
	if (n != 1 && n != 3) return luaL_error(l, "bad args to coldet.init");
	float cell_size = (float)luaL_checknumber(l, 1);
	float width = n == 3 ? (float)luaL_checknumber(l, 2) : 0.0f;
	float height = n == 3 ? (float)luaL_checknumber(l, 3) : 0.0f;
	// The engine takes any other cell size for a fatal error.
	if (!(cell_size > 0.0f && cell_size <= FLT_MAX)) return luaL_error(l, "bad args to coldet.init");
	CDWorld* w = (CDWorld*)lua_newuserdata(l, sizeof(CDWorld));
	coldet_init_ex(w, cell_size, width, height, width != 0.0f, height != 0.0f);
	luaL_getmetatable(l, CDWORLD_MT);
	lua_setmetatable(l, -2);
	// The environment every object value of the world shares: it keeps the
	// world's value, and so the record its objects are checked against.
	lua_createtable(l, 1, 0);
	lua_pushvalue(l, -2);
	lua_rawseti(l, -2, 1);
	lua_setfenv(l, -2);
	return 1;
}

static int ml_coldet_close(lua_State* l) {
	CDWorld* w = _check_world(l, 1, "coldet.close");
	if (w->walks) return luaL_error(l, "cannot call coldet.close from a callback of the same world");
	// Every object's attached value is released with it.
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		List* head = &w->buckets[b].objects;
		for (ListNode* n = head->next; n != head; n = n->next) _unref(l, LIST_ENTRY(n, CDObj, node));
	}
	coldet_close(w);
	return 0;
}

static int ml_coldet_new_circle(lua_State* l) {
	int n = lua_gettop(l);
	Vector2 centre;
	if (n < 3 || n > 5) return luaL_error(l, "bad args to coldet.new_circle");
	CDWorld* w = _check_world(l, 1, "coldet.new_circle");
	if (!_check_vec2(l, 2, &centre)) return luaL_error(l, "bad args to coldet.new_circle");
	float radius = (float)luaL_checknumber(l, 3);
	uint32_t mask = n >= 4 ? _check_mask(l, 4) : ~0u;
	uint32_t ref = n == 5 ? _ref(l, 5) : 0;
	_push_obj(l, 1, w, coldet_new_circle(w, centre, radius, mask, ref));
	return 1;
}

static int ml_coldet_new_aabb(lua_State* l) {
	int n = lua_gettop(l);
	RectF r;
	if (n < 2 || n > 4) return luaL_error(l, "bad args to coldet.new_aabb");
	CDWorld* w = _check_world(l, 1, "coldet.new_aabb");
	if (!_check_rect(l, 2, &r)) return luaL_error(l, "bad args to coldet.new_aabb");
	uint32_t mask = n >= 3 ? _check_mask(l, 3) : ~0u;
	uint32_t ref = n == 4 ? _ref(l, 4) : 0;
	_push_obj(l, 1, w, coldet_new_aabb(w, &r, mask, ref));
	return 1;
}

// Removing an object again is an error, except from a callback of a walk
// that has not yet let go of it: a pass may report one object in several
// pairs, and each may remove it.
static int ml_coldet_remove(lua_State* l) {
	CDWorld* w = _check_world(l, 1, "coldet.remove");
	ObjValue* v = (ObjValue*)luaL_checkudata(l, 2, CDOBJ_MT);
	if (v->world != w || !_live(v)) return _bad_arg(l, "coldet.remove");
	if (v->obj->state == CD_REMOVED) return 0;
	_unref(l, v->obj);
	coldet_remove_obj(w, v->obj);
	return 0;
}

// The optional mask and callback after the `first` fixed arguments: the
// mask when that argument is a number, the callback when it is the last of
// two or the only one and not a number. Leaves the callback on top.
static bool _mask_and_callback(lua_State* l, int first, uint32_t* mask) {
	int n = lua_gettop(l);
	bool masked = n > first && lua_isnumber(l, first + 1);
	*mask = masked ? _check_mask(l, first + 1) : ~0u;
	return n == first + 2 || (n == first + 1 && !masked);
}

static int ml_coldet_query_circle(lua_State* l) {
	int n = lua_gettop(l);
	Walk k = {WALK_CIRCLE, NULL, {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0, 0};
	if (n < 3 || n > 5) return luaL_error(l, "bad args to coldet.query_circle");
	k.world = _check_world(l, 1, "coldet.query_circle");
	if (!_check_vec2(l, 2, &k.centre)) return luaL_error(l, "bad args to coldet.query_circle");
	k.radius = (float)luaL_checknumber(l, 3);
	if (_mask_and_callback(l, 3, &k.mask))
		_walk(l, &k);
	else
		k.count = coldet_query_circle(k.world, k.centre, k.radius, k.mask, NULL);
	lua_pushinteger(l, (lua_Integer)k.count);
	return 1;
}

static int ml_coldet_query_aabb(lua_State* l) {
	int n = lua_gettop(l);
	Walk k = {WALK_AABB, NULL, {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0, 0};
	if (n < 2 || n > 4) return luaL_error(l, "bad args to coldet.query_aabb");
	k.world = _check_world(l, 1, "coldet.query_aabb");
	if (!_check_rect(l, 2, &k.rect)) return luaL_error(l, "bad args to coldet.query_aabb");
	if (_mask_and_callback(l, 2, &k.mask))
		_walk(l, &k);
	else
		k.count = coldet_query_aabb(k.world, &k.rect, k.mask, NULL);
	lua_pushinteger(l, (lua_Integer)k.count);
	return 1;
}

static int ml_coldet_cast_segment(lua_State* l) {
	int n = lua_gettop(l);
	Vector2 a, b;
	if (n < 3 || n > 4) return luaL_error(l, "bad args to coldet.cast_segment");
	CDWorld* w = _check_world(l, 1, "coldet.cast_segment");
	if (!_check_vec2(l, 2, &a) || !_check_vec2(l, 3, &b)) return luaL_error(l, "bad args to coldet.cast_segment");
	uint32_t mask = n == 4 ? _check_mask(l, 4) : ~0u;
	// Nothing hit reads as the end point.
	Vector2 hit = b;
	CDObj* o = coldet_cast_segment(w, a, b, mask, &hit);
	_new_vec2(l, hit.x, hit.y);
	if (!o) return 1;
	_push_obj(l, 1, w, o);
	return 2;
}

static int ml_coldet_process(lua_State* l) {
	int n = lua_gettop(l);
	if (n < 1 || n > 2) return luaL_error(l, "bad args to coldet.process");
	Walk k = {WALK_PROCESS, _check_world(l, 1, "coldet.process"), {0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0, 0};
	if (k.world->walks) return luaL_error(l, "cannot call coldet.process from a callback of the same world");
	if (n == 2)
		_walk(l, &k);
	else
		coldet_process(k.world, NULL);
	return 0;
}

static const luaL_Reg coldet_funcs[] = {
	{"init", ml_coldet_init},
	{"close", ml_coldet_close},
	{"new_circle", ml_coldet_new_circle},
	{"new_aabb", ml_coldet_new_aabb},
	{"remove", ml_coldet_remove},
	{"query_circle", ml_coldet_query_circle},
	{"query_aabb", ml_coldet_query_aabb},
	{"cast_segment", ml_coldet_cast_segment},
	{"process", ml_coldet_process},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// cdobj

static int ml_cdobj_is_circle(lua_State* l) {
	lua_pushboolean(l, _check_obj(l, 1, "cdobj.is_circle")->type == CD_CIRCLE);
	return 1;
}

static int ml_cdobj_is_aabb(lua_State* l) {
	lua_pushboolean(l, _check_obj(l, 1, "cdobj.is_aabb")->type == CD_AABB);
	return 1;
}

static int ml_cdobj_pos(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.pos");
	_new_vec2(l, o->pos.x, o->pos.y);
	return 1;
}

static int ml_cdobj_set_pos(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.set_pos");
	Vector2 p;
	if (!_check_vec2(l, 2, &p)) return luaL_error(l, "bad second arg to cdobj.set_pos");
	o->pos = p;
	o->dirty = true;
	return 0;
}

// Replaces any offset not applied yet.
static int ml_cdobj_move(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.move");
	Vector2 d;
	if (!_check_vec2(l, 2, &d)) return luaL_error(l, "bad second arg to cdobj.move");
	o->offset = d;
	return 0;
}

static int ml_cdobj_size(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.size");
	lua_pushnumber(l, o->size.x);
	if (o->type == CD_CIRCLE) return 1;
	lua_pushnumber(l, o->size.y);
	return 2;
}

static int ml_cdobj_set_size(lua_State* l) {
	int n = lua_gettop(l);
	if (n < 2 || n > 3) return luaL_error(l, "bad args to cdobj.set_size");
	CDObj* o = _check_obj(l, 1, "cdobj.set_size");
	o->size.x = (float)luaL_checknumber(l, 2);
	if (n == 3) o->size.y = (float)luaL_checknumber(l, 3);
	o->dirty = true;
	return 0;
}

// A circle's rect spans half its radius around the centre.
static int ml_cdobj_rect(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.rect");
	if (o->type == CD_AABB) {
		_new_rect(l, o->pos.x, o->pos.y, o->pos.x + o->size.x, o->pos.y + o->size.y);
	} else {
		float h = o->size.x * 0.5f;
		_new_rect(l, o->pos.x - h, o->pos.y - h, o->pos.x + h, o->pos.y + h);
	}
	return 1;
}

static int ml_cdobj_userdata(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.userdata");
	if (o->userdata)
		lua_rawgeti(l, LUA_REGISTRYINDEX, (int)o->userdata);
	else
		lua_pushnil(l);
	return 1;
}

static int ml_cdobj_set_userdata(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.set_userdata");
	_unref(l, o);
	o->userdata = _ref(l, 2);
	return 0;
}

static int ml_cdobj_mask(lua_State* l) {
	// Signed, as LuaBitOp gives its results.
	lua_pushinteger(l, (int32_t)_check_obj(l, 1, "cdobj.mask")->mask);
	return 1;
}

static int ml_cdobj_set_mask(lua_State* l) {
	CDObj* o = _check_obj(l, 1, "cdobj.set_mask");
	o->mask = _check_mask(l, 2);
	return 0;
}

// ---------------------------------------------------------------------------
// cdobj.slide

static const char* const response_names[] = {"pass", "slide", "touch", "cross", "bounce"};

// A running slide: the stack indices of the world's value and the filter
// (0 when absent), and whether the filter failed, its error on the top.
struct SlideCall {
	lua_State* l;
	int world, filter;
	ObjValue* self;
	Tilemap* tilemap;
	bool failed;
};

// Contacts of every running slide, nested ones after the outer ones'. Kept
// in a userdata of the script state, whose collection frees them.
static DArray* slide_contacts;

static int _contacts_gc(lua_State* l) {
	darray_free((DArray*)lua_touserdata(l, 1));
	return 0;
}

// The response the value on the top names, popped; nil and false pass.
static bool _pop_response(lua_State* l, uint32_t* r) {
	bool ok = true;
	if (lua_isnil(l, -1) || (lua_isboolean(l, -1) && !lua_toboolean(l, -1))) {
		*r = CD_PASS;
	} else {
		const char* name = lua_type(l, -1) == LUA_TSTRING ? lua_tostring(l, -1) : NULL;
		ok = false;
		for (uint32_t k = 1; name && k <= CD_BOUNCE && !ok; ++k)
			if (strcmp(name, response_names[k]) == 0) *r = k, ok = true;
	}
	lua_pop(l, 1);
	return ok;
}

// Fails the slide: the move ends at once and the error goes on to the
// script when the engine is done with the move.
static uint32_t _fail(SlideCall* call, const char* message) {
	if (message) lua_pushstring(call->l, message);
	call->failed = true;
	return CD_TOUCH;
}

// A table answers for cells by their kind (a kind it does not name slides,
// objects slide); a function is called with the object met, or with nil,
// the cell's kind and the cell. Run protected: an error must not leave the
// engine's move half done.
static uint32_t _slide_filter(void* ctx, const CDContact* c) {
	SlideCall* call = (SlideCall*)ctx;
	lua_State* l = call->l;
	if (call->failed) return CD_TOUCH;
	uint32_t r = CD_SLIDE;
	if (lua_istable(l, call->filter)) {
		if (c->obj) return CD_SLIDE;
		lua_pushstring(l, call->tilemap->kind_names[c->kind]);
		lua_rawget(l, call->filter);
		if (lua_isnil(l, -1)) {
			lua_pop(l, 1);
			return CD_SLIDE;
		}
		return _pop_response(l, &r) ? r : _fail(call, "bad response to cdobj.slide");
	}
	lua_pushvalue(l, call->filter);
	int nargs = 1;
	if (c->obj) {
		_push_obj(l, call->world, call->self->world, c->obj);
	} else {
		lua_pushnil(l);
		lua_pushstring(l, call->tilemap->kind_names[c->kind]);
		_new_vec2(l, c->cell_x, c->cell_y);
		nargs = 3;
	}
	if (lua_pcall(l, nargs, 1, 0) != 0) return _fail(call, NULL);
	return _pop_response(l, &r) ? r : _fail(call, "bad response to cdobj.slide");
}

static void _push_contact(lua_State* l, const SlideCall* call, const CDContact* c) {
	lua_createtable(l, 0, 4);
	if (c->obj) {
		_push_obj(l, call->world, call->self->world, c->obj);
		lua_setfield(l, -2, "obj");
	} else {
		_new_vec2(l, c->cell_x, c->cell_y);
		lua_setfield(l, -2, "cell");
		lua_pushstring(l, call->tilemap->kind_names[c->kind]);
		lua_setfield(l, -2, "kind");
	}
	_new_vec2(l, c->normal.x, c->normal.y);
	lua_setfield(l, -2, "normal");
	_new_vec2(l, c->pos.x, c->pos.y);
	lua_setfield(l, -2, "pos");
	lua_pushstring(l, response_names[c->response]);
	lua_setfield(l, -2, "response");
}

static int ml_cdobj_slide(lua_State* l) {
	int n = lua_gettop(l);
	if (n < 2 || n > 4) return luaL_error(l, "bad args to cdobj.slide");
	SlideCall call = {l, 0, 0, NULL, NULL, false};
	CDObj* o = _check_obj(l, 1, "cdobj.slide");
	call.self = (ObjValue*)lua_touserdata(l, 1);
	Vector2 offset;
	if (!_check_vec2(l, 2, &offset)) return luaL_error(l, "bad args to cdobj.slide");
	if (n >= 3 && !lua_isnil(l, 3)) call.tilemap = _check_tilemap(l, 3, "cdobj.slide");
	if (n == 4 && !lua_isnil(l, 4)) {
		if (!lua_isfunction(l, 4) && !lua_istable(l, 4)) return luaL_error(l, "bad args to cdobj.slide");
		call.filter = 4;
	}
	// The world's value, for the objects handed to the filter.
	lua_getfenv(l, 1);
	lua_rawgeti(l, -1, 1);
	call.world = lua_gettop(l);
	DArray* contacts = slide_contacts;
	uint32_t base = contacts->size;
	Vector2 start = o->pos;
	Vector2 end = coldet_slide(call.self->world, o, offset, call.tilemap, call.filter ? _slide_filter : NULL, &call,
		contacts);
	if (call.failed) {
		// The object stays where it was; the filter's error goes on.
		darray_resize(contacts, base);
		if (_live(call.self) && o->state == CD_FILED) coldet_set_pos(call.self->world, o, start);
		return lua_error(l);
	}
	_new_vec2(l, end.x, end.y);
	uint32_t count = contacts->size - base;
	lua_createtable(l, (int)count, 0);
	for (uint32_t i = 0; i < count; ++i) {
		_push_contact(l, &call, DARRAY_DATA(contacts, CDContact) + base + i);
		lua_rawseti(l, -2, (int)i + 1);
	}
	darray_resize(contacts, base);
	return 2;
}

static const luaL_Reg cdobj_funcs[] = {
	{"is_circle", ml_cdobj_is_circle},
	{"is_aabb", ml_cdobj_is_aabb},
	{"pos", ml_cdobj_pos},
	{"set_pos", ml_cdobj_set_pos},
	{"move", ml_cdobj_move},
	{"size", ml_cdobj_size},
	{"set_size", ml_cdobj_set_size},
	{"rect", ml_cdobj_rect},
	{"userdata", ml_cdobj_userdata},
	{"set_userdata", ml_cdobj_set_userdata},
	{"mask", ml_cdobj_mask},
	{"set_mask", ml_cdobj_set_mask},
	{"slide", ml_cdobj_slide},
	{NULL, NULL}
};

int sorvo_open_coldet(lua_State* l) {
	luaL_newmetatable(l, CDWORLD_MT);
	luaL_newmetatable(l, CDOBJ_MT);
	lua_pop(l, 2);
	lua_pushcfunction(l, _walk_runner);
	walk_runner_ref = luaL_ref(l, LUA_REGISTRYINDEX);
	slide_contacts = (DArray*)lua_newuserdata(l, sizeof(DArray));
	*slide_contacts = darray_create(sizeof(CDContact), 16);
	lua_createtable(l, 0, 1);
	lua_pushcfunction(l, _contacts_gc);
	lua_setfield(l, -2, "__gc");
	lua_setmetatable(l, -2);
	luaL_ref(l, LUA_REGISTRYINDEX);
	luaL_register(l, "coldet", coldet_funcs);
	luaL_register(l, "cdobj", cdobj_funcs);
	lua_pop(l, 2);
	return 1;
}
