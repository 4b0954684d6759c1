// Reading the presented frame back from a real window, and comparing the
// colours found there with the slack that filtering and blending leave.
#pragma once

#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "utils.h"

// A frame read back from the window, top row first.
struct Frame {
	uint32_t w = 0, h = 0;
	std::vector<Color> px;
	Color at(uint32_t x, uint32_t y) const { return px[(size_t)y * w + x]; }
};

// The w x h pixels of the last presented frame (w, h: the window's size).
Frame grab_frame(uint32_t w, uint32_t h);

// One pixel of the last presented frame, y counted from the top of the
// viewport; alpha is what the buffer holds.
Color grab_pixel(int x, int y);

// Colour equality ignoring alpha: each of red, green and blue within
// `tolerance` of the wanted value.
::testing::AssertionResult near_rgb(Color got, Color want, int tolerance = 3);
