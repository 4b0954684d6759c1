// ml_system: script modules of the platform layer.
//
// Handles reach scripts as full userdata holding one 32-bit value, tagged by
// an empty registry metatable and released only by the matching free call.
// Drawing functions accept several argument forms; each form is a short
// pattern of value kinds, and the first pattern the arguments fit is used.
//
// Script errors longjmp out of these functions: nothing here holds an object
// with a destructor across a Lua call that may raise.
#include "ml_system.h"

#include <math.h>
#include <string.h>

#include "font.h"
#include "gfx_utils.h"
#include "ml_gui.h"
#include "ml_particles.h"
#include "ml_tilemap.h"
#include "ml_utils.h"
#include "sorvo.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "sys_snd_sdl.h"
#include "utils.h"

static const char* const TEXHANDLE_MT = "_TexHandle.mt";
static const char* const FONTHANDLE_MT = "_FontHandle.mt";
static const char* const SOUNDHANDLE_MT = "_SoundHandle.mt";
static const char* const SOURCEHANDLE_MT = "_SourceHandle.mt";

static const Color OPAQUE_BLACK = 0xFF000000u;

// Between a script's video.init (or init_ex, init_exr) and video.close; the
// engine keeps its own flag for whether a window exists.
static bool script_video_open = false;
static bool sound_initialized = false;

// The engine keeps a pointer to a layer's matrix while it is set, so the
// matrices live here rather than on a stack.
static float ml_transforms[VIDEO_LAYERS][6];

// ---------------------------------------------------------------------------
// Argument readers

// Raw element reads need a table; anything else (a string or a userdata also
// has a length) is simply not of the shape.
static bool _array_of_len(lua_State* l, int i, size_t len) {
	return lua_istable(l, i) && lua_objlen(l, i) == len;
}

static float _raw_float(lua_State* l, int i, int n) {
	lua_rawgeti(l, i, n);
	float v = (float)lua_tonumber(l, -1);
	lua_pop(l, 1);
	return v;
}

bool _check_vec2(lua_State* l, int i, Vector2* out) {
	if (!_array_of_len(l, i, 2)) return false;
	out->x = _raw_float(l, i, 1);
	out->y = _raw_float(l, i, 2);
	return true;
}

bool _check_rect(lua_State* l, int i, RectF* out) {
	if (!_array_of_len(l, i, 4)) return false;
	out->left = _raw_float(l, i, 1);
	out->top = _raw_float(l, i, 2);
	out->right = _raw_float(l, i, 3);
	out->bottom = _raw_float(l, i, 4);
	return true;
}

// value * 255 in single precision, rounded half to even, low 8 bits kept:
// 1.2 wraps to 50 rather than clamping.
static uint32_t _channel_byte(lua_Number v) {
	float scaled = (float)v * 255.0f;
	return (uint32_t)(llrintf(scaled) & 0xFF);
}

bool _check_color(lua_State* l, int i, Color* out) {
	if (!lua_istable(l, i)) return false;
	int top = lua_gettop(l);
	int abs_i = i > 0 ? i : top + i + 1;
	static const char* const fields[4] = {"r", "g", "b", "a"};
	bool ok = true;
	Color c = 0;
	for (int f = 0; f < 4; ++f) {
		lua_getfield(l, abs_i, fields[f]);
		if (lua_type(l, -1) != LUA_TNUMBER)
			ok = false;
		else
			c |= _channel_byte(lua_tonumber(l, -1)) << (8 * f);
	}
	lua_settop(l, top);
	if (ok) *out = c;
	return ok;
}

bool _get_dest(lua_State* l, int i, RectF* out) {
	Vector2 v;
	if (_check_vec2(l, i, &v)) {
		*out = RectF{v.x, v.y, 0.0f, 0.0f};
		return true;
	}
	return _check_rect(l, i, out);
}

// ---------------------------------------------------------------------------
// Standard errors

int _check_nargs(lua_State* l, int min_n, int max_n, const char* name) {
	int n = lua_gettop(l);
	if (n < min_n || n > max_n) luaL_error(l, "wrong number of arguments provided to %s", name);
	return n;
}

int _bad_arg(lua_State* l, const char* name) {
	return luaL_error(l, "bad argument provided to %s", name);
}

// ---------------------------------------------------------------------------
// Handles

void _new_handle(lua_State* l, uint32_t value, const char* mt) {
	uint32_t* h = (uint32_t*)lua_newuserdata(l, sizeof(uint32_t));
	*h = value;
	luaL_getmetatable(l, mt);
	lua_setmetatable(l, -2);
}

void _new_texhandle(lua_State* l, TexHandle tex) {
	_new_handle(l, tex, TEXHANDLE_MT);
}

void _new_fonthandle(lua_State* l, FontHandle font) {
	_new_handle(l, font, FONTHANDLE_MT);
}

static void _new_soundhandle(lua_State* l, SoundHandle sound) {
	_new_handle(l, sound, SOUNDHANDLE_MT);
}

static void _new_sourcehandle(lua_State* l, SourceHandle source) {
	_new_handle(l, source, SOURCEHANDLE_MT);
}

uint32_t _check_handle(lua_State* l, int i, const char* mt) {
	return *(uint32_t*)luaL_checkudata(l, i, mt);
}

static TexHandle _check_tex(lua_State* l, int i) {
	return _check_handle(l, i, TEXHANDLE_MT);
}

static FontHandle _check_font(lua_State* l, int i) {
	return _check_handle(l, i, FONTHANDLE_MT);
}

static SoundHandle _check_sound(lua_State* l, int i) {
	return _check_handle(l, i, SOUNDHANDLE_MT);
}

static SourceHandle _check_source(lua_State* l, int i) {
	return _check_handle(l, i, SOURCEHANDLE_MT);
}

// A layer as the engine takes it; negative numbers become large and fail
// the range checks.
static uint32_t _check_layer_arg(lua_State* l, int i) {
	return (uint32_t)luaL_checkinteger(l, i);
}

// ---------------------------------------------------------------------------
// time

static int ml_time_ms_current(lua_State* l) {
	lua_pushnumber(l, time_ms_current());
	return 1;
}

static int ml_time_ms(lua_State* l) {
	lua_pushnumber(l, time_ms());
	return 1;
}

static int ml_time_s(lua_State* l) {
	lua_pushnumber(l, time_ms() / 1000.0f);
	return 1;
}

static int ml_time_dt(lua_State* l) {
	lua_pushnumber(l, time_delta());
	return 1;
}

static int ml_time_fps(lua_State* l) {
	lua_pushinteger(l, time_fps());
	return 1;
}

static const luaL_Reg time_funcs[] = {
	{"ms_current", ml_time_ms_current},
	{"ms", ml_time_ms},
	{"s", ml_time_s},
	{"dt", ml_time_dt},
	{"fps", ml_time_fps},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// tex

static int ml_tex_load(lua_State* l) {
	const char* file = luaL_checkstring(l, 1);
	_new_texhandle(l, tex_load(file));
	return 1;
}

static int ml_tex_size(lua_State* l) {
	uint32_t w, h;
	tex_size(_check_tex(l, 1), &w, &h);
	_new_vec2(l, w, h);
	return 1;
}

static int ml_tex_free(lua_State* l) {
	tex_free(_check_tex(l, 1));
	return 0;
}

static int ml_tex_scale(lua_State* l) {
	TexHandle tex = _check_tex(l, 1);
	tex_scale(tex, (float)luaL_checknumber(l, 2));
	return 0;
}

static const luaL_Reg tex_funcs[] = {
	{"load", ml_tex_load},
	{"size", ml_tex_size},
	{"free", ml_tex_free},
	{"scale", ml_tex_scale},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// font

static int ml_font_load(lua_State* l) {
	int n = _check_nargs(l, 1, 3, "font.load");
	const char* file = luaL_checkstring(l, 1);
	float scale = 1.0f;
	const char* prefix = NULL;
	if (n == 2) {
		if (lua_type(l, 2) == LUA_TNUMBER)
			scale = (float)lua_tonumber(l, 2);
		else
			prefix = luaL_checkstring(l, 2);
	} else if (n == 3) {
		scale = (float)luaL_checknumber(l, 2);
		prefix = luaL_checkstring(l, 3);
	}
	_new_fonthandle(l, font_load_exp(file, scale, prefix));
	return 1;
}

static int ml_font_size(lua_State* l) {
	FontHandle font = _check_font(l, 1);
	const char* text = luaL_checkstring(l, 2);
	lua_pushnumber(l, font_width(font, text));
	lua_pushnumber(l, font_height(font));
	return 2;
}

static int ml_font_rect(lua_State* l) {
	int n = _check_nargs(l, 3, 4, "font.rect");
	FontHandle font = _check_font(l, 1);
	const char* text = luaL_checkstring(l, 2);
	float scale = n == 4 ? (float)luaL_checknumber(l, 4) : 1.0f;
	// Field access, so vec2 values (named through their metatable) and plain
	// {x=, y=} tables both work.
	lua_getfield(l, 3, "x");
	lua_getfield(l, 3, "y");
	Vector2 center = {(float)lua_tonumber(l, -2), (float)lua_tonumber(l, -1)};
	lua_pop(l, 2);
	RectF r;
	font_rect_ex(&r, font, text, center, scale);
	_new_rect(l, r.left, r.top, r.right, r.bottom);
	return 1;
}

static int ml_font_free(lua_State* l) {
	font_free(_check_font(l, 1));
	return 0;
}

static const luaL_Reg font_funcs[] = {
	{"load", ml_font_load},
	{"size", ml_font_size},
	{"rect", ml_font_rect},
	{"free", ml_font_free},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// video: window and layer state

static int ml_video_native_resolution(lua_State* l) {
	uint32_t w, h;
	video_get_native_resolution(&w, &h);
	lua_pushinteger(l, w);
	lua_pushinteger(l, h);
	return 2;
}

static void _check_not_initialized(lua_State* l) {
	if (script_video_open) luaL_error(l, "video already initialized");
}

static int ml_video_init(lua_State* l) {
	_check_not_initialized(l);
	uint32_t w = (uint32_t)luaL_checkinteger(l, 1);
	uint32_t h = (uint32_t)luaL_checkinteger(l, 2);
	const char* caption = luaL_checkstring(l, 3);
	video_init(w, h, caption);
	script_video_open = true;
	return 0;
}

typedef void (*VideoInitEx)(uint32_t, uint32_t, uint32_t, uint32_t, const char*, bool);

static int _video_init_ex(lua_State* l, VideoInitEx init) {
	_check_not_initialized(l);
	uint32_t w = (uint32_t)luaL_checkinteger(l, 1);
	uint32_t h = (uint32_t)luaL_checkinteger(l, 2);
	uint32_t vw = (uint32_t)luaL_checkinteger(l, 3);
	uint32_t vh = (uint32_t)luaL_checkinteger(l, 4);
	const char* caption = luaL_checkstring(l, 5);
	bool fullscreen = lua_toboolean(l, 6) != 0;
	init(w, h, vw, vh, caption, fullscreen);
	script_video_open = true;
	return 0;
}

static int ml_video_init_ex(lua_State* l) {
	return _video_init_ex(l, video_init_ex);
}

static int ml_video_init_exr(lua_State* l) {
	return _video_init_ex(l, video_init_exr);
}

static int ml_video_close(lua_State* l) {
	if (!script_video_open) return luaL_error(l, "video not initialized");
	video_close();
	script_video_open = false;
	return 0;
}

static int ml_video_clear_color(lua_State* l) {
	Color c;
	if (!_check_color(l, 1, &c)) c = OPAQUE_WHITE;
	video_clear_color(c);
	return 0;
}

static int ml_video_present(lua_State* l) {
	bool running = system_update();
	video_present();
	lua_pushboolean(l, running);
	return 1;
}

static uint32_t _check_layer_slot(lua_State* l, int i) {
	uint32_t layer = _check_layer_arg(l, i);
	if (layer >= VIDEO_LAYERS) luaL_error(l, "bad layer");
	return layer;
}

static int ml_video_set_blendmode(lua_State* l) {
	uint32_t layer = _check_layer_slot(l, 1);
	const char* name = luaL_checkstring(l, 2);
	BlendMode mode;
	if (strcmp(name, "add") == 0)
		mode = BM_ADD;
	else if (strcmp(name, "multiply") == 0)
		mode = BM_MULTIPLY;
	else if (strcmp(name, "normal") == 0)
		mode = BM_NORMAL;
	else
		return luaL_error(l, "unrecognised blending mode");
	video_set_blendmode(layer, mode);
	return 0;
}

static int ml_video_set_transform(lua_State* l) {
	uint32_t layer = _check_layer_slot(l, 1);
	if (!lua_istable(l, 2)) {
		video_set_transform(layer, NULL);
		return 0;
	}
	// All six are checked before the layer's row changes.
	float m[6];
	for (int i = 0; i < 6; ++i) {
		lua_rawgeti(l, 2, i + 1);
		if (lua_type(l, -1) != LUA_TNUMBER)
			luaL_argerror(l, 2, lua_pushfstring(l, "number expected at [%d], got %s", i + 1,
				luaL_typename(l, -1)));
		m[i] = (float)lua_tonumber(l, -1);
		lua_pop(l, 1);
	}
	memcpy(ml_transforms[layer], m, sizeof(m));
	video_set_transform(layer, ml_transforms[layer]);
	return 0;
}

// ---------------------------------------------------------------------------
// video: quads
//
// A form is a string of value kinds, one per argument after texture and
// layer: 's' source rect, 'd' destination (vec2 or rect), 'p' centre vec2,
// 'r' rotation, 'k' scale, 'c' colour.

struct DrawArgs {
	RectF src, dest;
	Vector2 pos;
	float rot, scale;
	Color color;
	bool has_src, has_rot;
};

static bool _read_form(lua_State* l, int first, const char* form, DrawArgs* a) {
	a->has_src = false;
	a->has_rot = false;
	a->rot = 0.0f;
	a->scale = 1.0f;
	a->color = OPAQUE_WHITE;
	for (int i = first; *form; ++form, ++i) {
		switch (*form) {
		case 's':
			if (!_check_rect(l, i, &a->src)) return false;
			a->has_src = true;
			break;
		case 'd':
			if (!_get_dest(l, i, &a->dest)) return false;
			break;
		case 'p':
			if (!_check_vec2(l, i, &a->pos)) return false;
			break;
		case 'r':
			if (!lua_isnumber(l, i)) return false;
			a->rot = (float)lua_tonumber(l, i);
			a->has_rot = true;
			break;
		case 'k':
			if (!lua_isnumber(l, i)) return false;
			a->scale = (float)lua_tonumber(l, i);
			break;
		case 'c':
			if (!_check_color(l, i, &a->color)) return false;
			break;
		}
	}
	return true;
}

// Forms per argument count, tried in order; null ends a list.
typedef const char* const FormList[5];

static bool _read_forms(lua_State* l, const FormList* by_count, int min_n, int max_n,
	const char* name, DrawArgs* a, TexHandle* tex, uint32_t* layer) {
	int n = _check_nargs(l, min_n, max_n, name);
	*tex = _check_tex(l, 1);
	*layer = _check_layer_arg(l, 2);
	if (*layer >= VIDEO_LAYERS) _bad_arg(l, name);
	for (const char* const* form = by_count[n - min_n]; *form; ++form)
		if (_read_form(l, 3, *form, a)) return true;
	_bad_arg(l, name);
	return false;
}

static const FormList draw_rect_forms[] = {
	/* 3 */ {"d", NULL},
	/* 4 */ {"dr", "sd", "dc", NULL},
	/* 5 */ {"drc", "sdr", "sdc", NULL},
	/* 6 */ {"sdrc", NULL},
};

static int ml_video_draw_rect(lua_State* l) {
	DrawArgs a;
	TexHandle tex;
	uint32_t layer;
	_read_forms(l, draw_rect_forms, 3, 6, "video.draw_rect", &a, &tex, &layer);
	const RectF* src = a.has_src ? &a.src : NULL;
	if (a.has_rot)
		video_draw_rect_rotated(tex, layer, src, &a.dest, a.rot, a.color);
	else
		video_draw_rect(tex, layer, src, &a.dest, a.color);
	return 0;
}

static const FormList draw_rect_centered_forms[] = {
	/* 3 */ {"p", NULL},
	/* 4 */ {"pr", "pc", "sp", NULL},
	/* 5 */ {"prk", "prc", "spr", "spc", NULL},
	/* 6 */ {"sprk", "prkc", "sprc", NULL},
	/* 7 */ {"sprkc", NULL},
};

static int ml_video_draw_rect_centered(lua_State* l) {
	DrawArgs a;
	TexHandle tex;
	uint32_t layer;
	_read_forms(l, draw_rect_centered_forms, 3, 7, "video.draw_rect_centered", &a, &tex, &layer);
	gfx_draw_textured_rect(tex, layer, a.has_src ? &a.src : NULL, a.pos, a.rot, a.scale, a.color);
	return 0;
}

static int ml_video_draw_seg(lua_State* l) {
	int n = _check_nargs(l, 3, 4, "video.draw_seg");
	uint32_t layer = _check_layer_arg(l, 1);
	Vector2 start, end;
	Color c = OPAQUE_WHITE;
	if (layer >= VIDEO_LAYERS || !_check_vec2(l, 2, &start) || !_check_vec2(l, 3, &end)
		|| (n == 4 && !_check_color(l, 4, &c)))
		return _bad_arg(l, "video.draw_seg");
	video_draw_line(layer, &start, &end, c);
	return 0;
}

// ---------------------------------------------------------------------------
// video: text

struct TextArgs {
	FontHandle font;
	uint32_t layer;
	const char* text;
	Vector2 pos;
	float scale;
	Color color;
};

// Font, layer, text and position, common to the three text calls, checked
// in that order: a layer above 15 is reported before a bad text.
static void _read_text_args(lua_State* l, const char* name, TextArgs* t) {
	t->font = _check_font(l, 1);
	t->layer = _check_layer_arg(l, 2);
	if (t->layer >= VIDEO_LAYERS) _bad_arg(l, name);
	t->text = luaL_checkstring(l, 3);
	if (!_check_vec2(l, 4, &t->pos)) _bad_arg(l, name);
}

// One optional argument is a scale when it is a number, else a colour; two
// are scale then colour.
static void _read_text_options(lua_State* l, int first, const char* name, TextArgs* t) {
	int extra = lua_gettop(l) - first + 1;
	t->scale = 1.0f;
	t->color = OPAQUE_BLACK;
	int color_at = 0;
	if (extra == 1) {
		if (lua_isnumber(l, first))
			t->scale = (float)lua_tonumber(l, first);
		else
			color_at = first;
	} else if (extra == 2) {
		t->scale = (float)luaL_checknumber(l, first);
		color_at = first + 1;
	}
	if (color_at && !_check_color(l, color_at, &t->color)) _bad_arg(l, name);
}

static int ml_video_draw_text(lua_State* l) {
	static const char* const name = "video.draw_text";
	int n = _check_nargs(l, 4, 5, name);
	TextArgs t;
	t.color = OPAQUE_BLACK;
	if (n == 5 && !_check_color(l, 5, &t.color)) return _bad_arg(l, name);
	_read_text_args(l, name, &t);
	font_draw(t.font, t.text, t.layer, t.pos, t.color);
	return 0;
}

static int ml_video_draw_text_centered(lua_State* l) {
	static const char* const name = "video.draw_text_centered";
	_check_nargs(l, 4, 6, name);
	TextArgs t;
	_read_text_args(l, name, &t);
	_read_text_options(l, 5, name, &t);
	font_draw_ex(t.font, t.text, t.layer, t.pos, t.scale, t.color);
	return 0;
}

static int ml_video_draw_text_rotated(lua_State* l) {
	static const char* const name = "video.draw_text_rotated";
	_check_nargs(l, 5, 7, name);
	TextArgs t;
	_read_text_args(l, name, &t);
	float angle = (float)luaL_checknumber(l, 5);
	_read_text_options(l, 6, name, &t);
	font_draw_rot(t.font, t.text, t.layer, t.pos, t.scale, angle, t.color);
	return 0;
}

static const luaL_Reg video_funcs[] = {
	{"native_resolution", ml_video_native_resolution},
	{"init", ml_video_init},
	{"init_ex", ml_video_init_ex},
	{"init_exr", ml_video_init_exr},
	{"close", ml_video_close},
	{"clear_color", ml_video_clear_color},
	{"present", ml_video_present},
	{"draw_rect", ml_video_draw_rect},
	{"draw_rect_centered", ml_video_draw_rect_centered},
	{"draw_seg", ml_video_draw_seg},
	{"draw_text", ml_video_draw_text},
	{"draw_text_centered", ml_video_draw_text_centered},
	{"draw_text_rotated", ml_video_draw_text_rotated},
	{"set_blendmode", ml_video_set_blendmode},
	{"set_transform", ml_video_set_transform},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// sound

static int ml_sound_init(lua_State* l) {
	if (sound_initialized) return luaL_error(l, "sound already initialized");
	sound_init();
	sound_initialized = true;
	return 0;
}

static int ml_sound_close(lua_State* l) {
	if (!sound_initialized) return luaL_error(l, "sound not initialized");
	sound_close();
	sound_initialized = false;
	return 0;
}

static int ml_sound_update(lua_State* l) {
	(void)l;
	sound_update();
	return 0;
}

static int ml_sound_load_sample(lua_State* l) {
	_new_soundhandle(l, sound_load_sample(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_sound_load_stream(lua_State* l) {
	_new_soundhandle(l, sound_load_stream(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_sound_free(lua_State* l) {
	sound_free(_check_sound(l, 1));
	return 0;
}

static int ml_sound_set_volume(lua_State* l) {
	SoundHandle sound = _check_sound(l, 1);
	sound_set_volume(sound, (float)luaL_checknumber(l, 2));
	return 0;
}

static int ml_sound_volume(lua_State* l) {
	lua_pushnumber(l, sound_get_volume(_check_sound(l, 1)));
	return 1;
}

static int ml_sound_length(lua_State* l) {
	lua_pushnumber(l, sound_get_length(_check_sound(l, 1)));
	return 1;
}

static int ml_sound_play(lua_State* l) {
	_check_nargs(l, 1, 2, "sound.play");
	SoundHandle sound = _check_sound(l, 1);
	SourceHandle source = sound_play_ex(sound, lua_toboolean(l, 2) != 0);
	if (source == 0)
		lua_pushnil(l);
	else
		_new_sourcehandle(l, source);
	return 1;
}

static int ml_sound_pause(lua_State* l) {
	sound_pause_ex(_check_source(l, 1));
	return 0;
}

static int ml_sound_resume(lua_State* l) {
	sound_resume_ex(_check_source(l, 1));
	return 0;
}

static int ml_sound_stop(lua_State* l) {
	sound_stop_ex(_check_source(l, 1));
	return 0;
}

static int ml_sound_set_src_volume(lua_State* l) {
	SourceHandle source = _check_source(l, 1);
	sound_set_volume_ex(source, (float)luaL_checknumber(l, 2));
	return 0;
}

// An ended source is unknown to the engine, which answers 0 for it.
static int ml_sound_src_volume(lua_State* l) {
	lua_pushnumber(l, sound_get_volume_ex(_check_source(l, 1)));
	return 1;
}

static int ml_sound_set_pos(lua_State* l) {
	SourceHandle source = _check_source(l, 1);
	sound_set_pos_ex(source, (float)luaL_checknumber(l, 2));
	return 0;
}

static int ml_sound_pos(lua_State* l) {
	lua_pushnumber(l, sound_get_pos_ex(_check_source(l, 1)));
	return 1;
}

static const luaL_Reg sound_funcs[] = {
	{"init", ml_sound_init},
	{"close", ml_sound_close},
	{"update", ml_sound_update},
	{"load_sample", ml_sound_load_sample},
	{"load_stream", ml_sound_load_stream},
	{"free", ml_sound_free},
	{"set_volume", ml_sound_set_volume},
	{"volume", ml_sound_volume},
	{"length", ml_sound_length},
	{"play", ml_sound_play},
	{"pause", ml_sound_pause},
	{"resume", ml_sound_resume},
	{"stop", ml_sound_stop},
	{"set_src_volume", ml_sound_set_src_volume},
	{"src_volume", ml_sound_src_volume},
	{"set_pos", ml_sound_set_pos},
	{"pos", ml_sound_pos},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// key, char, mouse

static Key _check_key(lua_State* l) {
	lua_Integer k = luaL_checkinteger(l, 1);
	if (k < 0 || k >= KEY_COUNT) luaL_error(l, "bad key");
	return (Key)k;
}

static int ml_key_pressed(lua_State* l) {
	lua_pushboolean(l, key_pressed(_check_key(l)));
	return 1;
}

static int ml_key_down(lua_State* l) {
	lua_pushboolean(l, key_down(_check_key(l)));
	return 1;
}

static int ml_key_up(lua_State* l) {
	lua_pushboolean(l, key_up(_check_key(l)));
	return 1;
}

static const luaL_Reg key_funcs[] = {
	{"pressed", ml_key_pressed},
	{"down", ml_key_down},
	{"up", ml_key_up},
	{NULL, NULL}
};

// Numbers, numeric strings included, are character codes; any other string
// of at most one byte is its own character.
static char _check_char(lua_State* l) {
	if (lua_isnumber(l, 1)) return (char)(lua_tointeger(l, 1) & 0xFF);
	if (lua_type(l, 1) == LUA_TSTRING) {
		size_t len;
		const char* s = lua_tolstring(l, 1, &len);
		if (len > 1) luaL_error(l, "bad char");
		return s[0];
	}
	luaL_error(l, "bad argument");
	return 0;
}

static int ml_char_pressed(lua_State* l) {
	lua_pushboolean(l, char_pressed(_check_char(l)));
	return 1;
}

static int ml_char_down(lua_State* l) {
	lua_pushboolean(l, char_down(_check_char(l)));
	return 1;
}

static int ml_char_up(lua_State* l) {
	lua_pushboolean(l, char_up(_check_char(l)));
	return 1;
}

static const luaL_Reg char_funcs[] = {
	{"pressed", ml_char_pressed},
	{"down", ml_char_down},
	{"up", ml_char_up},
	{NULL, NULL}
};

static MouseButton _check_button(lua_State* l) {
	lua_Integer b = luaL_checkinteger(l, 1);
	if (b < MBTN_PRIMARY || b > MBTN_MIDDLE) luaL_error(l, "bad mouse button");
	return (MouseButton)b;
}

static int ml_mouse_pressed(lua_State* l) {
	lua_pushboolean(l, mouse_pressed(_check_button(l)));
	return 1;
}

static int ml_mouse_down(lua_State* l) {
	lua_pushboolean(l, mouse_down(_check_button(l)));
	return 1;
}

static int ml_mouse_up(lua_State* l) {
	lua_pushboolean(l, mouse_up(_check_button(l)));
	return 1;
}

static int ml_mouse_pos(lua_State* l) {
	uint32_t x, y;
	mouse_pos(&x, &y);
	_new_vec2(l, x, y);
	return 1;
}

static const luaL_Reg mouse_funcs[] = {
	{"pressed", ml_mouse_pressed},
	{"down", ml_mouse_down},
	{"up", ml_mouse_up},
	{"pos", ml_mouse_pos},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// touch, txtinput

static int ml_touch_count(lua_State* l) {
	lua_pushinteger(l, touches_count());
	return 1;
}

static int ml_touch_get(lua_State* l) {
	lua_Integer i = luaL_checkinteger(l, 1);
	uint32_t count = touches_count();
	Touch* touches = touches_get();
	if (!touches || i < 0 || i >= (lua_Integer)count) {
		lua_pushnil(l);
		return 1;
	}
	const Touch* t = &touches[i];
	lua_createtable(l, 0, 3);
	_new_vec2(l, t->pos.x, t->pos.y);
	lua_setfield(l, -2, "pos");
	_new_vec2(l, t->hit_pos.x, t->hit_pos.y);
	lua_setfield(l, -2, "hit_pos");
	lua_pushnumber(l, t->hit_time);
	lua_setfield(l, -2, "hit_time");
	return 1;
}

static const luaL_Reg touch_funcs[] = {
	{"count", ml_touch_count},
	{"get", ml_touch_get},
	{NULL, NULL}
};

static const luaL_Reg no_funcs[] = {
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// orientation

static int ml_orientation_current(lua_State* l) {
	lua_pushinteger(l, orientation_current());
	return 1;
}

static int ml_orientation_did_change(lua_State* l) {
	Orientation o;
	float anim_start, anim_len;
	if (!orientation_change(&o, &anim_start, &anim_len)) {
		lua_pushnil(l);
		return 1;
	}
	lua_pushinteger(l, o);
	lua_pushnumber(l, anim_start);
	lua_pushnumber(l, anim_len);
	return 3;
}

static int ml_orientation_angle(lua_State* l) {
	switch (luaL_checkinteger(l, 1)) {
	case ORIENT_LANDSCAPE_LEFT: lua_pushnumber(l, 3.141592653); break;
	case ORIENT_LANDSCAPE_RIGHT: lua_pushnumber(l, 0.0); break;
	case ORIENT_PORTRAIT: lua_pushnumber(l, 4.7123889795); break;
	case ORIENT_PORTRAIT_FLIP: lua_pushnumber(l, 1.5707963265); break;
	default: return luaL_error(l, "unknown orientation");
	}
	return 1;
}

static int ml_orientation_basis(lua_State* l) {
	double x[2], y[2];
	switch (luaL_checkinteger(l, 1)) {
	case ORIENT_LANDSCAPE_LEFT: x[0] = -1; x[1] = 0; y[0] = 0; y[1] = -1; break;
	case ORIENT_LANDSCAPE_RIGHT: x[0] = 1; x[1] = 0; y[0] = 0; y[1] = 1; break;
	case ORIENT_PORTRAIT: x[0] = 0; x[1] = 1; y[0] = -1; y[1] = 0; break;
	case ORIENT_PORTRAIT_FLIP: x[0] = 0; x[1] = -1; y[0] = 1; y[1] = 0; break;
	default: return luaL_error(l, "unknown orientation");
	}
	_new_vec2(l, x[0], x[1]);
	_new_vec2(l, y[0], y[1]);
	return 2;
}

static const luaL_Reg orientation_funcs[] = {
	{"current", ml_orientation_current},
	{"did_change", ml_orientation_did_change},
	{"angle", ml_orientation_angle},
	{"basis", ml_orientation_basis},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// acceleration, runstate: script callbacks held as registry references

static int cb_foreground_ref = -1;
static int cb_background_ref = -1;
static int cb_shake_ref = -1;

// Through the main state: the coroutine that set the callback may have been
// collected since.
static void _call_ref(int ref) {
	lua_State* l = sorvo_lua_state();
	if (!l) return;
	lua_rawgeti(l, LUA_REGISTRYINDEX, ref);
	sorvo_call_script(l, 0, 0);
}

static void _call_foreground(void) {
	_call_ref(cb_foreground_ref);
}

static void _call_background(void) {
	_call_ref(cb_background_ref);
}

static void _call_shake(void) {
	_call_ref(cb_shake_ref);
}

typedef void (*SetCallback)(RunStateCallback cb);

static int _set_callback(lua_State* l, int* ref, SetCallback set, RunStateCallback caller) {
	if (*ref != -1) {
		// Every thread shares the registry.
		luaL_unref(l, LUA_REGISTRYINDEX, *ref);
		*ref = -1;
	}
	if (lua_isnil(l, 1)) {
		set(NULL);
		return 0;
	}
	if (!lua_isfunction(l, 1)) {
		// The old function is released already: the engine must not keep
		// a caller that would find nothing to call.
		set(NULL);
		return luaL_error(l, "wrong callback type");
	}
	lua_pushvalue(l, 1);
	*ref = luaL_ref(l, LUA_REGISTRYINDEX);
	set(caller);
	return 0;
}

static int ml_acceleration_shake_callback(lua_State* l) {
	return _set_callback(l, &cb_shake_ref, acc_shake_cb, _call_shake);
}

static int ml_runstate_background_callback(lua_State* l) {
	return _set_callback(l, &cb_background_ref, runstate_background_cb, _call_background);
}

static int ml_runstate_foreground_callback(lua_State* l) {
	return _set_callback(l, &cb_foreground_ref, runstate_foreground_cb, _call_foreground);
}

static const luaL_Reg acceleration_funcs[] = {
	{"shake_callback", ml_acceleration_shake_callback},
	{NULL, NULL}
};

static const luaL_Reg runstate_funcs[] = {
	{"background_callback", ml_runstate_background_callback},
	{"foreground_callback", ml_runstate_foreground_callback},
	{NULL, NULL}
};

// ---------------------------------------------------------------------------
// Opener

static void _set_int_field(lua_State* l, const char* key, int value) {
	lua_pushinteger(l, value);
	lua_setfield(l, -2, key);
}

int sorvo_open_system(lua_State* l) {
	int top = lua_gettop(l);
	// References of an earlier script state mean nothing in this one.
	cb_foreground_ref = cb_background_ref = cb_shake_ref = -1;

	luaL_register(l, "time", time_funcs);
	luaL_newmetatable(l, TEXHANDLE_MT);
	luaL_register(l, "tex", tex_funcs);
	luaL_newmetatable(l, FONTHANDLE_MT);
	luaL_register(l, "font", font_funcs);
	luaL_register(l, "video", video_funcs);
	luaL_newmetatable(l, SOUNDHANDLE_MT);
	luaL_newmetatable(l, SOURCEHANDLE_MT);
	luaL_register(l, "sound", sound_funcs);
	luaL_register(l, "key", key_funcs);
	luaL_register(l, "char", char_funcs);
	luaL_register(l, "mouse", mouse_funcs);
	luaL_register(l, "touch", touch_funcs);
	luaL_register(l, "txtinput", no_funcs);
	lua_settop(l, top);

	lua_getglobal(l, "key");
	_set_int_field(l, "_up", KEY_UP);
	_set_int_field(l, "_down", KEY_DOWN);
	_set_int_field(l, "_left", KEY_LEFT);
	_set_int_field(l, "_right", KEY_RIGHT);
	_set_int_field(l, "a", KEY_A);
	_set_int_field(l, "b", KEY_B);
	_set_int_field(l, "pause", KEY_PAUSE);
	_set_int_field(l, "quit", KEY_QUIT);
	lua_pop(l, 1);

	lua_getglobal(l, "mouse");
	_set_int_field(l, "primary", MBTN_PRIMARY);
	_set_int_field(l, "secondary", MBTN_SECONDARY);
	_set_int_field(l, "middle", MBTN_MIDDLE);
	lua_pop(l, 1);

	luaL_register(l, "orientation", orientation_funcs);
	_set_int_field(l, "landscape_left", ORIENT_LANDSCAPE_LEFT);
	// "landscale" as spelled: scripts name the field this way.
	_set_int_field(l, "landscale_right", ORIENT_LANDSCAPE_RIGHT);
	_set_int_field(l, "portrait", ORIENT_PORTRAIT);
	_set_int_field(l, "portrait_upside_down", ORIENT_PORTRAIT_FLIP);

	luaL_register(l, "acceleration", acceleration_funcs);
	luaL_register(l, "runstate", runstate_funcs);
	sorvo_open_gui(l);
	sorvo_open_particles(l);
	sorvo_open_tilemap(l);

	lua_settop(l, top);
	return 1;
}
