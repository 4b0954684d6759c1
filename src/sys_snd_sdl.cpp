// sys_snd_sdl: OpenAL playback. Eight OpenAL sources are created once and
// stay with their records for the life of the system; records move inside
// the table so the playing ones always fill slots 0..source_count-1. Streams
// share one decode buffer per sound and rotate two OpenAL buffers per play,
// so nothing is allocated while sound plays.
#include "sys_snd_sdl.h"

#include <AL/al.h>
#include <AL/alc.h>
#if __has_include(<AL/alext.h>)
#include <AL/alext.h>
#endif
#ifndef AL_STEREO_ANGLES
#define AL_STEREO_ANGLES 0x1030  // AL_EXT_STEREO_ANGLES, where alext.h is missing (the browser)
#endif
#include <math.h>
#include <string.h>

#include "memory.h"
#include "utils.h"
#include "vorbis_stream.h"
#include "wav.h"

// One stream block: 16384 signed 16-bit values, about 0.19 s of stereo at 44.1 kHz.
enum { STREAM_BLOCK_VALUES = 16384, STREAM_BLOCK_BYTES = STREAM_BLOCK_VALUES * 2 };

struct Sound {
	bool stream;
	int16_t* decode_buffer;  // STREAM_BLOCK_VALUES values (streams only)
	VorbisStream* decoder;   // streams only
	uint32_t channels;       // streams only
	uint32_t sample_rate;    // streams only
	ALuint buffer;           // samples only
	float volume;            // gain new instances start with
	bool active;
};

struct Source {
	SourceHandle handle;
	SoundHandle sound;
	ALuint stream_buffers[2];
	ALuint al_source;  // created by sound_init, never re-created
	bool loop;
	float volume;
	float pitch;
	float pan;
};

static Sound sounds[SOUND_MAX_SOUNDS];
static uint32_t sound_count;
static Source sources[SOUND_MAX_SOURCES];
static uint32_t source_count;
static SourceHandle source_handle_counter;
static ALCdevice* audio_device;
static ALCcontext* audio_context;
static SoundStats s_stats;
// No audio device: files are still loaded and checked, nothing plays.
static bool muted;

// ---------------------------------------------------------------------------
// System

void sound_init(void) {
	for (uint32_t i = 0; i < SOUND_MAX_SOUNDS; ++i) sounds[i].active = false;
	sound_count = 0;
	source_count = 0;
	source_handle_counter = 1;
	memset(sources, 0, sizeof(sources));
	memset(&s_stats, 0, sizeof(s_stats));

	// A machine without sound (muted, headless, a CI runner) still runs the
	// game: it only stays silent.
	muted = false;
	audio_device = alcOpenDevice(NULL);
	if (!audio_device) {
		LOG_WARNING("Unable to open audio device, sound is muted");
		muted = true;
		return;
	}
	audio_context = alcCreateContext(audio_device, NULL);
	if (!audio_context) LOG_ERROR("Unable to create audio context");
	alcMakeContextCurrent(audio_context);

	alGetError();
	ALuint ids[SOUND_MAX_SOURCES];
	alGenSources(SOUND_MAX_SOURCES, ids);
	if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to create sources");

	for (uint32_t i = 0; i < SOUND_MAX_SOURCES; ++i) {
		ALuint s = ids[i];
		sources[i].al_source = s;
		alSourcef(s, AL_PITCH, 1.0f);
		alSourcef(s, AL_GAIN, 1.0f);
		alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
		alSource3f(s, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
		alSourcei(s, AL_LOOPING, AL_FALSE);
	}
	const ALfloat orientation[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
	alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
	alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
	alListenerfv(AL_ORIENTATION, orientation);
	if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to set sources params");

	LOG_INFO("Sound initialized");
}

void sound_close(void) {
	for (uint32_t i = 0; i < SOUND_MAX_SOURCES; ++i) {
		if (sources[i].al_source) alDeleteSources(1, &sources[i].al_source);
		sources[i].al_source = 0;
	}
	if (audio_context) {
		alcMakeContextCurrent(NULL);
		alcDestroyContext(audio_context);
		audio_context = NULL;
	}
	if (audio_device) {
		alcCloseDevice(audio_device);
		audio_device = NULL;
	}
	LOG_INFO("Sound closed");
}

const SoundStats* sound_stats(void) {
	return &s_stats;
}

// ---------------------------------------------------------------------------
// Sounds

static SoundHandle _sound_take_slot(void) {
	for (uint32_t i = 0; i < SOUND_MAX_SOUNDS; ++i) {
		if (!sounds[i].active) {
			++sound_count;
			return i;
		}
	}
	LOG_ERROR("Sound pool overflow");
}

static ALenum _sample_format(const char* filename, uint16_t channels, uint16_t bits) {
	if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
	if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
	if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
	if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
	log_error_file(filename, "Bad sound format");
}

SoundHandle sound_load_sample(const char* filename) {
	SoundHandle handle = _sound_take_slot();
	Sound* snd = &sounds[handle];
	LOG_INFO("Loading sound from file %s", filename);

	WavData wav;
	wav_load(filename, &wav);
	ALenum format = _sample_format(filename, wav.channels, wav.bits_per_sample);
	if (muted) {
		wav_free(&wav);
		memset(snd, 0, sizeof(*snd));
		snd->volume = 1.0f;
		snd->active = true;
		return handle;
	}

	alGetError();
	ALuint buffer = 0;
	alGenBuffers(1, &buffer);
	if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to create sound buffer");
	// OpenAL refuses a size that is not whole frames; a trailing partial
	// frame is dropped instead of losing the whole sample.
	uint32_t frame_bytes = (uint32_t)wav.channels * wav.bits_per_sample / 8;
	uint32_t size = wav.size - wav.size % frame_bytes;
	alBufferData(buffer, format, wav.data, (ALsizei)size, (ALsizei)wav.sample_rate);
	if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to create sound buffer");
	wav_free(&wav);

	memset(snd, 0, sizeof(*snd));
	snd->stream = false;
	snd->buffer = buffer;
	snd->volume = 1.0f;
	snd->active = true;
	return handle;
}

SoundHandle sound_load_stream(const char* filename) {
	SoundHandle handle = _sound_take_slot();
	Sound* snd = &sounds[handle];
	LOG_INFO("Loading sound stream %s", filename);

	char* path = path_to_resource(filename);
	VorbisStream* decoder = path ? vorbis_stream_open_file(path) : NULL;
	MEM_FREE(path);
	if (!decoder) LOG_ERROR("Unable to open ogg vorbis file %s", filename);

	memset(snd, 0, sizeof(*snd));
	snd->stream = true;
	snd->decoder = decoder;
	snd->channels = vorbis_stream_channels(decoder);
	snd->sample_rate = vorbis_stream_sample_rate(decoder);
	snd->decode_buffer = (int16_t*)MEM_ALLOC(STREAM_BLOCK_BYTES);
	snd->volume = 1.0f;
	snd->active = true;
	return handle;
}

void sound_free(SoundHandle sound) {
	Sound* snd = &sounds[sound];
	for (uint32_t i = 0; i < source_count;) {
		// Stopping moves the last record into slot i, so look at it again.
		if (sources[i].sound == sound)
			sound_stop_ex(sources[i].handle);
		else
			++i;
	}

	if (snd->stream) {
		MEM_FREE(snd->decode_buffer);
		vorbis_stream_close(snd->decoder);
		snd->decode_buffer = NULL;
		snd->decoder = NULL;
	} else if (snd->buffer) {
		alGetError();
		alDeleteBuffers(1, &snd->buffer);
		if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to delete sound buffer");
		snd->buffer = 0;
	}
	snd->active = false;
	--sound_count;
}

void sound_set_volume(SoundHandle sound, float volume) {
	Sound* snd = &sounds[sound];
	snd->volume = volume;
	if (!snd->stream) return;  // playing sample instances keep their gain
	for (uint32_t i = 0; i < source_count; ++i) {
		if (sources[i].sound == sound) sound_set_volume_ex(sources[i].handle, volume);
	}
}

float sound_get_volume(SoundHandle sound) {
	return sounds[sound].volume;
}

float sound_get_length(SoundHandle sound) {
	const Sound* snd = &sounds[sound];
	if (snd->stream || !snd->buffer) return 0.0f;
	ALint size = 0, frequency = 0, channels = 0, bits = 0;
	alGetBufferi(snd->buffer, AL_SIZE, &size);
	alGetBufferi(snd->buffer, AL_FREQUENCY, &frequency);
	alGetBufferi(snd->buffer, AL_CHANNELS, &channels);
	alGetBufferi(snd->buffer, AL_BITS, &bits);
	float bytes_per_second = (float)frequency * (float)channels * (float)bits / 8.0f;
	return bytes_per_second > 0.0f ? (float)size / bytes_per_second : 0.0f;
}

// ---------------------------------------------------------------------------
// Streams

static ALenum _stream_format(const Sound* snd) {
	return snd->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

// Decodes the next block into the sound's decode buffer; returns the number
// of values stored. Streams of more than two channels come mixed down to the
// stereo they are uploaded as.
static uint32_t _stream_decode(Sound* snd) {
	return vorbis_stream_decode(snd->decoder, snd->decode_buffer, STREAM_BLOCK_VALUES);
}

static void _stream_pad(Sound* snd, uint32_t values) {
	memset(snd->decode_buffer + values, 0, (STREAM_BLOCK_VALUES - values) * sizeof(int16_t));
}

// Fills the decode buffer with the next block. A looping play goes on from
// the stream's start within the same block, so the seam is sample-exact; a
// play that does not loop gets silence after the end. False when the stream
// ended and the play does not loop.
static bool _stream_fill(Sound* snd, bool loop) {
	uint32_t values = _stream_decode(snd);
	bool ended = values < STREAM_BLOCK_VALUES;
	while (values < STREAM_BLOCK_VALUES && loop) {
		if (!vorbis_stream_rewind(snd->decoder)) break;
		uint32_t more = vorbis_stream_decode(snd->decoder, snd->decode_buffer + values,
			STREAM_BLOCK_VALUES - values);
		// An empty stream would spin here for ever.
		if (more == 0) break;
		values += more;
	}
	if (values < STREAM_BLOCK_VALUES) _stream_pad(snd, values);
	return !ended || loop;
}

static void _stream_upload(const Sound* snd, ALuint buffer) {
	alBufferData(buffer, _stream_format(snd), snd->decode_buffer, STREAM_BLOCK_BYTES,
		(ALsizei)snd->sample_rate);
}

static void _stream_refill(Source* src) {
	Sound* snd = &sounds[src->sound];
	ALint state = 0;
	alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
	if (state == AL_PAUSED) return;

	ALint processed = 0;
	alGetSourcei(src->al_source, AL_BUFFERS_PROCESSED, &processed);
	for (; processed > 0; --processed) {
		if (!_stream_fill(snd, src->loop)) {
			LOG_INFO("End of stream");
			sound_stop_ex(src->handle);
			return;
		}
		ALuint buffer = 0;
		alSourceUnqueueBuffers(src->al_source, 1, &buffer);
		alGetError();
		_stream_upload(snd, buffer);
		if (alGetError() != AL_NO_ERROR) LOG_ERROR("Streaming error: alBufferData");
		alSourceQueueBuffers(src->al_source, 1, &buffer);
		if (alGetError() != AL_NO_ERROR) LOG_ERROR("Streaming error: alSourceQueueBuffers");
	}

	// Starved sources stop on their own; the fresh data starts them again.
	alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
	if (state == AL_STOPPED) alSourcePlay(src->al_source);
}

static void _stream_start(Source* src, Sound* snd) {
	alGetError();
	alGenBuffers(2, src->stream_buffers);
	if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to create sound buffers for stream");

	for (int i = 0; i < 2; ++i) {
		// A stream shorter than the two blocks plays its end followed by
		// silence, or by its start again when it loops.
		_stream_fill(snd, src->loop);
		_stream_upload(snd, src->stream_buffers[i]);
	}
	// The source may come from a looping sample; a looping queue never
	// reports processed buffers.
	alSourcei(src->al_source, AL_LOOPING, AL_FALSE);
	alSourceQueueBuffers(src->al_source, 2, src->stream_buffers);
}

// ---------------------------------------------------------------------------
// Playing

static bool _sound_in_use(SoundHandle sound) {
	for (uint32_t i = 0; i < source_count; ++i) {
		if (sources[i].sound == sound) return true;
	}
	return false;
}

// A mono sound is placed round the listener, from hard left (-1) through
// the front (0) to hard right (1). A stereo one turns its two channels'
// directions that way, where the library can (AL_EXT_STEREO_ANGLES).
static void _source_pan(Source* src, float pan) {
	float a = pan * (float)M_PI_2;
	alSourcei(src->al_source, AL_SOURCE_RELATIVE, AL_TRUE);
	alSource3f(src->al_source, AL_POSITION, sinf(a), 0.0f, -cosf(a));
	if (!alIsExtensionPresent("AL_EXT_STEREO_ANGLES")) return;
	const float side = (float)M_PI / 6.0f;
	float swing_near = pan * (float)M_PI / 3.0f, swing_far = pan * 2.0f * (float)M_PI / 3.0f;
	ALfloat angles[2];
	// Counter-clockwise is positive: left at +30 degrees, right at -30.
	angles[0] = side - (pan > 0 ? swing_far : swing_near);
	angles[1] = -side - (pan > 0 ? swing_near : swing_far);
	alSourcefv(src->al_source, AL_STEREO_ANGLES, angles);
}

SourceHandle sound_play(SoundHandle sound) {
	return sound_play_ex(sound, sounds[sound].stream);
}

SourceHandle sound_play_ex(SoundHandle sound, bool loop) {
	if (muted) return 0;
	if (source_count == SOUND_MAX_SOURCES) {
		LOG_WARNING("Skipping sound");
		return 0;
	}
	Sound* snd = &sounds[sound];
	// Plays of one stream share its decoder: a new play starts from the
	// beginning only when no other source is using it.
	if (snd->stream && !_sound_in_use(sound)) vorbis_stream_rewind(snd->decoder);
	Source* src = &sources[source_count++];
	src->handle = source_handle_counter++;
	src->sound = sound;
	src->loop = loop;
	src->volume = snd->volume;

	if (snd->stream) {
		_stream_start(src, snd);
	} else {
		alSourcei(src->al_source, AL_BUFFER, (ALint)snd->buffer);
		alSourcei(src->al_source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
	}
	alSourcef(src->al_source, AL_GAIN, snd->volume);
	// A source keeps what its last play set.
	src->pitch = 1.0f;
	src->pan = 0.0f;
	alSourcef(src->al_source, AL_PITCH, 1.0f);
	_source_pan(src, 0.0f);
	alSourcePlay(src->al_source);
	return src->handle;
}

void sound_stop(SoundHandle sound) {
	if (!sounds[sound].stream) return;
	for (uint32_t i = 0; i < source_count;) {
		if (sources[i].sound == sound)
			sound_stop_ex(sources[i].handle);
		else
			++i;
	}
}

void sound_update(void) {
	s_stats.samples = 0;
	s_stats.streams = 0;
	for (uint32_t i = 0; i < SOUND_MAX_SOUNDS; ++i) {
		if (!sounds[i].active) continue;
		if (sounds[i].stream)
			++s_stats.streams;
		else
			++s_stats.samples;
	}
	s_stats.playing_samples = 0;
	s_stats.playing_streams = 0;

	// A removed source takes the last record into its slot; that one is
	// visited by the next update.
	for (uint32_t i = 0; i < source_count; ++i) {
		Source* src = &sources[i];
		if (sounds[src->sound].stream) {
			++s_stats.playing_streams;
			_stream_refill(src);
		} else {
			++s_stats.playing_samples;
			ALint state = 0;
			alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
			if (state == AL_STOPPED) sound_stop_ex(src->handle);
		}
	}
}

// ---------------------------------------------------------------------------
// Sources

static Source* _source_find(SourceHandle handle) {
	if (handle == 0) return NULL;
	for (uint32_t i = 0; i < source_count; ++i) {
		if (sources[i].handle == handle) return &sources[i];
	}
	return NULL;
}

void sound_stop_ex(SourceHandle source) {
	Source* src = _source_find(source);
	if (!src) return;
	alSourceStop(src->al_source);

	if (sounds[src->sound].stream) {
		ALint processed = 0;
		alGetSourcei(src->al_source, AL_BUFFERS_PROCESSED, &processed);
		for (; processed > 0; --processed) {
			ALuint buffer = 0;
			alSourceUnqueueBuffers(src->al_source, 1, &buffer);
		}
		alSourcei(src->al_source, AL_BUFFER, 0);
		alGetError();
		alDeleteBuffers(2, src->stream_buffers);
		if (alGetError() != AL_NO_ERROR) LOG_ERROR("Unable to delete sound stream buffers");
		src->stream_buffers[0] = src->stream_buffers[1] = 0;
	} else {
		alSourcei(src->al_source, AL_BUFFER, 0);
	}

	// Swap, not copy: each record keeps its own OpenAL source.
	Source* last = &sources[source_count - 1];
	Source removed = *src;
	*src = *last;
	*last = removed;
	--source_count;
}

void sound_pause_ex(SourceHandle source) {
	Source* src = _source_find(source);
	if (src) alSourcePause(src->al_source);
}

void sound_resume_ex(SourceHandle source) {
	Source* src = _source_find(source);
	if (!src) return;
	ALint state = 0;
	alGetSourcei(src->al_source, AL_SOURCE_STATE, &state);
	if (state == AL_PAUSED) alSourcePlay(src->al_source);
}

void sound_set_volume_ex(SourceHandle source, float volume) {
	Source* src = _source_find(source);
	if (!src) return;
	src->volume = volume;
	alSourcef(src->al_source, AL_GAIN, volume);
}

float sound_get_volume_ex(SourceHandle source) {
	const Source* src = _source_find(source);
	return src ? src->volume : 0.0f;
}

float sound_get_pos_ex(SourceHandle source) {
	const Source* src = _source_find(source);
	if (!src || sounds[src->sound].stream) return 0.0f;
	ALfloat pos = 0.0f;
	alGetSourcef(src->al_source, AL_SEC_OFFSET, &pos);
	return pos;
}

void sound_set_pos_ex(SourceHandle source, float pos) {
	Source* src = _source_find(source);
	if (!src || sounds[src->sound].stream) return;
	alSourcef(src->al_source, AL_SEC_OFFSET, pos);
}

void sound_set_pitch_ex(SourceHandle source, float pitch) {
	Source* src = _source_find(source);
	if (!src) return;
	// OpenAL takes no pitch of 0 or below.
	src->pitch = pitch < SOUND_PITCH_MIN ? SOUND_PITCH_MIN : pitch > SOUND_PITCH_MAX ? SOUND_PITCH_MAX : pitch;
	alSourcef(src->al_source, AL_PITCH, src->pitch);
}

float sound_get_pitch_ex(SourceHandle source) {
	const Source* src = _source_find(source);
	return src ? src->pitch : 0.0f;
}

void sound_set_pan_ex(SourceHandle source, float pan) {
	Source* src = _source_find(source);
	if (!src) return;
	src->pan = pan < -1.0f ? -1.0f : pan > 1.0f ? 1.0f : pan;
	_source_pan(src, src->pan);
}

float sound_get_pan_ex(SourceHandle source) {
	const Source* src = _source_find(source);
	return src ? src->pan : 0.0f;
}
