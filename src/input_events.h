// input_events: the input events of a frame, in arrival order, for the
// scripts' event callbacks. The feed functions of input.h append to a
// pending ring; each pump's snapshot makes the pending events the frame's.
// Both rings are fixed: nothing is allocated while the game runs.
#pragma once

#include <stdint.h>

#include "input.h"

enum {
	INPUT_EVENTS_MAX = 256,  // per frame; more are dropped (with one warning)
	INPUT_EVENT_TEXT_SIZE = 16
};

typedef int InputEventType;
enum {
	IEV_KEY_DOWN,
	IEV_KEY_REPEAT,
	IEV_KEY_UP,
	IEV_TEXT,
	IEV_MOUSE_DOWN,
	IEV_MOUSE_UP,
	IEV_WHEEL,
	IEV_PAD_DOWN,
	IEV_PAD_UP
};

struct InputEvent {
	InputEventType type;
	int32_t code;   // key code, mouse button, pad button
	int32_t pad;    // pad slot
	float x, y;     // pointer (game coordinates) or wheel turn
	char text[INPUT_EVENT_TEXT_SIZE];  // UTF-8, whole characters
};

void input_events_push(const InputEvent* ev);
// Text longer than one event holds is split between whole characters.
void input_events_push_text(const char* utf8);
// The pending events become the frame's.
void input_events_snapshot(void);
uint32_t input_events_count(void);
const InputEvent* input_events_get(uint32_t i);
