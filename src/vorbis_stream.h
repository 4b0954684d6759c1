// vorbis_stream: Ogg Vorbis decoding for streamed sounds, through the
// reference decoder (libvorbisfile). No OpenAL here: the sound system and
// the fuzz target share it.
//
// Blocks come out as interleaved signed 16-bit values, mono for a mono
// stream and stereo for every other one. Streams of more than two channels
// are mixed down by their Vorbis channel layout:
//   left  = front left  + 0.707 centre + 0.707 side/rear left  (+ 0.5 rear centre)
//   right = front right + 0.707 centre + 0.707 side/rear right (+ 0.5 rear centre)
// each side divided by the sum of its weights, so that a sound on every
// channel keeps its level and nothing clips; the LFE channel is dropped.
// Beyond 8 channels (no defined layout) both sides are the mean of all.
// A chained file whose later parts change the channel count is mixed the
// same way into the first part's output channels (at the first part's rate).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VorbisStream;

// NULL when the data is not an Ogg Vorbis stream the decoder accepts (or
// the file cannot be opened).
VorbisStream* vorbis_stream_open_file(const char* path);
// From memory: the bytes must outlive the stream.
VorbisStream* vorbis_stream_open_memory(const void* data, size_t size);
void vorbis_stream_close(VorbisStream* vs);

// From the first header: 1..255 (decode hands out 1 or 2 of them).
uint32_t vorbis_stream_channels(const VorbisStream* vs);
uint32_t vorbis_stream_sample_rate(const VorbisStream* vs);

// Decodes up to max_values values (whole frames) into out and returns the
// number stored; fewer than max_values means the stream has ended (or its
// data is broken beyond what the decoder can skip).
uint32_t vorbis_stream_decode(VorbisStream* vs, int16_t* out, uint32_t max_values);
// Back to the first sample; false when the stream cannot seek there.
bool vorbis_stream_rewind(VorbisStream* vs);
