#include "x_window.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "xlib_runtime.h"

namespace {

// A window that goes away while it is looked at must not end the test.
int ignore_error(Display*, XErrorEvent*) {
	return 0;
}

bool viewable(Display* d, Window w) {
	XWindowAttributes a;
	return xlib.get_attributes(d, w, &a) && a.map_state == IsViewable;
}

// The first shown window under `parent` (itself included) titled `title`;
// SDL may make and drop windows of that title before it shows one.
Window find_titled(Display* d, Window parent, const char* title) {
	char* name = nullptr;
	if (xlib.fetch_name(d, parent, &name) && name) {
		bool match = strcmp(name, title) == 0;
		xlib.free(name);
		if (match && viewable(d, parent)) return parent;
	}
	Window root, up, *children = nullptr;
	unsigned int n = 0;
	if (!xlib.query_tree(d, parent, &root, &up, &children, &n)) return 0;
	Window found = 0;
	for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
	if (children) xlib.free(children);
	return found;
}

}  // namespace

XServer::XServer() {
	// The server writes its display number to standard output when ready.
	server_ = start_process({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "/");
	for (int waited = 0; waited < 10000 && display_.empty(); waited += 20) {
		char number[16] = "";
		ssize_t n = pread(server_.out_fd, number, sizeof(number) - 1, 0);
		if (n > 0 && number[n - 1] == '\n') display_ = ":" + std::string(number, (size_t)n - 1);
		else usleep(20000);
	}
}

XServer::~XServer() {
	if (server_.pid > 0) kill(server_.pid, SIGTERM);
	finish_process(server_, 10000);
}

XWindow::XWindow(const char* display) {
	if (!xlib.load()) return;
	display_ = xlib.open_display(display);
	xlib.set_error_handler(ignore_error);
}

XWindow::~XWindow() {
	if (display_) xlib.close_display((Display*)display_);
}

bool XWindow::find(const char* title, int timeout_ms) {
	Display* d = (Display*)display_;
	if (!d) return false;
	for (int waited = 0; waited <= timeout_ms; waited += 50) {
		window_ = find_titled(d, DefaultRootWindow(d), title);
		if (window_) {
			// SDL draws and reads keys in a child of its titled window.
			Window root, up, *children = nullptr;
			unsigned int n = 0;
			input_ = window_;
			if (xlib.query_tree(d, window_, &root, &up, &children, &n) && n > 0) input_ = children[0];
			if (children) xlib.free(children);
			return true;
		}
		usleep(50000);
	}
	return false;
}

Frame XWindow::grab(uint32_t w, uint32_t h) {
	Frame f{w, h, std::vector<Color>((size_t)w * h, 0)};
	Display* d = (Display*)display_;
	if (!d || !window_ || !viewable(d, window_)) return f;
	// Read from the root: the window's own contents may live in a child.
	int x0 = 0, y0 = 0;
	Window child;
	Window root = DefaultRootWindow(d);
	xlib.translate(d, window_, root, 0, 0, &x0, &y0, &child);
	XImage* img = xlib.get_image(d, root, x0, y0, w, h, AllPlanes, ZPixmap);
	if (!img) return f;
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) {
			unsigned long p = XGetPixel(img, (int)x, (int)y);
			f.px[(size_t)y * w + x] = COLOR_RGBA((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, 255);
		}
	XDestroyImage(img);
	return f;
}

void XWindow::tap(unsigned long keysym) {
	Display* d = (Display*)display_;
	if (!d || !input_) return;
	for (bool down : {true, false}) {
		XEvent e{};
		e.xkey.type = down ? KeyPress : KeyRelease;
		e.xkey.display = d;
		e.xkey.window = input_;
		e.xkey.root = DefaultRootWindow(d);
		e.xkey.time = CurrentTime;
		e.xkey.same_screen = True;
		e.xkey.keycode = xlib.keysym_to_keycode(d, (KeySym)keysym);
		xlib.send_event(d, input_, True, down ? KeyPressMask : KeyReleaseMask, &e);
		xlib.sync(d, False);
		// The game reads keys once a frame: let it see the key down first.
		if (down) usleep(100000);
	}
}
