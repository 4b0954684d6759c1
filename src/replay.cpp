// replay: recording a run's outside world and giving it back frame by frame.
//
// The file is a header and a stream of frame records, written as the frames
// end and read whole before the game starts (docs/formats.md). A recording
// keeps the frames' own lengths, so that the game clock and everything timed
// by it (animations, transitions, timeouts) replays to the millisecond, with
// or without waiting for the frame slot.
#include "replay.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "darray.h"
#include "gamefs.h"
#include "input.h"
#include "memory.h"
#include "sys_gfx_sdl.h"
#include "utils.h"

static const uint8_t MAGIC[4] = {'P', 'R', 'E', 'C'};
enum {
	TAG_END = 0,    // the recording ends here
	TAG_FRAME = 1,  // one frame: its length, its events
	TAG_QUIET = 2,  // a run of frames of FRAME_MS with no events
	FRAME_MS = 16,
	TEXT_MAX = 1024
};

// ---------------------------------------------------------------------------
// The kinds of event. One line a kind: how many values it carries, whether a
// text follows them, and how a replay gives it back to the input module.

struct KindDesc {
	const char* name;
	uint8_t n_values;
	bool text;
	void (*feed)(const int32_t* v, const char* text);  // null: not fed at the pump
};

static const KindDesc kinds[REPLAY_KIND_COUNT] = {
	{NULL, 0, false, NULL},
	{"key down", 1, false, [](const int32_t* v, const char*) { input_key_down(v[0]); }},
	{"key up", 1, false, [](const int32_t* v, const char*) { input_key_up(v[0]); }},
	{"text", 0, true, [](const int32_t*, const char* t) { input_text(t); }},
	{"mouse move", 2, false, [](const int32_t* v, const char*) { input_mouse_move((uint32_t)v[0], (uint32_t)v[1]); }},
	{"mouse button", 2, false, [](const int32_t* v, const char*) { input_mouse_button(v[0], v[1] != 0); }},
	{"quit", 0, false, NULL},
	{"seed", 1, false, NULL},
	{"key repeat", 1, false, [](const int32_t* v, const char*) { input_key_repeat(v[0]); }},
	{"wheel", 2, false, [](const int32_t* v, const char*) { input_mouse_wheel(replay_float(v[0]), replay_float(v[1])); }},
	{"pad added", 1, true, [](const int32_t* v, const char* t) { input_pad_added(v[0], t); }},
	{"pad removed", 1, false, [](const int32_t* v, const char*) { input_pad_removed(v[0]); }},
	{"pad button", 3, false, [](const int32_t* v, const char*) { input_pad_button(v[0], v[1], v[2] != 0); }},
	{"pad axis", 3, false, [](const int32_t* v, const char*) { input_pad_axis(v[0], v[1], replay_float(v[2])); }},
};

static bool _kind_known(uint32_t kind) {
	return kind > 0 && kind < REPLAY_KIND_COUNT && kinds[kind].name;
}

// ---------------------------------------------------------------------------
// Reading

struct Reader {
	const uint8_t* data;
	size_t size, pos;
};

static bool _get_u8(Reader* r, uint8_t* out) {
	if (r->pos >= r->size) return false;
	*out = r->data[r->pos++];
	return true;
}

// Unsigned LEB128, at most five bytes for 32 bits.
static bool _get_varint(Reader* r, uint32_t* out) {
	uint32_t v = 0;
	for (int shift = 0; shift < 35; shift += 7) {
		uint8_t b;
		if (!_get_u8(r, &b)) return false;
		v |= (uint32_t)(b & 0x7F) << shift;
		if (!(b & 0x80)) {
			*out = v;
			return true;
		}
	}
	return false;
}

static bool _get_signed(Reader* r, int32_t* out) {
	uint32_t z;
	if (!_get_varint(r, &z)) return false;
	*out = (int32_t)((z >> 1) ^ (0u - (z & 1)));
	return true;
}

struct Event {
	uint32_t kind;
	int32_t v[REPLAY_MAX_VALUES];
	char text[TEXT_MAX + 1];
};

// One event; false when the data is cut short or names no kind we know
// (`unknown` then holds it).
static bool _get_event(Reader* r, Event* e, uint32_t* unknown) {
	uint8_t kind;
	*unknown = 0;
	if (!_get_u8(r, &kind)) return false;
	if (!_kind_known(kind)) {
		*unknown = kind ? kind : 256;
		return false;
	}
	e->kind = kind;
	for (uint32_t i = 0; i < kinds[kind].n_values; ++i)
		if (!_get_signed(r, &e->v[i])) return false;
	e->text[0] = '\0';
	if (kinds[kind].text) {
		uint32_t n;
		if (!_get_varint(r, &n) || n > TEXT_MAX || n > r->size - r->pos) return false;
		memcpy(e->text, r->data + r->pos, n);
		e->text[n] = '\0';
		r->pos += n;
	}
	return true;
}

// Checks a whole recording and counts its frames; null when it reads, else
// what is wrong with it. `ended`: it has its end mark.
static const char* _check(const uint8_t* data, size_t size, uint32_t* frames, bool* ended, size_t* records_at,
                          char* why, size_t why_size) {
	Reader r = {data, size, 0};
	*frames = 0;
	*ended = false;
	if (size < 6 || memcmp(data, MAGIC, 4) != 0) return "is not a recording";
	uint32_t version = (uint32_t)data[4] | (uint32_t)data[5] << 8;
	if (version != REPLAY_FORMAT_VERSION) {
		snprintf(why, why_size,
		         "was made with another version of the recording format (version %u; this engine reads version %u): "
		         "record it again",
		         version, (uint32_t)REPLAY_FORMAT_VERSION);
		return why;
	}
	r.pos = 6;
	uint32_t n_args, len;
	if (!_get_varint(&r, &n_args)) return "is cut short";
	for (uint32_t i = 0; i < n_args; ++i) {
		if (!_get_varint(&r, &len) || len > r.size - r.pos) return "is cut short";
		r.pos += len;
	}
	*records_at = r.pos;
	while (r.pos < r.size) {
		uint8_t tag;
		_get_u8(&r, &tag);
		if (tag == TAG_END) {
			*ended = true;
			return r.pos == r.size ? NULL : "has data after its end mark";
		}
		uint32_t n;
		if (tag == TAG_QUIET) {
			if (!_get_varint(&r, &n) || n == 0) return "is damaged (a bad run of frames)";
			*frames += n;
			continue;
		}
		if (tag != TAG_FRAME) return "is damaged (an unknown record)";
		uint32_t ms;
		if (!_get_varint(&r, &ms) || !_get_varint(&r, &n)) return "is cut short";
		for (uint32_t i = 0; i < n; ++i) {
			static Event e;
			uint32_t unknown;
			if (_get_event(&r, &e, &unknown)) continue;
			if (!unknown) return "is cut short";
			snprintf(why, why_size, "holds an input event this engine does not know (kind %u)", unknown);
			return why;
		}
		*frames += 1;
	}
	return NULL;  // no end mark: the recording game stopped abruptly
}

// ---------------------------------------------------------------------------
// The run

struct Shot {
	uint32_t frame;
	bool taken;
	char* path;
};

static bool fast;
static bool then_live;            // -continue
static const char* end_reason;

static FILE* rec_out;             // -record
static char* rec_path;
static DArray rec_frame;          // the current frame's events, encoded
static uint32_t rec_events;
static uint32_t rec_quiet;        // quiet frames not written yet
static int64_t rec_last_move = -1;  // where the frame's last event, a mouse move, begins

static uint8_t* rp_data;          // -replay: the whole file
static size_t rp_size;
static char* rp_path;
static bool replaying;
static bool feeding;              // the replay is feeding: the gate lets it through
static Reader rp_cur;             // the next record
static uint32_t rp_quiet;         // frames left in the current quiet run
static uint32_t rp_total, rp_fed;
static uint32_t rp_frame_ms;
static Reader seed_cur;           // where the next recorded seed is looked for
static uint32_t seed_events;      // events left in seed_cur's frame
static bool seeds_out;

static DArray shots;
static FILE* sums_out;            // -frame-sums: a checksum of every frame shown
static DArray sums_pixels;
static uint32_t frame_no = 1;     // the frame running now

// The arguments the scripts see: the program, the game when named first,
// then the game's own arguments (the recorded ones during a replay).
static char** game_argv;          // the game's own arguments
static int game_argc;
static char** script_argv;
static int script_argc;
static char* arg_text;            // a replay's recorded arguments, end to end

static char* _resolve(const char* path) {
	const char* start = gamefs_start_folder();
	if (path[0] == '/' || !start[0]) return strclone(path);
	size_t n = strlen(start) + strlen(path) + 2;
	char* full = (char*)MEM_ALLOC(n);
	snprintf(full, n, "%s/%s", start, path);
	return full;
}

// ---------------------------------------------------------------------------
// Recording

static void _put_u8(DArray* a, uint8_t b) { darray_append(a, &b); }

static void _put_varint(DArray* a, uint32_t v) {
	while (v >= 0x80) {
		_put_u8(a, (uint8_t)(v | 0x80));
		v >>= 7;
	}
	_put_u8(a, (uint8_t)v);
}

static void _put_signed(DArray* a, int32_t v) {
	uint32_t u = (uint32_t)v;
	_put_varint(a, (u << 1) ^ (0u - (u >> 31)));
}

static void _write_varint(uint32_t v) {
	while (v >= 0x80) {
		fputc((int)((v & 0x7F) | 0x80), rec_out);
		v >>= 7;
	}
	fputc((int)v, rec_out);
}

static void _flush_quiet(void) {
	if (!rec_quiet) return;
	fputc(TAG_QUIET, rec_out);
	_write_varint(rec_quiet);
	rec_quiet = 0;
}

static void _record_event(ReplayKind kind, const int32_t* v, const char* text) {
	// Only the last of several moves in a row can be read: keep that one.
	if (kind == REPLAY_MOUSE_MOVE && rec_last_move >= 0) {
		darray_resize(&rec_frame, (uint32_t)rec_last_move);
		rec_events--;
	}
	rec_last_move = kind == REPLAY_MOUSE_MOVE ? (int64_t)rec_frame.size : -1;
	_put_u8(&rec_frame, (uint8_t)kind);
	for (uint32_t i = 0; i < kinds[kind].n_values; ++i) _put_signed(&rec_frame, v[i]);
	if (kinds[kind].text) {
		size_t n = strlen(text);
		if (n > TEXT_MAX) n = TEXT_MAX;
		_put_varint(&rec_frame, (uint32_t)n);
		darray_append_multi(&rec_frame, text, (uint32_t)n);
	}
	rec_events++;
}

static void _record_frame(uint32_t ms) {
	if (rec_events == 0 && ms == FRAME_MS) {
		rec_quiet++;
		return;
	}
	_flush_quiet();
	fputc(TAG_FRAME, rec_out);
	_write_varint(ms);
	_write_varint(rec_events);
	fwrite(rec_frame.data, 1, rec_frame.size, rec_out);
	darray_clear(&rec_frame);
	rec_events = 0;
	rec_last_move = -1;
}

// Whole up to the last frame even when the game ends with a fatal error:
// a replay then reproduces it.
static void _record_end(void) {
	if (!rec_out) return;
	_flush_quiet();
	fputc(TAG_END, rec_out);
	if (fclose(rec_out) != 0) LOG_WARNING("Unable to write the recording %s", rec_path);
	rec_out = NULL;
}

static void _record_start(const char* path) {
	rec_path = _resolve(path);
	rec_out = fopen(rec_path, "wb");
	if (!rec_out) LOG_ERROR("Unable to open file %s for writing", rec_path);
	fwrite(MAGIC, 1, sizeof(MAGIC), rec_out);
	fputc(REPLAY_FORMAT_VERSION & 0xFF, rec_out);
	fputc(REPLAY_FORMAT_VERSION >> 8, rec_out);
	_write_varint((uint32_t)game_argc);
	for (int i = 0; i < game_argc; ++i) {
		size_t n = strlen(game_argv[i]);
		_write_varint((uint32_t)n);
		fwrite(game_argv[i], 1, n, rec_out);
	}
	rec_frame = darray_create(1, 256);
	atexit(_record_end);
	LOG_INFO("Recording to %s", rec_path);
}

// ---------------------------------------------------------------------------
// Replaying

static uint8_t* _read_whole(const char* path, size_t* size) {
	FILE* f = fopen(path, "rb");
	if (!f) return NULL;
	DArray bytes = darray_create(1, 4096);
	uint8_t chunk[4096];
	size_t n;
	while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) darray_append_multi(&bytes, chunk, (uint32_t)n);
	fclose(f);
	*size = bytes.size;
	return (uint8_t*)bytes.data;  // the caller frees it with MEM_FREE
}

// The recorded arguments replace the command line's, after the program and
// the game.
static void _replay_arguments(void) {
	Reader r = {rp_data, rp_size, 6};
	uint32_t n, len;
	_get_varint(&r, &n);
	arg_text = (char*)MEM_ALLOC(rp_size + 1);
	char** args = (char**)MEM_ALLOC(sizeof(char*) * (n + 1));
	size_t at = 0;
	for (uint32_t i = 0; i < n; ++i) {
		_get_varint(&r, &len);
		memcpy(arg_text + at, rp_data + r.pos, len);
		arg_text[at + len] = '\0';
		args[i] = arg_text + at;
		at += len + 1;
		r.pos += len;
	}
	args[n] = NULL;
	int lead = script_argc - game_argc;
	char** full = (char**)MEM_ALLOC(sizeof(char*) * ((size_t)lead + n + 1));
	for (int i = 0; i < lead; ++i) full[i] = script_argv[i];
	for (uint32_t i = 0; i <= n; ++i) full[lead + (int)i] = args[i];
	MEM_FREE(script_argv);
	MEM_FREE(args);
	script_argv = full;
	script_argc = lead + (int)n;
}

static void _replay_start(const char* path) {
	rp_path = _resolve(path);
	rp_data = _read_whole(rp_path, &rp_size);
	if (!rp_data) LOG_ERROR("Unable to open recording %s", rp_path);
	char why[160];
	bool ended;
	size_t records_at;
	const char* bad = _check(rp_data, rp_size, &rp_total, &ended, &records_at, why, sizeof(why));
	if (bad) LOG_ERROR("Recording %s %s", rp_path, bad);
	if (!ended) LOG_WARNING("Recording %s has no end mark: the game that made it stopped abruptly", rp_path);
	rp_cur = {rp_data, rp_size, records_at};
	seed_cur = rp_cur;
	_replay_arguments();
	replaying = true;
	LOG_INFO("Replaying %s: %u frames%s", rp_path, rp_total, then_live ? ", then live input" : "");
}

// True when a record of the recording is left for this frame.
static bool _replay_has_frame(void) {
	if (rp_quiet) return true;
	return rp_cur.pos < rp_cur.size && rp_cur.data[rp_cur.pos] != TAG_END;
}

// The next recorded seed, searched from where the last one was found.
static bool _next_seed(uint32_t* seed) {
	Event e;
	uint32_t unknown;
	for (;;) {
		while (seed_events) {
			seed_events--;
			_get_event(&seed_cur, &e, &unknown);
			if (e.kind == REPLAY_SEED) {
				*seed = (uint32_t)e.v[0];
				return true;
			}
		}
		uint8_t tag;
		uint32_t n;
		if (!_get_u8(&seed_cur, &tag) || tag == TAG_END) return false;
		if (tag == TAG_QUIET) {
			_get_varint(&seed_cur, &n);
			continue;
		}
		_get_varint(&seed_cur, &n);  // the frame's length
		_get_varint(&seed_cur, &seed_events);
	}
}

// ---------------------------------------------------------------------------
// Switches

static void _add_shot(const char* spec) {
	char* end;
	unsigned long n = strtoul(spec, &end, 10);
	if (end == spec || *end != ':' || !end[1] || n == 0 || n > UINT32_MAX)
		LOG_ERROR("Bad -shot %s: give FRAME:PATH, frames counted from 1 (-shot 120:title.png)", spec);
	if (!darray_created(&shots)) shots = darray_create(sizeof(Shot), 4);
	Shot s = {(uint32_t)n, false, _resolve(end + 1)};
	darray_append(&shots, &s);
}

static void _sums_start(const char* path) {
	char* full = _resolve(path);
	sums_out = fopen(full, "w");
	if (!sums_out) LOG_ERROR("Unable to open file %s for writing", full);
	MEM_FREE(full);
	sums_pixels = darray_create(1, 0);
}

// FNV-1a, 64 bits, of the frame as shown: one line a frame drawn.
static void _write_sum(void) {
	uint32_t w, h;
	if (!gfx_frame_size(&w, &h)) return;
	darray_resize(&sums_pixels, w * h * 4);
	if (!gfx_read_frame((uint8_t*)sums_pixels.data, w, h)) return;
	uint64_t sum = 14695981039346656037ull;
	const uint8_t* p = (const uint8_t*)sums_pixels.data;
	for (size_t i = 0, n = (size_t)w * h * 4; i < n; ++i) sum = (sum ^ p[i]) * 1099511628211ull;
	fprintf(sums_out, "%u %016llx\n", frame_no, (unsigned long long)sum);
}

void replay_start(int argc, char** argv) {
	const char* record = NULL;
	const char* replay = NULL;
	// The arguments without this module's switches: the program, the game
	// when the first argument names it (not a switch), the game's own.
	script_argv = (char**)MEM_ALLOC(sizeof(char*) * ((size_t)argc + 1));
	script_argc = 0;
	int first = 1;
	script_argv[script_argc++] = argv[0];
	if (argc > 1 && argv[1][0] != '-') {
		script_argv[script_argc++] = argv[1];
		first = 2;
	}
	game_argv = script_argv + script_argc;
	for (int i = first; i < argc; ++i) {
		const char* a = argv[i];
		bool has_value = i + 1 < argc;
		if (strcmp(a, "-fast") == 0) fast = true;
		else if (strcmp(a, "-continue") == 0) then_live = true;
		else if (strcmp(a, "-record") == 0 || strcmp(a, "-replay") == 0 || strcmp(a, "-shot") == 0 ||
		         strcmp(a, "-frame-sums") == 0) {
			if (!has_value) LOG_ERROR("%s needs a value", a);
			const char* v = argv[++i];
			if (strcmp(a, "-record") == 0) record = v;
			else if (strcmp(a, "-replay") == 0) replay = v;
			else if (strcmp(a, "-shot") == 0) _add_shot(v);
			else _sums_start(v);
		} else {
			script_argv[script_argc++] = argv[i];
		}
	}
	script_argv[script_argc] = NULL;
	game_argc = (int)(script_argv + script_argc - game_argv);
	if (then_live && !replay) LOG_ERROR("-continue goes with -replay FILE");
	if (replay) _replay_start(replay);
	if (record) _record_start(record);
	if (fast) LOG_INFO("-fast: frames do not wait for their slot");
}

bool replay_close(void) {
	bool ok = true;
	char msg[512];
	if (rp_data && rp_fed < rp_total) {
		snprintf(msg, sizeof(msg), "Replay of %s: the game ended at frame %u, before its recording did (%u frames)",
		         rp_path, rp_fed + 1, rp_total);
		LOG_WARNING("%s", msg);
		fprintf(stderr, "%s\n", msg);
		ok = false;
	}
	for (uint32_t i = 0; darray_created(&shots) && i < shots.size; ++i) {
		Shot* s = &DARRAY_DATA(&shots, Shot)[i];
		if (!s->taken) {
			snprintf(msg, sizeof(msg), "No screenshot of frame %u (%s): the game ended at frame %u", s->frame,
			         s->path, frame_no);
			LOG_WARNING("%s", msg);
			fprintf(stderr, "%s\n", msg);
			ok = false;
		}
		MEM_FREE(s->path);
	}
	if (darray_created(&shots)) darray_free(&shots);
	if (sums_out) {
		fclose(sums_out);
		darray_free(&sums_pixels);
		sums_out = NULL;
	}
	_record_end();
	if (darray_created(&rec_frame)) darray_free(&rec_frame);
	if (script_argv) MEM_FREE(script_argv);
	if (arg_text) MEM_FREE(arg_text);
	script_argv = game_argv = NULL;
	arg_text = NULL;
	script_argc = game_argc = 0;
	if (rec_path) MEM_FREE(rec_path);
	if (rp_data) MEM_FREE(rp_data);
	if (rp_path) MEM_FREE(rp_path);
	rec_path = rp_path = NULL;
	rp_data = NULL;
	replaying = false;
	return ok;
}

// ---------------------------------------------------------------------------
// The gate and the pump

bool replay_input(ReplayKind kind, int32_t a, int32_t b, int32_t c, int32_t d, const char* text) {
	if (replaying && !feeding) return false;
	if (rec_out) {
		int32_t v[REPLAY_MAX_VALUES] = {a, b, c, d};
		_record_event(kind, v, text ? text : "");
	}
	return true;
}

uint32_t replay_seed(uint32_t seed) {
	if (replaying && !seeds_out) {
		if (!_next_seed(&seed)) {
			seeds_out = true;
			LOG_WARNING("Replay: the game seeds its random generator more often than it did when recorded");
		}
	}
	if (rec_out) {
		int32_t v[REPLAY_MAX_VALUES] = {(int32_t)seed, 0, 0, 0};
		_record_event(REPLAY_SEED, v, NULL);
	}
	return seed;
}

bool replay_pump_begin(void) {
	if (!replaying || _replay_has_frame()) return true;
	if (then_live) {
		replaying = false;
		LOG_INFO("Replay: the recording ended at frame %u; live input takes over", frame_no);
		return true;
	}
	end_reason = "the recording ended";
	return false;
}

void replay_pump_quit(void) {
	if (!rec_out) return;
	_record_event(REPLAY_QUIT, NULL, NULL);
	_record_frame(0);
}

bool replay_pump_feed(void) {
	if (!replaying) return true;
	rp_fed++;
	rp_frame_ms = FRAME_MS;
	if (rp_quiet) {
		rp_quiet--;
		return true;
	}
	uint8_t tag = TAG_END;
	uint32_t n = 1;
	_get_u8(&rp_cur, &tag);
	if (tag == TAG_QUIET) {
		_get_varint(&rp_cur, &n);
		rp_quiet = n - 1;
		return true;
	}
	_get_varint(&rp_cur, &rp_frame_ms);
	_get_varint(&rp_cur, &n);
	feeding = true;
	for (uint32_t i = 0; i < n; ++i) {
		static Event e;
		uint32_t unknown;
		_get_event(&rp_cur, &e, &unknown);
		if (e.kind == REPLAY_QUIT) {
			feeding = false;
			end_reason = "the window was closed in the recording";
			return false;
		}
		if (kinds[e.kind].feed) kinds[e.kind].feed(e.v, e.text);
	}
	feeding = false;
	return true;
}

bool replay_frame_ms(uint32_t* ms, bool* wait) {
	if (replaying) {
		*ms = rp_frame_ms;
		*wait = !fast;
		return true;
	}
	if (!fast) return false;
	*ms = FRAME_MS;
	*wait = false;
	return true;
}

static void _take_shots(void) {
	for (uint32_t i = 0; darray_created(&shots) && i < shots.size; ++i) {
		Shot* s = &DARRAY_DATA(&shots, Shot)[i];
		if (s->taken || s->frame != frame_no) continue;
		s->taken = gfx_screenshot(s->path);
		if (!s->taken) LOG_WARNING("Unable to take the screenshot %s: no window, or a renderer that keeps no pixels", s->path);
		else LOG_INFO("Screenshot of frame %u written to %s", frame_no, s->path);
	}
}

void replay_presenting(void) {
	if (darray_created(&shots)) _take_shots();
	if (sums_out) _write_sum();
}

void replay_pump_end(uint32_t ms) {
	// A frame that drew nothing new shows the one before: still in the
	// back buffer.
	if (darray_created(&shots)) _take_shots();
	if (rec_out) _record_frame(ms);
	frame_no++;
}

void replay_arguments(int* argc, char*** argv) {
	*argc = script_argc;
	*argv = script_argv;
}

const char* replay_end_reason(void) { return end_reason; }
bool replay_active(void) { return replaying; }
bool replay_fast(void) { return fast; }

int64_t replay_count_frames(const char* path, char* error, uint32_t size) {
	size_t n;
	uint8_t* data = _read_whole(path, &n);
	if (!data) {
		snprintf(error, size, "Unable to open recording %s", path);
		return -1;
	}
	char why[160];
	int64_t frames = replay_check_bytes(data, n, why, sizeof(why));
	MEM_FREE(data);
	if (frames < 0) snprintf(error, size, "Recording %s %s", path, why);
	return frames;
}

int64_t replay_check_bytes(const uint8_t* data, size_t n, char* error, uint32_t size) {
	char why[160];
	uint32_t frames;
	bool ended;
	size_t records_at;
	const char* bad = _check(data, n, &frames, &ended, &records_at, why, sizeof(why));
	if (bad) {
		snprintf(error, size, "%s", bad);
		return -1;
	}
	return frames;
}
