// sys_snd_sdl: sound through OpenAL. Samples are loaded whole from WAV files
// into OpenAL buffers; Ogg Vorbis music is streamed through two rotating
// buffers per playing source, refilled by sound_update once per frame.
// Main thread only.
//
// OpenAL failures, a full sound pool, a bad WAV file and an unreadable Ogg
// file end the process through LOG_ERROR. Sound handles are not checked (a
// freed one is the caller's fault); source handles that no longer play are
// ignored.
#pragma once

#include <stdint.h>

// Index 0..63 into the sound pool.
typedef uint32_t SoundHandle;
// One playing instance; counts up from 1 and is never reused; 0 is none.
typedef uint32_t SourceHandle;

enum { SOUND_MAX_SOUNDS = 64, SOUND_MAX_SOURCES = 8 };
#define SOUND_PITCH_MIN 0.05f
#define SOUND_PITCH_MAX 8.0f

// Recomputed by every sound_update.
struct SoundStats {
	uint32_t samples;          // loaded samples
	uint32_t streams;          // loaded streams
	uint32_t playing_samples;  // playing sample instances
	uint32_t playing_streams;  // playing stream instances
};
static_assert(sizeof(SoundStats) == 16, "SoundStats is four 32-bit counters");

// Without an audio device sound_init logs a WARNING and the system runs
// muted: files are still loaded and checked, sound_play returns 0.
void sound_init(void);
void sound_close(void);
void sound_update(void);
const SoundStats* sound_stats(void);

SoundHandle sound_load_sample(const char* filename);  // WAV
SoundHandle sound_load_stream(const char* filename);  // Ogg Vorbis
// Stops every source playing the sound first.
void sound_free(SoundHandle sound);

// The gain later plays start with; a stream's playing sources follow it too.
void sound_set_volume(SoundHandle sound, float volume);
float sound_get_volume(SoundHandle sound);
// Seconds; 0 for a stream.
float sound_get_length(SoundHandle sound);

// Streams loop, samples play once. The _ex calls below work on one playing
// source rather than on every source of a sound.
SourceHandle sound_play(SoundHandle sound);
// 0 (and the warning "Skipping sound") when all 8 sources are busy. A stream
// no other source plays starts from its beginning; one already playing
// shares its decoder, so the new play continues from where it is.
SourceHandle sound_play_ex(SoundHandle sound, bool loop);
// Stops every source of a stream; nothing for a sample.
void sound_stop(SoundHandle sound);

// Handles no playing source has (e.g. ended ones) are ignored; the getters
// answer 0 for them.
void sound_pause_ex(SourceHandle source);
void sound_resume_ex(SourceHandle source);
void sound_stop_ex(SourceHandle source);
void sound_set_volume_ex(SourceHandle source, float volume);
float sound_get_volume_ex(SourceHandle source);
// Seconds into a sample; 0 for a stream, which set_pos leaves alone.
float sound_get_pos_ex(SourceHandle source);
void sound_set_pos_ex(SourceHandle source, float pos);
// Speed and pitch together: 2 plays an octave up in half the time. Kept
// within SOUND_PITCH_MIN..SOUND_PITCH_MAX.
void sound_set_pitch_ex(SourceHandle source, float pitch);
float sound_get_pitch_ex(SourceHandle source);
// -1 hard left, 0 centre, 1 hard right; beyond is taken as the end.
void sound_set_pan_ex(SourceHandle source, float pan);
float sound_get_pan_ex(SourceHandle source);
