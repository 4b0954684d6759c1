// mfx: the effects manager. One MML description names sounds (event sounds
// and ambient sounds that swell while played and fade when not) and effects,
// lists of sound and particle sub-effects run at once or after a delay.
// mfx_update runs the due delayed sub-effects and moves ambient volumes.
// Main thread only.
#pragma once

#include <stdint.h>

#include "darray.h"
#include "datastruct.h"
#include "mml.h"
#include "sys_snd_sdl.h"
#include "utils.h"

enum {
	MFX_SND_AMBIENT = 0,
	MFX_SND_EVENT = 1,
	MFX_SUB_SOUND = 0,
	MFX_SUB_PARTICLES = 1,
	// Longest prefix + sound file name, terminator excluded.
	MFX_PATH_MAX = 127
};

struct SndDef {
	uint32_t type;       // MFX_SND_AMBIENT or MFX_SND_EVENT
	SoundHandle sound;
	bool loaded;
	float volume;
	float decay;         // level per second
	float attack;        // level per second
	float trigger;       // seconds a play keeps an ambient sound swelling
	// The file, with the prefix in force where the sound was described.
	char path[MFX_PATH_MAX + 1];
};

struct MetaEffect {
	uint32_t first;      // index of its first SubEffect
	uint32_t count;
};

// Holds a pointer (into the description), so its size is whatever sizeof says.
struct SubEffect {
	uint32_t kind;       // MFX_SUB_SOUND or MFX_SUB_PARTICLES
	const char* target;  // sound or particle system name
	float delay;         // seconds
	float dir_offset;    // radians
	Vector2 pos_offset;
};

struct LiveSubEffect {
	bool free;           // performed; the slot may be reused
	float x, y;
	float dir;
	uint32_t sub;        // SubEffect index
};

struct LiveSnd {
	SourceHandle source;
	float level;         // 0..1
	float last_trigger;  // time_s of the last play
	uint32_t def;        // SndDef index
};

extern MMLObject mfx_mml;
extern float mfx_volume;
extern DArray snd_defs;           // SndDef
extern Dict snd_dict;             // name -> SndDef index
extern DArray meta_effects;       // MetaEffect
extern Dict meta_effect_dict;     // name -> MetaEffect index
extern DArray sub_effects;        // SubEffect
extern DArray live_sub_effects;   // LiveSubEffect
extern Heap live_sub_effects_pq;  // due ms -> LiveSubEffect index
extern DArray snd_live;           // LiveSnd

// Reads a whole description text into the module's tables without loading
// any sound (SndDef.loaded stays false); path only names the file in
// messages. Returns null on success, else the message mfx_init reports
// (valid until the next call). Either way mfx_close releases what it built.
const char* mfx_parse(const char* text, const char* path);

void mfx_init(const char* path);
// Loads the sounds of a parsed description (mfx_init does it itself).
void mfx_load_sounds(void);
void mfx_close(void);
void mfx_update(void);
void mfx_trigger(const char* name);
void mfx_trigger_ex(const char* name, float x, float y, float dir);
void mfx_snd_play(const char* name);
void mfx_snd_set_ambient(const char* name, float level);
float mfx_snd_volume(void);
void mfx_snd_set_volume(float volume);
