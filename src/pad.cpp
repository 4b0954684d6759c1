// pad: the slots, their live state and snapshots, and the feed functions
// the platform calls.
#include "pad.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "input_events.h"
#include "replay.h"
#include "utils.h"

// Turns the platform's gamepad events into per-slot state that the game can poll. The feed
// functions find a pad by its platform id, pass the change through the replay gate, then update
// the live fields and, for buttons, push an input event. pad_snapshot folds the live button fields
// into state and moves the previous result to old_state; button queries read those two, so a
// change shows there only after it runs. Axes skip the snapshot and are read live. A pad's
// position in the shared array is its slot number.
struct Pad {
	bool connected;
	int32_t id;
	char name[PAD_NAME_SIZE];
	uint8_t held[PAD_BUTTON_COUNT];
	uint8_t went_down[PAD_BUTTON_COUNT];  // since the last snapshot
	uint8_t tapped[PAD_BUTTON_COUNT];
	uint8_t state[PAD_BUTTON_COUNT];
	uint8_t old_state[PAD_BUTTON_COUNT];
	float axis[PAD_AXIS_COUNT];
};

static Pad pads[PAD_MAX];

// Indexed by button code: pad_button_code returns the position found here, so the order must match
// the codes.
static const char* const button_names[PAD_BUTTON_COUNT] = {
	"a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
	"leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright"
};
static const char* const axis_names[PAD_AXIS_COUNT] = {
	"leftx", "lefty", "rightx", "righty", "triggerleft", "triggerright"
};

// A removed pad keeps its old id in the record, so connected must be tested too.
int32_t pad_slot(int32_t id) {
	for (int32_t i = 0; i < PAD_MAX; ++i)
		if (pads[i].connected && pads[i].id == id) return i;
	return -1;
}

static Pad* _pad(int32_t id) {
	int32_t s = pad_slot(id);
	return s < 0 ? NULL : &pads[s];
}

static void _push(InputEventType type, int32_t slot, PadButton button) {
	InputEvent ev;
	memset(&ev, 0, sizeof(ev));
	ev.type = type;
	ev.pad = slot;
	ev.code = button;
	input_events_push(&ev);
}

void input_pad_added(int32_t id, const char* name) {
	if (_pad(id) || !replay_input(REPLAY_PAD_ADDED, id, 0, 0, 0, name ? name : "")) return;
	for (int32_t i = 0; i < PAD_MAX; ++i) {
		Pad* p = &pads[i];
		if (p->connected) continue;
		// Also wipes the snapshots left by the slot's previous pad, which would otherwise read as
		// this one's buttons.
		memset(p, 0, sizeof(*p));
		p->connected = true;
		p->id = id;
		snprintf(p->name, sizeof(p->name), "%s", name ? name : "");
		LOG_INFO("Pad %d: %s", i + 1, p->name);
		return;
	}
	LOG_WARNING("No room for another pad: %s", name ? name : "");
}

// Unchanged states are dropped before the replay gate, so a recording holds
// only what changed.
static void _pad_button(Pad* p, PadButton button, bool down) {
	p->held[button] = down;
	// A press and release between two snapshots leaves held at 0 but tapped at 1, so the next
	// snapshot still reads 1. A button held since an earlier snapshot has went_down 0, and its
	// release leaves no tap.
	if (down)
		p->went_down[button] = 1;
	else if (p->went_down[button])
		p->tapped[button] = 1;
	_push(down ? IEV_PAD_DOWN : IEV_PAD_UP, (int32_t)(p - pads), button);
}

void input_pad_button(int32_t id, PadButton button, bool down) {
	Pad* p = _pad(id);
	if (!p || button < 0 || button >= PAD_BUTTON_COUNT) return;
	if ((p->held[button] != 0) == down) return;
	if (!replay_input(REPLAY_PAD_BUTTON, id, button, down)) return;
	_pad_button(p, button, down);
}

void input_pad_removed(int32_t id) {
	Pad* p = _pad(id);
	// Only the removal passes the gate; the releases it causes go straight to _pad_button.
	if (!p || !replay_input(REPLAY_PAD_REMOVED, id)) return;
	// Held buttons are let go first, so that nothing stays pressed.
	for (PadButton b = 0; b < PAD_BUTTON_COUNT; ++b)
		if (p->held[b]) _pad_button(p, b, false);
	LOG_INFO("Pad %d removed", (int)(p - pads) + 1);
	p->connected = false;
	memset(p->axis, 0, sizeof(p->axis));
}

void input_pad_axis(int32_t id, PadAxis axis, float value) {
	Pad* p = _pad(id);
	if (!p || axis < 0 || axis >= PAD_AXIS_COUNT) return;
	if (!replay_input(REPLAY_PAD_AXIS, id, axis, replay_float_bits(value))) return;
	// Triggers are clamped to 0..1 and sticks to -1..1, which relies on the trigger codes coming
	// last.
	float lo = axis >= PAD_TRIGGERLEFT ? 0.0f : -1.0f;
	p->axis[axis] = value < lo ? lo : value > 1.0f ? 1.0f : value;
}

// Covers empty slots too, as a removed pad still has releases to show. A second call in one frame
// would overwrite old_state and lose the down and up edges.
void pad_snapshot(void) {
	for (Pad& p : pads) {
		memcpy(p.old_state, p.state, sizeof(p.state));
		for (int b = 0; b < PAD_BUTTON_COUNT; ++b) p.state[b] = p.held[b] | p.tapped[b];
		memset(p.tapped, 0, sizeof(p.tapped));
		memset(p.went_down, 0, sizeof(p.went_down));
	}
}

void pad_reset(void) { memset(pads, 0, sizeof(pads)); }

uint32_t pad_count(void) {
	uint32_t n = 0;
	for (uint32_t i = 0; i < PAD_MAX; ++i)
		if (pads[i].connected) n = i + 1;
	return n;
}

static const Pad* _slot(uint32_t slot) { return slot < PAD_MAX && pads[slot].connected ? &pads[slot] : NULL; }

bool pad_connected(uint32_t slot) { return _slot(slot) != NULL; }

const char* pad_name(uint32_t slot) {
	const Pad* p = _slot(slot);
	return p ? p->name : NULL;
}

// The range check lets callers pass the -1 of an unknown name and get false.
static bool _held(const uint8_t* state, PadButton b) { return b >= 0 && b < PAD_BUTTON_COUNT && state[b]; }

// The snapshots of an unplugged pad read as released; its last frame's
// release still shows as up.
bool pad_pressed(uint32_t slot, PadButton b) {
	return slot < PAD_MAX && _held(pads[slot].state, b);
}
bool pad_down(uint32_t slot, PadButton b) {
	return slot < PAD_MAX && _held(pads[slot].state, b) && !_held(pads[slot].old_state, b);
}
bool pad_up(uint32_t slot, PadButton b) {
	return slot < PAD_MAX && !_held(pads[slot].state, b) && _held(pads[slot].old_state, b);
}

float pad_axis(uint32_t slot, PadAxis axis) {
	const Pad* p = _slot(slot);
	if (!p || axis < 0 || axis >= PAD_AXIS_COUNT) return 0.0f;
	float v = p->axis[axis];
	float dz = axis >= PAD_TRIGGERLEFT ? PAD_TRIGGER_DEAD_ZONE : PAD_STICK_DEAD_ZONE;
	float m = fabsf(v);
	if (m <= dz) return 0.0f;
	// With the stick dead zone of 0.2, -0.6 gives (0.6 - 0.2) / 0.8 = 0.5, returned as -0.5; full
	// travel still gives 1.
	float r = (m - dz) / (1.0f - dz);
	return v < 0 ? -r : r;
}

PadButton pad_button_code(const char* name) {
	for (int i = 0; i < PAD_BUTTON_COUNT; ++i)
		if (strcmp(button_names[i], name) == 0) return i;
	return -1;
}

PadAxis pad_axis_code(const char* name) {
	for (int i = 0; i < PAD_AXIS_COUNT; ++i)
		if (strcmp(axis_names[i], name) == 0) return i;
	return -1;
}

const char* pad_button_name(PadButton b) { return b >= 0 && b < PAD_BUTTON_COUNT ? button_names[b] : NULL; }
const char* pad_axis_name(PadAxis a) { return a >= 0 && a < PAD_AXIS_COUNT ? axis_names[a] : NULL; }
