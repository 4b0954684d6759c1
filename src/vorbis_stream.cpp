// vorbis_stream: libvorbisfile behind the sound system's block interface.
// The decoder reads through callbacks (a FILE or a byte range), both
// seekable, so that a looping stream can rewind and chained files are found.
#include "vorbis_stream.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

// The header's static callback tables would be unused here.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "gamefs.h"
#include "memory.h"
#include "ogg_relink.h"

struct VorbisMemory {
	const uint8_t* data;
	size_t size;
	size_t pos;
};

struct VorbisStream {
	OggVorbis_File file;
	FILE* fp;             // streams opened from a file
	VorbisMemory memory;  // streams opened from memory
	OggRelink relink;     // links that reuse a serial number, renumbered
	uint32_t channels;
	uint32_t sample_rate;
};

// A run of this many gaps without a sample between them ends the stream:
// the decoder always moves on at a gap, but a block never waits on it long.
enum { VORBIS_MAX_HOLES = 64 };

// ---------------------------------------------------------------------------
// Data sources: the decoder's callbacks get the stream itself, so that every
// read passes through the renumbering of links.

static size_t _file_read(void* ptr, size_t size, size_t count, void* source) {
	VorbisStream* vs = (VorbisStream*)source;
	off_t at = ftello(vs->fp);
	size_t items = fread(ptr, size, count, vs->fp);
	if (at >= 0) ogg_relink_patch(&vs->relink, (uint64_t)at, (uint8_t*)ptr, items * size);
	return items;
}

static int _file_seek(void* source, ogg_int64_t offset, int whence) {
	return fseeko(((VorbisStream*)source)->fp, (off_t)offset, whence);
}

static int _file_close(void* source) {
	VorbisStream* vs = (VorbisStream*)source;
	int status = fclose(vs->fp);
	vs->fp = NULL;
	return status;
}

static long _file_tell(void* source) {
	return (long)ftello(((VorbisStream*)source)->fp);
}

static size_t _file_read_at(void* source, uint64_t offset, void* out, size_t n) {
	FILE* fp = ((VorbisStream*)source)->fp;
	if (fseeko(fp, (off_t)offset, SEEK_SET) != 0) return 0;
	return fread(out, 1, n, fp);
}

static size_t _memory_read(void* ptr, size_t size, size_t count, void* source) {
	VorbisStream* vs = (VorbisStream*)source;
	VorbisMemory* m = &vs->memory;
	if (size == 0) return 0;
	size_t items = (m->size - m->pos) / size;
	if (items > count) items = count;
	memcpy(ptr, m->data + m->pos, items * size);
	ogg_relink_patch(&vs->relink, m->pos, (uint8_t*)ptr, items * size);
	m->pos += items * size;
	return items;
}

static int _memory_seek(void* source, ogg_int64_t offset, int whence) {
	VorbisMemory* m = &((VorbisStream*)source)->memory;
	ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (ogg_int64_t)m->pos : (ogg_int64_t)m->size;
	if (offset < -base || offset > (ogg_int64_t)m->size - base) return -1;
	m->pos = (size_t)(base + offset);
	return 0;
}

static long _memory_tell(void* source) {
	return (long)((VorbisStream*)source)->memory.pos;
}

static size_t _memory_read_at(void* source, uint64_t offset, void* out, size_t n) {
	const VorbisMemory* m = &((VorbisStream*)source)->memory;
	if (offset >= m->size) return 0;
	if (n > m->size - offset) n = m->size - offset;
	memcpy(out, m->data + offset, n);
	return n;
}

// ---------------------------------------------------------------------------
// Opening and closing

static VorbisStream* _vorbis_open(VorbisStream* vs, ov_callbacks callbacks) {
	if (ov_open_callbacks(vs, &vs->file, NULL, 0, callbacks) != 0) {
		ogg_relink_free(&vs->relink);
		MEM_FREE(vs);
		return NULL;
	}
	const vorbis_info* info = ov_info(&vs->file, 0);
	vs->channels = (uint32_t)info->channels;
	vs->sample_rate = (uint32_t)info->rate;
	return vs;
}

VorbisStream* vorbis_stream_open_file(const char* path) {
	FILE* fp = gamefs_open(path);  // a member of an archive game streams from the archive
	if (!fp) return NULL;
	off_t size = fseeko(fp, 0, SEEK_END) == 0 ? ftello(fp) : -1;
	if (size < 0 || size > LONG_MAX) {  // positions are reported as long
		fclose(fp);
		return NULL;
	}
	VorbisStream* vs = (VorbisStream*)MEM_CALLOC(1, sizeof(VorbisStream));
	vs->fp = fp;
	ogg_relink_scan(&vs->relink, vs, _file_read_at, (uint64_t)size);
	rewind(fp);
	ov_callbacks callbacks = {_file_read, _file_seek, _file_close, _file_tell};
	// A refused stream leaves its source to the caller.
	vs = _vorbis_open(vs, callbacks);
	if (!vs) fclose(fp);
	return vs;
}

VorbisStream* vorbis_stream_open_memory(const void* data, size_t size) {
	if (size > LONG_MAX) return NULL;  // positions are reported as long
	VorbisStream* vs = (VorbisStream*)MEM_CALLOC(1, sizeof(VorbisStream));
	vs->memory.data = (const uint8_t*)data;
	vs->memory.size = size;
	ogg_relink_scan(&vs->relink, vs, _memory_read_at, size);
	ov_callbacks callbacks = {_memory_read, _memory_seek, NULL, _memory_tell};
	return _vorbis_open(vs, callbacks);
}

void vorbis_stream_close(VorbisStream* vs) {
	if (!vs) return;
	ov_clear(&vs->file);  // closes the file too
	ogg_relink_free(&vs->relink);
	MEM_FREE(vs);
}

uint32_t vorbis_stream_channels(const VorbisStream* vs) {
	return vs->channels;
}

uint32_t vorbis_stream_sample_rate(const VorbisStream* vs) {
	return vs->sample_rate;
}

// ---------------------------------------------------------------------------
// Decoding

// Where a channel goes, by its place in the Vorbis layout of 3..8 channels.
enum { FL, FR, CE, SL, SR, RC, LFE };
static const uint8_t vorbis_layouts[9][8] = {
	{}, {}, {},
	{FL, CE, FR},
	{FL, FR, SL, SR},
	{FL, CE, FR, SL, SR},
	{FL, CE, FR, SL, SR, LFE},
	{FL, CE, FR, SL, SR, RC, LFE},
	{FL, CE, FR, SL, SR, SL, SR, LFE},
};
// Gains into the left side; the right side mirrors them.
static const float place_left[] = {1.0f, 0.0f, 0.70710678f, 0.70710678f, 0.0f, 0.5f, 0.0f};
static const float place_right[] = {0.0f, 1.0f, 0.70710678f, 0.0f, 0.70710678f, 0.5f, 0.0f};

struct VorbisMix {
	float left[8];
	float right[8];
};

// Weights of each channel into left and right, normalised per side.
static void _vorbis_mix_weights(int channels, VorbisMix* mix) {
	float sum_left = 0.0f, sum_right = 0.0f;
	for (int c = 0; c < channels && c < 8; ++c) {
		uint8_t place = channels == 2 ? (uint8_t)(c == 0 ? FL : FR) : vorbis_layouts[channels][c];
		mix->left[c] = place_left[place];
		mix->right[c] = place_right[place];
		sum_left += mix->left[c];
		sum_right += mix->right[c];
	}
	for (int c = 0; c < channels && c < 8; ++c) {
		mix->left[c] /= sum_left;
		mix->right[c] /= sum_right;
	}
}

// Full scale, rounded to nearest; out-of-range values clip, NaN is silence.
static int16_t _vorbis_s16(float v) {
	float x = v * 32768.0f;
	if (x > -32768.0f && x < 32767.0f) return (int16_t)lrintf(x);
	if (x >= 32767.0f) return 32767;
	return x <= -32768.0f ? -32768 : 0;
}

// frames frames of channels planar channels into out (out_channels interleaved).
static void _vorbis_mix(float** pcm, int channels, long frames, uint32_t out_channels, int16_t* out) {
	if (channels == (int)out_channels) {
		for (long f = 0; f < frames; ++f) {
			for (int c = 0; c < channels; ++c) *out++ = _vorbis_s16(pcm[c][f]);
		}
		return;
	}
	if (channels == 1) {  // a mono part in a stereo chain
		for (long f = 0; f < frames; ++f) {
			int16_t v = _vorbis_s16(pcm[0][f]);
			*out++ = v;
			*out++ = v;
		}
		return;
	}
	VorbisMix mix;
	if (channels <= 8) _vorbis_mix_weights(channels, &mix);
	for (long f = 0; f < frames; ++f) {
		float left = 0.0f, right = 0.0f;
		if (channels <= 8) {
			for (int c = 0; c < channels; ++c) {
				left += mix.left[c] * pcm[c][f];
				right += mix.right[c] * pcm[c][f];
			}
		} else {
			for (int c = 0; c < channels; ++c) left += pcm[c][f];
			left /= (float)channels;
			right = left;
		}
		if (out_channels == 1) {  // a part of several channels in a mono chain
			*out++ = _vorbis_s16(0.5f * (left + right));
		} else {
			*out++ = _vorbis_s16(left);
			*out++ = _vorbis_s16(right);
		}
	}
}

uint32_t vorbis_stream_decode(VorbisStream* vs, int16_t* out, uint32_t max_values) {
	uint32_t out_channels = vs->channels == 1 ? 1 : 2;
	uint32_t want = max_values / out_channels;
	uint32_t done = 0;
	int holes = 0;
	// The decoder hands out at most one packet per call.
	while (done < want) {
		float** pcm = NULL;
		int link = 0;
		uint32_t ask = want - done;
		long frames = ov_read_float(&vs->file, &pcm, ask > INT_MAX ? INT_MAX : (int)ask, &link);
		if (frames == OV_HOLE && ++holes <= VORBIS_MAX_HOLES) continue;
		if (frames <= 0) break;  // the end, or data past repair
		const vorbis_info* info = ov_info(&vs->file, -1);  // the part just read
		if (!info || (uint32_t)frames > ask) break;
		_vorbis_mix(pcm, info->channels, frames, out_channels, out + done * out_channels);
		done += (uint32_t)frames;
		holes = 0;
	}
	return done * out_channels;
}

bool vorbis_stream_rewind(VorbisStream* vs) {
	return ov_pcm_seek(&vs->file, 0) == 0;
}
