// replay: a run's outside world written to a file frame by frame (-record)
// and given back to the game in the same frames (-replay), plus the run
// switches that go with it: -fast (no waiting for the frame slot) and
// -shot N:PATH (a PNG of frame N), and -frame-sums FILE (a checksum of
// every frame drawn, one line each, to compare runs).
//
// What is recorded, at the input module's boundary (input.h): every call a
// platform makes into it, in arrival order, each in the frame whose pump
// takes it; the quit request; the length of each frame (the game clock
// advances by it); and every seed given to the global random generator.
// Frame N is the N-th frame of the main loop; its pump ends it.
//
// The file format is in docs/formats.md. Adding an input kind: a value of
// ReplayKind below (appended: the numbers are in the files), one line in
// the kind table of replay.cpp, and a replay_input call at the top of the
// new feed function.
#pragma once

#include <stdint.h>
#include <string.h>

enum ReplayKind {
	REPLAY_KEY_DOWN = 1,      // key code
	REPLAY_KEY_UP = 2,        // key code
	REPLAY_TEXT = 3,          // UTF-8 text
	REPLAY_MOUSE_MOVE = 4,    // x, y (window pixels)
	REPLAY_MOUSE_BUTTON = 5,  // button, down (0 or 1)
	REPLAY_QUIT = 6,          // the platform asked to quit
	REPLAY_SEED = 7,          // a seed of the global random generator
	REPLAY_KEY_REPEAT = 8,    // key code
	REPLAY_WHEEL = 9,         // dx, dy (float bits)
	REPLAY_PAD_ADDED = 10,    // pad id, name as text
	REPLAY_PAD_REMOVED = 11,  // pad id
	REPLAY_PAD_BUTTON = 12,   // pad id, button, down (0 or 1)
	REPLAY_PAD_AXIS = 13,     // pad id, axis, value (float bits)
	REPLAY_KIND_COUNT
};

enum { REPLAY_FORMAT_VERSION = 1, REPLAY_MAX_VALUES = 4 };

// Reads the switches (-record FILE, -replay FILE, -continue, -fast,
// -shot N:PATH, -frame-sums FILE) and opens the files, before the script host starts. Paths
// are taken from the folder the engine was started in. A bad switch, a file
// that cannot be opened or a recording that cannot be read is fatal.
void replay_start(int argc, char** argv);
// The command line the scripts see (argv): without this module's switches,
// and during a replay with the recorded game arguments in place of the
// command line's (the program, and the game when named first, stay). Valid
// until replay_close.
void replay_arguments(int* argc, char*** argv);
// Ends the run's recording or replay. False, with the reason on standard
// error and in the log, when a replay ended before its recording did or a
// screenshot asked for was not taken.
bool replay_close(void);

// The gate at the top of every input feed call: false when the call must be
// dropped (a replay is feeding the input module instead of the platform).
// While recording, a call that passes is written to the current frame.
bool replay_input(ReplayKind kind, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0,
                  const char* text = nullptr);
// Float values travel as their IEEE bits, so a replay feeds the very same
// number.
static inline int32_t replay_float_bits(float f) {
	int32_t v;
	memcpy(&v, &f, sizeof(v));
	return v;
}
static inline float replay_float(int32_t v) {
	float f;
	memcpy(&f, &v, sizeof(f));
	return f;
}

// The seed to give the global random generator in place of `seed`: the
// recorded one during a replay; recorded while recording.
uint32_t replay_seed(uint32_t seed);

// The pump (system_update). replay_pump_begin before the platform's events:
// false ends the loop (the recording has ended). replay_pump_quit when the
// platform asked to quit. replay_pump_feed after the platform's events:
// feeds the frame's recorded ones; false at a recorded quit.
bool replay_pump_begin(void);
void replay_pump_quit(void);
bool replay_pump_feed(void);
// The frame's length in ms, when the run decides it (a replay, or -fast):
// false when the real clock does. `wait`: the frame still waits for its
// slot (a replay without -fast).
bool replay_frame_ms(uint32_t* ms, bool* wait);
// The frame ends, `ms` long: recorded, and its screenshot taken if it drew
// none.
void replay_pump_end(uint32_t ms);
// Called by the renderer after a frame is drawn, before it is shown.
void replay_presenting(void);

// Why the loop ended, when a replay ended it; null otherwise.
const char* replay_end_reason(void);
bool replay_active(void);
bool replay_fast(void);

// Reads a recording's frames without running it: the number of frames, or
// -1 with the reason in `error` (size bytes).
int64_t replay_count_frames(const char* path, char* error, uint32_t size);
// The same for a recording in memory; the reason without the file's name.
int64_t replay_check_bytes(const uint8_t* data, size_t n, char* error, uint32_t size);
