// sys_misc_sdl: event pump, input snapshots, frame pacing and the game clock.
#include "sys_misc_sdl.h"

#include <string.h>
#include <time.h>

#include <SDL/SDL.h>

#include "async.h"
#include "sys_gfx_sdl.h"

enum { KEYSTATE_SIZE = 400, FRAME_SLOT_MS = 16, PACING_SLEEP_MS = 5, FPS_WINDOW_MS = 1000 };

static uint8_t keystate[KEYSTATE_SIZE];
static uint8_t old_keystate[KEYSTATE_SIZE];
static uint8_t mousestate[MBTN_COUNT];
static uint8_t old_mousestate[MBTN_COUNT];
static uint32_t mouse_x, mouse_y;

// Taps: a press released within the pump that saw it is held for that frame
// and released at the next pump, so that no edge is lost. Keys come from a
// snapshot that misses such a press: the key events latch it.
static uint8_t mouse_went_down[MBTN_COUNT];  // pressed during this pump
static uint8_t mouse_release_due[MBTN_COUNT];
static uint8_t key_latched[KEYSTATE_SIZE];
static bool keys_latched;

static const int32_t keybindings[KEY_COUNT] = {
	SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_z, SDLK_x, SDLK_p, SDLK_ESCAPE
};
static_assert(SDLK_LEFT == 276 && SDLK_RIGHT == 275, "bindings rely on SDL 1.2 key symbols");

static uint32_t last_time;
static uint32_t last_frame_time;
static float t_ms;
static float t_scale = 1.0f;
static uint32_t fps, fps_count, last_fps_update;

static Touch touch;
static Vector2 touch_hitpos;
static float touch_hittime;

static RunStateCallback enter_foreground_cb;
static RunStateCallback enter_background_cb;

// ---------------------------------------------------------------------------
// Time

// The tick counter must work before SDL is initialised (the scheduler and the
// log use it from the first line of main), so it is our own monotonic clock
// counted from its first use, which static initialisation below forces.
static uint64_t _monotonic_ms(void) {
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static uint64_t _start_ms(void) {
	static const uint64_t start = _monotonic_ms();
	return start;
}

static const uint64_t _start_forced = _start_ms();

uint32_t time_ms_current(void) {
	(void)_start_forced;
	return (uint32_t)(_monotonic_ms() - _start_ms());
}

static void _time_update(uint32_t now) {
	float dt = (float)(uint32_t)(now - last_frame_time) * t_scale;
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

// Releases the frame no sooner than 16 ms after the previous one: busy-waits
// the last milliseconds for accuracy and sleeps only when no time has passed
// or the frame is already late. Returns the tick of the release.
static uint32_t _pace_frame(void) {
	uint32_t now;
	for (;;) {
		now = time_ms_current();
		uint32_t e = now - last_time;
		if (e == FRAME_SLOT_MS) break;
		if (e >= 1 && e < FRAME_SLOT_MS) continue;
		SDL_Delay(PACING_SLEEP_MS);
		if (e > FRAME_SLOT_MS) break;
	}
	last_time = now;
	return now;
}

float time_s(void) { return t_ms / 1000.0f; }
float time_ms(void) { return t_ms; }
float time_delta(void) { return (float)FRAME_SLOT_MS; }
uint32_t time_fps(void) { return fps; }
void time_scale(float scale) { t_scale = scale; }
void _time_set_ms(float ms) { t_ms = ms; }

// ---------------------------------------------------------------------------
// Pump

static uint32_t _mouse_button_code(uint8_t sdl_button) {
	switch (sdl_button) {
	case SDL_BUTTON_LEFT: return MBTN_PRIMARY;
	case SDL_BUTTON_MIDDLE: return MBTN_MIDDLE;
	case SDL_BUTTON_RIGHT: return MBTN_SECONDARY;
	default: return MBTN_OTHER;
	}
}

// A key tap's release comes with the next snapshot by itself.
static void _latch_key(SDLKey sym) {
	if ((int)sym < 0 || (int)sym >= KEYSTATE_SIZE) return;
	key_latched[sym] = 1;
	keys_latched = true;
}

static void _hold_latched_keys(int n_keys) {
	if (!keys_latched) return;
	for (int s = 0; s < n_keys; ++s)
		if (key_latched[s]) keystate[s] = 1;
	memset(key_latched, 0, sizeof(key_latched));
	keys_latched = false;
}

bool system_update(void) {
	memcpy(old_mousestate, mousestate, sizeof(mousestate));
	memcpy(old_keystate, keystate, sizeof(keystate));
	for (int b = 0; b < MBTN_COUNT; ++b) {
		if (mouse_release_due[b]) mousestate[b] = 0;
		mouse_release_due[b] = 0;
		mouse_went_down[b] = 0;
	}
	// A quit ended the last pump before its snapshot.
	if (keys_latched) {
		memset(key_latched, 0, sizeof(key_latched));
		keys_latched = false;
	}

	SDL_Event evt;
	while (SDL_PollEvent(&evt)) {
		switch (evt.type) {
		case SDL_MOUSEMOTION:
			mouse_x = evt.motion.x;
			mouse_y = evt.motion.y;
			break;
		case SDL_MOUSEBUTTONDOWN:
			mousestate[_mouse_button_code(evt.button.button)] = 1;
			mouse_went_down[_mouse_button_code(evt.button.button)] = 1;
			mouse_release_due[_mouse_button_code(evt.button.button)] = 0;
			// Touch starts where the pointer last moved, not at the event's own
			// coordinates, matching the device editions.
			touch_hitpos = mouse_vec();
			touch_hittime = t_ms / 1000.0f;
			break;
		case SDL_MOUSEBUTTONUP: {
			uint32_t b = _mouse_button_code(evt.button.button);
			if (mouse_went_down[b])
				mouse_release_due[b] = 1;
			else
				mousestate[b] = 0;
			break;
		}
		case SDL_KEYDOWN:
			_latch_key(evt.key.keysym.sym);
			break;
		case SDL_QUIT:
			return false;
		default:
			break;
		}
	}

	int n_keys = 0;
	const uint8_t* keys = SDL_GetKeyState(&n_keys);
	if (keys && n_keys > 0) {
		if (n_keys > KEYSTATE_SIZE) n_keys = KEYSTATE_SIZE;
		memcpy(keystate, keys, (size_t)n_keys);
		_hold_latched_keys(n_keys);
	}

	async_process_schedule();

	_time_update(_pace_frame());
	return true;
}

// ---------------------------------------------------------------------------
// Keys and characters

static bool _sym_held(const uint8_t* state, int32_t sym) {
	return sym >= 0 && sym < KEYSTATE_SIZE && state[sym] != 0;
}

static int32_t _key_sym(Key key) {
	return (key >= 0 && key < KEY_COUNT) ? keybindings[key] : -1;
}

// Edges: held this frame and not the last one, or the other way round.
static bool _sym_went_down(int32_t s) { return _sym_held(keystate, s) && !_sym_held(old_keystate, s); }
static bool _sym_went_up(int32_t s) { return !_sym_held(keystate, s) && _sym_held(old_keystate, s); }

bool key_pressed(Key key) { return _sym_held(keystate, _key_sym(key)); }
bool key_down(Key key) { return _sym_went_down(_key_sym(key)); }
bool key_up(Key key) { return _sym_went_up(_key_sym(key)); }

// Characters above 127 name no key symbol here: they read as not held.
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
	*x = (uint32_t)((float)mouse_x * x_size_factor);
	*y = (uint32_t)((float)mouse_y * y_size_factor);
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
