// platform: everything the engine asks of the system it runs on. Each
// platform is one file, src/platform_<name>.cpp, and the only file that
// includes that system's headers (platform_sdl1.cpp: SDL 1.2 on the
// desktop). A new platform fills in every function below and:
//
// - owns the process entry `main`, compiled only into the executable
//   (PRENNET_ENTRY): start the game's files (gamefs_start), the scheduler
//   (_async_init) and the log, call prennet_main, then close the log, the
//   HTTP client and the scheduler and report memory, as platform_sdl1.cpp
//   does. A platform that cannot block calls prennet_start, prennet_step
//   from its frame callback, and prennet_finish instead (platform_web.cpp);
// - feeds the input module (input.h) from its events, translated into the
//   engine's key, mouse and text codes;
// - provides the window with a current OpenGL context, the buffer swap,
//   the pacer's sleep and yield, and the loop: platform_run.
//
// All of it runs on the main thread.
#pragma once

#include <stdint.h>

// Opens the window, with a current OpenGL context when with_gl (8 bits per
// channel and alpha, a 16-bit depth buffer, double buffered); the null
// renderer asks for none. Failure is fatal ("Unable to initialize SDL" /
// "Unable to set video mode" on the desktop). True when it returns.
bool platform_window_open(uint32_t width, uint32_t height, const char* title, bool fullscreen, bool with_gl);
// Whether windows opened from now on may be resized by the player (off
// until asked). After the player resizes one, the platform reports the new
// size through video_window_resized.
void platform_window_set_resizable(bool resizable);
// Switches the open window to fullscreen at the desktop's size, or back to
// its windowed size; reports the new size through video_window_resized.
// False when there is no window or the system refused.
bool platform_window_set_fullscreen(bool on);
// The renderer's, called by the platform: the window's drawable is now
// width x height pixels; new_context when the GL context was made anew on
// the way (every GL object lost: the renderer makes them again).
void video_window_resized(uint32_t width, uint32_t height, bool new_context);
// Closes the window and whatever platform_native_resolution started; safe
// to call when nothing is open.
void platform_window_close(void);
// The open window's size in pixels; false when there is none.
bool platform_window_size(uint32_t* width, uint32_t* height);
// The desktop size, available before any window opens.
void platform_native_resolution(uint32_t* width, uint32_t* height);
// Shows the frame drawn since the last swap.
void platform_swap(void);
// The address of an OpenGL entry point of the open context, or null.
void* platform_gl_proc_address(const char* name);

// Drains the window events into the input module. False at a quit request
// (the window closed): events queued after it stay for the next call.
bool platform_poll_events(void);

// The frame pacer's waits. A platform whose loop is paced by the system
// (a browser's animation frames) makes both return at once.
void platform_sleep_ms(uint32_t ms);
void platform_yield(void);

// Called after the game wrote a file the player keeps (the store, a saved
// state stack). A platform whose files live in memory copies them to
// persistent storage; nothing to do on the desktop.
void platform_files_written(void);

// One frame of the game; false ends the loop.
typedef bool (*PlatformStep)(void);
// Calls step frame after frame until it returns false, then returns. The
// desktop runs a plain loop (the step paces itself through system_update);
// a platform that cannot block registers the step with its frame callback.
void platform_run(PlatformStep step);
