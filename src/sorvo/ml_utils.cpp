// ml_utils: script values and utility modules.
//
// vec2 and rect are plain arrays, colours plain tables with named fields; the
// metatables only add operators and named access, so any table of the right
// shape is accepted. Arithmetic stays in script doubles; geometric tests go
// through the engine's single-precision functions.
#include "ml_utils.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "memory.h"
#include "ml_kernel.h"
#include "replay.h"
#include "utils.h"

// ---------------------------------------------------------------------------
// Readers. Elements are read raw; a value that is not a table is a script
// argument error rather than a crash.

static void _read_array(lua_State* l, int arg, double* out, int n) {
	// Only the table itself is enforced. A missing or non-numeric element comes back from
	// lua_tonumber as 0, so {5} read with n = 2 gives 5 and 0.
	luaL_checktype(l, arg, LUA_TTABLE);
	for (int i = 0; i < n; ++i) {
		lua_rawgeti(l, arg, i + 1);
		out[i] = lua_tonumber(l, -1);
		// Popped each round, so the stack height is the same on return and the caller's argument
		// indexes still hold for its next read.
		lua_pop(l, 1);
	}
}

static Vector2 _read_vec2f(lua_State* l, int arg) {
	double v[2];
	_read_array(l, arg, v, 2);
	Vector2 r;
	r.x = (float)v[0];
	r.y = (float)v[1];
	return r;
}

// The elements are the edges left, top, right, bottom, in the order of the letters "ltrb" used for
// named access.
static RectF _read_rectf(lua_State* l, int arg) {
	double v[4];
	_read_array(l, arg, v, 4);
	return rectf((float)v[0], (float)v[1], (float)v[2], (float)v[3]);
}

// Named access shared by vec2 and rect: the key's first character picks the
// element; 0 means the key names none.
static int _element_of(lua_State* l, int arg, const char* letters) {
	// The type is tested first because lua_tostring turns a number into a string in place; a
	// number key simply names no element.
	if (lua_type(l, arg) != LUA_TSTRING) return 0;
	const char* key = lua_tostring(l, arg);
	// strchr also finds the terminating zero, so an empty key must be kept out or it would name an
	// element past the last. In "ltrb" the key "r" sits at offset 2 and gives element 3, and so
	// does "right".
	const char* hit = key[0] ? strchr(letters, key[0]) : NULL;
	return hit ? (int)(hit - letters) + 1 : 0;
}

// __index and __newindex bodies for a value whose elements are named by letters.
static int _index_named(lua_State* l, const char* letters) {
	// Lua calls __index only for a key the table lacks. The raw read below cannot enter it again,
	// so an absent element gives nil.
	int e = _element_of(l, 2, letters);
	if (e == 0)
		lua_pushnil(l);
	else
		lua_rawgeti(l, 1, e);
	return 1;
}

static int _newindex_named(lua_State* l, const char* letters) {
	int e = _element_of(l, 2, letters);
	// A key that names no element is dropped without an error: v.q = 1 leaves the table as it was.
	if (e != 0) {
		lua_pushvalue(l, 3);
		// The store must be raw: an ordinary one to an absent element would come back here with a
		// number as key and be dropped.
		lua_rawseti(l, 1, e);
	}
	return 0;
}

// ---------------------------------------------------------------------------
// vec2

static int ml_vec2(lua_State* l) {
	// No arguments give (0, 0), two give the numbers, and one is read as an array, so vec2(v)
	// makes a separate copy of v.
	int n = _check_nargs(l, 0, 2, "vec2");
	double v[2] = {0.0, 0.0};
	if (n == 2) {
		v[0] = luaL_checknumber(l, 1);
		v[1] = luaL_checknumber(l, 2);
	} else if (n == 1) {
		_read_array(l, 1, v, 2);
	}
	_new_vec2(l, v[0], v[1]);
	return 1;
}

static int ml_vec2_from_str(lua_State* l) {
	const char* s = luaL_checkstring(l, 1);
	double x = 0.0, y = 0.0;
	// sscanf stops at the first part that does not match and leaves the rest at 0: "3" gives (3,
	// 0). Spaces are skipped before a number but not before the comma, so "3 ,4" gives (3, 0) too.
	sscanf(s, "%lf,%lf", &x, &y);
	_new_vec2(l, x, y);
	return 1;
}

static int ml_vec2_dot(lua_State* l) {
	double a[2], b[2];
	_read_array(l, 1, a, 2);
	_read_array(l, 2, b, 2);
	lua_pushnumber(l, a[0] * b[0] + a[1] * b[1]);
	return 1;
}

static int ml_vec2_length(lua_State* l) {
	double v[2];
	_read_array(l, 1, v, 2);
	lua_pushnumber(l, sqrt(v[0] * v[0] + v[1] * v[1]));
	return 1;
}

// Orders vectors just as length does but without the square root: (3, 4) gives 25 where length
// gives 5.
static int ml_vec2_length_sq(lua_State* l) {
	double v[2];
	_read_array(l, 1, v, 2);
	lua_pushnumber(l, v[0] * v[0] + v[1] * v[1]);
	return 1;
}

static int ml_vec2_normalize(lua_State* l) {
	double v[2];
	_read_array(l, 1, v, 2);
	double len = sqrt(v[0] * v[0] + v[1] * v[1]);
	// For (3, 4) the length is 5 and the result (0.6, 0.8).
	_new_vec2(l, v[0] / len, v[1] / len);
	return 1;
}

static int ml_vec2_rotate(lua_State* l) {
	double v[2];
	_read_array(l, 1, v, 2);
	// The angle is in radians, as cos and sin take it. A quarter turn takes (1, 0) to (0, 1) up to
	// rounding, from the x axis towards the y axis.
	double a = luaL_checknumber(l, 2);
	double c = cos(a), s = sin(a);
	_new_vec2(l, v[0] * c - v[1] * s, v[0] * s + v[1] * c);
	return 1;
}

// As __add this also runs when just one operand has the metatable: the other may be a plain {1,
// 2}, while a number fails the table check.
static int ml_vec2_add(lua_State* l) {
	double a[2], b[2];
	_read_array(l, 1, a, 2);
	_read_array(l, 2, b, 2);
	_new_vec2(l, a[0] + b[0], a[1] + b[1]);
	return 1;
}

static int ml_vec2_sub(lua_State* l) {
	double a[2], b[2];
	_read_array(l, 1, a, 2);
	_read_array(l, 2, b, 2);
	_new_vec2(l, a[0] - b[0], a[1] - b[1]);
	return 1;
}

// The scalar must be the right operand: `2 * v` fails the table check.
static int ml_vec2_mul(lua_State* l) {
	double a[2];
	_read_array(l, 1, a, 2);
	double k = luaL_checknumber(l, 2);
	_new_vec2(l, a[0] * k, a[1] * k);
	return 1;
}

static int ml_vec2_div(lua_State* l) {
	double a[2];
	_read_array(l, 1, a, 2);
	// A zero divisor raises no error; in doubles it gives infinities or NaN.
	double k = luaL_checknumber(l, 2);
	_new_vec2(l, a[0] / k, a[1] / k);
	return 1;
}

static int ml_vec2_unm(lua_State* l) {
	double a[2];
	_read_array(l, 1, a, 2);
	_new_vec2(l, -a[0], -a[1]);
	return 1;
}

static int ml_vec2_tostring(lua_State* l) {
	double a[2];
	_read_array(l, 1, a, 2);
	// The %f of lua_pushfstring prints a number as the script's own tostring does, so the text is
	// "vec2(1, 2.5)" without trailing zeros.
	lua_pushfstring(l, "vec2(%f, %f)", a[0], a[1]);
	return 1;
}

static int ml_vec2_index(lua_State* l) {
	return _index_named(l, "xy");
}

static int ml_vec2_newindex(lua_State* l) {
	return _newindex_named(l, "xy");
}

// These become globals, called as length(v) and not through a module table.
static const luaL_Reg vec2_funcs[] = {
	{"vec2", ml_vec2},
	{"vec2_from_str", ml_vec2_from_str},
	{"dot", ml_vec2_dot},
	{"length", ml_vec2_length},
	{"length_sq", ml_vec2_length_sq},
	{"normalize", ml_vec2_normalize},
	{"rotate", ml_vec2_rotate},
	{NULL, NULL}
};

// The list has no __eq, so with it `==` between two vec2s asks whether they are the same table,
// not whether their elements match.
static const luaL_Reg vec2_meta[] = {
	{"__add", ml_vec2_add},
	{"__sub", ml_vec2_sub},
	{"__mul", ml_vec2_mul},
	{"__div", ml_vec2_div},
	{"__unm", ml_vec2_unm},
	{"__tostring", ml_vec2_tostring},
	{"__index", ml_vec2_index},
	{"__newindex", ml_vec2_newindex},
	{NULL, NULL}
};

// The walk ends at the entry whose name is NULL, so a list without that last entry would be read
// past its end. lua_setglobal pops the function, leaving the stack level.
static void _register_globals(lua_State* l, const luaL_Reg* funcs) {
	for (; funcs->name; ++funcs) {
		lua_pushcfunction(l, funcs->func);
		lua_setglobal(l, funcs->name);
	}
}

static void _register_meta(lua_State* l, const char* name, const luaL_Reg* funcs) {
	// Leaves the table registered under this name on the stack whether it was just made or already
	// there, so the single pop below is right both ways.
	luaL_newmetatable(l, name);
	// With a NULL name luaL_register fills the table on top of the stack and creates no global.
	luaL_register(l, NULL, funcs);
	lua_pop(l, 1);
}

int sorvo_open_vec2(lua_State* l) {
	_register_meta(l, VEC2_MT, vec2_meta);
	_register_globals(l, vec2_funcs);
	return 1;
}

// ---------------------------------------------------------------------------
// rect

static int ml_rect(lua_State* l) {
	// The count picks the meaning: none gives zeros, one is an array to copy, two set only left
	// and top, four set all edges. rect(3, 4) is (3, 4, 0, 0).
	int n = _check_nargs(l, 0, 4, "rect");
	double v[4] = {0.0, 0.0, 0.0, 0.0};
	if (n == 1) {
		_read_array(l, 1, v, 4);
	} else if (n == 2 || n == 4) {
		for (int i = 0; i < n; ++i) v[i] = luaL_checknumber(l, i + 1);
	} else if (n == 3) {
		// Called for its error: n is known to be 3 here, so asking for exactly 4 cannot succeed.
		return _check_nargs(l, 4, 4, "rect");  // three numbers make no rect
	}
	_new_rect(l, v[0], v[1], v[2], v[3]);
	return 1;
}

static int ml_rect_from_str(lua_State* l) {
	int n = _check_nargs(l, 1, 2, "rect_from_str");
	const char* s = luaL_checkstring(l, 1);
	double scale = n == 2 ? luaL_checknumber(l, 2) : 1.0;
	double v[4] = {0.0, 0.0, 0.0, 0.0};
	sscanf(s, "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]);
	// The scale applies to the edges, so position and size both grow: "1,2,3,4" with scale 16
	// gives (16, 32, 48, 64).
	_new_rect(l, v[0] * scale, v[1] * scale, v[2] * scale, v[3] * scale);
	return 1;
}

// The result is signed: a rect with left 10 and right 4 has width -6.
static int ml_rect_width(lua_State* l) {
	double v[4];
	_read_array(l, 1, v, 4);
	lua_pushnumber(l, v[2] - v[0]);
	return 1;
}

static int ml_rect_height(lua_State* l) {
	double v[4];
	_read_array(l, 1, v, 4);
	lua_pushnumber(l, v[3] - v[1]);
	return 1;
}

// Both rects are narrowed to float first, so edges that differ only beyond single precision can
// compare as equal.
static int ml_rect_rect_collision(lua_State* l) {
	RectF a = _read_rectf(l, 1);
	RectF b = _read_rectf(l, 2);
	lua_pushboolean(l, rectf_rectf_collision(a, b));
	return 1;
}

static int ml_rect_point_collision(lua_State* l) {
	RectF r = _read_rectf(l, 1);
	Vector2 p = _read_vec2f(l, 2);
	lua_pushboolean(l, rectf_contains_point(r, p));
	return 1;
}

static int ml_rect_circle_collision(lua_State* l) {
	RectF r = _read_rectf(l, 1);
	Vector2 c = _read_vec2f(l, 2);
	float radius = (float)luaL_checknumber(l, 3);
	lua_pushboolean(l, rectf_circle_collision(r, c, radius));
	return 1;
}

// Scripts give the rect first and then the three corners; the engine call takes the triangle
// first.
static int ml_rect_tri_collision(lua_State* l) {
	RectF r = _read_rectf(l, 1);
	Triangle t;
	t.p1 = _read_vec2f(l, 2);
	t.p2 = _read_vec2f(l, 3);
	t.p3 = _read_vec2f(l, 4);
	lua_pushboolean(l, tri_rectf_collision(t, r));
	return 1;
}

static int ml_rect_raycast(lua_State* l) {
	RectF r = _read_rectf(l, 1);
	Vector2 s = _read_vec2f(l, 2);
	Vector2 e = _read_vec2f(l, 3);
	Vector2 hit = rectf_raycast(r, s, e);
	// Pushes whatever point the engine returns; nil is not among the results, unlike in
	// segment_intersect.
	_new_vec2(l, hit.x, hit.y);
	return 1;
}

static int ml_rect_rect_sweep(lua_State* l) {
	// The standing rect comes before the moving one. Both are plain arrays, so a swapped call
	// raises no error and sweeps the wrong rect.
	RectF obstacle = _read_rectf(l, 1);
	RectF moving = _read_rectf(l, 2);
	Vector2 offset = _read_vec2f(l, 3);
	Vector2 d = rectf_sweep(obstacle, moving, offset);
	_new_vec2(l, d.x, d.y);
	return 1;
}

static int ml_segment_intersect(lua_State* l) {
	Segment a, b;
	a.p1 = _read_vec2f(l, 1);
	a.p2 = _read_vec2f(l, 2);
	b.p1 = _read_vec2f(l, 3);
	b.p2 = _read_vec2f(l, 4);
	// Holds nothing until segment_intersect returns true, so only that branch may read it.
	Vector2 hit;
	if (segment_intersect(a, b, &hit))
		_new_vec2(l, hit.x, hit.y);
	else
		lua_pushnil(l);
	return 1;
}

static int ml_segment_to_point(lua_State* l) {
	Segment s;
	s.p1 = _read_vec2f(l, 1);
	s.p2 = _read_vec2f(l, 2);
	Vector2 p = _read_vec2f(l, 3);
	lua_pushnumber(l, segment_point_dist(s, p));
	return 1;
}

static int ml_rect_tostring(lua_State* l) {
	double v[4];
	_read_array(l, 1, v, 4);
	lua_pushfstring(l, "rect(%f, %f, %f, %f)", v[0], v[1], v[2], v[3]);
	return 1;
}

static int ml_rect_index(lua_State* l) {
	return _index_named(l, "ltrb");
}

static int ml_rect_newindex(lua_State* l) {
	return _newindex_named(l, "ltrb");
}

// All of these become globals, `width` and `height` included, so a script global of the same name
// replaces the function.
static const luaL_Reg rect_funcs[] = {
	{"rect", ml_rect},
	{"rect_from_str", ml_rect_from_str},
	{"width", ml_rect_width},
	{"height", ml_rect_height},
	{"rect_rect_collision", ml_rect_rect_collision},
	{"rect_point_collision", ml_rect_point_collision},
	{"rect_circle_collision", ml_rect_circle_collision},
	{"rect_tri_collision", ml_rect_tri_collision},
	{"rect_raycast", ml_rect_raycast},
	{"rect_rect_sweep", ml_rect_rect_sweep},
	{"segment_intersect", ml_segment_intersect},
	{"segment_to_point", ml_segment_to_point},
	{NULL, NULL}
};

// There are no arithmetic entries: adding two rects raises Lua's usual arithmetic error.
static const luaL_Reg rect_meta[] = {
	{"__tostring", ml_rect_tostring},
	{"__index", ml_rect_index},
	{"__newindex", ml_rect_newindex},
	{NULL, NULL}
};

int sorvo_open_rect(lua_State* l) {
	_register_meta(l, RECT_MT, rect_meta);
	_register_globals(l, rect_funcs);
	return 1;
}

// ---------------------------------------------------------------------------
// Colours. The operators are closures whose upvalue is the ColorKind, so one
// set of functions serves both kinds.

static const ColorKind* _kind(lua_State* l) {
	// Works only inside the closures made by _register_color_meta. A function registered without
	// an upvalue, such as ml_colors_rgba, would get NULL.
	return (const ColorKind*)lua_touserdata(l, lua_upvalueindex(1));
}

// Ordinary field access (a colour needs no metatable); non-numbers read as 0.
static void _read_color(lua_State* l, int arg, const ColorKind* kind, double* c) {
	luaL_checktype(l, arg, LUA_TTABLE);
	for (int i = 0; i < 4; ++i) {
		// kind->fields fixes what c[0] to c[3] stand for. Alpha must come last, since _color_ctor
		// defaults c[3] to 1 and the converters pass it through.
		lua_getfield(l, arg, kind->fields[i]);
		c[i] = lua_tonumber(l, -1);
		lua_pop(l, 1);
	}
}

// Only the count and the types are checked here, not the range: rgba(2, 0, 0) is accepted, and its
// alpha defaults to 1.
static int _color_ctor(lua_State* l, const ColorKind* kind) {
	int n = _check_nargs(l, 3, 4, kind->name);
	double c[4];
	for (int i = 0; i < 3; ++i) c[i] = luaL_checknumber(l, i + 1);
	c[3] = n == 4 ? luaL_checknumber(l, 4) : 1.0;
	_new_color(l, kind, c);
	return 1;
}

static int ml_colors_rgba(lua_State* l) {
	return _color_ctor(l, &rgba_kind);
}

static int ml_colors_hsva(lua_State* l) {
	return _color_ctor(l, &hsva_kind);
}

// Hue times 6 splits into a sector fi and a position f within it. In a sector one channel is v,
// one is the low value p, and the third ramps by q (falling) or t (rising). For h = 0.25, s = 1, v
// = 1: fi = 1, f = 0.5, p = 0, q = 0.5, giving (0.5, 1, 0).
static int ml_colors_to_rgba(lua_State* l) {
	double c[4];
	_read_color(l, 1, &hsva_kind, c);
	double h = c[0], s = c[1], v = c[2];
	double r = v, g = v, b = v;
	// Without saturation the colour is a grey of value v, and the hue is ignored even when it is
	// out of range.
	if (s != 0.0) {
		double fi = floor(h * 6.0);
		double f = h * 6.0 - fi;
		double p = v * (1.0 - s);
		double q = v * (1.0 - s * f);
		double t = v * (1.0 - s * (1.0 - f));
		// A hue outside the turn (below 0, above 7/6) has no sector.
		int i = fi >= 0.0 && fi <= 6.0 ? (int)fi : -1;
		// Sector 6 is a hue of 1 or slightly more and wraps round to sector 0. No sector gives
		// black with the alpha kept; NaN ends there too, as it fails both range tests.
		switch (i) {
		case 0: case 6: r = v; g = t; b = p; break;
		case 1: r = q; g = v; b = p; break;
		case 2: r = p; g = v; b = t; break;
		case 3: r = p; g = q; b = v; break;
		case 4: r = t; g = p; b = v; break;
		case 5: r = v; g = p; b = q; break;
		default: r = g = b = 0.0; break;
		}
	}
	_new_rgba(l, r, g, b, c[3]);
	return 1;
}

static int ml_colors_to_hsva(lua_State* l) {
	double c[4];
	_read_color(l, 1, &rgba_kind, c);
	double r = c[0], g = c[1], b = c[2];
	double v = fmax(r, fmax(g, b));
	double m = fmin(r, fmin(g, b));
	double h = 0.0, s = 0.0;
	// Black keeps h and s at 0, which avoids a division by v = 0.
	if (v != 0.0) {
		double d = v - m;
		s = d / v;
		// A grey has no hue; 0 instead of the 0/0 of the formula.
		if (d != 0.0) {
			// The largest channel picks the base of the hue in sixths of a turn: red 0, green 2,
			// blue 4. For (0, 0.5, 1), d is 1 and h is (0 - 0.5) / 1 + 4 = 3.5, which becomes
			// 0.583 of a turn.
			if (r == v)
				h = (g - b) / d;
			else if (g == v)
				h = (b - r) / d + 2.0;
			else
				h = (r - g) / d + 4.0;
			h /= 6.0;
			// Only the red branch can go negative: (1, 0, 0.5) gives -0.5 / 6 = -0.083, which
			// wraps to 0.917.
			if (h < 0.0) h += 1.0;
		}
	}
	_new_hsva(l, h, s, v, c[3]);
	return 1;
}

static int ml_color_add(lua_State* l) {
	const ColorKind* kind = _kind(l);
	double a[4], b[4];
	_read_color(l, 1, kind, a);
	_read_color(l, 2, kind, b);
	// Alpha is added like the rest and nothing is clamped here: two colours of alpha 1 sum to
	// alpha 2.
	for (int i = 0; i < 4; ++i) a[i] += b[i];
	_new_color(l, kind, a);
	return 1;
}

static int ml_color_sub(lua_State* l) {
	const ColorKind* kind = _kind(l);
	double a[4], b[4];
	_read_color(l, 1, kind, a);
	_read_color(l, 2, kind, b);
	for (int i = 0; i < 4; ++i) a[i] -= b[i];
	_new_color(l, kind, a);
	return 1;
}

static int ml_color_mul(lua_State* l) {
	const ColorKind* kind = _kind(l);
	double a[4];
	// The colour must be the left operand: `0.5 * c` arrives with the number first and fails the
	// table check.
	_read_color(l, 1, kind, a);
	// lua_type takes real numbers only, so a numeric string goes to the other branch and is
	// refused as no table. The factor scales alpha too: rgba(1, 1, 1) * 0.5 has alpha 0.5.
	if (lua_type(l, 2) == LUA_TNUMBER) {
		double k = lua_tonumber(l, 2);
		for (int i = 0; i < 4; ++i) a[i] *= k;
	} else {
		double b[4];
		_read_color(l, 2, kind, b);
		for (int i = 0; i < 4; ++i) a[i] *= b[i];
	}
	_new_color(l, kind, a);
	return 1;
}

static int ml_color_div(lua_State* l) {
	const ColorKind* kind = _kind(l);
	double a[4];
	_read_color(l, 1, kind, a);
	// Only a number divides; there is no component-wise form as in ml_color_mul.
	double k = luaL_checknumber(l, 2);
	for (int i = 0; i < 4; ++i) a[i] /= k;
	_new_color(l, kind, a);
	return 1;
}

static int ml_color_tostring(lua_State* l) {
	const ColorKind* kind = _kind(l);
	double a[4];
	_read_color(l, 1, kind, a);
	lua_pushfstring(l, "%s(%f, %f, %f, %f)", kind->name, a[0], a[1], a[2], a[3]);
	return 1;
}

static const luaL_Reg color_meta[] = {
	{"__add", ml_color_add},
	{"__sub", ml_color_sub},
	{"__mul", ml_color_mul},
	{"__div", ml_color_div},
	{"__tostring", ml_color_tostring},
	{NULL, NULL}
};

// Lua does not own the light userdata, so `kind` must outlive the Lua state, as the global
// rgba_kind and hsva_kind do.
static void _register_color_meta(lua_State* l, const ColorKind* kind) {
	luaL_newmetatable(l, kind->mt);
	// Done by hand rather than through _register_meta, because luaL_register as used there
	// attaches no upvalue and _kind needs one.
	for (const luaL_Reg* f = color_meta; f->name; ++f) {
		lua_pushlightuserdata(l, (void*)kind);
		lua_pushcclosure(l, f->func, 1);
		lua_setfield(l, -2, f->name);
	}
	lua_pop(l, 1);
}

static const luaL_Reg colors_funcs[] = {
	{"rgba", ml_colors_rgba},
	{"hsva", ml_colors_hsva},
	{"to_rgba", ml_colors_to_rgba},
	{"to_hsva", ml_colors_to_hsva},
	{NULL, NULL}
};

int sorvo_open_colors(lua_State* l) {
	_register_color_meta(l, &rgba_kind);
	_register_color_meta(l, &hsva_kind);
	_register_globals(l, colors_funcs);
	return 1;
}

// ---------------------------------------------------------------------------
// misc: lerp, smoothstep, clamp, hash

// Reads field `name` of both tables at a and b; false when either is nil.
static bool _pair_field(lua_State* l, int a, int b, const char* name, double* va, double* vb) {
	// Metatables count here, so `x` of a vec2 is answered by its __index, while a plain {1, 2} has
	// no `x` and counts as absent. Both indexes must be positive, since the second lookup runs
	// with one more value on the stack.
	lua_getfield(l, a, name);
	lua_getfield(l, b, name);
	bool present = !lua_isnil(l, -1) && !lua_isnil(l, -2);
	*va = lua_tonumber(l, -2);
	*vb = lua_tonumber(l, -1);
	lua_pop(l, 2);
	return present;
}

// Tries one value kind: all fields present in both operands.
static bool _interp_fields(lua_State* l, const char* const* fields, int n, double t, double* out) {
	for (int i = 0; i < n; ++i) {
		double a, b;
		// A failure partway leaves the earlier entries of `out` written, so they mean something
		// only after a true result.
		if (!_pair_field(l, 1, 2, fields[i], &a, &b)) return false;
		out[i] = a + (b - a) * t;
	}
	return true;
}

// Kinds are tried in a fixed order: numbers, vec2, rgba, hsva. Both operands must fit the same
// kind, so an rgba with an hsva ends in the error. Two rects do as well: they answer to `r` but
// not to `g`.
static int _interpolate(lua_State* l, double t) {
	if (lua_isnumber(l, 1) && lua_isnumber(l, 2)) {
		double a = lua_tonumber(l, 1), b = lua_tonumber(l, 2);
		lua_pushnumber(l, a + (b - a) * t);
		return 1;
	}
	if (lua_istable(l, 1) && lua_istable(l, 2)) {
		static const char* const xy[2] = {"x", "y"};
		double c[4];
		if (_interp_fields(l, xy, 2, t, c)) {
			_new_vec2(l, c[0], c[1]);
			return 1;
		}
		if (_interp_fields(l, rgba_kind.fields, 4, t, c)) {
			_new_color(l, &rgba_kind, c);
			return 1;
		}
		if (_interp_fields(l, hsva_kind.fields, 4, t, c)) {
			_new_color(l, &hsva_kind, c);
			return 1;
		}
	}
	return luaL_error(l, "bad arguments provided for lerp/smoothstep");
}

// t is not limited, so values outside 0 to 1 extrapolate: lerp(0, 10, 1.5) gives 15.
static int ml_misc_lerp(lua_State* l) {
	double t = luaL_checknumber(l, 3);
	return _interpolate(l, t);
}

static int ml_misc_smoothstep(lua_State* l) {
	double t = luaL_checknumber(l, 3);
	// Written so that NaN falls to 0 with the non-positive values.
	if (!(t > 0.0))
		t = 0.0;
	else if (t > 1.0)
		t = 1.0;
	// The curve is flat at both ends and keeps 0, 0.5 and 1 in place; t = 0.25 becomes 0.0625 *
	// 2.5 = 0.15625.
	t = t * t * (3.0 - 2.0 * t);
	return _interpolate(l, t);
}

static int ml_misc_clamp(lua_State* l) {
	double lo = luaL_checknumber(l, 1);
	double hi = luaL_checknumber(l, 2);
	double x = luaL_checknumber(l, 3);
	// The value comes last, after the bounds: clamp(0, 10, 12) gives 10. Equal bounds are refused
	// too. A NaN value fails both comparisons below and is returned unchanged.
	if (lo >= hi) return luaL_error(l, "bad range provided for clamp");
	if (x > hi)
		x = hi;
	else if (x < lo)
		x = lo;
	lua_pushnumber(l, x);
	return 1;
}

static int ml_misc_hash(lua_State* l) {
	int n = _check_nargs(l, 1, 2, "hash");
	size_t len;
	// The length comes from Lua, so bytes after an embedded zero count in the hash.
	const char* s = luaL_checklstring(l, 1, &len);
	// A negative seed wraps to 32 bits, so a hash that a script received as a negative number can
	// be passed back as a seed without loss.
	uint32_t seed = n == 2 ? (uint32_t)luaL_checkinteger(l, 2) : 0;
	// Scripts see the 32-bit hash as a signed integer.
	lua_pushinteger(l, (int32_t)hash_murmur(s, len, seed));
	return 1;
}

static const luaL_Reg misc_funcs[] = {
	{"lerp", ml_misc_lerp},
	{"smoothstep", ml_misc_smoothstep},
	{"clamp", ml_misc_clamp},
	{"hash", ml_misc_hash},
	{NULL, NULL}
};

int sorvo_open_misc(lua_State* l) {
	_register_globals(l, misc_funcs);
	return 1;
}

// ---------------------------------------------------------------------------
// rand: the engine's global generator, shared with every other user.

static int ml_rand_seed(lua_State* l) {
	// The seed goes through replay_seed here as it does in sorvo_open_rand; calling rand_init
	// directly would bypass the replay code.
	rand_init(replay_seed((uint32_t)luaL_checkinteger(l, 1)));
	return 0;
}

static int ml_rand_int(lua_State* l) {
	int lo = (int)luaL_checkinteger(l, 1);
	int hi = (int)luaL_checkinteger(l, 2);
	// An empty range (max <= min) is the engine's to answer: it gives min.
	lua_pushinteger(l, rand_int(lo, hi));
	return 1;
}

static int ml_rand_float(lua_State* l) {
	int n = _check_nargs(l, 0, 2, "rand.float");
	// The default range is 0 to 1. A reversed one works as well: rand.float(5, 1) runs from 5 down
	// towards 1.
	double a = 0.0, b = 1.0;
	if (n == 2) {
		a = luaL_checknumber(l, 1);
		b = luaL_checknumber(l, 2);
	} else if (n == 1) {
		return _check_nargs(l, 2, 2, "rand.float");  // a bound alone makes no range
	}
	// All 32 bits of the draw, unlike rand_float's 31.
	double u = (double)rand_uint() * (1.0 / 4294967296.0);
	lua_pushnumber(l, a + u * (b - a));
	return 1;
}

static const luaL_Reg rand_funcs[] = {
	{"seed", ml_rand_seed},
	{"int", ml_rand_int},
	{"float", ml_rand_float},
	{NULL, NULL}
};

int sorvo_open_rand(lua_State* l) {
	// Seeds the generator at startup, so scripts can draw without calling rand.seed. The clock
	// counts whole seconds.
	rand_init(replay_seed((uint32_t)time(NULL)));
	luaL_register(l, "rand", rand_funcs);
	// luaL_register leaves the module table on the stack; the pop removes it.
	lua_pop(l, 1);
	return 1;
}

// ---------------------------------------------------------------------------
// log. Messages are logged as literal text, never as a format.

static int ml_log_info(lua_State* l) {
	LOG_INFO("%s", luaL_checkstring(l, 1));
	return 0;
}

static int ml_log_warning(lua_State* l) {
	LOG_WARNING("%s", luaL_checkstring(l, 1));
	return 0;
}

static int ml_log_error(lua_State* l) {
	// Relies on LOG_ERROR not returning: there is no return value after it.
	LOG_ERROR("%s", luaL_checkstring(l, 1));
}

static const luaL_Reg log_funcs[] = {
	{"info", ml_log_info},
	{"warning", ml_log_warning},
	{"error", ml_log_error},
	{NULL, NULL}
};

int sorvo_open_log(lua_State* l) {
	luaL_register(l, "log", log_funcs);
	lua_pop(l, 1);
	return 1;
}

// ---------------------------------------------------------------------------
// file

static int ml_file_exists(lua_State* l) {
	lua_pushboolean(l, file_exists(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_file_read(lua_State* l) {
	const char* path = luaL_checkstring(l, 1);
	char* text = txtfile_read(path);
	// lua_pushstring copies the text, so the buffer, which belongs to this function, can be freed
	// right after. The copy ends at the first zero byte.
	lua_pushstring(l, text);
	MEM_FREE(text);
	return 1;
}

// Written whole or not at all (txtfile_write): a failed save leaves the
// old file as it was and ends the game with the reason.
static int ml_file_write(lua_State* l) {
	const char* path = luaL_checkstring(l, 1);
	// No length is passed on, so the content ends at its first zero byte: this is for text, not
	// binary data.
	const char* text = luaL_checkstring(l, 2);
	txtfile_write(path, text);
	return 0;
}

static const luaL_Reg file_funcs[] = {
	{"exists", ml_file_exists},
	{"read", ml_file_read},
	{"write", ml_file_write},
	{NULL, NULL}
};

int sorvo_open_file(lua_State* l) {
	luaL_register(l, "file", file_funcs);
	lua_pop(l, 1);
	return 1;
}
