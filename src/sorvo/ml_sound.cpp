// ml_sound: the `sound` script module. A sound and each of its playing
// sources are separate handles.
#include "ml_sound.h"

#include "ml_kernel.h"
#include "sys_snd_sdl.h"

// Connects scripts to the sound engine through two kinds of handle. Loading a sample or a stream
// yields a sound; playing a sound yields a source, which is one playback of it with its own
// volume, position, pitch and pan. Most bindings unwrap the handle in argument 1, checked against
// the kind they expect, and pass its number to one engine function. Closing the engine ends both
// kinds together.
static HandleKind sound_handles = {"_SoundHandle.mt", 1, NULL};
static HandleKind source_handles = {"_SourceHandle.mt", 1, NULL};

// Read by init and close alone: it refuses a second init and a close without an init, and a close
// makes init possible again.
static bool sound_initialized = false;

// This helper and the three below fix the handle kind in one place, because the compiler cannot
// catch a sound passed as a source when both are plain 32-bit numbers.
static void _new_soundhandle(lua_State* l, SoundHandle sound) {
	_new_handle(l, sound, &sound_handles);
}

static void _new_sourcehandle(lua_State* l, SourceHandle source) {
	_new_handle(l, source, &source_handles);
}

static SoundHandle _check_sound(lua_State* l, int i, const char* name) {
	return _check_handle(l, i, &sound_handles, name);
}

static SourceHandle _check_source(lua_State* l, int i, const char* name) {
	return _check_handle(l, i, &source_handles, name);
}

// Sounds and sources are both 32-bit engine values: the setters and getters
// of their numbers share one shape.
static int _set_number(lua_State* l, const HandleKind* kind, const char* name,
	void (*set)(uint32_t, float)) {
	// The handle is checked before the number, so the engine is called only once both arguments
	// have passed; `name` is the script-side function name given to the check.
	uint32_t h = _check_handle(l, 1, kind, name);
	set(h, (float)luaL_checknumber(l, 2));
	return 0;
}

static int _push_number(lua_State* l, const HandleKind* kind, const char* name, float (*get)(uint32_t)) {
	lua_pushnumber(l, get(_check_handle(l, 1, kind, name)));
	return 1;
}

static int ml_sound_init(lua_State* l) {
	if (sound_initialized) return luaL_error(l, "sound already initialized");
	sound_init();
	sound_initialized = true;
	return 0;
}

static int ml_sound_close(lua_State* l) {
	if (!sound_initialized) return luaL_error(l, "sound not initialized");
	sound_close();
	sound_initialized = false;
	// Every sound and source went with the device.
	_end_handles(&sound_handles);
	_end_handles(&source_handles);
	return 0;
}

static int ml_sound_update(lua_State* l) {
	(void)l;
	sound_update();
	return 0;
}

static int ml_sound_load_sample(lua_State* l) {
	// Samples and streams share one handle kind, so play, volume, length and free accept either.
	_new_soundhandle(l, sound_load_sample(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_sound_load_stream(lua_State* l) {
	_new_soundhandle(l, sound_load_stream(luaL_checkstring(l, 1)));
	return 1;
}

static int ml_sound_free(lua_State* l) {
	// Goes through _free_handle where the other bindings use _check_handle, because this call
	// gives the sound up.
	sound_free(_free_handle(l, 1, &sound_handles, "sound.free"));
	return 0;
}

static int ml_sound_set_volume(lua_State* l) {
	return _set_number(l, &sound_handles, "sound.set_volume", sound_set_volume);
}

static int ml_sound_volume(lua_State* l) {
	return _push_number(l, &sound_handles, "sound.volume", sound_get_volume);
}

static int ml_sound_length(lua_State* l) {
	return _push_number(l, &sound_handles, "sound.length", sound_get_length);
}

static int ml_sound_play(lua_State* l) {
	_check_nargs(l, 1, 2, "sound.play");
	SoundHandle sound = _check_sound(l, 1, "sound.play");
	// A missing second argument reads as false. Lua counts only nil and false as false, so passing
	// 0 here means true.
	SourceHandle source = sound_play_ex(sound, lua_toboolean(l, 2) != 0);
	// The engine answers 0 when it has no source to give; the script then gets nil and must test
	// for it before using the source calls.
	if (source == 0)
		lua_pushnil(l);
	else
		_new_sourcehandle(l, source);
	return 1;
}

static int ml_sound_pause(lua_State* l) {
	sound_pause_ex(_check_source(l, 1, "sound.pause"));
	return 0;
}

static int ml_sound_resume(lua_State* l) {
	sound_resume_ex(_check_source(l, 1, "sound.resume"));
	return 0;
}

static int ml_sound_stop(lua_State* l) {
	// The source's handle is only checked, not freed, so the script still holds it after the stop.
	sound_stop_ex(_check_source(l, 1, "sound.stop"));
	return 0;
}

static int ml_sound_set_src_volume(lua_State* l) {
	// Acts on a single source, while sound.set_volume takes the sound's own handle; the two differ
	// in both the kind checked and the engine function called.
	return _set_number(l, &source_handles, "sound.set_src_volume", sound_set_volume_ex);
}

// An ended source is unknown to the engine, which answers 0 for it.
static int ml_sound_src_volume(lua_State* l) {
	return _push_number(l, &source_handles, "sound.src_volume", sound_get_volume_ex);
}

static int ml_sound_set_pos(lua_State* l) {
	return _set_number(l, &source_handles, "sound.set_pos", sound_set_pos_ex);
}

static int ml_sound_pos(lua_State* l) {
	return _push_number(l, &source_handles, "sound.pos", sound_get_pos_ex);
}

static int ml_sound_set_pitch(lua_State* l) {
	return _set_number(l, &source_handles, "sound.set_pitch", sound_set_pitch_ex);
}

static int ml_sound_pitch(lua_State* l) {
	return _push_number(l, &source_handles, "sound.pitch", sound_get_pitch_ex);
}

static int ml_sound_set_pan(lua_State* l) {
	return _set_number(l, &source_handles, "sound.set_pan", sound_set_pan_ex);
}

static int ml_sound_pan(lua_State* l) {
	return _push_number(l, &source_handles, "sound.pan", sound_get_pan_ex);
}

// The names scripts see, ended by the null pair that luaL_Reg lists require.
static const luaL_Reg sound_funcs[] = {
	{"init", ml_sound_init},
	{"close", ml_sound_close},
	{"update", ml_sound_update},
	{"load_sample", ml_sound_load_sample},
	{"load_stream", ml_sound_load_stream},
	{"free", ml_sound_free},
	{"set_volume", ml_sound_set_volume},
	{"volume", ml_sound_volume},
	{"length", ml_sound_length},
	{"play", ml_sound_play},
	{"pause", ml_sound_pause},
	{"resume", ml_sound_resume},
	{"stop", ml_sound_stop},
	{"set_src_volume", ml_sound_set_src_volume},
	{"src_volume", ml_sound_src_volume},
	{"set_pos", ml_sound_set_pos},
	{"pos", ml_sound_pos},
	{"set_pitch", ml_sound_set_pitch},
	{"pitch", ml_sound_pitch},
	{"set_pan", ml_sound_set_pan},
	{"pan", ml_sound_pan},
	{NULL, NULL}
};

int sorvo_open_sound(lua_State* l) {
	// Both metatable names are passed, as this module hands out two kinds of handle.
	_open_module(l, "sound", sound_funcs, {sound_handles.mt, source_handles.mt});
	return 1;
}
