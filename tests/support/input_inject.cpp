#include "input_inject.h"

#include <dlfcn.h>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

struct X11 {
	void* lib = nullptr;
	Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
	KeyCode (*keysym_to_keycode)(Display*, KeySym) = nullptr;
	int (*sync)(Display*, Bool) = nullptr;
	bool load() {
		if (!lib) lib = dlopen("libX11.so.6", RTLD_NOW);
		if (!lib) return false;
		send_event = (decltype(send_event))dlsym(lib, "XSendEvent");
		keysym_to_keycode = (decltype(keysym_to_keycode))dlsym(lib, "XKeysymToKeycode");
		sync = (decltype(sync))dlsym(lib, "XSync");
		return send_event && keysym_to_keycode && sync;
	}
};

X11 x11;
Display* display = nullptr;
Window window = 0;
Time x_time = 1000;

}  // namespace

bool inject_attach(void) {
	if (!x11.load()) return false;
	SDL_SysWMinfo info;
	SDL_VERSION(&info.version);
	if (SDL_GetWMInfo(&info) != 1) return false;
	display = info.info.x11.display;
	window = info.info.x11.window;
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
	e.xkey.keycode = x11.keysym_to_keycode(display, (KeySym)keysym);
	x11.send_event(display, window, True, down ? KeyPressMask : KeyReleaseMask, &e);
	x11.sync(display, False);
}

void inject_motion(uint16_t x, uint16_t y) {
	SDL_Event e{};
	e.type = SDL_MOUSEMOTION;
	e.motion.x = x;
	e.motion.y = y;
	SDL_PushEvent(&e);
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
