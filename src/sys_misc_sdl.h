// sys_misc_sdl: the once-per-frame pump (events, keyboard and mouse
// snapshots, background-task completions, 16 ms pacing, game clock) and the
// queries answered between two pumps. Portable: the platform drains its
// events into this module through input.h.
//
// Nothing here fails: out-of-range keys, characters and buttons read as not
// held, and the device-only queries answer with desktop stand-ins (the
// primary mouse button as the one touch, always landscape right).
#pragma once

#include <stdint.h>

#include "input.h"
#include "utils.h"

// Game keys and the key codes (input.h) they are bound to.
typedef int Key;
enum {
	KEY_UP = 0,     // cursor up, 273
	KEY_DOWN = 1,   // cursor down, 274
	KEY_LEFT = 2,   // cursor left, 276
	KEY_RIGHT = 3,  // cursor right, 275
	KEY_A = 4,      // Z, 122
	KEY_B = 5,      // X, 120
	KEY_PAUSE = 6,  // P, 112
	KEY_QUIT = 7,   // Escape, 27
	KEY_COUNT = 8
};

// Orientation codes (device editions; the desktop is always landscape right).
typedef int Orientation;
enum {
	ORIENT_LANDSCAPE_LEFT = 1,
	ORIENT_LANDSCAPE_RIGHT = 2,
	ORIENT_PORTRAIT = 4,
	ORIENT_PORTRAIT_FLIP = 8
};

struct Touch {
	float hit_time;   // time_s when the finger went down
	Vector2 hit_pos;  // game coordinates where it went down
	Vector2 pos;      // current game coordinates
};

typedef void (*RunStateCallback)(void);

// Drains events, snapshots input, runs finished tasks, paces to the 16 ms
// slot and advances the clock. False when a quit event was met.
bool system_update(void);
// How many input snapshots were taken: a new number, a new frame of input.
uint32_t system_pumps(void);

bool key_pressed(Key key);
bool key_down(Key key);
bool key_up(Key key);

// Any key by its code (input.h).
bool keycode_pressed(KeyCode code);
bool keycode_down(KeyCode code);
bool keycode_up(KeyCode code);
// The key code a game key is bound to; -1 outside 0..KEY_COUNT-1.
KeyCode key_binding(Key key);

bool char_pressed(char chr);
bool char_down(char chr);
bool char_up(char chr);

bool mouse_pressed(MouseButton button);
bool mouse_down(MouseButton button);
bool mouse_up(MouseButton button);
void mouse_pos(uint32_t* x, uint32_t* y);
Vector2 mouse_vec(void);

uint32_t touches_count(void);
Touch* touches_get(void);

Orientation orientation_current(void);
bool orientation_change(Orientation* new_orient, float* anim_start, float* anim_len);
void runstate_background_cb(RunStateCallback cb);
void runstate_foreground_cb(RunStateCallback cb);
void acc_shake_cb(RunStateCallback cb);
// The stored run-state callback, for tests: nothing on the desktop calls it.
RunStateCallback _runstate_cb(bool foreground);
void txtinput_start(void);
const char* txtinput_get(void);
void txtinput_clear(void);
const char* txtinput_end(void);
bool txtinput_did_end(void);

float time_s(void);
float time_ms(void);
float time_delta(void);
uint32_t time_fps(void);
void time_scale(float scale);
float time_get_scale(void);
// Real (unscaled) milliseconds between the last two frames.
uint32_t time_real_dt(void);
// Unscaled millisecond tick, valid from process start (before any video init).
uint32_t time_ms_current(void);
// The tick counter, sleep and yield the frame pacer waits with. Tests put a
// fake clock here to drive the pacer without wall time; NULL restores the
// real one (time_ms_current, platform_sleep_ms, platform_yield).
struct PacingClock {
	uint32_t (*ticks)(void);
	void (*sleep)(uint32_t ms);
	void (*yield)(void);
};
void _pacing_clock_set(const PacingClock* clock);
// Sets the game clock; lets tests of clock-driven modules (animations,
// particles, fades) choose the time instead of sleeping for it.
void _time_set_ms(float ms);
