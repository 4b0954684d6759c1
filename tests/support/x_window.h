// Another program's window on the X display the tests run on (Xvfb): found
// by its title, its pixels read back from the server, keys sent to it. Used
// to watch the real executable. libX11 is loaded at run time, as for
// input_inject.
#pragma once

#include <stdint.h>

#include <string>

#include "frame_grab.h"
#include "test_support.h"

// An X server of the test's own (Xvfb), so that windows of tests running in
// parallel cannot cover the one a test reads back.
class XServer {
public:
	XServer();
	// Stops the server.
	~XServer();
	XServer(const XServer&) = delete;
	XServer& operator=(const XServer&) = delete;

	// ":N", or "" when the server did not start.
	const std::string& display() const { return display_; }

private:
	Child server_;
	std::string display_;
};

class XWindow {
public:
	// Connects to the display (":N"); null: the one DISPLAY names.
	explicit XWindow(const char* display = nullptr);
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
