// Another program's window on the X display the tests run on (Xvfb): found
// by its title, its pixels read back from the server, keys sent to it. Used
// to watch the real executable. libX11 is loaded at run time, as for
// input_inject.
#pragma once

#include <stdint.h>

#include "frame_grab.h"

class XWindow {
public:
	XWindow();
	~XWindow();
	XWindow(const XWindow&) = delete;
	XWindow& operator=(const XWindow&) = delete;

	// Waits up to timeout_ms for a top-level window with this title.
	bool find(const char* title, int timeout_ms);
	// The window's w x h top-left pixels, top row first.
	Frame grab(uint32_t w, uint32_t h);
	// A press and release of an X keysym.
	void tap(unsigned long keysym);

private:
	void* display_ = nullptr;
	unsigned long window_ = 0;  // the top-level window
	unsigned long input_ = 0;   // where the program reads keys
};
