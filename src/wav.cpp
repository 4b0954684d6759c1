// wav: RIFF/WAVE reader. Walks the chunks instead of assuming a fixed
// header, so files with LIST or fact chunks and extended "fmt " chunks load
// too. Every length taken from the file is checked against the bytes present.
#include "wav.h"

#include <string.h>

#include "memory.h"
#include "utils.h"

// What the file functions report for a short file; a truncated WAV reads the same.
static const char* const WAV_EOF = "File reading error. Unexpected EOF?";

static uint16_t _read_u16(const uint8_t* p) {
	return (uint16_t)(p[0] | (p[1] << 8));
}

static uint32_t _read_u32(const uint8_t* p) {
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static bool _is_id(const uint8_t* p, const char* id) {
	return memcmp(p, id, 4) == 0;
}

// The 16-byte PCM layout opens every accepted "fmt " chunk; the 18-byte form
// adds an empty extension and the 40-byte one WAVE_FORMAT_EXTENSIBLE, whose
// channel and bit counts sit in the same places.
static bool _fmt_size_ok(uint32_t size) {
	return size == 16 || size == 18 || size == 40;
}

static void _swap16_on_big_endian(void* data, uint32_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	uint8_t* p = (uint8_t*)data;
	for (uint32_t i = 0; i + 1 < size; i += 2) {
		uint8_t t = p[i];
		p[i] = p[i + 1];
		p[i + 1] = t;
	}
#else
	(void)data;
	(void)size;
#endif
}

const char* wav_parse(const void* bytes, size_t length, WavData* wav) {
	const uint8_t* b = (const uint8_t*)bytes;
	memset(wav, 0, sizeof(*wav));

	// Checked in the order the header is read, so a short file fails
	// where its bytes run out.
	if (length < 4) return WAV_EOF;
	if (!_is_id(b, "RIFF")) return "Bad file type";
	if (length < 12) return WAV_EOF;
	if (!_is_id(b + 8, "WAVE")) return "Bad wave id";

	bool have_fmt = false;
	size_t pos = 12;
	for (;;) {
		if (length - pos < 8) return WAV_EOF;
		const uint8_t* chunk = b + pos;
		uint32_t size = _read_u32(chunk + 4);
		pos += 8;

		if (_is_id(chunk, "fmt ")) {
			if (!_fmt_size_ok(size)) return "Not format chunk";
			if (length - pos < size) return WAV_EOF;
			wav->channels = _read_u16(b + pos + 2);
			wav->sample_rate = _read_u32(b + pos + 4);
			wav->bits_per_sample = _read_u16(b + pos + 14);
			have_fmt = true;
		} else if (_is_id(chunk, "data")) {
			if (!have_fmt) return "Not format chunk";
			if (size == 0) return "Data id is not 'data'";
			if (length - pos < size) return WAV_EOF;
			wav->data = MEM_ALLOC(size);
			memcpy(wav->data, b + pos, size);
			wav->size = size;
			if (wav->bits_per_sample == 16) _swap16_on_big_endian(wav->data, size);
			return NULL;
		}

		// Chunks are padded to an even length.
		size_t skip = (size_t)size + (size & 1);
		if (length - pos < skip) return WAV_EOF;
		pos += skip;
	}
}

void wav_load(const char* filename, WavData* wav) {
	FILE* f = file_open(filename);
	size_t length = file_size(f);
	void* bytes = MEM_ALLOC(length ? length : 1);
	file_read(f, bytes, length);
	file_close(f);

	const char* error = wav_parse(bytes, length, wav);
	MEM_FREE(bytes);
	if (error) log_error_file(filename, "%s", error);
}

void wav_free(WavData* wav) {
	MEM_FREE(wav->data);
	wav->data = NULL;
	wav->size = 0;
}
