// libX11 loaded at run time: the test programs link no X library of their
// own, so the client library SDL already loaded is the one they talk to.
// Shared by the input injector and the window reader.
#pragma once

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct XLib {
	void* lib = nullptr;
	Display* (*open_display)(const char*) = nullptr;
	int (*close_display)(Display*) = nullptr;
	Status (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned int*) = nullptr;
	Status (*fetch_name)(Display*, Window, char**) = nullptr;
	int (*free)(void*) = nullptr;
	XImage* (*get_image)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int) = nullptr;
	Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
	KeyCode (*keysym_to_keycode)(Display*, KeySym) = nullptr;
	int (*sync)(Display*, Bool) = nullptr;
	Status (*get_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
	Bool (*translate)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
	XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
	int (*resize_window)(Display*, Window, unsigned int, unsigned int) = nullptr;

	template <class F>
	bool sym(F& f, const char* name) {
		f = (F)dlsym(lib, name);
		return f != nullptr;
	}
	bool load() {
		if (!lib) lib = dlopen("libX11.so.6", RTLD_NOW);
		return lib && sym(open_display, "XOpenDisplay") && sym(close_display, "XCloseDisplay") &&
		       sym(query_tree, "XQueryTree") && sym(fetch_name, "XFetchName") && sym(free, "XFree") &&
		       sym(get_image, "XGetImage") && sym(send_event, "XSendEvent") &&
		       sym(keysym_to_keycode, "XKeysymToKeycode") && sym(sync, "XSync") &&
		       sym(get_attributes, "XGetWindowAttributes") && sym(translate, "XTranslateCoordinates") &&
		       sym(set_error_handler, "XSetErrorHandler") && sym(resize_window, "XResizeWindow");
	}
};

// Loaded on first use; load() says whether every symbol was found.
inline XLib xlib;
