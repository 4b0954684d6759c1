// ml_tex: the `tex` script module. Textures are shared by file name and
// reference-counted by the engine; a handle is released only by tex.free,
// and only what the script loaded: a sprite sheet's, a font's or the GUI
// skin's texture is its module's to free.
#include "ml_tex.h"

#include "ml_kernel.h"

static int ml_tex_load(lua_State* l) {
	const char* file = luaL_checkstring(l, 1);
	_new_texhandle(l, tex_load_as(file, OWNER_SCRIPT));
	return 1;
}

// tex.new_target(width, height): a texture that video.present_to draws into.
static int ml_tex_new_target(lua_State* l) {
	_check_nargs(l, 2, 2, "tex.new_target");
	lua_Integer w = luaL_checkinteger(l, 1), h = luaL_checkinteger(l, 2);
	lua_Integer max_size = video_max_texture_size();
	if (max_size == 0) return luaL_error(l, "video not initialized");
	if (w < 1 || h < 1 || w > max_size || h > max_size)
		return luaL_error(l, "tex.new_target: %dx%d is not a size from 1x1 to %dx%d", (int)w, (int)h, (int)max_size,
			(int)max_size);
	TexHandle t;
	if (!tex_create_target((uint32_t)w, (uint32_t)h, OWNER_SCRIPT, &t)) return luaL_error(l, "tex.new_target: this GL cannot draw into textures (no framebuffer objects)");
	_new_texhandle(l, t);
	return 1;
}

static int ml_tex_size(lua_State* l) {
	uint32_t w, h;
	tex_size(_check_tex(l, 1, "tex.size"), &w, &h);
	_new_vec2(l, w, h);
	return 1;
}

static int ml_tex_free(lua_State* l) {
	TexHandle tex = _check_tex(l, 1, "tex.free");
	if (!tex_free_as(tex, OWNER_SCRIPT)) return luaL_error(l, "tex.free: texture not loaded by tex.load");
	_end_handle(l, 1);
	return 0;
}

static int ml_tex_scale(lua_State* l) {
	TexHandle tex = _check_tex(l, 1, "tex.scale");
	tex_scale(tex, (float)luaL_checknumber(l, 2));
	return 0;
}

static const luaL_Reg tex_funcs[] = {
	{"load", ml_tex_load},
	{"size", ml_tex_size},
	{"new_target", ml_tex_new_target},
	{"free", ml_tex_free},
	{"scale", ml_tex_scale},
	{NULL, NULL}
};

int sorvo_open_tex(lua_State* l) {
	_open_module(l, "tex", tex_funcs, {tex_handles.mt});
	return 1;
}
