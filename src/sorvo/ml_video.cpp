// ml_video: the `video` script module.
//
// Drawing functions accept several argument forms; each form is a short
// pattern of value kinds, and the first pattern the arguments fit is used.
#include "ml_video.h"

#include <string.h>

#include "gfx_utils.h"
#include "ml_kernel.h"
#include "sys_misc_sdl.h"

// Lets scripts open a window and draw into numbered layers. The functions read their arguments
// from the Lua stack, check them and hand plain C values to the engine. Quads are matched against
// pattern lists that fill a DrawArgs, shapes share the layer and width readers, and most text
// calls share TextArgs. The init and close calls keep script_video_open, which the window calls
// test but the drawing calls do not. Text is black by default, quads and shapes white.
static const Color OPAQUE_BLACK = 0xFF000000u;

// Between a script's video.init (or init_ex, init_exr) and video.close; the
// engine keeps its own flag for whether a window exists.
static bool script_video_open = false;

// The engine keeps a pointer to a layer's matrix while it is set, so the
// matrices live here rather than on a stack.
static float ml_transforms[VIDEO_LAYERS][6];

// A layer as the engine takes it; negative numbers become large and fail
// the range checks.
static uint32_t _check_layer_arg(lua_State* l, int i) {
	return (uint32_t)luaL_checkinteger(l, i);
}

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
	// luaL_error does not return, so the init functions go on only when the flag is clear.
	if (script_video_open) luaL_error(l, "video already initialized");
}

static int ml_video_init(lua_State* l) {
	_check_not_initialized(l);
	uint32_t w = (uint32_t)luaL_checkinteger(l, 1);
	uint32_t h = (uint32_t)luaL_checkinteger(l, 2);
	const char* caption = luaL_checkstring(l, 3);
	video_init(w, h, caption);
	// Set after the argument checks, which can raise: a video.init with bad arguments leaves the
	// flag clear and can be tried again.
	script_video_open = true;
	return 0;
}

// The signature common to video_init_ex and video_init_exr, so that one function can read the
// arguments for both.
typedef void (*VideoInitEx)(uint32_t, uint32_t, uint32_t, uint32_t, const char*, bool);

static int _video_init_ex(lua_State* l, VideoInitEx init) {
	_check_not_initialized(l);
	uint32_t w = (uint32_t)luaL_checkinteger(l, 1);
	uint32_t h = (uint32_t)luaL_checkinteger(l, 2);
	uint32_t vw = (uint32_t)luaL_checkinteger(l, 3);
	uint32_t vh = (uint32_t)luaL_checkinteger(l, 4);
	const char* caption = luaL_checkstring(l, 5);
	// May be left out: lua_toboolean gives false for a missing argument.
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

static int ml_video_set_fullscreen(lua_State* l) {
	// The count matters because lua_toboolean reads a missing argument as false, so an empty call
	// would otherwise turn fullscreen off.
	_check_nargs(l, 1, 1, "video.set_fullscreen");
	if (!script_video_open) return luaL_error(l, "video not initialized");
	lua_pushboolean(l, video_set_fullscreen(lua_toboolean(l, 1) != 0));
	return 1;
}

// "fit": as large as fits; "whole": in whole-number steps.
static int ml_video_set_scaling(lua_State* l) {
	_check_nargs(l, 1, 1, "video.set_scaling");
	const char* mode = luaL_checkstring(l, 1);
	if (!script_video_open) return luaL_error(l, "video not initialized");
	// Other names are refused here, so the call below can take whatever is not "whole" to mean
	// "fit".
	if (strcmp(mode, "fit") != 0 && strcmp(mode, "whole") != 0)
		return luaL_error(l, "video.set_scaling: mode must be \"fit\" or \"whole\", not \"%s\"", mode);
	video_set_whole_scaling(strcmp(mode, "whole") == 0);
	return 0;
}

static int ml_video_close(lua_State* l) {
	if (!script_video_open) return luaL_error(l, "video not initialized");
	video_close();
	// Lets a later video.init pass _check_not_initialized.
	script_video_open = false;
	return 0;
}

static int ml_video_clear_color(lua_State* l) {
	Color c;
	// A missing or unusable colour means white and not an error, unlike in the drawing functions.
	if (!_check_color(l, 1, &c)) c = OPAQUE_WHITE;
	video_clear_color(c);
	return 0;
}

static int ml_video_present_to(lua_State* l) {
	_check_nargs(l, 1, 1, "video.present_to");
	TexHandle target = _check_tex(l, 1, "video.present_to");
	// Only the engine can tell whether a texture is a render target, so this error follows its
	// answer rather than an argument check.
	if (!video_present_to(target)) return luaL_error(l, "video.present_to: the texture is not a render target");
	return 0;
}

// video.screenshot(path) -> true, or false when it could not be written
static int ml_video_screenshot(lua_State* l) {
	_check_nargs(l, 1, 1, "video.screenshot");
	const char* path = luaL_checkstring(l, 1);
	if (!script_video_open) return luaL_error(l, "video not initialized");
	lua_pushboolean(l, gfx_screenshot(path));
	return 1;
}

static int ml_video_present(lua_State* l) {
	// The result is held over the present call, so the frame is still presented when system_update
	// returns false.
	bool running = system_update();
	video_present();
	lua_pushboolean(l, running);
	return 1;
}

// Raises the error itself, so a layer it returns can index ml_transforms directly.
static uint32_t _check_layer_slot(lua_State* l, int i) {
	uint32_t layer = _check_layer_arg(l, i);
	if (layer >= VIDEO_LAYERS) luaL_error(l, "bad layer");
	return layer;
}

static int ml_video_set_blendmode(lua_State* l) {
	uint32_t layer = _check_layer_slot(l, 1);
	const char* name = luaL_checkstring(l, 2);
	// Each branch below assigns a mode or leaves with an error, so it is not read unset.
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
	// Anything but a table, a missing argument included, removes the layer's transform.
	if (!lua_istable(l, 2)) {
		video_set_transform(layer, NULL);
		return 0;
	}
	// All six are checked before the layer's row changes.
	float m[6];
	for (int i = 0; i < 6; ++i) {
		lua_rawgeti(l, 2, i + 1);
		// lua_type rather than lua_isnumber, so a numeric string such as "1" is refused too. The
		// message gives the position as the script counts it, from 1.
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
	TexHandle tex;
	uint32_t layer;
	// src is filled only by 's' and dest only by 'd', as pos is only by 'p'. The rest of the
	// fields have defaults, so a caller may read these three only where its forms supply them.
	RectF src, dest;
	Vector2 pos;
	float rot, scale;
	Color color;
	// These tell a given argument from a default. draw_rect chooses its engine call by has_rot, so
	// a rotation of 0 still takes the rotated one.
	bool has_src, has_rot;
};

// Matches the arguments from `first` on against one form, a letter per argument. The fields are
// reset on entry because a form that failed may have set some: if "sd" takes a rect as source and
// then fails, "dc" must not inherit has_src.
static bool _read_form(lua_State* l, int first, const char* form, DrawArgs* a) {
	a->has_src = false;
	a->has_rot = false;
	a->rot = 0.0f;
	a->scale = 1.0f;
	a->color = OPAQUE_WHITE;
	// The loop does not look for surplus arguments, so a form must have as many letters as there
	// are arguments after the layer.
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

// by_count starts with the list for min_n arguments, so five arguments to draw_rect (min_n = 3)
// use entry 2. The callers ignore the result and so rely on _bad_arg raising an error when no form
// fits.
static bool _read_forms(lua_State* l, const FormList* by_count, int min_n, int max_n,
	const char* name, DrawArgs* a) {
	int n = _check_nargs(l, min_n, max_n, name);
	a->tex = _check_tex(l, 1, name);
	a->layer = _check_layer_arg(l, 2);
	if (a->layer >= VIDEO_LAYERS) _bad_arg(l, name);
	for (const char* const* form = by_count[n - min_n]; *form; ++form)
		if (_read_form(l, 3, *form, a)) return true;
	_bad_arg(l, name);
	return false;
}

// The order decides where forms overlap: with four arguments a number in last place is taken as a
// rotation before "sd" and "dc" are tried.
static const FormList draw_rect_forms[] = {
	/* 3 */ {"d", NULL},
	/* 4 */ {"dr", "sd", "dc", NULL},
	/* 5 */ {"drc", "sdr", "sdc", NULL},
	/* 6 */ {"sdrc", NULL},
};

static int ml_video_draw_rect(lua_State* l) {
	DrawArgs a;
	_read_forms(l, draw_rect_forms, 3, 6, "video.draw_rect", &a);
	// a.src is unset unless a form had an 's', so NULL is passed instead of its address.
	const RectF* src = a.has_src ? &a.src : NULL;
	if (a.has_rot)
		video_draw_rect_rotated(a.tex, a.layer, src, &a.dest, a.rot, a.color);
	else
		video_draw_rect(a.tex, a.layer, src, &a.dest, a.color);
	return 0;
}

// A scale appears only after a rotation, so a script that wants to scale must give a rotation, 0
// if need be. After the rotation a number is a scale ("prk") and a colour is tried next ("prc").
static const FormList draw_rect_centered_forms[] = {
	/* 3 */ {"p", NULL},
	/* 4 */ {"pr", "pc", "sp", NULL},
	/* 5 */ {"prk", "prc", "spr", "spc", NULL},
	/* 6 */ {"sprk", "prkc", "sprc", NULL},
	/* 7 */ {"sprkc", NULL},
};

static int ml_video_draw_rect_centered(lua_State* l) {
	DrawArgs a;
	_read_forms(l, draw_rect_centered_forms, 3, 7, "video.draw_rect_centered", &a);
	// _read_form's defaults, rotation 0 and scale 1, let one engine call serve all the forms.
	gfx_draw_textured_rect(a.tex, a.layer, a.has_src ? &a.src : NULL, a.pos, a.rot, a.scale, a.color);
	return 0;
}

// An optional width then an optional colour: a single extra argument is a
// width when it is a number. False for anything else.
static bool _width_color(lua_State* l, int first, float* width, Color* c) {
	// Callers limit this to 0, 1 or 2 through their _check_nargs range.
	int extra = lua_gettop(l) - first + 1;
	int color_at = first;
	if (extra >= 1 && lua_isnumber(l, first)) {
		*width = (float)lua_tonumber(l, first);
		color_at = first + 1;
	} else if (extra == 2) {
		// Two extras must be width then colour. Without this the first would be read as the colour
		// and the second ignored.
		return false;
	}
	// True also when nothing is left to read, after no extras or a lone width; *c then keeps the
	// caller's default.
	return color_at > lua_gettop(l) || _check_color(l, color_at, c);
}

static int ml_video_draw_seg(lua_State* l) {
	static const char* const name = "video.draw_seg";
	_check_nargs(l, 3, 5, name);
	uint32_t layer = _check_layer_arg(l, 1);
	Vector2 start, end;
	Color c = OPAQUE_WHITE;
	float width = 0.0f;
	if (layer >= VIDEO_LAYERS || !_check_vec2(l, 2, &start) || !_check_vec2(l, 3, &end)
		|| !_width_color(l, 4, &width, &c))
		return _bad_arg(l, name);
	// Repeats _width_color's test to see whether a width was given. A width of 0 still takes the
	// width call; without one the plain line is drawn and the 0 default is not used.
	if (lua_gettop(l) >= 4 && lua_isnumber(l, 4))
		video_draw_seg_width(layer, start, end, width, c);
	else
		video_draw_line(layer, &start, &end, c);
	return 0;
}

// ---------------------------------------------------------------------------
// video: shapes

static uint32_t _shape_layer(lua_State* l, const char* name) {
	// Names the calling function in the error, where _check_layer_slot says just "bad layer".
	uint32_t layer = _check_layer_arg(l, 1);
	if (layer >= VIDEO_LAYERS) _bad_arg(l, name);
	return layer;
}

static int ml_video_fill_rect(lua_State* l) {
	static const char* const name = "video.fill_rect";
	int n = _check_nargs(l, 2, 3, name);
	uint32_t layer = _shape_layer(l, name);
	RectF r;
	Color c = OPAQUE_WHITE;
	// With two arguments the colour is not looked at and stays white.
	if (!_check_rect(l, 2, &r) || (n == 3 && !_check_color(l, 3, &c))) return _bad_arg(l, name);
	video_fill_rect(layer, &r, c);
	return 0;
}

static int ml_video_stroke_rect(lua_State* l) {
	static const char* const name = "video.stroke_rect";
	_check_nargs(l, 2, 4, name);
	uint32_t layer = _shape_layer(l, name);
	RectF r;
	Color c = OPAQUE_WHITE;
	float width = 1.0f;
	if (!_check_rect(l, 2, &r) || !_width_color(l, 3, &width, &c)) return _bad_arg(l, name);
	video_stroke_rect(layer, &r, width, c);
	return 0;
}

static int ml_video_fill_circle(lua_State* l) {
	static const char* const name = "video.fill_circle";
	int n = _check_nargs(l, 3, 4, name);
	uint32_t layer = _shape_layer(l, name);
	Vector2 centre;
	Color c = OPAQUE_WHITE;
	// The radius is tested here, so the lua_tonumber in the draw call cannot meet a value that is
	// no number.
	if (!_check_vec2(l, 2, &centre) || !lua_isnumber(l, 3) || (n == 4 && !_check_color(l, 4, &c)))
		return _bad_arg(l, name);
	video_fill_circle(layer, centre, (float)lua_tonumber(l, 3), c);
	return 0;
}

static int ml_video_stroke_circle(lua_State* l) {
	static const char* const name = "video.stroke_circle";
	_check_nargs(l, 3, 5, name);
	uint32_t layer = _shape_layer(l, name);
	Vector2 centre;
	Color c = OPAQUE_WHITE;
	float width = 1.0f;
	if (!_check_vec2(l, 2, &centre) || !lua_isnumber(l, 3) || !_width_color(l, 4, &width, &c))
		return _bad_arg(l, name);
	video_stroke_circle(layer, centre, (float)lua_tonumber(l, 3), width, c);
	return 0;
}

// Up to 64 points fit the local array; 65 take the userdata path in ml_video_fill_polygon.
enum { POLYGON_STACK_POINTS = 64 };

static int ml_video_fill_polygon(lua_State* l) {
	static const char* const name = "video.fill_polygon";
	int n_args = _check_nargs(l, 2, 3, name);
	uint32_t layer = _shape_layer(l, name);
	Color c = OPAQUE_WHITE;
	if (!lua_istable(l, 2) || (n_args == 3 && !_check_color(l, 3, &c))) return _bad_arg(l, name);
	uint32_t n = (uint32_t)lua_objlen(l, 2);
	if (n < 3) return luaL_error(l, "%s: a polygon needs 3 points or more, got %d", name, (int)n);
	// A long point list lives in a userdata, which an error leaves to the
	// collector.
	Vector2 on_stack[POLYGON_STACK_POINTS];
	// A userdata stays on the Lua stack until the function returns, which keeps it from being
	// collected while pts is in use.
	Vector2* pts = n <= POLYGON_STACK_POINTS ? on_stack : (Vector2*)lua_newuserdata(l, (size_t)n * sizeof(Vector2));
	for (uint32_t i = 0; i < n; ++i) {
		lua_rawgeti(l, 2, (int)i + 1);
		// The point is addressed from the top of the stack because the userdata, when there is
		// one, lies between it and the arguments.
		bool ok = _check_vec2(l, lua_gettop(l), &pts[i]);
		lua_pop(l, 1);
		if (!ok) return _bad_arg(l, name);
	}
	video_fill_polygon(layer, pts, n, c);
	return 0;
}

// ---------------------------------------------------------------------------
// video: text

struct TextArgs {
	FontHandle font;
	uint32_t layer;
	// Points into the Lua string, which stays valid while the argument is on the stack.
	const char* text;
	Vector2 pos;
	float scale;
	Color color;
};

// Font, layer, text and position, common to the three text calls, checked
// in that order: a layer above 15 is reported before a bad text.
static void _read_text_args(lua_State* l, const char* name, TextArgs* t) {
	t->font = _check_font(l, 1, name);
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
	// 0 is not a valid stack index and so marks that no colour was given.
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
	// The colour is read before the rest; _read_text_args leaves t.color alone, so it survives.
	// t.scale stays unset, as font_draw takes no scale.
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
	// The angle is required, so the options start at 6. Scripts give it before the scale, the
	// engine call takes it after.
	float angle = (float)luaL_checknumber(l, 5);
	_read_text_options(l, 6, name, &t);
	font_draw_rot(t.font, t.text, t.layer, t.pos, t.scale, angle, t.color);
	return 0;
}

// video.draw_text_box(font, layer, text, rect [, align] [, scale] [, colour]):
// each option is told by its type, in that order.
static int ml_video_draw_text_box(lua_State* l) {
	static const char* const name = "video.draw_text_box";
	int n = _check_nargs(l, 4, 7, name);
	FontHandle font = _check_font(l, 1, name);
	uint32_t layer = _check_layer_arg(l, 2);
	if (layer >= VIDEO_LAYERS) _bad_arg(l, name);
	const char* text = luaL_checkstring(l, 3);
	RectF box;
	if (!_check_rect(l, 4, &box)) return _bad_arg(l, name);
	FontAlign align = FONT_ALIGN_LEFT;
	float scale = 1.0f;
	Color color = OPAQUE_BLACK;
	// Moves on only when an option is taken, so a skipped option leaves the same argument for the
	// next test: a number at 5 passes over the alignment and becomes the scale.
	int i = 5;
	if (i <= n && lua_type(l, i) == LUA_TSTRING) {
		const char* a = lua_tostring(l, i++);
		if (strcmp(a, "left") == 0)
			align = FONT_ALIGN_LEFT;
		else if (strcmp(a, "center") == 0)
			align = FONT_ALIGN_CENTER;
		else if (strcmp(a, "right") == 0)
			align = FONT_ALIGN_RIGHT;
		else
			return luaL_error(l, "%s: alignment must be \"left\", \"center\" or \"right\", not \"%s\"", name, a);
	}
	if (i <= n && lua_type(l, i) == LUA_TNUMBER) scale = (float)lua_tonumber(l, i++);
	if (i <= n && _check_color(l, i, &color)) i++;
	// An argument still left fitted no option or came out of order, such as a scale after a
	// colour.
	if (i <= n) return _bad_arg(l, name);
	font_draw_box(font, text, layer, &box, align, scale, color);
	return 0;
}

static const luaL_Reg video_funcs[] = {
	{"native_resolution", ml_video_native_resolution},
	{"init", ml_video_init},
	{"init_ex", ml_video_init_ex},
	{"init_exr", ml_video_init_exr},
	{"close", ml_video_close},
	{"set_fullscreen", ml_video_set_fullscreen},
	{"set_scaling", ml_video_set_scaling},
	{"clear_color", ml_video_clear_color},
	{"present", ml_video_present},
	{"screenshot", ml_video_screenshot},
	{"present_to", ml_video_present_to},
	{"draw_rect", ml_video_draw_rect},
	{"draw_rect_centered", ml_video_draw_rect_centered},
	{"draw_seg", ml_video_draw_seg},
	{"fill_rect", ml_video_fill_rect},
	{"stroke_rect", ml_video_stroke_rect},
	{"fill_circle", ml_video_fill_circle},
	{"stroke_circle", ml_video_stroke_circle},
	{"fill_polygon", ml_video_fill_polygon},
	{"draw_text", ml_video_draw_text},
	{"draw_text_centered", ml_video_draw_text_centered},
	{"draw_text_rotated", ml_video_draw_text_rotated},
	{"draw_text_box", ml_video_draw_text_box},
	{"set_blendmode", ml_video_set_blendmode},
	{"set_transform", ml_video_set_transform},
	{NULL, NULL}
};

int sorvo_open_video(lua_State* l) {
	_open_module(l, "video", video_funcs);
	return 1;
}
