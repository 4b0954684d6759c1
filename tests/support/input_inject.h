// Input injection for tests that run a real window. Mouse events go into
// SDL's queue; keys go through the X server to the window, because SDL's
// key-state array is fed only by real keyboard events.
#pragma once

#include <stdint.h>

// Attaches to the window video_init opened (loads libX11 at run time, so
// test programs link like every other one). False when that fails.
bool inject_attach(void);
// A key press or release for an X keysym (Latin-1 keysyms equal their
// character codes), delivered before this returns.
void inject_key(unsigned long keysym, bool down);
// Mouse motion and buttons in window pixels.
void inject_motion(uint16_t x, uint16_t y);
// The player resizing the window to w x h; the next event poll sees it.
void inject_resize(uint16_t w, uint16_t h);
void inject_button(uint8_t sdl_button, bool down, uint16_t x = 0, uint16_t y = 0);
