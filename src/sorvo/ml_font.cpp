// ml_font: the `font` script module. Text is drawn through `video`.
#include "ml_font.h"

#include "ml_kernel.h"

static int ml_font_load(lua_State* l) {
	int n = _check_nargs(l, 1, 3, "font.load");
	const char* file = luaL_checkstring(l, 1);
	float scale = 1.0f;
	const char* prefix = NULL;
	// With two arguments the type of the second decides its meaning. lua_type is used rather than
	// lua_isnumber, so a numeric string still counts as a prefix: font.load(f, 2) scales by 2,
	// while font.load(f, "2") keeps scale 1 and has the prefix "2".
	if (n == 2) {
		if (lua_type(l, 2) == LUA_TNUMBER)
			scale = (float)lua_tonumber(l, 2);
		else
			prefix = luaL_checkstring(l, 2);
	} else if (n == 3) {
		scale = (float)luaL_checknumber(l, 2);
		prefix = luaL_checkstring(l, 3);
	}
	_new_fonthandle(l, font_load_as(file, scale, prefix, OWNER_SCRIPT));
	return 1;
}

static int ml_font_size(lua_State* l) {
	FontHandle font = _check_font(l, 1, "font.size");
	const char* text = luaL_checkstring(l, 2);
	lua_pushnumber(l, font_width(font, text));
	lua_pushnumber(l, font_height(font));
	return 2;
}

static int ml_font_rect(lua_State* l) {
	int n = _check_nargs(l, 3, 4, "font.rect");
	FontHandle font = _check_font(l, 1, "font.rect");
	const char* text = luaL_checkstring(l, 2);
	float scale = n == 4 ? (float)luaL_checknumber(l, 4) : 1.0f;
	// Field access, so vec2 values (named through their metatable) and plain
	// {x=, y=} tables both work.
	lua_getfield(l, 3, "x");
	lua_getfield(l, 3, "y");
	// x was pushed first, so it lies at -2. A missing or non-numeric field reads as 0: {x=5} gives
	// the centre (5, 0).
	Vector2 center = {(float)lua_tonumber(l, -2), (float)lua_tonumber(l, -1)};
	lua_pop(l, 2);
	RectF r;
	font_rect_ex(&r, font, text, center, scale);
	_new_rect(l, r.left, r.top, r.right, r.bottom);
	return 1;
}

// Passed through font_wrap as its untyped context. table is an absolute stack index, so it stays
// right while a line is pushed above it; n is the last index filled.
struct WrapLines {
	lua_State* l;
	int table;
	int n;
};

static void _wrap_line(void* ctx, const char* line, size_t len, float) {
	WrapLines* w = (WrapLines*)ctx;
	lua_pushlstring(w->l, line, len);
	// Incrementing first makes the lines start at index 1; lua_rawseti pops the string, so the
	// stack does not grow with the text.
	lua_rawseti(w->l, w->table, ++w->n);
}

// font.wrap(font, text, width [, scale]) -> lines, height
static int ml_font_wrap(lua_State* l) {
	int n = _check_nargs(l, 3, 4, "font.wrap");
	FontHandle font = _check_font(l, 1, "font.wrap");
	const char* text = luaL_checkstring(l, 2);
	float width = (float)luaL_checknumber(l, 3);
	float scale = n == 4 ? (float)luaL_checknumber(l, 4) : 1.0f;
	lua_newtable(l);
	WrapLines w = {l, lua_gettop(l), 0};
	uint32_t lines = font_wrap(font, text, width, scale, _wrap_line, &w);
	// Three lines of a font 10 high at scale 2 give 60.
	lua_pushnumber(l, (lua_Number)lines * font_height(font) * scale);
	return 2;
}

static int ml_font_free(lua_State* l) {
	FontHandle font = _check_font(l, 1, "font.free");
	// The GUI skin's font is the GUI's to free.
	if (!font_free_as(font, OWNER_SCRIPT)) return luaL_error(l, "font.free: font not loaded by font.load");
	// Reached only after a successful free, since luaL_error does not return; a refused font keeps
	// its handle.
	_end_handle(l, 1);
	return 0;
}

static const luaL_Reg font_funcs[] = {
	{"load", ml_font_load},
	{"size", ml_font_size},
	{"rect", ml_font_rect},
	{"wrap", ml_font_wrap},
	{"free", ml_font_free},
	{NULL, NULL}
};

int sorvo_open_font(lua_State* l) {
	_open_module(l, "font", font_funcs, {font_handles.mt});
	return 1;
}
