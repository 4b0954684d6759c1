// pad: gamepad state in the standard layout (input.h), fed by the platform.
// Pads take the lowest free slot when they arrive and keep it while plugged
// in. Button queries read the pump's snapshots as the key queries do (a tap
// inside one frame reads as held in it); axes read the latest value with the
// dead zone applied.
#pragma once

#include <stdint.h>

#include "input.h"

enum { PAD_MAX = 8, PAD_NAME_SIZE = 64 };

// Sticks within this of the centre read 0; beyond, the rest of the travel
// is stretched over 0..1 so that small moves still start at 0.
#define PAD_STICK_DEAD_ZONE 0.2f
#define PAD_TRIGGER_DEAD_ZONE 0.05f

// The number of slots up to the last one in use (a pad that left may leave
// a gap below).
uint32_t pad_count(void);
bool pad_connected(uint32_t slot);
// Null for an empty slot.
const char* pad_name(uint32_t slot);
bool pad_pressed(uint32_t slot, PadButton button);
bool pad_down(uint32_t slot, PadButton button);
bool pad_up(uint32_t slot, PadButton button);
float pad_axis(uint32_t slot, PadAxis axis);
// The slot of a platform id, or -1.
int32_t pad_slot(int32_t id);

// Standard names: "a", "leftx", ...; -1 for an unknown name.
PadButton pad_button_code(const char* name);
PadAxis pad_axis_code(const char* name);
const char* pad_button_name(PadButton button);
const char* pad_axis_name(PadAxis axis);

// The pump's snapshot of the buttons.
void pad_snapshot(void);
// Forgets every pad (a new platform session).
void pad_reset(void);
