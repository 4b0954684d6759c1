// mfx: the effects manager. Names in the tables point into the parsed
// description, which stays unchanged until mfx_close. Delayed sub-effects
// wait in a heap keyed by their due time in milliseconds; their slots are
// reused lowest index first.

#include "mfx.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "memory.h"
#include "particles.h"
#include "sys_misc_sdl.h"

// pi taken as 3.141592653, as the particle descriptions do.
constexpr double MFX_DEG_TO_RAD = 0.017453292516666666667;
// Below this an ambient sound is not worth playing.
constexpr float MFX_AUDIBLE = 0.01f;
// Last trigger time of an ambient sound started by a level alone: long ago,
// so it fades unless played.
constexpr float MFX_NEVER_TRIGGERED = -100.0f;

MMLObject mfx_mml;
float mfx_volume = 1.0f;
DArray snd_defs;
Dict snd_dict;
DArray meta_effects;
Dict meta_effect_dict;
DArray sub_effects;
DArray live_sub_effects;
Heap live_sub_effects_pq;
DArray snd_live;

static const char* mfx_prefix = "";
// Tables exist (parse started) / the description was read.
static bool mfx_tables;
// Kept apart from mfx_tables because a failed mml_deserialize has already freed the document while
// the tables still need releasing.
static bool mfx_parsed;
// Static, so the returned message outlives the parse call; snprintf cuts a message that would not
// fit.
static char parse_error[2 * MFX_PATH_MAX + 64];

// These four accessors check no bounds and point into array storage, so a pointer must not be kept
// across an append to the same array, which may move it.
static SndDef* _snd_def(uint32_t i) { return &DARRAY_DATA(&snd_defs, SndDef)[i]; }
static SubEffect* _sub(uint32_t i) { return &DARRAY_DATA(&sub_effects, SubEffect)[i]; }
static LiveSubEffect* _live_sub(uint32_t i) { return &DARRAY_DATA(&live_sub_effects, LiveSubEffect)[i]; }
static LiveSnd* _live_snd(uint32_t i) { return &DARRAY_DATA(&snd_live, LiveSnd)[i]; }

static bool _is(NodeIdx node, const char* name) {
	return strcmp(mml_get_name(&mfx_mml, node), name) == 0;
}

// ---------------------------------------------------------------------------
// Description

static const char* _parse_sound(NodeIdx node, const char* path) {
	// Attack, decay and trigger stay 0 unless described, and loaded stays false until _snd_load
	// runs.
	SndDef def = {};
	def.type = MFX_SND_EVENT;
	def.volume = 1.0f;
	const char* name = mml_getval_str(&mfx_mml, node);
	for (NodeIdx c = mml_get_first_child(&mfx_mml, node); c; c = mml_get_next(&mfx_mml, c)) {
		if (_is(c, "type")) {
			const char* type = mml_getval_str(&mfx_mml, c);
			if (strcmp(type, "ambient") == 0)
				def.type = MFX_SND_AMBIENT;
			else if (strcmp(type, "event") == 0)
				def.type = MFX_SND_EVENT;
			else
				return "Unknow sound type";
		} else if (_is(c, "volume")) {
			def.volume = mml_getval_float(&mfx_mml, c);
		} else if (_is(c, "decay")) {
			def.decay = mml_getval_float(&mfx_mml, c);
		} else if (_is(c, "attack")) {
			def.attack = mml_getval_float(&mfx_mml, c);
		} else if (_is(c, "trigger")) {
			def.trigger = mml_getval_float(&mfx_mml, c);
		}
	}
	int len = snprintf(def.path, sizeof(def.path), "%s%s", mfx_prefix, name);
	// snprintf returns the length it wanted to write, so 127 characters still fit with their
	// terminator and 128 is refused instead of being cut.
	if (len < 0 || len > MFX_PATH_MAX) {
		snprintf(parse_error, sizeof(parse_error), "Sound path longer than %d characters in mfx desc %s",
			MFX_PATH_MAX, path);
		return parse_error;
	}
	darray_append(&snd_defs, &def);
	// The key is the name without its prefix, and the value is the array index itself stored in
	// the pointer, so the first sound is stored as null.
	dict_set(&snd_dict, name, (void*)(uintptr_t)(snd_defs.size - 1));
	return NULL;
}

static const char* _parse_effect(NodeIdx node) {
	// An effect owns a contiguous run of sub_effects, starting at the current end. With 5 entries
	// already there, an effect of 3 gets first 5 and count 3, covering 5 to 7. Nothing else may
	// append to sub_effects while it is being read.
	MetaEffect meta = {sub_effects.size, 0};
	for (NodeIdx s = mml_get_first_child(&mfx_mml, node); s; s = mml_get_next(&mfx_mml, s)) {
		SubEffect sub = {};
		if (_is(s, "sound"))
			sub.kind = MFX_SUB_SOUND;
		else if (_is(s, "particles"))
			sub.kind = MFX_SUB_PARTICLES;
		else
			return "Uknown sub effect type";
		sub.target = mml_getval_str(&mfx_mml, s);
		for (NodeIdx c = mml_get_first_child(&mfx_mml, s); c; c = mml_get_next(&mfx_mml, c)) {
			if (_is(c, "delay"))
				sub.delay = mml_getval_float(&mfx_mml, c);
			else if (_is(c, "dir_offset"))
				sub.dir_offset = (float)(mml_getval_float(&mfx_mml, c) * MFX_DEG_TO_RAD);
			else if (_is(c, "pos_offset"))
				sub.pos_offset = mml_getval_vec2(&mfx_mml, c);
		}
		darray_append(&sub_effects, &sub);
		meta.count++;
	}
	darray_append(&meta_effects, &meta);
	dict_set(&meta_effect_dict, mml_getval_str(&mfx_mml, node), (void*)(uintptr_t)(meta_effects.size - 1));
	return NULL;
}

// Sections are handled in document order, so a prefix applies only to the sounds described after
// it. Sections with other names are skipped, and the first error ends the walk.
static const char* _parse_root(const char* path) {
	NodeIdx root = mml_root(&mfx_mml);
	if (!_is(root, "mfx")) {
		snprintf(parse_error, sizeof(parse_error), "Invalid mfx desc %s", path);
		return parse_error;
	}
	for (NodeIdx n = mml_get_first_child(&mfx_mml, root); n; n = mml_get_next(&mfx_mml, n)) {
		const char* error = NULL;
		if (_is(n, "sounds")) {
			for (NodeIdx c = mml_get_first_child(&mfx_mml, n); c && !error; c = mml_get_next(&mfx_mml, c))
				error = _parse_sound(c, path);
		} else if (_is(n, "effects")) {
			for (NodeIdx c = mml_get_first_child(&mfx_mml, n); c && !error; c = mml_get_next(&mfx_mml, c))
				error = _parse_effect(c);
		} else if (_is(n, "prefix")) {
			mfx_prefix = mml_getval_str(&mfx_mml, n);
		}
		if (error) return error;
	}
	return NULL;
}

// Builds the tables before reading the text, so that mfx_close has something valid to release even
// when parsing fails. It creates them anew without freeing earlier ones, so a second parse needs
// mfx_close first. The master volume also goes back to 1.
const char* mfx_parse(const char* text, const char* path) {
	mfx_volume = 1.0f;
	mfx_prefix = "";
	snd_defs = darray_create(sizeof(SndDef), 0);
	dict_init(&snd_dict);
	meta_effects = darray_create(sizeof(MetaEffect), 0);
	dict_init(&meta_effect_dict);
	sub_effects = darray_create(sizeof(SubEffect), 0);
	live_sub_effects = darray_create(sizeof(LiveSubEffect), 0);
	live_sub_effects_pq = heap_init();
	snd_live = darray_create(sizeof(LiveSnd), 0);
	mfx_tables = true;
	if (!mml_deserialize(&mfx_mml, text)) {
		snprintf(parse_error, sizeof(parse_error), "Unable to parse mfx desc %s", path);
		return parse_error;
	}
	mfx_parsed = true;
	return _parse_root(path);
}

static void _snd_load(SndDef* def) {
	def->sound = sound_load_sample(def->path);
	def->loaded = true;
	// An event sound carries its volume on the sample. An ambient one gets it on its playing
	// source, which _move_ambient updates each frame.
	if (def->type == MFX_SND_EVENT) sound_set_volume(def->sound, mfx_volume * def->volume);
}

void mfx_init(const char* path) {
	char* text = txtfile_read(path);
	const char* error = mfx_parse(text, path);
	// The text can go before the error is looked at: the document copied its strings into its own
	// pool, and the message is either a literal or in parse_error.
	MEM_FREE(text);
	if (error) LOG_ERROR("%s", error);
	mfx_load_sounds();
}

void mfx_load_sounds(void) {
	// Loaded up front so that triggering never waits for the disk.
	for (uint32_t i = 0; i < snd_defs.size; ++i) _snd_load(_snd_def(i));
}

// Both flags are cleared as their part is released, so a repeated call, or one without a parse,
// does nothing.
void mfx_close(void) {
	if (mfx_parsed) mml_free(&mfx_mml);
	mfx_parsed = false;
	if (!mfx_tables) return;
	mfx_tables = false;
	// Sources are stopped before the samples they play are freed below.
	for (uint32_t i = 0; i < snd_live.size; ++i) sound_stop_ex(_live_snd(i)->source);
	for (uint32_t i = 0; i < snd_defs.size; ++i)
		if (_snd_def(i)->loaded) sound_free(_snd_def(i)->sound);
	darray_free(&snd_defs);
	dict_free(&snd_dict);
	darray_free(&meta_effects);
	dict_free(&meta_effect_dict);
	darray_free(&sub_effects);
	darray_free(&live_sub_effects);
	heap_free(&live_sub_effects_pq);
	darray_free(&snd_live);
	// The old prefix may have pointed into the document freed above.
	mfx_prefix = "";
}

// ---------------------------------------------------------------------------
// Lookups: a name that names nothing is reported, not taken for the first entry.

static uint32_t _find(Dict* dict, const char* name, const char* what) {
	// The entry is tested rather than its value, since index 0 is stored as a null value. Before a
	// successful read the dictionary is not touched, and the name counts as missing.
	DictEntry* entry = mfx_parsed ? dict_entry(dict, name) : NULL;
	if (!entry) LOG_ERROR("No such %s %s", what, name);
	return (uint32_t)(uintptr_t)entry->value;
}

// Loads on first use when the description was parsed without mfx_load_sounds.
static uint32_t _find_sound(const char* name) {
	uint32_t i = _find(&snd_dict, name, "sound");
	if (!_snd_def(i)->loaded) _snd_load(_snd_def(i));
	return i;
}

// Both callers look here before adding, so a sound has at most one live entry however often it is
// played.
static LiveSnd* _live_of(uint32_t def) {
	for (uint32_t i = 0; i < snd_live.size; ++i)
		if (_live_snd(i)->def == def) return _live_snd(i);
	return NULL;
}

static void _add_live(uint32_t def, SourceHandle source, float level, float last_trigger) {
	LiveSnd live = {source, level, last_trigger, def};
	darray_append(&snd_live, &live);
}

// ---------------------------------------------------------------------------
// Sounds

void mfx_snd_play(const char* name) {
	uint32_t i = _find_sound(name);
	SndDef* def = _snd_def(i);
	if (def->type == MFX_SND_EVENT) {
		sound_play(def->sound);
		return;
	}
	LiveSnd* live = _live_of(i);
	if (live) {
		// Playing a live ambient sound again starts no second source; it only restarts the trigger
		// window that _move_ambient measures.
		live->last_trigger = time_s();
		return;
	}
	if (mfx_volume <= MFX_AUDIBLE) return;
	SourceHandle source = sound_play_ex(def->sound, true);
	if (!source) return;
	// The looping source starts silent at level 0, and _move_ambient raises it from there.
	sound_set_volume_ex(source, 0.0f);
	_add_live(i, source, 0.0f, time_s());
}

void mfx_snd_set_ambient(const char* name, float level) {
	uint32_t i = _find_sound(name);
	LiveSnd* live = _live_of(i);
	if (live) {
		// Only raises the level, so the highest of several requests wins; lowering is left to the
		// decay in _move_ambient.
		if (level > live->level) live->level = level;
		return;
	}
	if (mfx_volume <= MFX_AUDIBLE || mfx_volume * level <= MFX_AUDIBLE) return;
	SourceHandle source = sound_play_ex(_snd_def(i)->sound, true);
	if (!source) return;
	sound_set_volume_ex(source, mfx_volume * level);
	_add_live(i, source, level, MFX_NEVER_TRIGGERED);
}

float mfx_snd_volume(void) {
	return mfx_volume;
}

void mfx_snd_set_volume(float volume) {
	mfx_volume = volume;
	// The volume may be set while no tables exist; _snd_load applies it to sounds loaded later,
	// but mfx_parse resets it.
	if (!mfx_tables) return;
	for (uint32_t i = 0; i < snd_defs.size; ++i) {
		SndDef* def = _snd_def(i);
		// Ambient sounds are left out because _move_ambient multiplies mfx_volume in on its next
		// run.
		if (def->loaded && def->type == MFX_SND_EVENT) sound_set_volume(def->sound, volume * def->volume);
	}
}

// ---------------------------------------------------------------------------
// Effects

static void _perform_sub_effect(const SubEffect* sub, float x, float y, float dir) {
	if (sub->kind == MFX_SUB_PARTICLES) {
		// The offset is added as it stands, not rotated by dir; position and direction matter to
		// particles only.
		Vector2 pos = {x + sub->pos_offset.x, y + sub->pos_offset.y};
		particles_spawn(sub->target, &pos, dir + sub->dir_offset);
	} else {
		mfx_snd_play(sub->target);
	}
}

// Heap keys are whole milliseconds, rounded to nearest: 12.0 s plus a delay of 0.25 s becomes
// 12250.
static int32_t _ms(float seconds) {
	return (int32_t)lroundf(seconds * 1000.0f);
}

static void _schedule(uint32_t sub, float x, float y, float dir) {
	uint32_t slot = 0;
	while (slot < live_sub_effects.size && !_live_sub(slot)->free) slot++;
	// When no slot is free the array grows by one. This must come before the slot's pointer is
	// taken, since growing may move the array.
	if (slot == live_sub_effects.size) darray_append_nulls(&live_sub_effects, 1);
	LiveSubEffect* live = _live_sub(slot);
	live->free = false;
	live->x = x;
	live->y = y;
	live->dir = dir;
	live->sub = sub;
	heap_push(&live_sub_effects_pq, _ms(time_s() + _sub(sub)->delay), slot);
}

// Position and direction are captured now, so a delayed sub-effect runs where the effect was
// triggered even if its source has moved. A negative delay is also scheduled, already due, and
// runs at the next update.
void mfx_trigger_ex(const char* name, float x, float y, float dir) {
	const MetaEffect* meta = &DARRAY_DATA(&meta_effects, MetaEffect)[_find(&meta_effect_dict, name, "effect")];
	for (uint32_t i = meta->first; i < meta->first + meta->count; ++i) {
		if (_sub(i)->delay == 0.0f)
			_perform_sub_effect(_sub(i), x, y, dir);
		else
			_schedule(i, x, y, dir);
	}
}

void mfx_trigger(const char* name) {
	mfx_trigger_ex(name, 0.0f, 0.0f, 0.0f);
}

// ---------------------------------------------------------------------------
// Per frame

static void _run_due(void) {
	// Read once, so the loop compares all entries against the same moment; whatever falls due
	// while it runs waits for the next update.
	int32_t now = _ms(time_s());
	while (heap_size(&live_sub_effects_pq) > 0 && heap_peek(&live_sub_effects_pq, NULL) <= now) {
		uint32_t slot;
		heap_pop(&live_sub_effects_pq, &slot);
		LiveSubEffect* live = _live_sub(slot);
		_perform_sub_effect(_sub(live->sub), live->x, live->y, live->dir);
		// The slot is given up only after its fields have been used, as _schedule may hand out any
		// free slot.
		live->free = true;
	}
}

static void _move_ambient(void) {
	// time_delta is divided down to seconds because attack and decay are levels per second: an
	// attack of 2 over 16 ms adds 0.032.
	float dt = time_delta() / 1000.0f;
	float t = time_s();
	for (uint32_t i = 0; i < snd_live.size;) {
		LiveSnd* live = _live_snd(i);
		const SndDef* def = _snd_def(live->def);
		// With a trigger of 0.5 the level rises until half a second after the last play, then
		// falls.
		if (def->trigger > t - live->last_trigger)
			live->level += dt * def->attack;
		else
			live->level -= dt * def->decay;
		live->level = clamp(0.0f, 1.0f, live->level);
		float volume = live->level * def->volume * mfx_volume;
		// Fading out ends the sound for good: source and entry both go, and a later play starts a
		// new source.
		if (volume < MFX_AUDIBLE) {
			sound_stop_ex(live->source);
			// The last one moves here and is handled next.
			darray_remove_fast(&snd_live, i);
			continue;
		}
		sound_set_volume_ex(live->source, volume);
		i++;
	}
}

void mfx_update(void) {
	if (!mfx_parsed) return;
	// Due sub-effects run first, so an ambient sound they trigger is already counted by
	// _move_ambient in the same frame.
	_run_due();
	_move_ambient();
}
