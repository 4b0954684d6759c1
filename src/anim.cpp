// anim: animation sequences. The whole description lives in one block laid
// out by a counting pass: the strings, the AnimDesc records, the AnimSeq
// records, then the frame bytes. One Dict maps animation names to their
// AnimDesc and "anim$seq" keys to their AnimSeq.

#include "anim.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "datastruct.h"
#include "memory.h"
#include "mempool.h"
#include "mml.h"
#include "sys_misc_sdl.h"

enum { ANIM_POOL_CHUNK_BYTES = 1024 };

// Records follow the string area, padded to this, and each other; frame
// bytes come last and need no alignment.
constexpr size_t ANIM_RECORD_ALIGN = alignof(AnimDesc);
static_assert(alignof(AnimSeq) <= ANIM_RECORD_ALIGN, "one padding serves both record kinds");
static_assert(sizeof(AnimDesc) % ANIM_RECORD_ALIGN == 0, "AnimSeq records stay aligned after the descs");

static char* anim_block;
static AnimDesc* anim_descs;
static uint32_t anim_desc_count;
static AnimSeq* anim_seqs;
static uint32_t anim_seq_count;
static Dict anim_dict;
static MemPool anim_pool;
// Between a parse and the close: the pool and the dictionary exist.
static bool anim_open;
static uint32_t anim_live;  // instances not deleted: a reload would leave them dangling

struct AnimCounts {
	uint32_t anims;
	uint32_t seqs;
	uint32_t frames;
	size_t strings;  // NULs included
};

static bool _anim_is_space(char c) {
	return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

static uint32_t _anim_count_tokens(const char* text) {
	uint32_t count = 0;
	while (*text) {
		while (_anim_is_space(*text)) text++;
		if (!*text) break;
		count++;
		while (*text && !_anim_is_space(*text)) text++;
	}
	return count;
}

static bool _anim_is(MMLObject* doc, NodeIdx node, const char* name) {
	return strcmp(mml_get_name(doc, node), name) == 0;
}

// Formats the message the loader reports for a refused description.
static bool _anim_fail(char* error, const char* format, ...) PRENNET_PRINTF(2, 3);
static bool _anim_fail(char* error, const char* format, ...) {
	va_list args;
	va_start(args, format);
	vsnprintf(error, ANIM_ERROR_SIZE, format, args);
	va_end(args);
	return false;
}

// Keys are looked up through fixed buffers, so the limit holds everywhere,
// also for the keys the loader stores.
static bool _anim_key_fits(const char* anim, const char* seq, char* error) {
	if (strlen(anim) + 1 + strlen(seq) > ANIM_KEY_MAX)
		return _anim_fail(error, "Seq key %s$%s is too long", anim, seq);
	return true;
}

static bool _anim_build_key(char* key, const char* anim, const char* seq, char* error) {
	if (!_anim_key_fits(anim, seq, error)) return false;
	size_t len = strlen(anim);
	memcpy(key, anim, len);
	key[len] = '$';
	strcpy(key + len + 1, seq);
	return true;
}

static void _anim_make_key(char* key, const char* anim, const char* seq) {
	char error[ANIM_ERROR_SIZE];
	if (!_anim_build_key(key, anim, seq, error)) LOG_ERROR("%s", error);
}

// A '$' in an animation name can make a key hit an AnimDesc, or a name hit
// an AnimSeq; the address range tells them apart.
// No description loaded (before init, after close): nothing is found.
static AnimSeq* _anim_get_seq(const char* key) {
	if (!anim_block) return NULL;
	uintptr_t p = (uintptr_t)dict_get(&anim_dict, key);
	uintptr_t first = (uintptr_t)anim_seqs;
	if (p < first || p >= first + anim_seq_count * sizeof(AnimSeq)) return NULL;
	return (AnimSeq*)p;
}

// The entry, whose key is the block's copy of the name.
static DictEntry* _anim_get_desc(const char* name) {
	if (!anim_block) return NULL;
	DictEntry* entry = dict_entry(&anim_dict, name);
	if (!entry) return NULL;
	uintptr_t p = (uintptr_t)entry->value;
	uintptr_t first = (uintptr_t)anim_descs;
	if (p < first || p >= first + anim_desc_count * sizeof(AnimDesc)) return NULL;
	return entry;
}

static bool _anim_count(MMLObject* doc, AnimCounts* counts, char* error) {
	for (NodeIdx a = mml_get_first_child(doc, mml_root(doc)); a; a = mml_get_next(doc, a)) {
		const char* name = mml_getval_str(doc, a);
		counts->anims++;
		counts->strings += strlen(name) + 1;
		for (NodeIdx s = mml_get_first_child(doc, a); s; s = mml_get_next(doc, s)) {
			if (!_anim_is(doc, s, "seq")) continue;
			const char* seq = mml_getval_str(doc, s);
			if (!_anim_key_fits(name, seq, error)) return false;
			counts->seqs++;
			counts->strings += strlen(name) + 1 + strlen(seq) + 1;
			NodeIdx frames = mml_get_child(doc, s, "frames");
			if (frames) counts->frames += _anim_count_tokens(mml_getval_str(doc, frames));
		}
	}
	return true;
}

// Reads "%u" numbers until the text ends or none can be read, as bytes. At
// most `room` are stored: a sign starts a number, so "1-2" holds two numbers
// in one whitespace-separated token.
static uint32_t _anim_read_frames(const char* text, uint8_t* out, uint32_t room) {
	uint32_t n = 0;
	while (n < room) {
		char* end;
		unsigned long v = strtoul(text, &end, 10);
		if (end == text) break;
		out[n++] = (uint8_t)v;
		text = end;
	}
	return n;
}

// Fills one sequence; its frames go to *frames, its key to *strings, and
// *target receives the name after "play.".
static bool _anim_load_seq(MMLObject* doc, NodeIdx node, const char* anim, AnimSeq* seq,
	uint8_t** frames, char** strings, const char** target, char* error) {
	const char* seq_name = mml_getval_str(doc, node);
	char* key = *strings;
	if (!_anim_build_key(key, anim, seq_name, error)) return false;
	*strings += strlen(key) + 1;

	seq->frames = *frames;
	seq->frame_count = 0;
	seq->on_finish = 0;
	seq->next = NULL;
	bool has_frames = false;
	for (NodeIdx c = mml_get_first_child(doc, node); c; c = mml_get_next(doc, c)) {
		const char* value = mml_getval_str(doc, c);
		if (_anim_is(doc, c, "frames")) {
			// The counting pass reserved room for the first list only.
			if (has_frames) return _anim_fail(error, "Seq %s has more than one frames list", key);
			has_frames = true;
			seq->frame_count = _anim_read_frames(value, seq->frames, _anim_count_tokens(value));
		} else if (_anim_is(doc, c, "on_finish")) {
			if (strcmp(value, "stop") == 0) {
				seq->on_finish = ANIM_STOP;
			} else if (strcmp(value, "loop") == 0) {
				seq->on_finish = ANIM_LOOP;
			} else if (strncmp(value, "play.", 5) == 0) {
				seq->on_finish = ANIM_PLAY;
				*target = value + 5;
			}
		}
	}
	// Frame lookups divide by and index with the count.
	if (seq->frame_count == 0) return _anim_fail(error, "Seq %s has no frames", key);
	if (seq->on_finish == 0) return _anim_fail(error, "Seq %s has no on_finish", key);
	*frames += seq->frame_count;

	if (!dict_insert(&anim_dict, key, seq)) return _anim_fail(error, "Seq %s already exists.", key);
	return true;
}

static bool _anim_link(AnimDesc* desc, const char* name, const char* start_name,
	const char** targets, char* error) {
	char key[ANIM_KEY_MAX + 1];
	if (!_anim_build_key(key, name, start_name, error)) return false;
	desc->start = _anim_get_seq(key);
	if (!desc->start) return _anim_fail(error, "No such seq %s to start in", key);

	for (uint32_t i = 0; i < desc->seq_count; ++i) {
		AnimSeq* seq = &desc->seqs[i];
		if (seq->on_finish != ANIM_PLAY) continue;
		if (!_anim_build_key(key, name, targets[i], error)) return false;
		seq->next = _anim_get_seq(key);
		if (!seq->next) return _anim_fail(error, "No such seq %s to play", key);
	}
	return true;
}

static bool _anim_load_anims(MMLObject* doc, char* strings, uint8_t* frames,
	const char** targets, char* error) {
	AnimDesc* desc = anim_descs;
	AnimSeq* seq = anim_seqs;
	for (NodeIdx a = mml_get_first_child(doc, mml_root(doc)); a; a = mml_get_next(doc, a), desc++) {
		const char* value = mml_getval_str(doc, a);
		char* name = strings;
		strcpy(name, value);
		strings += strlen(name) + 1;
		if (!dict_insert(&anim_dict, name, desc)) return _anim_fail(error, "Anim %s already exists.", name);

		desc->fps = 0;
		desc->start = NULL;
		desc->seqs = seq;
		desc->seq_count = 0;
		bool has_fps = false;
		const char* start_name = NULL;
		const char** seq_targets = targets + (seq - anim_seqs);
		for (NodeIdx c = mml_get_first_child(doc, a); c; c = mml_get_next(doc, c)) {
			if (_anim_is(doc, c, "seq")) {
				if (!_anim_load_seq(doc, c, name, seq, &frames, &strings, &targets[seq - anim_seqs], error))
					return false;
				seq++;
				desc->seq_count++;
			} else if (_anim_is(doc, c, "start_seq")) {
				start_name = mml_getval_str(doc, c);
			} else if (_anim_is(doc, c, "fps")) {
				desc->fps = mml_getval_uint(doc, c);
				has_fps = true;
			}
		}
		if (!has_fps) return _anim_fail(error, "Anim %s has no fps", name);
		if (!start_name) return _anim_fail(error, "Anim %s has no start_seq", name);
		if (!_anim_link(desc, name, start_name, seq_targets, error)) return false;
	}
	return true;
}

static bool _anim_load_doc(MMLObject* doc, const char* path, char* error) {
	if (!_anim_is(doc, mml_root(doc), "anims")) return _anim_fail(error, "Invalid anim desc %s", path);

	AnimCounts counts = {};
	if (!_anim_count(doc, &counts, error)) return false;
	size_t strings_size = (counts.strings + ANIM_RECORD_ALIGN - 1) & ~(ANIM_RECORD_ALIGN - 1);
	size_t size = strings_size + counts.anims * sizeof(AnimDesc) +
		counts.seqs * sizeof(AnimSeq) + counts.frames;
	anim_block = (char*)MEM_ALLOC(size);
	anim_descs = (AnimDesc*)(anim_block + strings_size);
	anim_desc_count = counts.anims;
	anim_seqs = (AnimSeq*)(anim_descs + counts.anims);
	anim_seq_count = counts.seqs;
	uint8_t* frames = (uint8_t*)(anim_seqs + counts.seqs);

	// "play." targets point into the document until every sequence is linked.
	const char** targets = (const char**)MEM_CALLOC(counts.seqs + 1, sizeof(const char*));
	bool ok = _anim_load_anims(doc, anim_block, frames, targets, error);
	MEM_FREE(targets);
	return ok;
}

bool anim_parse(const char* text, const char* path, char* error) {
	anim_block = NULL;
	anim_descs = NULL;
	anim_desc_count = 0;
	anim_seqs = NULL;
	anim_seq_count = 0;
	// Instances hold pointers, so the item is sized for this build.
	mempool_init_ex(&anim_pool, sizeof(AnimInstance), ANIM_POOL_CHUNK_BYTES);
	dict_init(&anim_dict);
	anim_open = true;

	MMLObject doc;
	if (!mml_deserialize(&doc, text)) {
		anim_close();
		return _anim_fail(error, "Unable to parse anim desc %s", path);
	}
	bool ok = _anim_load_doc(&doc, path, error);
	mml_free(&doc);
	if (!ok) anim_close();
	return ok;
}

void anim_init(const char* path) {
	char* text = txtfile_read(path);
	char error[ANIM_ERROR_SIZE];
	bool ok = anim_parse(text, path, error);
	MEM_FREE(text);
	if (!ok) LOG_ERROR("%s", error);
}

void anim_close(void) {
	// Nothing to release before the first init or after a close.
	if (!anim_open) return;
	anim_open = false;
	anim_live = 0;
	dict_free(&anim_dict);
	mempool_drain(&anim_pool);
	MEM_FREE(anim_block);
	anim_block = NULL;
	anim_descs = NULL;
	anim_desc_count = 0;
	anim_seqs = NULL;
	anim_seq_count = 0;
}

AnimInstance* anim_new(const char* name) {
	DictEntry* entry = _anim_get_desc(name);
	if (!entry) LOG_ERROR("No such anim %s", name);
	AnimDesc* desc = (AnimDesc*)entry->value;
	AnimInstance* inst = (AnimInstance*)mempool_alloc(&anim_pool);
	++anim_live;
	// The block's copy of the name outlives the caller's.
	inst->name = entry->key;
	inst->desc = desc;
	inst->seq = desc->start;
	inst->start = time_s();
	return inst;
}

void anim_del(AnimInstance* inst) {
	mempool_free(&anim_pool, inst);
	if (anim_live) --anim_live;
}

// The open description, set aside while a new one is tried.
struct AnimState {
	char* block;
	AnimDesc* descs;
	uint32_t desc_count;
	AnimSeq* seqs;
	uint32_t seq_count;
	Dict dict;
	MemPool pool;
	bool open;
};

static void _anim_take(AnimState* s) {
	*s = {anim_block, anim_descs, anim_desc_count, anim_seqs, anim_seq_count, anim_dict, anim_pool, anim_open};
}

static void _anim_put(const AnimState* s) {
	anim_block = s->block;
	anim_descs = s->descs;
	anim_desc_count = s->desc_count;
	anim_seqs = s->seqs;
	anim_seq_count = s->seq_count;
	anim_dict = s->dict;
	anim_pool = s->pool;
	anim_open = s->open;
}

bool anim_reload(const char* text, const char* path, char* error) {
	if (anim_live) {
		snprintf(error, ANIM_ERROR_SIZE, "%u running animations point into it: delete them (anim.del) to reload it",
		         anim_live);
		return false;
	}
	AnimState old, fresh;
	_anim_take(&old);
	if (!anim_parse(text, path, error)) {
		_anim_put(&old);
		return false;
	}
	_anim_take(&fresh);
	_anim_put(&old);
	anim_close();
	_anim_put(&fresh);
	return true;
}

void anim_play(AnimInstance* inst, const char* seq_name) {
	char key[ANIM_KEY_MAX + 1];
	_anim_make_key(key, inst->name, seq_name);
	AnimSeq* seq = _anim_get_seq(key);
	if (!seq) LOG_ERROR("No such seq %s", key);
	inst->seq = seq;
	inst->start = time_s();
}

// Called once a chain of "play." sequences has been followed more times than
// there are sequences: the chain has come round to a loop of them. Skips the
// whole rounds of that loop at once and returns the frame reached, which
// also ends the walk where a start time too large for its float to grow by
// one sequence would never move (a huge fps).
static uint32_t _anim_skip_rounds(AnimInstance* inst, float fps) {
	double ring = 0.0;  // frames in one round of the loop
	const AnimSeq* s = inst->seq;
	do {
		ring += s->frame_count;
		s = s->next;
	} while (s != inst->seq);
	double periods = (double)fps * ((double)time_s() - (double)inst->start);
	double left = fmod(periods, ring);
	if (!(left >= 0.0)) left = 0.0;  // rounding (or a clock set back) past the start
	while (left >= inst->seq->frame_count) {
		left -= inst->seq->frame_count;
		inst->seq = inst->seq->next;
	}
	inst->start = (float)((double)time_s() - left / fps);
	uint32_t n = inst->seq->frame_count;
	return inst->seq->frames[left < n ? (uint32_t)left : n - 1];
}

uint32_t anim_frame(AnimInstance* inst) {
	float fps = (float)inst->desc->fps;
	for (uint32_t steps = 0;; ++steps) {
		if (steps > anim_seq_count) return _anim_skip_rounds(inst, fps);
		AnimSeq* seq = inst->seq;
		uint32_t n = seq->frame_count;
		// Whole frame periods since the sequence started, rounded half to even.
		long p = lrintf(fps * (time_s() - inst->start) - 0.5f);
		// Rounding after a chained switch, or a clock set back, must not index
		// before the first frame.
		if (p < 0) p = 0;
		uint64_t i = (uint64_t)p;
		switch (seq->on_finish) {
		case ANIM_LOOP:
			return seq->frames[i % n];
		case ANIM_STOP:
			return seq->frames[i < n ? i : n - 1];
		default:
			if (i < n) return seq->frames[i];
			// The next sequence begins exactly when this one ended.
			inst->seq = seq->next;
			inst->start += (float)n / fps;
			break;
		}
	}
}

void anim_draw(AnimInstance* inst, const char* spr_name, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint) {
	spr_draw_anim_cntr(spr_name, anim_frame(inst), layer, pos, rotation, scale, tint);
}

void anim_draw_h(AnimInstance* inst, SprHandle spr, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint) {
	spr_draw_anim_cntr_h(spr, anim_frame(inst), layer, pos, rotation, scale, tint);
}
