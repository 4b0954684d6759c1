// gui: widgets are drawn and answered in one call. Their persistent values
// sit in an open-addressing table of 131 slots that only gui_init empties:
// a widget moved elsewhere is a new widget, and its old slot stays taken.
#include "gui.h"

#include <math.h>
#include <string.h>

#include "gfx_utils.h"
#include "memory.h"
#include "pad.h"
#include "sys_misc_sdl.h"

static GuiDesc desc;
static GuiWidget widgets[GUI_STATE_SLOTS];
static uint32_t used_slots = 0;
static bool default_loaded = false;
// What gui_default_style loaded: the skin handed to gui_init may have had
// its texture or font replaced by ones the game owns.
static TexHandle default_tex = 0;
static FontHandle default_font = 0;
static bool ready = false;

static const Color WHITE = 0xFFFFFFFFu;

// Focus by keys and pads. Widgets have no names, so the focus is a place in
// the order the frame calls them: buttons, switches and sliders count,
// labels do not. -1: nothing has the focus (the mouse alone).
static int32_t focus = -1;
static uint32_t focus_frame;       // the input frame the counts belong to
static uint32_t widgets_now;       // focusable widgets called in this frame
static uint32_t widgets_last;      // and in the last one
static bool focus_activate;        // this frame's activation, once per frame
static int32_t focus_step;         // this frame's slider nudge: -1, 0, 1

// ---------------------------------------------------------------------------
// Style

static char* _prefixed(const char* prefix, const char* name) {
	size_t lp = prefix ? strlen(prefix) : 0, ln = strlen(name);
	char* s = (char*)MEM_ALLOC(lp + ln + 1);
	if (lp) memcpy(s, prefix, lp);
	memcpy(s + lp, name, ln + 1);
	return s;
}

GuiDesc* gui_default_style(GuiDesc* out, const char* prefix) {
	char* tex_path = _prefixed(prefix, "gui.png");
	char* font_path = _prefixed(prefix, "nova.bft");
	out->texture = tex_load(tex_path);
	// The font's texture lives beside it, under the same prefix.
	out->font = font_load_exp(font_path, 1.0f, prefix);
	MEM_FREE(tex_path);
	MEM_FREE(font_path);

	out->text_color = WHITE;
	out->first_layer = 1;
	out->second_layer = 2;
	out->text_layer = 3;
	out->src_button_down = GUI_DEFAULT_BUTTON_DOWN;
	out->src_button_up = GUI_DEFAULT_BUTTON_UP;
	out->src_switch_on_up = GUI_DEFAULT_SWITCH_ON_UP;
	out->src_switch_on_down = GUI_DEFAULT_SWITCH_ON_DOWN;
	out->src_switch_off_up = GUI_DEFAULT_SWITCH_OFF_UP;
	out->src_switch_off_down = GUI_DEFAULT_SWITCH_OFF_DOWN;
	out->src_slider = GUI_DEFAULT_SLIDER;
	out->src_slider_knob_down = GUI_DEFAULT_KNOB_DOWN;
	out->src_slider_knob_up = GUI_DEFAULT_KNOB_UP;
	default_tex = out->texture;
	default_font = out->font;
	default_loaded = true;
	return out;
}

static bool _same_size(RectF a, RectF b) {
	return feql(rectf_width(a), rectf_width(b)) && feql(rectf_height(a), rectf_height(b));
}

bool gui_validate_desc(const GuiDesc* d) {
	if (d->first_layer > 15 || d->second_layer > 15 || d->text_layer > 15) return false;
	if (!(d->first_layer < d->second_layer && d->second_layer < d->text_layer)) return false;
	if (!_same_size(d->src_button_down, d->src_button_up)) return false;
	if (!_same_size(d->src_switch_on_up, d->src_switch_on_down) ||
	    !_same_size(d->src_switch_on_up, d->src_switch_off_up) ||
	    !_same_size(d->src_switch_on_up, d->src_switch_off_down))
		return false;
	if (!_same_size(d->src_slider_knob_down, d->src_slider_knob_up)) return false;
	return feql(rectf_height(d->src_slider), rectf_height(d->src_slider_knob_up));
}

void gui_init(const GuiDesc* d) {
	desc = *d;
	memset(widgets, 0, sizeof(widgets));
	used_slots = 0;
	focus = -1;
	widgets_now = widgets_last = 0;
	ready = true;
}

void gui_close(void) {
	if (default_loaded) {
		tex_free(default_tex);
		font_free(default_font);
	}
	// A second close must not release another owner's texture reference.
	default_loaded = false;
	ready = false;
}

bool gui_ready(void) {
	return ready;
}

// ---------------------------------------------------------------------------
// State table

static uint32_t _hash(uint32_t v) {
	uint32_t w = (v ^ 61u ^ (v >> 16)) * 0x667C4495u;
	return w ^ (w >> 15);
}

static uint32_t _float_bits(float f) {
	uint32_t u;
	memcpy(&u, &f, sizeof(u));
	return u;
}

// The coordinates are hashed one after the other. A plain xor of their two
// hashes would give (x, y) and (y, x) one id, and every point with x = y
// another single id, so such widgets would share their state. 0 marks a free
// slot and is never an id.
uint32_t gui_widget_id(uint32_t kind, const Vector2* pos) {
	uint32_t id = _hash(kind) ^ 0x4A55F113u;
	id = _hash(id ^ _float_bits(pos->x));
	id = _hash(id ^ _float_bits(pos->y));
	return id ? id : 1;
}

const GuiWidget* gui_state_table(uint32_t* used) {
	if (used) *used = used_slots;
	return widgets;
}

static GuiWidget* _get_widget(uint32_t kind, const Vector2* pos) {
	uint32_t id = gui_widget_id(kind, pos);
	uint32_t start = id % GUI_STATE_SLOTS;
	for (uint32_t i = 0; i < GUI_STATE_SLOTS; ++i) {
		GuiWidget* w = &widgets[(start + i) % GUI_STATE_SLOTS];
		if (w->id == id) return w;
	}

	if (used_slots > GUI_STATE_WARN) LOG_WARNING("More than 75%% of gui_state is being used");
	for (uint32_t i = 0; i < GUI_STATE_SLOTS; ++i) {
		GuiWidget* w = &widgets[(start + i) % GUI_STATE_SLOTS];
		if (w->id != 0) continue;
		w->id = id;
		w->kind = kind;
		w->fade = 0.0f;
		if (kind == GUI_SLIDER)
			w->value = 0.5f;
		else
			w->on = false;
		used_slots++;
		return w;
	}
	LOG_ERROR("GUI hash map overflow");
}

// ---------------------------------------------------------------------------
// Keyboard and pad focus

static bool _any_pad_down(PadButton b) {
	for (uint32_t i = 0; i < pad_count(); ++i)
		if (pad_down(i, b)) return true;
	return false;
}

static bool _nav_down(KeyCode key, PadButton button) {
	return keycode_down(key) || _any_pad_down(button);
}

// Reads this frame's navigation once, at its first widget.
static void _focus_frame(void) {
	uint32_t frame = system_pumps();
	if (frame == focus_frame && widgets_now != 0) return;
	if (frame != focus_frame) {
		widgets_last = widgets_now;
		widgets_now = 0;
		focus_frame = frame;
	}
	focus_activate = false;
	focus_step = 0;
	int32_t n = (int32_t)widgets_last;
	if (n == 0) return;
	bool shift = keycode_pressed(KC_LSHIFT) || keycode_pressed(KC_RSHIFT);
	bool tab = keycode_down(KC_TAB);
	int32_t move = 0;
	if (_nav_down(KC_DOWN, PAD_DPDOWN) || (tab && !shift)) move = 1;
	if (_nav_down(KC_UP, PAD_DPUP) || (tab && shift)) move = -1;
	bool on_slider = false;
	if (move == 0 && focus >= 0) {
		// Left and right nudge a focused slider and move the focus elsewhere;
		// the slider tells which it is when it is called.
		if (_nav_down(KC_LEFT, PAD_DPLEFT)) focus_step = -1;
		if (_nav_down(KC_RIGHT, PAD_DPRIGHT)) focus_step = 1;
		on_slider = focus_step != 0;
	}
	if (move != 0) {
		// The first move from nothing goes to the first (or last) widget.
		focus = focus < 0 ? (move > 0 ? 0 : n - 1) : ((focus + move) % n + n) % n;
		return;
	}
	if (!on_slider && focus < 0 && (_nav_down(KC_LEFT, PAD_DPLEFT) || _nav_down(KC_RIGHT, PAD_DPRIGHT))) focus = 0;
	if (focus >= n) focus = n - 1;
	focus_activate = focus >= 0 &&
		(keycode_down(KC_RETURN) || keycode_down(KC_SPACE) || keycode_down(KC_KP_ENTER) || _any_pad_down(PAD_A));
}

// Counts a focusable widget; true when it has the focus.
static bool _focus_next(void) {
	_focus_frame();
	return (int32_t)(widgets_now++) == focus;
}

// A focused widget that is not a slider turns left and right into moves.
static void _focus_arrows_move(void) {
	if (focus_step == 0 || widgets_last == 0) return;
	int32_t n = (int32_t)widgets_last;
	focus = ((focus + focus_step) % n + n) % n;
	focus_step = 0;
}

void gui_set_focus(int32_t index) { focus = index; }
int32_t gui_focus(void) { return focus; }

// ---------------------------------------------------------------------------
// Drawing helpers

static RectF _at(const Vector2* pos, RectF size_of) {
	return RectF{pos->x, pos->y, pos->x + rectf_width(size_of), pos->y + rectf_height(size_of)};
}

// Drawn at the source's own size with its top-left corner at (x, y).
static void _draw(uint32_t layer, const RectF* src, float x, float y, Color tint) {
	RectF dest = {x, y, 0.0f, 0.0f};
	video_draw_rect(desc.texture, layer, src, &dest, tint);
}

static Color _with_alpha(uint8_t alpha) {
	return (WHITE & 0x00FFFFFFu) | ((Color)alpha << 24);
}

// Moves the fade one frame towards hovered (200 ms in) or not (500 ms out);
// the caller clamps, as each widget draws its ends differently.
static float _next_fade(const GuiWidget* w, bool hovered) {
	float dt = time_delta();
	return hovered ? w->fade + dt * 5.0f / 1000.0f : w->fade - dt * 2.0f / 1000.0f;
}

static bool _hovered(RectF hit) {
	return rectf_contains_point(hit, mouse_vec());
}

static void _text(const char* text, float x, float y) {
	font_draw(desc.font, text, desc.text_layer, Vector2{floorf(x), floorf(y)}, desc.text_color);
}

// The up/down pair of a button or switch at pos for the new fade. up_always:
// the up image is drawn under a partly faded down image even at alpha 255.
static void _draw_faded_pair(GuiWidget* w, bool hovered, const Vector2* pos, const RectF* up,
	const RectF* down, bool up_always) {
	float f = _next_fade(w, hovered);
	if (hovered && f > 1.0f) {
		w->fade = 1.0f;
		_draw(desc.second_layer, down, pos->x, pos->y, WHITE);
		return;
	}
	if (!hovered && f < 0.0f) {
		w->fade = 0.0f;
		_draw(desc.first_layer, up, pos->x, pos->y, WHITE);
		return;
	}
	w->fade = f;
	uint8_t alpha = (uint8_t)(f * 255.0f);
	if (up_always || alpha != 255) _draw(desc.first_layer, up, pos->x, pos->y, WHITE);
	if (alpha != 0) _draw(desc.second_layer, down, pos->x, pos->y, _with_alpha(alpha));
}

// ---------------------------------------------------------------------------
// Widgets

void gui_label(const Vector2* pos, const char* text) {
	_text(text, pos->x, pos->y);
}

bool gui_button(const Vector2* pos, const char* text) {
	GuiWidget* w = _get_widget(GUI_BUTTON, pos);
	bool focused = _focus_next();
	if (focused) _focus_arrows_move();
	RectF hit = _at(pos, desc.src_button_up);
	bool hovered = _hovered(hit);
	bool mouse_hit = hovered && mouse_down(MBTN_PRIMARY);
	// The focused widget wears the hover look.
	hovered = hovered || focused;
	_draw_faded_pair(w, hovered, pos, &desc.src_button_up, &desc.src_button_down, true);

	float bw = rectf_width(desc.src_button_up), bh = rectf_height(desc.src_button_up);
	_text(text, pos->x + (bw - font_width(desc.font, text)) * 0.5f,
		pos->y + (bh - font_height(desc.font)) * 0.5f);
	return mouse_hit || (focused && focus_activate);
}

bool gui_switch(const Vector2* pos, const char* text) {
	GuiWidget* w = _get_widget(GUI_SWITCH, pos);
	float sw = rectf_width(desc.src_switch_on_up), sh = rectf_height(desc.src_switch_on_up);
	float tw = font_width(desc.font, text);
	bool wide = sw > 80.0f;
	RectF hit = _at(pos, desc.src_switch_on_up);
	if (!wide) hit.right += tw;
	bool focused = _focus_next();
	if (focused) _focus_arrows_move();
	bool hovered = _hovered(hit);
	bool flip = (hovered && mouse_down(MBTN_PRIMARY)) || (focused && focus_activate);
	hovered = hovered || focused;

	const RectF* up = w->on ? &desc.src_switch_on_up : &desc.src_switch_off_up;
	const RectF* down = w->on ? &desc.src_switch_on_down : &desc.src_switch_off_down;
	_draw_faded_pair(w, hovered, pos, up, down, false);

	float y = pos->y + (sh - font_height(desc.font)) * 0.5f;
	_text(text, wide ? pos->x + (sw - tw) * 0.5f : pos->x + sw - 2.0f, y);

	if (flip) w->on = !w->on;
	return w->on;
}

float gui_slider(const Vector2* pos) {
	GuiWidget* w = _get_widget(GUI_SLIDER, pos);
	float sw = rectf_width(desc.src_slider);
	bool focused = _focus_next();
	bool mouse_on = _hovered(_at(pos, desc.src_slider));
	bool hovered = mouse_on || focused;
	if (focused && focus_step != 0) {
		w->value = fminf(1.0f, fmaxf(0.0f, w->value + (float)focus_step * GUI_SLIDER_STEP));
		focus_step = 0;
	}
	float f = _next_fade(w, hovered);
	if (hovered) {
		w->fade = fminf(1.0f, f);
		if (mouse_on && mouse_pressed(MBTN_PRIMARY)) w->value = (mouse_vec().x - pos->x) / sw;
	} else {
		w->fade = fmaxf(0.0f, f);
	}

	_draw(desc.first_layer, &desc.src_slider, pos->x, pos->y, WHITE);

	float kw = rectf_width(desc.src_slider_knob_up);
	float kx = pos->x + (sw - kw) * w->value;
	uint8_t alpha = (uint8_t)(w->fade * 255.0f);
	if (alpha == 255) {
		_draw(desc.second_layer, &desc.src_slider_knob_down, kx, pos->y, WHITE);
	} else {
		_draw(desc.first_layer, &desc.src_slider_knob_up, kx, pos->y, WHITE);
		if (alpha != 0)
			_draw(desc.second_layer, &desc.src_slider_knob_down, kx, pos->y, _with_alpha(alpha));
	}
	return w->value;
}

bool gui_getstate_switch(const Vector2* pos) {
	return _get_widget(GUI_SWITCH, pos)->on;
}

void gui_setstate_switch(const Vector2* pos, bool state) {
	_get_widget(GUI_SWITCH, pos)->on = state;
}

float gui_getstate_slider(const Vector2* pos) {
	return _get_widget(GUI_SLIDER, pos)->value;
}

void gui_setstate_slider(const Vector2* pos, float value) {
	_get_widget(GUI_SLIDER, pos)->value = value;
}

// ---------------------------------------------------------------------------
// Non-interactive drawing

static Color _color_mul(Color a, Color b) {
	return COLOR_RGBA(color_r(a) * color_r(b) / 255, color_g(a) * color_g(b) / 255,
		color_b(a) * color_b(b) / 255, color_a(a) * color_a(b) / 255);
}

static void _draw_cntr(uint32_t layer, const RectF* src, Vector2 center, float scale, Color tint) {
	gfx_draw_textured_rect(desc.texture, layer, src, center, 0.0f, scale, tint);
}

void gui_draw_label(Vector2 center, float scale, const char* text, Color tint) {
	font_draw_ex(desc.font, text, desc.text_layer, center, scale, _color_mul(desc.text_color, tint));
}

void gui_draw_button(Vector2 center, float scale, const char* text, bool down, Color tint) {
	_draw_cntr(desc.first_layer, down ? &desc.src_button_down : &desc.src_button_up, center, scale,
		tint);
	gui_draw_label(center, scale, text, tint);
}

void gui_draw_switch(Vector2 center, float scale, const char* text, bool on, bool down,
	Color tint) {
	const RectF* src = on ? (down ? &desc.src_switch_on_down : &desc.src_switch_on_up)
	                      : (down ? &desc.src_switch_off_down : &desc.src_switch_off_up);
	_draw_cntr(desc.first_layer, src, center, scale, tint);
	float sw = rectf_width(*src);
	if (sw > 80.0f) {
		gui_draw_label(center, scale, text, tint);
		return;
	}
	// A narrow switch has its text to its right, as gui_switch places it.
	float tw = font_width(desc.font, text);
	Vector2 text_center = {center.x + (sw * 0.5f - 2.0f + tw * 0.5f) * scale, center.y};
	gui_draw_label(text_center, scale, text, tint);
}

void gui_draw_slider(Vector2 center, float scale, float value, bool down, Color tint) {
	_draw_cntr(desc.first_layer, &desc.src_slider, center, scale, tint);
	float sw = rectf_width(desc.src_slider), kw = rectf_width(desc.src_slider_knob_up);
	// Knob centre: its left edge slides over sw - kw, as in gui_slider.
	Vector2 knob = {center.x + ((sw - kw) * value - (sw - kw) * 0.5f) * scale, center.y};
	_draw_cntr(desc.second_layer, down ? &desc.src_slider_knob_down : &desc.src_slider_knob_up,
		knob, scale, tint);
}
