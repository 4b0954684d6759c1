// input_events: two fixed rings, pending and the frame's.
#include "input_events.h"

#include <string.h>

#include "log.h"

// Pushes fill pending, and a snapshot copies it over frame_events, the only array the readers see;
// a pointer from input_events_get therefore shows other contents after the next snapshot.
static InputEvent pending[INPUT_EVENTS_MAX];
static uint32_t n_pending;
static InputEvent frame_events[INPUT_EVENTS_MAX];
static uint32_t n_frame;
static bool overflow_told;

void input_events_push(const InputEvent* ev) {
	if (n_pending == INPUT_EVENTS_MAX) {
		if (!overflow_told) LOG_WARNING("Too many input events in one frame, dropping the rest");
		overflow_told = true;
		return;
	}
	pending[n_pending++] = *ev;
}

// The length of the longest prefix of s, at most max bytes, that ends
// between two characters.
static size_t _whole_chars(const char* s, size_t max) {
	size_t n = strlen(s);
	if (n <= max) return n;
	// s[n] is the first byte left out: with max 15 and a three-byte character at bytes 14 to 16, n
	// steps back to 14.
	n = max;
	while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
	// Zero would make input_events_push_text loop forever.
	return n ? n : max;
}

void input_events_push_text(const char* utf8) {
	while (*utf8) {
		InputEvent ev;
		// Zeroing leaves a NUL after the at most 15 bytes copied.
		memset(&ev, 0, sizeof(ev));
		ev.type = IEV_TEXT;
		size_t n = _whole_chars(utf8, INPUT_EVENT_TEXT_SIZE - 1);
		memcpy(ev.text, utf8, n);
		input_events_push(&ev);
		utf8 += n;
	}
}

void input_events_snapshot(void) {
	memcpy(frame_events, pending, n_pending * sizeof(InputEvent));
	n_frame = n_pending;
	n_pending = 0;
	overflow_told = false;
}

uint32_t input_events_count(void) { return n_frame; }

const InputEvent* input_events_get(uint32_t i) { return i < n_frame ? &frame_events[i] : NULL; }
