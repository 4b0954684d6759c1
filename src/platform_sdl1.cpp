// platform_sdl1: the desktop platform on SDL 1.2, the only file that
// includes SDL. The window and its OpenGL context, the events translated
// into the engine's codes, the swap, the pacer's waits, the frame loop and
// the process entry.
#include "platform.h"

#include <dirent.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL/SDL.h>

#include "input.h"
#include "pad_layout.h"
#include "platform_sdl1_pads.h"
#include "utils.h"

enum { SDL_INIT_ATTEMPTS = 5, SDL_INIT_RETRY_MS = 20 };

static bool sdl_initialized;
static bool resizable;
static Uint32 window_flags;            // of the open window's video mode
static int windowed_w, windowed_h;     // its size out of fullscreen
static uint32_t native_width, native_height;
// What this file last told the input module about each key, so that key
// state SDL changes without an event (a keymap read when the window gains
// focus) reaches it too.
static uint8_t keys_fed[SDLK_LAST];

static void _feed_key(SDLKey sym, bool down);
static void _pads_start(void);
static void _pads_stop(void);

// ---------------------------------------------------------------------------
// Window

static void _sdl_init(void) {
	if (sdl_initialized) return;
	// The X server now and then drops a fresh connection at once (measured at
	// a few percent under Xvfb); a second attempt connects, so retry briefly
	// before calling it fatal. Without this pin SDL would quietly fall back to
	// a text-mode driver, which has no OpenGL and fails at the video mode.
	if (getenv("DISPLAY") && !getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "x11", 0);
	for (int attempt = 1; SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0; ++attempt) {
		if (attempt == SDL_INIT_ATTEMPTS) LOG_ERROR("Unable to initialize SDL");
		SDL_Delay(SDL_INIT_RETRY_MS);
	}
	const SDL_VideoInfo* info = SDL_GetVideoInfo();
	native_width = info ? (uint32_t)info->current_w : 0;
	native_height = info ? (uint32_t)info->current_h : 0;
	// Key events then carry the character they type.
	SDL_EnableUNICODE(1);
	// A held key types again, as in any text field; the engine tells the
	// repeats from the first press.
	SDL_EnableKeyRepeat(SDL_DEFAULT_REPEAT_DELAY, SDL_DEFAULT_REPEAT_INTERVAL);
	memset(keys_fed, 0, sizeof(keys_fed));
	sdl_initialized = true;
	_pads_start();
}

bool platform_window_open(uint32_t width, uint32_t height, const char* title, bool fullscreen, bool with_gl) {
	_sdl_init();
	SDL_WM_SetCaption(title, NULL);

	SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

	Uint32 flags = (with_gl ? SDL_OPENGL : 0) | SDL_DOUBLEBUF | (fullscreen ? SDL_FULLSCREEN : 0) |
		(resizable ? SDL_RESIZABLE : 0);
	if (!SDL_SetVideoMode((int)width, (int)height, 32, flags)) LOG_ERROR("Unable to set video mode");
	window_flags = flags;
	windowed_w = (int)width;
	windowed_h = (int)height;
	return true;
}

void platform_window_set_resizable(bool on) { resizable = on; }

// A new video mode for the open window. SDL 1.2 makes a new GL context for
// it: the renderer makes its GL objects again.
static bool _set_mode(int width, int height, Uint32 flags) {
	if (!sdl_initialized || !SDL_GetVideoSurface()) return false;
	if (!SDL_SetVideoMode(width, height, 32, flags)) {
		return false;
	}
	window_flags = flags;
	SDL_Surface* screen = SDL_GetVideoSurface();
	video_window_resized((uint32_t)screen->w, (uint32_t)screen->h, (window_flags & SDL_OPENGL) != 0);
	return true;
}

bool platform_window_set_fullscreen(bool on) {
	if (!sdl_initialized || !SDL_GetVideoSurface()) return false;
	if (on == ((window_flags & SDL_FULLSCREEN) != 0)) return true;
	if (on) return _set_mode((int)native_width, (int)native_height, window_flags | SDL_FULLSCREEN);
	return _set_mode(windowed_w, windowed_h, window_flags & ~(Uint32)SDL_FULLSCREEN);
}

void platform_window_close(void) {
	// Keys held as the window goes would otherwise stay held for good.
	for (int k = 0; k < SDLK_LAST; ++k)
		if (keys_fed[k]) _feed_key((SDLKey)k, false);
	_pads_stop();
	if (sdl_initialized) SDL_Quit();
	sdl_initialized = false;
}

bool platform_window_size(uint32_t* width, uint32_t* height) {
	SDL_Surface* screen = sdl_initialized ? SDL_GetVideoSurface() : NULL;
	if (!screen) return false;
	*width = (uint32_t)screen->w;
	*height = (uint32_t)screen->h;
	return true;
}

void platform_native_resolution(uint32_t* width, uint32_t* height) {
	_sdl_init();
	*width = native_width;
	*height = native_height;
}

void platform_swap(void) {
	SDL_GL_SwapBuffers();
}

void* platform_gl_proc_address(const char* name) {
	return SDL_GL_GetProcAddress(name);
}

// ---------------------------------------------------------------------------
// Events

// The engine's key codes are SDL 1.2's key symbols by number; these pin the
// ones the engine names so that a mismatch cannot build.
static constexpr bool _pin(SDLKey sym, int code) { return (int)sym == code; }
static_assert(_pin(SDLK_LAST, KC_COUNT), "one key code per SDL key symbol");
static_assert(_pin(SDLK_BACKSPACE, KC_BACKSPACE) && _pin(SDLK_TAB, KC_TAB) && _pin(SDLK_CLEAR, KC_CLEAR) &&
	_pin(SDLK_RETURN, KC_RETURN) && _pin(SDLK_PAUSE, KC_PAUSE) && _pin(SDLK_ESCAPE, KC_ESCAPE) &&
	_pin(SDLK_SPACE, KC_SPACE) && _pin(SDLK_a, 'a') && _pin(SDLK_z, 'z') && _pin(SDLK_0, '0') &&
	_pin(SDLK_DELETE, KC_DELETE), "ASCII keys");
static_assert(_pin(SDLK_WORLD_0, KC_WORLD_FIRST) && _pin(SDLK_WORLD_95, KC_WORLD_LAST) &&
	_pin(SDLK_KP0, KC_KP0) && _pin(SDLK_KP9, KC_KP9) && _pin(SDLK_KP_PERIOD, KC_KP_PERIOD) &&
	_pin(SDLK_KP_EQUALS, KC_KP_EQUALS), "national and keypad keys");
static_assert(_pin(SDLK_UP, KC_UP) && _pin(SDLK_DOWN, KC_DOWN) && _pin(SDLK_RIGHT, KC_RIGHT) &&
	_pin(SDLK_LEFT, KC_LEFT) && _pin(SDLK_INSERT, KC_INSERT) && _pin(SDLK_PAGEDOWN, KC_PAGEDOWN) &&
	_pin(SDLK_F1, KC_F1) && _pin(SDLK_F15, KC_F15), "cursor and function keys");
static_assert(_pin(SDLK_NUMLOCK, KC_NUMLOCK) && _pin(SDLK_SCROLLOCK, KC_SCROLLLOCK) &&
	_pin(SDLK_RSHIFT, KC_RSHIFT) && _pin(SDLK_LCTRL, KC_LCTRL) && _pin(SDLK_LALT, KC_LALT) &&
	_pin(SDLK_RSUPER, KC_RSUPER) && _pin(SDLK_MENU, KC_MENU) && _pin(SDLK_UNDO, KC_UNDO),
	"modifier and system keys");

static KeyCode _key_code(SDLKey sym) {
	return (int)sym > 0 && (int)sym < KC_COUNT ? (KeyCode)sym : KC_UNKNOWN;
}

static MouseButton _mouse_button(uint8_t sdl_button) {
	switch (sdl_button) {
	case SDL_BUTTON_LEFT: return MBTN_PRIMARY;
	case SDL_BUTTON_MIDDLE: return MBTN_MIDDLE;
	case SDL_BUTTON_RIGHT: return MBTN_SECONDARY;
	default: return MBTN_OTHER;
	}
}

// SDL gives the typed character as UCS-2; control characters type no text.
static void _feed_text(uint16_t unicode) {
	if (unicode < 0x20 || unicode == 0x7F) return;
	char utf8[4];
	if (unicode < 0x80) {
		utf8[0] = (char)unicode;
		utf8[1] = '\0';
	} else if (unicode < 0x800) {
		utf8[0] = (char)(0xC0 | (unicode >> 6));
		utf8[1] = (char)(0x80 | (unicode & 0x3F));
		utf8[2] = '\0';
	} else {
		utf8[0] = (char)(0xE0 | (unicode >> 12));
		utf8[1] = (char)(0x80 | ((unicode >> 6) & 0x3F));
		utf8[2] = (char)(0x80 | (unicode & 0x3F));
		utf8[3] = '\0';
	}
	input_text(utf8);
}

static void _feed_key(SDLKey sym, bool down) {
	KeyCode code = _key_code(sym);
	if (code == KC_UNKNOWN) return;
	// SDL's auto-repeat sends more presses of a key it holds.
	if (down && keys_fed[code]) {
		input_key_repeat(code);
		return;
	}
	keys_fed[code] = down;
	if (down)
		input_key_down(code);
	else
		input_key_up(code);
}

// SDL 1.2 reports the wheel as buttons: 4 and 5 turn it up and down, and
// X11 sends its sideways turns as 6 (left) and 7 (right).
static void _feed_wheel(uint8_t sdl_button) {
	switch (sdl_button) {
	case SDL_BUTTON_WHEELUP: input_mouse_wheel(0.0f, 1.0f); break;
	case SDL_BUTTON_WHEELDOWN: input_mouse_wheel(0.0f, -1.0f); break;
	case 6: input_mouse_wheel(-1.0f, 0.0f); break;
	case 7: input_mouse_wheel(1.0f, 0.0f); break;
	default: break;
	}
}

// ---------------------------------------------------------------------------
// Pads

enum { JOYS_MAX = 16, JOY_NAME_SIZE = 64, PAD_WATCH_MS = 1000 };

struct Joy {
	int32_t id;  // what the input module knows the pad by
	char name[JOY_NAME_SIZE];
	const PadLayout* layout;
	SDL_Joystick* joy;
};

static Joy joys[JOYS_MAX];  // by SDL's joystick number
static int n_joys;
static int32_t next_pad_id = 1;
static uint32_t last_pad_watch;
static uint32_t dev_input_signature;

// The joystick devices' names under /dev/input, folded into one number:
// the set changes when a pad is plugged in or out.
static uint32_t _dev_input_signature(void) {
	uint32_t h = 2166136261u;
	DIR* d = opendir("/dev/input");
	if (!d) return 0;
	for (struct dirent* e; (e = readdir(d)) != NULL;) {
		if (strncmp(e->d_name, "js", 2) != 0 && strncmp(e->d_name, "event", 5) != 0) continue;
		// Order-free: readdir's order is the directory's.
		uint32_t x = 2166136261u;
		for (const char* c = e->d_name; *c; ++c) x = (x ^ (uint8_t)*c) * 16777619u;
		h += x;
	}
	closedir(d);
	return h;
}

static bool _sdl_devices_changed(void) {
	uint32_t sig = _dev_input_signature();
	if (sig == dev_input_signature) return false;
	dev_input_signature = sig;
	return true;
}

static int _sdl_device_count(void) { return SDL_NumJoysticks(); }
static const char* _sdl_device_name(int i) { return SDL_JoystickName(i); }

static const PadDeviceList sdl_devices = { _sdl_devices_changed, _sdl_device_count, _sdl_device_name };
static const PadDeviceList* pad_devices = &sdl_devices;

static void _joys_close(void) {
	for (int i = 0; i < n_joys; ++i)
		if (joys[i].joy) SDL_JoystickClose(joys[i].joy);
	if (pad_devices == &sdl_devices && SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

// Feeds what an opened joystick holds now: state that changed while the
// subsystem restarted sends no event.
static void _joy_sync(const Joy* j) {
	int buttons = SDL_JoystickNumButtons(j->joy), axes = SDL_JoystickNumAxes(j->joy);
	for (int b = 0; b < buttons; ++b) pad_layout_button(j->layout, j->id, b, SDL_JoystickGetButton(j->joy, b) != 0);
	for (int a = 0; a < axes; ++a) pad_layout_axis(j->layout, j->id, a, SDL_JoystickGetAxis(j->joy, a));
	if (SDL_JoystickNumHats(j->joy) > 0) pad_layout_hat(j->id, SDL_JoystickGetHat(j->joy, 0));
}

// Lists the devices again and tells the input module which pads went and
// which came. Pads are matched by name in order: two pads of one make keep
// their ids unless one of them goes.
void _platform_pads_rescan(void) {
	if (!sdl_initialized) return;
	bool real = pad_devices == &sdl_devices;
	if (real) {
		_joys_close();
		SDL_InitSubSystem(SDL_INIT_JOYSTICK);
	}
	Joy found[JOYS_MAX];
	bool kept[JOYS_MAX] = {false};
	int n = pad_devices->count();
	if (n > JOYS_MAX) n = JOYS_MAX;
	for (int j = 0; j < n; ++j) {
		const char* name = pad_devices->name(j);
		Joy* f = &found[j];
		snprintf(f->name, sizeof(f->name), "%s", name ? name : "");
		f->layout = pad_layout_find(f->name);
		f->joy = NULL;
		f->id = 0;
		for (int i = 0; i < n_joys; ++i) {
			if (kept[i] || strcmp(joys[i].name, f->name) != 0) continue;
			kept[i] = true;
			f->id = joys[i].id;
			break;
		}
	}
	for (int i = 0; i < n_joys; ++i)
		if (!kept[i]) input_pad_removed(joys[i].id);
	for (int j = 0; j < n; ++j) {
		if (found[j].id == 0) {
			found[j].id = next_pad_id++;
			input_pad_added(found[j].id, found[j].name);
		}
		joys[j] = found[j];
	}
	n_joys = n;
	if (!real) return;
	SDL_JoystickEventState(SDL_ENABLE);
	for (int j = 0; j < n_joys; ++j) {
		joys[j].joy = SDL_JoystickOpen(j);
		if (joys[j].joy) _joy_sync(&joys[j]);
	}
}

void _platform_pads_set_devices(const PadDeviceList* list) {
	// The pads of the old list are gone with it.
	if (sdl_initialized) {
		_joys_close();
		for (int i = 0; i < n_joys; ++i) input_pad_removed(joys[i].id);
	}
	n_joys = 0;
	pad_devices = list ? list : &sdl_devices;
}

static void _pads_start(void) {
	n_joys = 0;
	dev_input_signature = _dev_input_signature();
	last_pad_watch = SDL_GetTicks();
	_platform_pads_rescan();
}

static void _pads_stop(void) {
	if (!sdl_initialized) return;
	_joys_close();
	for (int i = 0; i < n_joys; ++i) input_pad_removed(joys[i].id);
	n_joys = 0;
}

static void _pads_watch(void) {
	uint32_t now = SDL_GetTicks();
	if (now - last_pad_watch < PAD_WATCH_MS) return;
	last_pad_watch = now;
	if (pad_devices->changed()) _platform_pads_rescan();
}

static const Joy* _joy(uint8_t which) { return which < n_joys ? &joys[which] : NULL; }

static void _feed_pad_button(uint8_t which, uint8_t button, bool down) {
	const Joy* j = _joy(which);
	if (j) pad_layout_button(j->layout, j->id, button, down);
}

static void _feed_pad_axis(uint8_t which, uint8_t axis, int16_t value) {
	const Joy* j = _joy(which);
	if (j) pad_layout_axis(j->layout, j->id, axis, value);
}

// Only the first hat is a d-pad.
static void _feed_pad_hat(uint8_t which, uint8_t hat, uint8_t value) {
	const Joy* j = _joy(which);
	if (j && hat == 0) pad_layout_hat(j->id, value);
}

// Keys SDL set or cleared on its own reach the input module as events.
static void _feed_key_state(void) {
	int n = 0;
	const uint8_t* keys = SDL_GetKeyState(&n);
	if (!keys) return;
	if (n > SDLK_LAST) n = SDLK_LAST;
	for (int k = 1; k < n; ++k)
		if ((keys[k] != 0) != (keys_fed[k] != 0)) _feed_key((SDLKey)k, keys[k] != 0);
}

bool platform_poll_events(void) {
	SDL_Event evt;
	while (SDL_PollEvent(&evt)) {
		switch (evt.type) {
		case SDL_MOUSEMOTION:
			input_mouse_move(evt.motion.x, evt.motion.y);
			break;
		case SDL_MOUSEBUTTONDOWN:
		case SDL_MOUSEBUTTONUP:
			input_mouse_button(_mouse_button(evt.button.button), evt.type == SDL_MOUSEBUTTONDOWN);
			if (evt.type == SDL_MOUSEBUTTONDOWN) _feed_wheel(evt.button.button);
			break;
		case SDL_JOYBUTTONDOWN:
		case SDL_JOYBUTTONUP:
			_feed_pad_button(evt.jbutton.which, evt.jbutton.button, evt.type == SDL_JOYBUTTONDOWN);
			break;
		case SDL_JOYAXISMOTION:
			_feed_pad_axis(evt.jaxis.which, evt.jaxis.axis, evt.jaxis.value);
			break;
		case SDL_JOYHATMOTION:
			_feed_pad_hat(evt.jhat.which, evt.jhat.hat, evt.jhat.value);
			break;
		case SDL_KEYDOWN:
			_feed_key(evt.key.keysym.sym, true);
			_feed_text(evt.key.keysym.unicode);
			break;
		case SDL_KEYUP:
			_feed_key(evt.key.keysym.sym, false);
			break;
		case SDL_VIDEORESIZE:
			if (!(window_flags & SDL_FULLSCREEN) && _set_mode(evt.resize.w, evt.resize.h, window_flags)) {
				windowed_w = evt.resize.w;
				windowed_h = evt.resize.h;
			}
			break;
		case SDL_QUIT:
			return false;
		default:
			break;
		}
	}
	_feed_key_state();
	_pads_watch();
	return true;
}

// ---------------------------------------------------------------------------
// Pacing and the loop

void platform_sleep_ms(uint32_t ms) {
	SDL_Delay(ms);
}

void platform_yield(void) {
	sched_yield();
}

// Files are written straight to the disk.
void platform_files_written(void) {}

// The step paces itself (system_update sleeps to its 16 ms slot).
void platform_run(PlatformStep step) {
	while (step()) {
	}
}

// ---------------------------------------------------------------------------
// Process entry. The platform owns the process around the game: it starts
// the scheduler and the log, calls the game's prennet_main (tumo.cpp), then
// closes everything and reports memory. Compiled only into the executable
// (PRENNET_ENTRY, see CMakeLists.txt), so that tests link the engine library
// with their own main.

#ifdef PRENNET_ENTRY

#include "async.h"
#include "gamefs.h"
#include "http.h"
#include "memory.h"

int prennet_main(int argc, char** argv);

int main(int argc, char** argv) {
	// The game (a folder or an archive) decides where the log goes.
	if (!gamefs_start(argc, argv)) return 1;
	// The log takes its critical section from the scheduler, so it starts first.
	_async_init();
	log_init("prennet.log", LOG_LEVEL_INFO);
	gamefs_report();

	int result = prennet_main(argc, argv);

	log_close();
	_http_check_close();
	_async_close();
	// The archive's index is tracked memory: closed before the report.
	gamefs_stop();

	// The log is closed: the report goes to standard error.
	MemStats stats;
	mem_stats(&stats);
	LOG_INFO("Memory usage stats:");
	LOG_INFO(" Total allocations: %u", stats.n_allocations);
	LOG_INFO(" Peak dynamic memory usage: %zuB", (size_t)stats.peak_bytes_allocated);
	if (stats.bytes_allocated != 0) {
		// "allocted" as spelled: the log line is part of the interface.
		LOG_INFO(" Bytes still allocted: %zu", (size_t)stats.bytes_allocated);
		LOG_INFO(" Dumping allocations info to memory.txt");
		mem_dump("memory.txt");
	} else {
		// A dump left by an earlier run would read as this run's leak.
		file_remove("memory.txt");
	}
	return result;
}

#endif
