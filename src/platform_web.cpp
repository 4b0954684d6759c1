// platform_web: the browser platform (emscripten), the only file that
// includes emscripten's headers. The canvas and its WebGL 1 context, DOM
// key, mouse and touch events translated into the engine's codes, the save
// folder written back to IndexedDB, and the frame callback that runs the
// game: the browser owns the loop, so nothing here ever waits.
#include "platform.h"

#include <stdlib.h>
#include <string.h>

#include <emscripten.h>
#include <emscripten/html5.h>

#include "input.h"
#include "utils.h"

static const char CANVAS[] = "#canvas";

static EMSCRIPTEN_WEBGL_CONTEXT_HANDLE gl_context;
static bool window_open;
static uint32_t window_width, window_height;
static bool events_bound;
// What this file told the input module is held, to let go of at close.
static uint8_t keys_fed[KC_COUNT];

static void _bind_events(void);

// ---------------------------------------------------------------------------
// Window

bool platform_window_open(uint32_t width, uint32_t height, const char* title, bool fullscreen, bool with_gl) {
	(void)fullscreen;  // the page decides how large the canvas shows
	emscripten_set_window_title(title);
	emscripten_set_canvas_element_size(CANVAS, (int)width, (int)height);
	window_width = width;
	window_height = height;
	if (with_gl && !gl_context) {
		EmscriptenWebGLContextAttributes attrs;
		emscripten_webgl_init_context_attributes(&attrs);
		// An opaque canvas, as a desktop window is: alpha written by the
		// game must not let the page show through.
		attrs.alpha = EM_FALSE;
		attrs.depth = EM_TRUE;
		attrs.stencil = EM_FALSE;
		attrs.antialias = EM_FALSE;
		attrs.majorVersion = 1;
		attrs.minorVersion = 0;
		gl_context = emscripten_webgl_create_context(CANVAS, &attrs);
		if (gl_context <= 0) LOG_ERROR("Unable to set video mode: the browser offers no WebGL");
	}
	if (gl_context) emscripten_webgl_make_context_current(gl_context);
	_bind_events();
	window_open = true;
	// The page fits the canvas to its window, keeping this aspect.
	EM_ASM(if (Module.prennetCanvasSized) Module.prennetCanvasSized(););
	return true;
}

void platform_window_close(void) {
	for (int k = 0; k < KC_COUNT; ++k)
		if (keys_fed[k]) {
			keys_fed[k] = 0;
			input_key_up((KeyCode)k);
		}
	// The context stays with the canvas: a later window reuses it, and the
	// renderer has forgotten its names already.
	window_open = false;
}

// The page scales the canvas to its window, keeping the game's aspect: the
// drawing buffer keeps the game's size, so nothing here resizes it.
void platform_window_set_resizable(bool resizable) { (void)resizable; }

// Browsers grant fullscreen only inside a player's gesture; a request made
// at another time is deferred to the next one.
bool platform_window_set_fullscreen(bool on) {
	if (!window_open) return false;
	if (!on) return emscripten_exit_fullscreen() == EMSCRIPTEN_RESULT_SUCCESS;
	EMSCRIPTEN_RESULT r = emscripten_request_fullscreen(CANVAS, EM_TRUE);
	return r == EMSCRIPTEN_RESULT_SUCCESS || r == EMSCRIPTEN_RESULT_DEFERRED;
}

bool platform_window_size(uint32_t* width, uint32_t* height) {
	if (!window_open) return false;
	*width = window_width;
	*height = window_height;
	return true;
}

void platform_native_resolution(uint32_t* width, uint32_t* height) {
	*width = (uint32_t)EM_ASM_INT(return window.screen.width || 0;);
	*height = (uint32_t)EM_ASM_INT(return window.screen.height || 0;);
}

// The browser shows what was drawn once the frame callback returns.
void platform_swap(void) {}

void* platform_gl_proc_address(const char* name) {
	return emscripten_webgl_get_proc_address(name);
}

// ---------------------------------------------------------------------------
// Events. DOM events arrive between frames and go straight into the input
// module, which gathers them until the next frame's snapshot.

// DOM key codes (KeyboardEvent.keyCode) of the keys that are not letters or
// digits, with the engine's code for each.
struct KeyPair {
	uint16_t dom;
	uint16_t code;
};
static const KeyPair DOM_KEYS[] = {
	{8, KC_BACKSPACE}, {9, KC_TAB}, {12, KC_CLEAR}, {13, KC_RETURN}, {19, KC_PAUSE}, {27, KC_ESCAPE},
	{32, KC_SPACE}, {46, KC_DELETE}, {38, KC_UP}, {40, KC_DOWN}, {39, KC_RIGHT}, {37, KC_LEFT},
	{45, KC_INSERT}, {36, KC_HOME}, {35, KC_END}, {33, KC_PAGEUP}, {34, KC_PAGEDOWN},
	{110, KC_KP_PERIOD}, {111, KC_KP_DIVIDE}, {106, KC_KP_MULTIPLY}, {109, KC_KP_MINUS}, {107, KC_KP_PLUS},
	{144, KC_NUMLOCK}, {20, KC_CAPSLOCK}, {145, KC_SCROLLLOCK}, {93, KC_MENU}, {44, KC_PRINT},
	{186, ';'}, {187, '='}, {188, ','}, {189, '-'}, {190, '.'}, {191, '/'}, {192, '`'}, {219, '['},
	{220, '\\'}, {221, ']'}, {222, '\''},
};

static KeyCode _key_code(const EmscriptenKeyboardEvent* e) {
	unsigned long k = e->keyCode;
	bool right = e->location == DOM_KEY_LOCATION_RIGHT;
	if (k >= 'A' && k <= 'Z') return (KeyCode)(k - 'A' + 'a');
	if (k >= '0' && k <= '9') return (KeyCode)k;
	if (k >= 96 && k <= 105) return (KeyCode)(KC_KP0 + (k - 96));
	if (k >= 112 && k <= 126) return (KeyCode)(KC_F1 + (k - 112));
	if (k == 13 && e->location == DOM_KEY_LOCATION_NUMPAD) return (KeyCode)KC_KP_ENTER;
	switch (k) {
	case 16: return (KeyCode)(right ? KC_RSHIFT : KC_LSHIFT);
	case 17: return (KeyCode)(right ? KC_RCTRL : KC_LCTRL);
	case 18: return (KeyCode)(right ? KC_RALT : KC_LALT);
	case 91: return (KeyCode)KC_LSUPER;
	case 92: return (KeyCode)KC_RSUPER;
	default: break;
	}
	for (const KeyPair& p : DOM_KEYS)
		if (p.dom == k) return (KeyCode)p.code;
	return (KeyCode)KC_UNKNOWN;
}

static EM_BOOL _on_key(int type, const EmscriptenKeyboardEvent* e, void* user) {
	(void)user;
	KeyCode code = _key_code(e);
	bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
	if (code != KC_UNKNOWN) {
		// A held key repeats its keydown: the engine sees one press, and the
		// repeats as such.
		if (down && e->repeat && keys_fed[code]) {
			input_key_repeat(code);
		} else {
			keys_fed[code] = down;
			if (down)
				input_key_down(code);
			else
				input_key_up(code);
		}
	}
	// A printable key types its character; DOM names others by words.
	bool typed = down && !e->ctrlKey && !e->metaKey && e->key[0] && strlen(e->key) <= 4 &&
	             ((unsigned char)e->key[0] >= 0x80 || e->key[1] == '\0');
	if (typed && (unsigned char)e->key[0] >= 0x20) input_text(e->key);
	// The game has the keys: arrows and space must not scroll the page.
	return code != KC_UNKNOWN && !(e->ctrlKey || e->metaKey);
}

// The canvas shows scaled: event positions in CSS pixels become canvas ones.
static void _move_to(long css_x, long css_y) {
	double w = 0, h = 0;
	emscripten_get_element_css_size(CANVAS, &w, &h);
	if (w <= 0 || h <= 0) return;
	double x = (double)css_x * window_width / w, y = (double)css_y * window_height / h;
	if (x < 0) x = 0;
	if (y < 0) y = 0;
	input_mouse_move((uint32_t)x, (uint32_t)y);
}

static MouseButton _mouse_button(unsigned short dom_button) {
	switch (dom_button) {
	case 0: return MBTN_PRIMARY;
	case 1: return MBTN_MIDDLE;
	case 2: return MBTN_SECONDARY;
	default: return MBTN_OTHER;
	}
}

static EM_BOOL _on_mouse(int type, const EmscriptenMouseEvent* e, void* user) {
	(void)user;
	_move_to(e->targetX, e->targetY);
	if (type == EMSCRIPTEN_EVENT_MOUSEDOWN || type == EMSCRIPTEN_EVENT_MOUSEUP)
		input_mouse_button(_mouse_button(e->button), type == EMSCRIPTEN_EVENT_MOUSEDOWN);
	return type != EMSCRIPTEN_EVENT_MOUSEMOVE;
}

// A notch of the wheel is one step, up and right positive; the page does
// not scroll under the game.
static EM_BOOL _on_wheel(int type, const EmscriptenWheelEvent* e, void* user) {
	(void)type;
	(void)user;
	float dx = e->deltaX > 0 ? 1.0f : e->deltaX < 0 ? -1.0f : 0.0f;
	float dy = e->deltaY > 0 ? -1.0f : e->deltaY < 0 ? 1.0f : 0.0f;
	if (dx != 0.0f || dy != 0.0f) input_mouse_wheel(dx, dy);
	return EM_TRUE;
}

// The first finger is the primary button, as on the devices.
static EM_BOOL _on_touch(int type, const EmscriptenTouchEvent* e, void* user) {
	(void)user;
	if (e->numTouches < 1) return EM_FALSE;
	const EmscriptenTouchPoint* t = &e->touches[0];
	_move_to(t->targetX, t->targetY);
	if (type == EMSCRIPTEN_EVENT_TOUCHSTART) input_mouse_button(MBTN_PRIMARY, true);
	if (type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL)
		input_mouse_button(MBTN_PRIMARY, false);
	// No mouse events made up from the touch on top of it.
	return EM_TRUE;
}

static void _bind_events(void) {
	if (events_bound) return;
	events_bound = true;
	const char* win = EMSCRIPTEN_EVENT_TARGET_WINDOW;
	emscripten_set_keydown_callback(win, NULL, EM_TRUE, _on_key);
	emscripten_set_keyup_callback(win, NULL, EM_TRUE, _on_key);
	emscripten_set_mousedown_callback(CANVAS, NULL, EM_TRUE, _on_mouse);
	// Released outside the canvas still lets go.
	emscripten_set_mouseup_callback(win, NULL, EM_TRUE, _on_mouse);
	emscripten_set_mousemove_callback(CANVAS, NULL, EM_TRUE, _on_mouse);
	emscripten_set_wheel_callback(CANVAS, NULL, EM_TRUE, _on_wheel);
	emscripten_set_touchstart_callback(CANVAS, NULL, EM_TRUE, _on_touch);
	emscripten_set_touchmove_callback(CANVAS, NULL, EM_TRUE, _on_touch);
	emscripten_set_touchend_callback(CANVAS, NULL, EM_TRUE, _on_touch);
	emscripten_set_touchcancel_callback(CANVAS, NULL, EM_TRUE, _on_touch);
}

// Pads: the browser keeps their state and fires no event for a button, so
// each frame reads it and feeds what changed. The standard mapping's button
// order (the browser's "standard" layout, which it applies to the pads it
// knows) is the engine's layout; triggers are its buttons 6 and 7.
enum { WEB_PADS = 8 };
static const int8_t WEB_PAD_BUTTONS[17] = {
	PAD_A, PAD_B, PAD_X, PAD_Y, PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER, -1, -1,
	PAD_BACK, PAD_START, PAD_LEFTSTICK, PAD_RIGHTSTICK,
	PAD_DPUP, PAD_DPDOWN, PAD_DPLEFT, PAD_DPRIGHT, PAD_GUIDE,
};
static bool web_pad_on[WEB_PADS];
static float web_pad_axis[WEB_PADS][PAD_AXIS_COUNT];

static void _pad_axis(int i, PadAxis axis, double value) {
	float v = (float)value;
	if (web_pad_axis[i][axis] == v) return;
	web_pad_axis[i][axis] = v;
	input_pad_axis(i, axis, v);
}

static void _poll_pads(void) {
	if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return;
	int n = emscripten_get_num_gamepads();
	for (int i = 0; i < WEB_PADS; ++i) {
		EmscriptenGamepadEvent g;
		bool on = i < n && emscripten_get_gamepad_status(i, &g) == EMSCRIPTEN_RESULT_SUCCESS && g.connected;
		if (!on) {
			if (web_pad_on[i]) input_pad_removed(i);
			web_pad_on[i] = false;
			continue;
		}
		if (!web_pad_on[i]) {
			memset(web_pad_axis[i], 0, sizeof(web_pad_axis[i]));
			input_pad_added(i, g.id);
			web_pad_on[i] = true;
		}
		for (int b = 0; b < g.numButtons && b < 17; ++b)
			if (WEB_PAD_BUTTONS[b] >= 0) input_pad_button(i, WEB_PAD_BUTTONS[b], g.digitalButton[b] != 0);
		for (int a = 0; a < g.numAxes && a < 4; ++a) _pad_axis(i, (PadAxis)(PAD_LEFTX + a), g.axis[a]);
		if (g.numButtons > 7) {
			_pad_axis(i, PAD_TRIGGERLEFT, g.analogButton[6]);
			_pad_axis(i, PAD_TRIGGERRIGHT, g.analogButton[7]);
		}
	}
}

// A page has no quit event: closing the tab ends everything at once.
bool platform_poll_events(void) {
	_poll_pads();
	return true;
}

// ---------------------------------------------------------------------------
// Pacing, files and the loop

// The browser calls each frame at the display's refresh; a wait on the
// main thread would only freeze the page.
void platform_sleep_ms(uint32_t ms) { (void)ms; }
void platform_yield(void) {}

// The save folder is in memory, mirrored in IndexedDB: the page writes it
// back (prennet_pre.js), one copy at a time.
void platform_files_written(void) {
	EM_ASM(if (Module.prennetSyncSaves) Module.prennetSyncSaves(););
}

// The frames are run by the frame callback of main below; only a loop
// nested inside a frame comes here, and the browser cannot wait in one.
void platform_run(PlatformStep step) {
	(void)step;
	LOG_ERROR("Unable to wait in a loop of its own in the browser (the error screen of -live needs one)");
}

// ---------------------------------------------------------------------------
// Process entry. The page has written the game's files and loaded the save
// folder before main runs. main starts the files, the scheduler and the log
// and returns; the game itself starts in the first frame callback (its
// main script and game_init may draw, which shows only at a frame's end),
// then runs a step per animation frame. When the game ends, the closing
// steps the desktop runs after its loop follow, and the page is told the
// status (Module.quit, prennet_pre.js).

#ifdef PRENNET_ENTRY

#include "async.h"
#include "gamefs.h"
#include "http.h"
#include "memory.h"

void prennet_start(int argc, char** argv);
bool prennet_step(void);
int prennet_finish(void);

static int game_argc;
static char** game_argv;
static bool game_started;

static void _report_memory(void) {
	MemStats stats;
	mem_stats(&stats);
	LOG_INFO("Memory usage stats:");
	LOG_INFO(" Total allocations: %u", stats.n_allocations);
	LOG_INFO(" Peak dynamic memory usage: %zuB", (size_t)stats.peak_bytes_allocated);
	if (stats.bytes_allocated != 0) LOG_INFO(" Bytes still allocted: %zu", (size_t)stats.bytes_allocated);
}

static void _end(int status) {
	emscripten_cancel_main_loop();
	log_close();
	_http_check_close();
	_async_close();
	gamefs_stop();
	_report_memory();
	// The saves of game_close reach IndexedDB before the page is told.
	platform_files_written();
	emscripten_force_exit(status);
}

static void _frame(void) {
	if (!game_started) {
		game_started = true;
		prennet_start(game_argc, game_argv);
		return;
	}
	if (!prennet_step()) _end(prennet_finish());
}

int main(int argc, char** argv) {
	if (!gamefs_start(argc, argv)) return 1;
	_async_init();
	log_init("prennet.log", LOG_LEVEL_INFO);
	gamefs_report();
	game_argc = argc;
	game_argv = argv;
	// 0: the browser's animation frames set the pace. 1: main does not
	// return (that would read as the game's end); the frames take over.
	emscripten_set_main_loop(_frame, 0, 1);
	return 0;
}

#endif
