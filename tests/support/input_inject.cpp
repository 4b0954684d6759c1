/*
 * Feeds synthetic input to a real SDL window. Mouse events are pushed onto SDL's queue with no X
 * call, while keys and resizes are sent over the X display that SDL itself uses. inject_attach
 * stores the display and window handles those two need, so it must succeed first.
 */
#include "input_inject.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

#include "xlib_runtime.h"

namespace {

Display* display = nullptr;
Window window = 0;
Window wm_window = 0;  // the top-level window a window manager resizes
// Raised before each key event: the first carries 1001.
Time x_time = 1000;

}  // namespace

bool inject_attach(void) {
	if (!xlib.load()) return false;
	SDL_SysWMinfo info;
	// SDL_GetWMInfo checks this version before it fills the struct.
	SDL_VERSION(&info.version);
	if (SDL_GetWMInfo(&info) != 1) return false;
	display = info.info.x11.display;
	window = info.info.x11.window;
	wm_window = info.info.x11.wmwindow;
	return true;
}

void inject_key(unsigned long keysym, bool down) {
	XEvent e{};
	e.xkey.type = down ? KeyPress : KeyRelease;
	e.xkey.display = display;
	e.xkey.window = window;
	e.xkey.root = DefaultRootWindow(display);
	e.xkey.time = ++x_time;
	e.xkey.same_screen = True;
	e.xkey.keycode = xlib.keysym_to_keycode(display, (KeySym)keysym);
	xlib.send_event(display, window, True, down ? KeyPressMask : KeyReleaseMask, &e);
	// False leaves events already queued on the display for SDL.
	xlib.sync(display, False);
}

void inject_motion(uint16_t x, uint16_t y) {
	SDL_Event e{};
	e.type = SDL_MOUSEMOTION;
	e.motion.x = x;
	e.motion.y = y;
	SDL_PushEvent(&e);
}

void inject_resize(uint16_t w, uint16_t h) {
	// As a window manager would: the window changes size, SDL sees the
	// configure event and reports the resize.
	xlib.resize_window(display, wm_window, w, h);
	xlib.sync(display, False);
	SDL_Delay(50);
}

void inject_button(uint8_t sdl_button, bool down, uint16_t x, uint16_t y) {
	SDL_Event e{};
	e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
	e.button.button = sdl_button;
	e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
	e.button.x = x;
	e.button.y = y;
	SDL_PushEvent(&e);
}
