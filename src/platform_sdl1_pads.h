// platform_sdl1_pads: the desktop platform's joysticks. SDL 1.2 lists its
// joysticks once, when its joystick subsystem starts, and has no events for
// pads that come or go; the platform watches /dev/input for joystick devices
// (a directory read once a second) and restarts the subsystem when the set
// changes, then matches the new list against the pads it knew by name.
// Tests replace the device list to plug and unplug pads at this seam.
#pragma once

#include <stdint.h>

struct PadDeviceList {
	// Re-reads the devices; true when the list may have changed since the
	// last call (the platform then rescans).
	bool (*changed)(void);
	// The devices found by the last rescan: SDL's joystick numbers 0..count-1.
	int (*count)(void);
	const char* (*name)(int index);
};

// NULL restores the real list (SDL's joysticks, watched through /dev/input).
void _platform_pads_set_devices(const PadDeviceList* list);
// Rescans now, as the once-a-second check does when the devices changed.
void _platform_pads_rescan(void);
