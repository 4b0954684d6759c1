// gui: an immediate-mode GUI for menus (labels, push buttons, on/off
// switches, horizontal sliders) drawn from one skin texture. The few values
// that outlive a frame live in a fixed hash table keyed by the widget's kind
// and position, so scripts keep no widget objects.
#pragma once

#include <stdint.h>

#include "font.h"
#include "sys_gfx_sdl.h"
#include "utils.h"

// The skin. "up" images are the normal look (first_layer), "down" images
// the hover look drawn over them (second_layer); text goes on text_layer.
struct GuiDesc {
	TexHandle texture;
	FontHandle font;
	Color text_color;
	uint32_t first_layer;
	uint32_t second_layer;
	uint32_t text_layer;
	RectF src_button_down;
	RectF src_button_up;
	RectF src_switch_on_up;
	RectF src_switch_on_down;
	RectF src_switch_off_up;
	RectF src_switch_off_down;
	RectF src_slider;
	RectF src_slider_knob_down;
	RectF src_slider_knob_up;
};

// The default style's layout in "gui.png"; tools/guiskin paints the shipped
// image to these same rectangles.
constexpr RectF GUI_DEFAULT_BUTTON_DOWN = {1, 26, 129, 50};
constexpr RectF GUI_DEFAULT_BUTTON_UP = {1, 1, 129, 25};
constexpr RectF GUI_DEFAULT_SWITCH_ON_UP = {1, 26, 129, 50};
constexpr RectF GUI_DEFAULT_SWITCH_ON_DOWN = {1, 164, 129, 188};
constexpr RectF GUI_DEFAULT_SWITCH_OFF_UP = {1, 1, 129, 25};
constexpr RectF GUI_DEFAULT_SWITCH_OFF_DOWN = {1, 139, 129, 163};
constexpr RectF GUI_DEFAULT_SLIDER = {1, 51, 197, 67};
constexpr RectF GUI_DEFAULT_KNOB_DOWN = {34, 68, 66, 84};
constexpr RectF GUI_DEFAULT_KNOB_UP = {1, 68, 33, 84};

enum GuiKind { GUI_BUTTON = 0, GUI_SWITCH = 1, GUI_SLIDER = 2 };

enum {
	GUI_STATE_SLOTS = 131,
	// Used slots above which every new widget logs a warning (75%).
	GUI_STATE_WARN = 98
};

// One slot of the state table; id 0 marks a free slot.
struct GuiWidget {
	uint32_t id;
	uint32_t kind;
	float fade;       // hover blend, 0..1
	union {
		bool on;      // switch
		float value;  // slider, 0..1 when set by the mouse
	};
};
static_assert(sizeof(GuiWidget) == 16, "widget slot: id, kind, fade, value");

// Loads prefix + "gui.png" and prefix + "nova.bft" (the font's texture is
// looked for under the same prefix) and fills out with the default layout.
// The prefix may be null.
GuiDesc* gui_default_style(GuiDesc* out, const char* prefix);
bool gui_validate_desc(const GuiDesc* desc);
// Copies the skin and empties the state table.
void gui_init(const GuiDesc* desc);
// Frees the texture and font gui_default_style loaded, if it did (not those
// of a skin given to gui_init in their place).
void gui_close(void);
// True between gui_init and gui_close: widgets have a skin to draw with.
bool gui_ready(void);

// pos is the widget's top-left corner.
void gui_label(const Vector2* pos, const char* text);
// True in the frame the primary button goes down on it.
bool gui_button(const Vector2* pos, const char* text);
// The switch's state (flipped by a click, shown from the next frame).
bool gui_switch(const Vector2* pos, const char* text);
// The slider's value, set from the mouse while the primary button is held.
float gui_slider(const Vector2* pos);

// Keyboard and pad focus: up/down (and the d-pad), Tab and Shift+Tab move
// it through the buttons, switches and sliders in the order the frame calls
// them; left/right nudge a focused slider by GUI_SLIDER_STEP and move the
// focus from any other widget; Return, space and the pad's "a" activate.
// The focused widget is drawn with the hover look. -1: no focus.
#define GUI_SLIDER_STEP 0.05f
void gui_set_focus(int32_t index);
int32_t gui_focus(void);

// State access; a missing widget gets its slot (switch off, slider 0.5).
bool gui_getstate_switch(const Vector2* pos);
void gui_setstate_switch(const Vector2* pos, bool state);
float gui_getstate_slider(const Vector2* pos);
void gui_setstate_slider(const Vector2* pos, float value);

// Non-interactive drawing centred on a point at a scale; no state is
// touched. tint multiplies every image and the text colour.
void gui_draw_label(Vector2 center, float scale, const char* text, Color tint);
void gui_draw_button(Vector2 center, float scale, const char* text, bool down, Color tint);
void gui_draw_switch(Vector2 center, float scale, const char* text, bool on, bool down,
	Color tint);
void gui_draw_slider(Vector2 center, float scale, float value, bool down, Color tint);

// The widget id of a kind at a position, and the state table (for tests
// and diagnostics).
uint32_t gui_widget_id(uint32_t kind, const Vector2* pos);
const GuiWidget* gui_state_table(uint32_t* used);
