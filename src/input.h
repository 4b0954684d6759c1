// input: what a platform feeds the input module (sys_misc_sdl) as its
// window events arrive, in the engine's own codes: during the pump or at any
// time between pumps (the next pump's snapshot takes them). Key codes are the
// numbers scripts see: a printable key's code is its unshifted ASCII
// character, the rest follow in the ranges below. A platform translates
// its own key symbols to these and never passes anything else.
//
// Every feed call passes the replay gate first (replay.h): a recording keeps
// it, and a replay drops the platform's calls and makes the recorded ones.
// A new feed function does the same, with a kind of its own.
#pragma once

#include <stdint.h>

typedef int KeyCode;
enum {
	KC_UNKNOWN = 0,
	KC_BACKSPACE = 8,
	KC_TAB = 9,
	KC_CLEAR = 12,
	KC_RETURN = 13,
	KC_PAUSE = 19,
	KC_ESCAPE = 27,
	KC_SPACE = 32,
	// 33..126: printable ASCII, lower-case letters for the letter keys
	KC_DELETE = 127,
	KC_WORLD_FIRST = 160,  // 160..255: keys of national keyboards
	KC_WORLD_LAST = 255,
	KC_KP0 = 256,          // 256..265: keypad digits
	KC_KP9 = 265,
	KC_KP_PERIOD = 266,
	KC_KP_DIVIDE = 267,
	KC_KP_MULTIPLY = 268,
	KC_KP_MINUS = 269,
	KC_KP_PLUS = 270,
	KC_KP_ENTER = 271,
	KC_KP_EQUALS = 272,
	KC_UP = 273,
	KC_DOWN = 274,
	KC_RIGHT = 275,
	KC_LEFT = 276,
	KC_INSERT = 277,
	KC_HOME = 278,
	KC_END = 279,
	KC_PAGEUP = 280,
	KC_PAGEDOWN = 281,
	KC_F1 = 282,           // 282..296: F1..F15
	KC_F15 = 296,
	KC_NUMLOCK = 300,
	KC_CAPSLOCK = 301,
	KC_SCROLLLOCK = 302,
	KC_RSHIFT = 303,
	KC_LSHIFT = 304,
	KC_RCTRL = 305,
	KC_LCTRL = 306,
	KC_RALT = 307,
	KC_LALT = 308,
	KC_RMETA = 309,
	KC_LMETA = 310,
	KC_LSUPER = 311,
	KC_RSUPER = 312,
	KC_MODE = 313,
	KC_COMPOSE = 314,
	KC_HELP = 315,
	KC_PRINT = 316,
	KC_SYSREQ = 317,
	KC_BREAK = 318,
	KC_MENU = 319,
	KC_POWER = 320,
	KC_EURO = 321,
	KC_UNDO = 322,
	KC_COUNT = 323         // codes are below this
};

// Mouse button codes. Code 3 collects every other platform button (wheel).
typedef int MouseButton;
enum {
	MBTN_PRIMARY = 0,
	MBTN_SECONDARY = 1,
	MBTN_MIDDLE = 2,
	MBTN_OTHER = 3,
	MBTN_COUNT = 4
};

// A key went down or up. Codes outside 0..KC_COUNT-1 are ignored.
void input_key_down(KeyCode code);
void input_key_up(KeyCode code);
// Text the keys typed, UTF-8; the next pump makes it the frame's.
void input_text(const char* utf8);
// The pointer moved, in window pixels.
void input_mouse_move(uint32_t x, uint32_t y);
void input_mouse_button(MouseButton button, bool down);

// A held key typed again by the keyboard's auto-repeat. Changes no key
// state: it only reaches the key callbacks.
void input_key_repeat(KeyCode code);
// The wheel turned: dy > 0 away from the user, dx > 0 to the right, in
// notches. The platform still reports the wheel's buttons as MBTN_OTHER.
void input_mouse_wheel(float dx, float dy);

// Pads in the standard layout. A platform maps its devices' raw buttons and
// axes to these (pad_layout.h holds the common pads' maps) and names each
// pad by an id of its own choosing, stable while the pad stays plugged in.
typedef int PadButton;
enum {
	PAD_A = 0, PAD_B, PAD_X, PAD_Y,
	PAD_BACK, PAD_GUIDE, PAD_START,
	PAD_LEFTSTICK, PAD_RIGHTSTICK,
	PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER,
	PAD_DPUP, PAD_DPDOWN, PAD_DPLEFT, PAD_DPRIGHT,
	PAD_BUTTON_COUNT
};
typedef int PadAxis;
enum {
	PAD_LEFTX = 0, PAD_LEFTY, PAD_RIGHTX, PAD_RIGHTY,
	PAD_TRIGGERLEFT, PAD_TRIGGERRIGHT,
	PAD_AXIS_COUNT
};
// A pad was plugged in (or found at start); name is the device's. A known
// id is taken as the same pad again.
void input_pad_added(int32_t id, const char* name);
// The pad went: its buttons read as released.
void input_pad_removed(int32_t id);
void input_pad_button(int32_t id, PadButton button, bool down);
// Sticks -1..1 (right and down positive), triggers 0..1, as the device
// reports them: the dead zone is the engine's.
void input_pad_axis(int32_t id, PadAxis axis, float value);

// Virtual pixels per window pixel, set when a window opens, so that the
// mouse reads in game coordinates.
void input_set_scale(float x, float y);
// Window pixels left of and above the game's picture (letterboxing), taken
// off the pointer's position before the scale; 0 when a window opens.
void input_set_offset(uint32_t x, uint32_t y);
// The text typed before the last pump and after the one before it (empty
// when none).
const char* input_text_frame(void);
