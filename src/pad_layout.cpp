// pad_layout: the table of known pads and the translation of raw events.
#include "pad_layout.h"

#include <string.h>

enum { N = -1 };

// The order both Linux interfaces (js and evdev) give the buttons: by the
// kernel's key code, so BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL,
// BTN_TR, (BTN_TL2, BTN_TR2,) BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL,
// BTN_THUMBR. The Sony drivers report the triangle as BTN_NORTH and the
// square as BTN_WEST, the reverse of the Xbox driver's X and Y.
static const PadLayout layouts[] = {
	{"xbox",
		{PAD_A, PAD_B, PAD_X, PAD_Y, PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER, PAD_BACK, PAD_START, PAD_GUIDE,
			PAD_LEFTSTICK, PAD_RIGHTSTICK, N, N, N, N, N},
		{PAD_LEFTX, PAD_LEFTY, PAD_TRIGGERLEFT, PAD_RIGHTX, PAD_RIGHTY, PAD_TRIGGERRIGHT, PAD_LAYOUT_DPAD_X,
			PAD_LAYOUT_DPAD_Y}},
	{"playstation",
		{PAD_A, PAD_B, PAD_Y, PAD_X, PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER, N, N, PAD_BACK, PAD_START, PAD_GUIDE,
			PAD_LEFTSTICK, PAD_RIGHTSTICK, N, N, N},
		{PAD_LEFTX, PAD_LEFTY, PAD_TRIGGERLEFT, PAD_RIGHTX, PAD_RIGHTY, PAD_TRIGGERRIGHT, PAD_LAYOUT_DPAD_X,
			PAD_LAYOUT_DPAD_Y}},
	{"generic",
		{PAD_A, PAD_B, PAD_X, PAD_Y, PAD_LEFTSHOULDER, PAD_RIGHTSHOULDER, PAD_BACK, PAD_START, PAD_LEFTSTICK,
			PAD_RIGHTSTICK, PAD_GUIDE, N, N, N, N, N},
		{PAD_LEFTX, PAD_LEFTY, PAD_RIGHTX, PAD_RIGHTY, N, N, N, N}},
};
enum { LAYOUT_XBOX, LAYOUT_PLAYSTATION, LAYOUT_GENERIC };

// Parts of the names the drivers give the pads.
struct NameMatch {
	const char* part;
	int layout;
};
static const NameMatch name_matches[] = {
	{"X-Box", LAYOUT_XBOX},           // xpad: "Microsoft X-Box 360 pad", "Microsoft X-Box One pad"
	{"Xbox", LAYOUT_XBOX},            // "Xbox Wireless Controller", "Xbox 360 Wireless Receiver"
	{"Wireless Controller", LAYOUT_PLAYSTATION},  // "Sony Interactive Entertainment Wireless Controller"
	{"DualSense", LAYOUT_PLAYSTATION},
};

const PadLayout* pad_layout_find(const char* device_name) {
	if (device_name) {
		// "Xbox Wireless Controller" is the Xbox's: the more specific part
		// comes first in the table.
		for (const NameMatch& m : name_matches)
			if (strstr(device_name, m.part)) return &layouts[m.layout];
	}
	return &layouts[LAYOUT_GENERIC];
}

void pad_layout_button(const PadLayout* layout, int32_t id, int raw, bool down) {
	if (raw < 0 || raw >= PAD_LAYOUT_RAW_BUTTONS || layout->button[raw] < 0) return;
	input_pad_button(id, layout->button[raw], down);
}

// A d-pad reported as an axis pair presses one button at each end.
static void _dpad_axis(int32_t id, PadButton low, PadButton high, int32_t value) {
	enum { PRESSED = 16384 };
	input_pad_button(id, low, value <= -PRESSED);
	input_pad_button(id, high, value >= PRESSED);
}

void pad_layout_axis(const PadLayout* layout, int32_t id, int raw, int32_t value) {
	if (raw < 0 || raw >= PAD_LAYOUT_RAW_AXES) return;
	int a = layout->axis[raw];
	if (a == PAD_LAYOUT_DPAD_X) return _dpad_axis(id, PAD_DPLEFT, PAD_DPRIGHT, value);
	if (a == PAD_LAYOUT_DPAD_Y) return _dpad_axis(id, PAD_DPUP, PAD_DPDOWN, value);
	if (a < 0) return;
	float v = a >= PAD_TRIGGERLEFT ? (float)(value + 32768) / 65535.0f : (value < 0 ? value / 32768.0f : value / 32767.0f);
	input_pad_axis(id, a, v);
}

void pad_layout_hat(int32_t id, uint8_t bits) {
	input_pad_button(id, PAD_DPUP, (bits & 1) != 0);
	input_pad_button(id, PAD_DPRIGHT, (bits & 2) != 0);
	input_pad_button(id, PAD_DPDOWN, (bits & 4) != 0);
	input_pad_button(id, PAD_DPLEFT, (bits & 8) != 0);
}
