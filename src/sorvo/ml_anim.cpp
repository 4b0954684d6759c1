// ml_anim: the `anim` script module. An instance reaches scripts as a
// userdata without a metatable, as a bare pointer did, holding the engine's
// pointer; anim.del and anim.close end it, so a deleted instance can neither
// read the block the pool hands out next nor free it twice.

#include "ml_anim.h"

#include "anim.h"
#include "ml_kernel.h"
#include "ml_sprsheet.h"

// Instances are told from other userdata by their environment table, kept
// in the registry under this name (a metatable would show to getmetatable).
static const char* const ANIM_INSTANCE_ENV = "anim.instance";

struct AnimValue {
	AnimInstance* inst;  // NULL once deleted
	uint32_t era;        // anim_era when it was made
};

// Bumped by every close: the instances of an earlier era went with it.
static uint32_t anim_era = 1;

static AnimValue* _test_value(lua_State* l, int arg) {
	if (lua_type(l, arg) != LUA_TUSERDATA) return NULL;
	lua_getfenv(l, arg);
	lua_getfield(l, LUA_REGISTRYINDEX, ANIM_INSTANCE_ENV);
	bool same = lua_rawequal(l, -1, -2);
	lua_pop(l, 2);
	return same ? (AnimValue*)lua_touserdata(l, arg) : NULL;
}

// A value that is no instance keeps the interpreter's type error that bare
// pointers gave ("lightuserdata expected"); an ended one is a bad argument.
static AnimValue* _check_value(lua_State* l, int arg, const char* name) {
	AnimValue* v = _test_value(l, arg);
	if (!v) luaL_typerror(l, arg, "lightuserdata");
	if (!v->inst || v->era != anim_era) _bad_arg(l, name);
	return v;
}

static AnimInstance* _check_instance(lua_State* l, int arg, const char* name) {
	return _check_value(l, arg, name)->inst;
}

static int ml_anim_init(lua_State* l) {
	anim_init(luaL_checkstring(l, 1));
	return 0;
}

static int ml_anim_close(lua_State* l) {
	(void)l;
	anim_close();
	++anim_era;
	return 0;
}

static int ml_anim_new(lua_State* l) {
	AnimInstance* inst = anim_new(luaL_checkstring(l, 1));
	AnimValue* v = (AnimValue*)lua_newuserdata(l, sizeof(AnimValue));
	*v = AnimValue{inst, anim_era};
	lua_getfield(l, LUA_REGISTRYINDEX, ANIM_INSTANCE_ENV);
	lua_setfenv(l, -2);
	return 1;
}

static int ml_anim_del(lua_State* l) {
	AnimValue* v = _check_value(l, 1, "anim.del");
	anim_del(v->inst);
	v->inst = NULL;
	return 0;
}

static int ml_anim_play(lua_State* l) {
	AnimInstance* inst = _check_instance(l, 1, "anim.play");
	anim_play(inst, luaL_checkstring(l, 2));
	return 0;
}

static int ml_anim_frame(lua_State* l) {
	lua_pushinteger(l, (lua_Integer)anim_frame(_check_instance(l, 1, "anim.frame")));
	return 1;
}

// (instance, sprite, layer, pos, ...) becomes (sprite, frame, layer, pos, ...)
// so that the sprite sheet's centred frame draw applies its own argument rules.
static int ml_anim_draw(lua_State* l) {
	uint32_t frame = anim_frame(_check_instance(l, 1, "anim.draw"));
	lua_remove(l, 1);
	lua_pushinteger(l, (lua_Integer)frame);
	if (lua_gettop(l) > 1) lua_insert(l, 2);
	return ml_sprsheet_draw_anim_centered(l);
}

static const luaL_Reg anim_funcs[] = {
	{"init", ml_anim_init},
	{"close", ml_anim_close},
	{"new", ml_anim_new},
	{"del", ml_anim_del},
	{"play", ml_anim_play},
	{"frame", ml_anim_frame},
	{"draw", ml_anim_draw},
	{NULL, NULL}
};

int sorvo_open_anim(lua_State* l) {
	// Instances of an earlier script state mean nothing in this one.
	++anim_era;
	lua_newtable(l);
	lua_setfield(l, LUA_REGISTRYINDEX, ANIM_INSTANCE_ENV);
	_open_module(l, "anim", anim_funcs);
	return 1;
}
