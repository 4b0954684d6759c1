// ml_gui: the `gui` script module. A style is a plain table with one field
// per skin field; widgets are called with their top-left corner as a vec2.
// Widget calls before gui.init (or after gui.close) are script errors: there
// is no skin to draw with.
#include "ml_gui.h"

#include <stddef.h>

#include "gui.h"
#include "ml_kernel.h"

// The nine skin rectangles, in the order gui.init reads them.
struct RectField {
	const char* name;
	// Byte offset of the rectangle inside GuiDesc, so that one table serves both writing a default
	// style and reading a style back.
	size_t offset;
};

static const RectField rect_fields[] = {
	{"src_button_down", offsetof(GuiDesc, src_button_down)},
	{"src_button_up", offsetof(GuiDesc, src_button_up)},
	{"src_switch_on_up", offsetof(GuiDesc, src_switch_on_up)},
	{"src_switch_on_down", offsetof(GuiDesc, src_switch_on_down)},
	{"src_switch_off_up", offsetof(GuiDesc, src_switch_off_up)},
	{"src_switch_off_down", offsetof(GuiDesc, src_switch_off_down)},
	{"src_slider", offsetof(GuiDesc, src_slider)},
	{"src_slider_knob_up", offsetof(GuiDesc, src_slider_knob_up)},
	{"src_slider_knob_down", offsetof(GuiDesc, src_slider_knob_down)},
};

// The cast holds only while each entry of rect_fields names a RectF member; an entry for a member
// of another type would be read and written as four floats.
static RectF* _rect_of(GuiDesc* desc, const RectField* f) {
	return (RectF*)((char*)desc + f->offset);
}

// Expects the table on top of the stack: once the value is pushed the table is at -2, and
// lua_setfield pops the value again.
static void _set_int(lua_State* l, const char* key, uint32_t value) {
	lua_pushinteger(l, (lua_Integer)value);
	lua_setfield(l, -2, key);
}

static int ml_gui_default_style(lua_State* l) {
	GuiDesc desc;
	gui_default_style(&desc, luaL_checkstring(l, 1));
	// Room for texture, font, text_color, three layers and nine rectangles: 6 + 9 = 15. It is only
	// a size hint, but a new skin field belongs in the count.
	lua_createtable(l, 0, 15);
	_new_texhandle(l, desc.texture);
	lua_setfield(l, -2, "texture");
	_new_fonthandle(l, desc.font);
	lua_setfield(l, -2, "font");
	_new_rgba(l, 1.0, 1.0, 1.0, 1.0);
	lua_setfield(l, -2, "text_color");
	_set_int(l, "first_layer", desc.first_layer);
	_set_int(l, "second_layer", desc.second_layer);
	_set_int(l, "text_layer", desc.text_layer);
	for (const RectField& f : rect_fields) {
		const RectF* r = _rect_of(&desc, &f);
		_new_rect(l, r->left, r->top, r->right, r->bottom);
		lua_setfield(l, -2, f.name);
	}
	return 1;
}

// Does not return, as luaL_error jumps out; the int result only lets callers write it as a return
// statement.
static int _bad_desc(lua_State* l) {
	return luaL_error(l, "bad guidesc");
}

// Reads the style from the last argument. The whole GuiDesc is filled and checked before gui_init
// sees it, so a bad field raises its error without touching the current skin.
static int ml_gui_init(lua_State* l) {
	int t = lua_gettop(l);
	if (t == 0 || !lua_istable(l, t)) return _bad_desc(l);
	GuiDesc desc;

	lua_getfield(l, t, "texture");
	if (!_test_handle(l, -1, &tex_handles, &desc.texture)) return _bad_desc(l);
	lua_getfield(l, t, "font");
	desc.font = _check_font(l, -1, "gui.init");
	lua_getfield(l, t, "text_color");
	if (!_check_color(l, -1, &desc.text_color)) return _bad_desc(l);
	lua_getfield(l, t, "first_layer");
	desc.first_layer = (uint32_t)luaL_checkinteger(l, -1);
	lua_getfield(l, t, "second_layer");
	desc.second_layer = (uint32_t)luaL_checkinteger(l, -1);
	lua_getfield(l, t, "text_layer");
	desc.text_layer = (uint32_t)luaL_checkinteger(l, -1);
	for (const RectField& f : rect_fields) {
		lua_getfield(l, t, f.name);
		if (!_check_rect(l, -1, _rect_of(&desc, &f))) return _bad_desc(l);
		// Popped one by one, so the loop holds one rectangle on the stack at a time rather than
		// nine.
		lua_pop(l, 1);
	}
	// Drops the six values left above the style table: texture, font, text colour and the three
	// layers.
	lua_settop(l, t);
	gui_init(&desc);
	return 0;
}

static int ml_gui_close(lua_State* l) {
	(void)l;
	gui_close();
	return 0;
}

// The position argument of every widget call; also refuses calls without
// a skin.
static Vector2 _check_pos(lua_State* l) {
	if (!gui_ready()) luaL_error(l, "gui used before gui.init");
	Vector2 pos;
	// An error here leaves the function, so pos is filled whenever it is returned.
	if (!_check_vec2(l, 1, &pos)) luaL_error(l, "bad pos");
	return pos;
}

static int ml_gui_label(lua_State* l) {
	// Runs before the text is looked at, so a missing skin is reported ahead of a bad label; the
	// other widget calls keep the same order.
	Vector2 pos = _check_pos(l);
	gui_label(&pos, luaL_checkstring(l, 2));
	return 0;
}

static int ml_gui_button(lua_State* l) {
	Vector2 pos = _check_pos(l);
	lua_pushboolean(l, gui_button(&pos, luaL_checkstring(l, 2)));
	return 1;
}

static int ml_gui_switch(lua_State* l) {
	Vector2 pos = _check_pos(l);
	lua_pushboolean(l, gui_switch(&pos, luaL_checkstring(l, 2)));
	return 1;
}

static int ml_gui_slider(lua_State* l) {
	Vector2 pos = _check_pos(l);
	lua_pushnumber(l, gui_slider(&pos));
	return 1;
}

static int ml_gui_switch_state(lua_State* l) {
	Vector2 pos = _check_pos(l);
	// Only the position is passed, so it alone tells which switch is meant; the label plays no
	// part.
	lua_pushboolean(l, gui_getstate_switch(&pos));
	return 1;
}

static int ml_gui_switch_set_state(lua_State* l) {
	Vector2 pos = _check_pos(l);
	// Lua truth applies: a missing argument or nil turns the switch off, while 0 turns it on.
	gui_setstate_switch(&pos, lua_toboolean(l, 2));
	return 0;
}

static int ml_gui_slider_state(lua_State* l) {
	Vector2 pos = _check_pos(l);
	lua_pushnumber(l, gui_getstate_slider(&pos));
	return 1;
}

static int ml_gui_slider_set_state(lua_State* l) {
	Vector2 pos = _check_pos(l);
	// Unlike the switch state, a missing value is an error here, not a default.
	gui_setstate_slider(&pos, (float)luaL_checknumber(l, 2));
	return 0;
}

// Widgets are numbered from 1 in the order the frame calls them; nil is
// no focus.
static int ml_gui_focus(lua_State* l) {
	// The engine counts from 0 and gives a negative number for no focus, so its 0 reaches the
	// script as 1.
	int32_t f = gui_focus();
	if (f < 0)
		lua_pushnil(l);
	else
		lua_pushinteger(l, f + 1);
	return 1;
}

// The reverse of gui.focus, so a value it returned can be handed straight back: nil becomes -1 and
// 3 becomes 2.
static int ml_gui_set_focus(lua_State* l) {
	if (lua_isnoneornil(l, 1)) {
		gui_set_focus(-1);
		return 0;
	}
	lua_Integer i = luaL_checkinteger(l, 1);
	// Without this check 0 would turn into -1 and silently clear the focus; only nil or no
	// argument may do that.
	if (i < 1) return luaL_error(l, "bad focus");
	gui_set_focus((int32_t)(i - 1));
	return 0;
}

static const luaL_Reg gui_funcs[] = {
	{"default_style", ml_gui_default_style},
	{"init", ml_gui_init},
	{"close", ml_gui_close},
	{"label", ml_gui_label},
	{"button", ml_gui_button},
	{"switch", ml_gui_switch},
	{"slider", ml_gui_slider},
	{"switch_state", ml_gui_switch_state},
	{"switch_set_state", ml_gui_switch_set_state},
	{"slider_state", ml_gui_slider_state},
	{"slider_set_state", ml_gui_slider_set_state},
	{"focus", ml_gui_focus},
	{"set_focus", ml_gui_set_focus},
	{NULL, NULL}
};

int sorvo_open_gui(lua_State* l) {
	_open_module(l, "gui", gui_funcs);
	return 1;
}
