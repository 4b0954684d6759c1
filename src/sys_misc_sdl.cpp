// sys_misc_sdl: input state fed by the platform's events, frame pacing and
// the game clock. Portable: the platform drains its events into the input_*
// calls below and lends the pacer its sleep.
#include "sys_misc_sdl.h"

#include <string.h>

#include "async.h"
#include "clock.h"
#include "input_events.h"
#include "pad.h"
#include "platform.h"
#include "replay.h"

// PACING_POLL_MS: how long before the slot the pacer stops sleeping and polls
// the tick counter. A sleep here wakes about 0.14 ms late (median; nine in
// ten within 0.2 ms), so a 1 ms margin keeps the release on its tick while
// the poll costs under a millisecond of CPU a frame.
enum { KEYSTATE_SIZE = 400, FRAME_SLOT_MS = 16, PACING_POLL_MS = 1, FPS_WINDOW_MS = 1000,
	TEXT_FRAME_SIZE = 128 };
static_assert((int)KC_COUNT <= (int)KEYSTATE_SIZE, "every key code indexes the snapshot");

// The queries read snapshots the pump takes; events change the live state
// between pumps, whenever the platform delivers them.
static uint8_t keystate[KEYSTATE_SIZE];
static uint8_t old_keystate[KEYSTATE_SIZE];
static uint8_t key_held[KEYSTATE_SIZE];
static uint8_t mousestate[MBTN_COUNT];
static uint8_t old_mousestate[MBTN_COUNT];
static uint8_t mouse_held[MBTN_COUNT];
static uint32_t mouse_x, mouse_y;
static float mouse_scale_x, mouse_scale_y;   // virtual pixels per window pixel
static uint32_t mouse_offset_x, mouse_offset_y;  // window pixels before the picture

// Taps: a press released before the pump that sees it still reads as held
// in that pump's snapshot (and released in the next), so that no edge is
// lost.
static uint8_t key_went_down[KEYSTATE_SIZE];  // since the last snapshot
static uint8_t key_tapped[KEYSTATE_SIZE];
static bool keys_went_down, keys_tapped;      // spare the scans of a quiet pump
static uint8_t mouse_went_down[MBTN_COUNT];
static uint8_t mouse_tapped[MBTN_COUNT];

static char text_typed[TEXT_FRAME_SIZE];  // since the last snapshot
static uint32_t text_len;
static char text_frame[TEXT_FRAME_SIZE];  // the snapshot's

static const KeyCode keybindings[KEY_COUNT] = {
	KC_UP, KC_DOWN, KC_LEFT, KC_RIGHT, 'z', 'x', 'p', KC_ESCAPE
};

static uint32_t last_time;
static uint32_t last_frame_time;
static float t_ms;
static float t_scale = 1.0f;
static uint32_t real_dt;  // unscaled ms between the last two frames
static uint32_t pumps;    // snapshots taken
static uint32_t fps, fps_count, last_fps_update;

static Touch touch;
static Vector2 touch_hitpos;
static float touch_hittime;

static RunStateCallback enter_foreground_cb;
static RunStateCallback enter_background_cb;

// ---------------------------------------------------------------------------
// Time

// Valid from process start: the scheduler and the log use it from the first
// line of main, before any window.
uint32_t time_ms_current(void) {
	return clock_ms();
}

static void _time_update(uint32_t now) {
	real_dt = now - last_frame_time;
	float dt = (float)real_dt * t_scale;
	t_ms += dt;
	if (now > last_fps_update + FPS_WINDOW_MS) {
		fps = fps_count;
		last_fps_update = now;
		fps_count = 1;
	} else {
		fps_count++;
	}
	last_frame_time = now;
}

static const PacingClock real_pacing_clock = { time_ms_current, platform_sleep_ms, platform_yield };
static const PacingClock* pacing_clock = &real_pacing_clock;

void _pacing_clock_set(const PacingClock* clock) { pacing_clock = clock ? clock : &real_pacing_clock; }

// Releases the frame no sooner than 16 ms after the previous one. An early
// frame sleeps until just before its slot and polls the tick counter for the
// rest, so an idle game costs next to no CPU and the slot stays accurate to
// the millisecond. A late frame goes at once: waiting would only make it
// later (and, under a vsync'd swap, miss the next refresh); the one yield
// lets other threads and processes run when every frame is late. Returns the
// tick of the release.
static uint32_t _pace_frame(void) {
	const PacingClock* clock = pacing_clock;
	uint32_t now = clock->ticks();
	uint32_t e = now - last_time;  // unsigned: a counter that went back reads as late
	if (e > FRAME_SLOT_MS) {
		clock->yield();
	} else if (e < FRAME_SLOT_MS) {
		if (FRAME_SLOT_MS - e > PACING_POLL_MS) clock->sleep(FRAME_SLOT_MS - e - PACING_POLL_MS);
		while ((uint32_t)(now - last_time) < FRAME_SLOT_MS) now = clock->ticks();
	}
	last_time = now;
	return now;
}

// The tick the frame is released at: the real one, paced; or, in a replay
// and with -fast, the previous one plus the recorded (or the slot's) length,
// so that the game clock runs the same however fast the frames go.
static uint32_t _frame_tick(void) {
	uint32_t ms;
	bool wait;
	if (!replay_frame_ms(&ms, &wait)) return _pace_frame();
	if (wait) _pace_frame();
	return last_frame_time + ms;
}

float time_s(void) { return t_ms / 1000.0f; }
float time_ms(void) { return t_ms; }
float time_delta(void) { return (float)FRAME_SLOT_MS; }
uint32_t time_fps(void) { return fps; }
void time_scale(float scale) { t_scale = scale; }
float time_get_scale(void) { return t_scale; }
uint32_t system_pumps(void) { return pumps; }
uint32_t time_real_dt(void) { return real_dt; }
void _time_set_ms(float ms) { t_ms = ms; }

// ---------------------------------------------------------------------------
// Events, fed by the platform

static bool _key_code_ok(KeyCode code) { return code >= 0 && code < KC_COUNT; }

static void _push_event(InputEventType type, int32_t code, float x, float y) {
	InputEvent ev;
	memset(&ev, 0, sizeof(ev));
	ev.type = type;
	ev.code = code;
	ev.x = x;
	ev.y = y;
	input_events_push(&ev);
}

void input_key_down(KeyCode code) {
	if (!_key_code_ok(code) || !replay_input(REPLAY_KEY_DOWN, code)) return;
	key_held[code] = 1;
	key_went_down[code] = 1;
	keys_went_down = true;
	_push_event(IEV_KEY_DOWN, code, 0.0f, 0.0f);
}

void input_key_repeat(KeyCode code) {
	if (!_key_code_ok(code) || !key_held[code] || !replay_input(REPLAY_KEY_REPEAT, code)) return;
	_push_event(IEV_KEY_REPEAT, code, 0.0f, 0.0f);
}

void input_key_up(KeyCode code) {
	if (!_key_code_ok(code) || !replay_input(REPLAY_KEY_UP, code)) return;
	if (key_held[code]) _push_event(IEV_KEY_UP, code, 0.0f, 0.0f);
	key_held[code] = 0;
	if (key_went_down[code]) {
		key_tapped[code] = 1;
		keys_tapped = true;
	}
}

void input_text(const char* utf8) {
	if (!replay_input(REPLAY_TEXT, 0, 0, 0, 0, utf8)) return;
	size_t n = strlen(utf8);
	// What does not fit waits for no one: a frame rarely types more.
	input_events_push_text(utf8);
	if (text_len + n >= sizeof(text_typed)) return;
	memcpy(text_typed + text_len, utf8, n + 1);
	text_len += (uint32_t)n;
}

const char* input_text_frame(void) { return text_frame; }

void input_mouse_move(uint32_t x, uint32_t y) {
	if (!replay_input(REPLAY_MOUSE_MOVE, (int32_t)x, (int32_t)y)) return;
	mouse_x = x;
	mouse_y = y;
}

void input_mouse_button(MouseButton b, bool down) {
	if (b < 0 || b >= MBTN_COUNT || !replay_input(REPLAY_MOUSE_BUTTON, b, down)) return;
	// Wheel notches arrive as other buttons too: the callbacks get the
	// buttons scripts can name, the wheel through input_mouse_wheel.
	if (b != MBTN_OTHER) {
		Vector2 at = mouse_vec();
		_push_event(down ? IEV_MOUSE_DOWN : IEV_MOUSE_UP, b, at.x, at.y);
	}
	mouse_held[b] = down;
	if (!down) {
		if (mouse_went_down[b]) mouse_tapped[b] = 1;
		return;
	}
	mouse_went_down[b] = 1;
	// Touch starts where the pointer last moved, not at the event's own
	// coordinates, matching the device editions.
	touch_hitpos = mouse_vec();
	touch_hittime = t_ms / 1000.0f;
}

void input_mouse_wheel(float dx, float dy) {
	if (!replay_input(REPLAY_WHEEL, replay_float_bits(dx), replay_float_bits(dy))) return;
	_push_event(IEV_WHEEL, 0, dx, dy);
}

void input_set_scale(float x, float y) {
	mouse_scale_x = x;
	mouse_scale_y = y;
}

void input_set_offset(uint32_t x, uint32_t y) {
	mouse_offset_x = x;
	mouse_offset_y = y;
}

// ---------------------------------------------------------------------------
// Pump

// The snapshot of this frame: what is held, and what was tapped since the
// last one.
static void _snapshot(void) {
	memcpy(keystate, key_held, sizeof(keystate));
	if (keys_tapped) {
		for (int k = 0; k < KEYSTATE_SIZE; ++k) keystate[k] |= key_tapped[k];
		memset(key_tapped, 0, sizeof(key_tapped));
		keys_tapped = false;
	}
	if (keys_went_down) {
		memset(key_went_down, 0, sizeof(key_went_down));
		keys_went_down = false;
	}
	input_events_snapshot();
	pad_snapshot();
	pumps++;
	memcpy(text_frame, text_typed, text_len + 1);
	text_len = 0;
	text_typed[0] = '\0';
	for (int b = 0; b < MBTN_COUNT; ++b) {
		mousestate[b] = mouse_held[b] | mouse_tapped[b];
		mouse_tapped[b] = 0;
		mouse_went_down[b] = 0;
	}
}

bool system_update(void) {
	memcpy(old_mousestate, mousestate, sizeof(mousestate));
	memcpy(old_keystate, keystate, sizeof(keystate));

	// A replay feeds the recorded events in place of the platform's; the
	// platform is still pumped, so that its window lives and can be closed.
	if (!replay_pump_begin()) return false;
	if (!platform_poll_events()) {
		replay_pump_quit();
		return false;
	}
	if (!replay_pump_feed()) return false;
	_snapshot();

	async_process_schedule();

	uint32_t before = last_frame_time;
	_time_update(_frame_tick());
	replay_pump_end(last_frame_time - before);
	return true;
}

// ---------------------------------------------------------------------------
// Keys and characters

static bool _sym_held(const uint8_t* state, int32_t sym) {
	return sym >= 0 && sym < KEYSTATE_SIZE && state[sym] != 0;
}

static int32_t _key_sym(Key key) {
	return (key >= 0 && key < KEY_COUNT) ? (int32_t)keybindings[key] : -1;
}

// Edges: held this frame and not the last one, or the other way round.
static bool _sym_went_down(int32_t s) { return _sym_held(keystate, s) && !_sym_held(old_keystate, s); }
static bool _sym_went_up(int32_t s) { return !_sym_held(keystate, s) && _sym_held(old_keystate, s); }

bool keycode_pressed(KeyCode code) { return _sym_held(keystate, code); }
bool keycode_down(KeyCode code) { return _sym_went_down(code); }
bool keycode_up(KeyCode code) { return _sym_went_up(code); }
KeyCode key_binding(Key key) { return (KeyCode)_key_sym(key); }

bool key_pressed(Key key) { return _sym_held(keystate, _key_sym(key)); }
bool key_down(Key key) { return _sym_went_down(_key_sym(key)); }
bool key_up(Key key) { return _sym_went_up(_key_sym(key)); }

// A character is its key code (input.h); characters above 127 name no key
// and read as not held.
static int32_t _char_sym(char chr) {
	int32_t c = (int32_t)(signed char)chr;
	return c >= 0 ? c : -1;
}

bool char_pressed(char chr) { return _sym_held(keystate, _char_sym(chr)); }
bool char_down(char chr) { return _sym_went_down(_char_sym(chr)); }
bool char_up(char chr) { return _sym_went_up(_char_sym(chr)); }

// ---------------------------------------------------------------------------
// Mouse and touch

static bool _button_held(const uint8_t* state, MouseButton b) {
	return b >= 0 && b < MBTN_COUNT && state[b] != 0;
}

bool mouse_pressed(MouseButton b) { return _button_held(mousestate, b); }
bool mouse_down(MouseButton b) { return _button_held(mousestate, b) && !_button_held(old_mousestate, b); }
bool mouse_up(MouseButton b) { return !_button_held(mousestate, b) && _button_held(old_mousestate, b); }

void mouse_pos(uint32_t* x, uint32_t* y) {
	uint32_t wx = mouse_x > mouse_offset_x ? mouse_x - mouse_offset_x : 0;
	uint32_t wy = mouse_y > mouse_offset_y ? mouse_y - mouse_offset_y : 0;
	*x = (uint32_t)((float)wx * mouse_scale_x);
	*y = (uint32_t)((float)wy * mouse_scale_y);
}

Vector2 mouse_vec(void) {
	uint32_t x, y;
	mouse_pos(&x, &y);
	Vector2 v;
	v.x = (float)x;
	v.y = (float)y;
	return v;
}

uint32_t touches_count(void) { return mousestate[MBTN_PRIMARY] ? 1 : 0; }

Touch* touches_get(void) {
	if (!touches_count()) return NULL;
	touch.hit_time = touch_hittime;
	touch.hit_pos = touch_hitpos;
	touch.pos = mouse_vec();
	return &touch;
}

// ---------------------------------------------------------------------------
// Device-only members: inert on the desktop

Orientation orientation_current(void) { return ORIENT_LANDSCAPE_RIGHT; }

bool orientation_change(Orientation* new_orient, float* anim_start, float* anim_len) {
	(void)new_orient;
	(void)anim_start;
	(void)anim_len;
	return false;
}

void runstate_background_cb(RunStateCallback cb) { enter_background_cb = cb; }
void runstate_foreground_cb(RunStateCallback cb) { enter_foreground_cb = cb; }
void acc_shake_cb(RunStateCallback cb) { (void)cb; }
RunStateCallback _runstate_cb(bool foreground) { return foreground ? enter_foreground_cb : enter_background_cb; }

void txtinput_start(void) {}
const char* txtinput_get(void) { return NULL; }
void txtinput_clear(void) {}
const char* txtinput_end(void) { return NULL; }
bool txtinput_did_end(void) { return false; }
