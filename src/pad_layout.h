// pad_layout: the raw button and axis numbers of common pads, as the Linux
// joystick drivers report them, mapped to the standard layout of input.h.
// A platform looks the layout up by the device's name once and passes every
// raw event through it; the result reaches the engine as input_pad_* calls.
//
// Known layouts: Xbox 360 and Xbox One pads (xpad driver), DualShock 4 and
// DualSense (hid-sony / hid-playstation); anything else gets the generic
// layout (four face buttons, two shoulders, back, start, two stick clicks;
// axes 0/1 the left stick, 2/3 the right one; the first hat the d-pad).
#pragma once

#include <stdint.h>

#include "input.h"

enum { PAD_LAYOUT_RAW_BUTTONS = 16, PAD_LAYOUT_RAW_AXES = 8 };

struct PadLayout {
	const char* name;
	int8_t button[PAD_LAYOUT_RAW_BUTTONS];  // raw button -> PadButton, -1 none
	int8_t axis[PAD_LAYOUT_RAW_AXES];       // raw axis -> PadAxis, a PAD_LAYOUT_DPAD_*, or -1
};
enum { PAD_LAYOUT_DPAD_X = 100, PAD_LAYOUT_DPAD_Y = 101 };

// Never null: the generic layout when no known one matches the name.
const PadLayout* pad_layout_find(const char* device_name);

// Raw events of the pad the platform calls `id`. Axis values are the
// drivers' -32768..32767; a trigger rests at -32768. Hat bits: 1 up,
// 2 right, 4 down, 8 left.
void pad_layout_button(const PadLayout* layout, int32_t id, int raw, bool down);
void pad_layout_axis(const PadLayout* layout, int32_t id, int raw, int32_t value);
void pad_layout_hat(int32_t id, uint8_t bits);
