// wav: reader of PCM WAV files. The parser works on bytes in memory so that
// it can be exercised without files or OpenAL; wav_load reads the file and
// hands it over. wav_parse returns a status, wav_load ends the process
// through LOG_ERROR.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct WavData {
	uint32_t sample_rate;
	uint16_t bits_per_sample;
	uint16_t channels;
	uint32_t size;  // bytes of PCM in data
	void* data;     // owned (tracked); released by wav_free
};

// Fatal (through the log) on anything it rejects; returns only with a
// complete record.
void wav_load(const char* filename, WavData* wav);
// `bytes` is a whole file; the PCM is copied out of it. Returns null on
// success, else the message wav_load reports (and *wav holds nothing owned).
const char* wav_parse(const void* bytes, size_t length, WavData* wav);
void wav_free(WavData* wav);
