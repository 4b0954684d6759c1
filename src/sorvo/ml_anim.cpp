// ml_anim: the `anim` script module. Instances reach scripts as bare light
// userdata; scripts release them with anim.del.

#include "ml_anim.h"

#include "anim.h"
#include "ml_kernel.h"
#include "ml_sprsheet.h"

// luaL_checktype would name the type "userdata", which a full userdata
// (a sprite handle, say) also is.
static AnimInstance* _check_instance(lua_State* l, int arg) {
	if (!lua_islightuserdata(l, arg)) luaL_typerror(l, arg, "lightuserdata");
	return (AnimInstance*)lua_touserdata(l, arg);
}

static int ml_anim_init(lua_State* l) {
	anim_init(luaL_checkstring(l, 1));
	return 0;
}

static int ml_anim_close(lua_State* l) {
	(void)l;
	anim_close();
	return 0;
}

static int ml_anim_new(lua_State* l) {
	lua_pushlightuserdata(l, anim_new(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_anim_del(lua_State* l) {
	anim_del(_check_instance(l, 1));
	return 0;
}

static int ml_anim_play(lua_State* l) {
	AnimInstance* inst = _check_instance(l, 1);
	anim_play(inst, luaL_checkstring(l, 2));
	return 0;
}

static int ml_anim_frame(lua_State* l) {
	lua_pushinteger(l, (lua_Integer)anim_frame(_check_instance(l, 1)));
	return 1;
}

// (instance, sprite, layer, pos, ...) becomes (sprite, frame, layer, pos, ...)
// so that the sprite sheet's centred frame draw applies its own argument rules.
static int ml_anim_draw(lua_State* l) {
	uint32_t frame = anim_frame(_check_instance(l, 1));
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
	_open_module(l, "anim", anim_funcs);
	return 1;
}
