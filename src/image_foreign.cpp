// image_foreign: images that are not VOK. JPEG goes to libjpeg-turbo and GIF
// to giflib; everything else to stb_image, whose Debian snapshot has memory
// faults in some decoders, so what reaches it is checked here first: the
// size from its header (and that of its float or 16-bit working image), for
// PNG the chunk lengths, for HDR the run-length scanlines, and for PNM the
// data length (16-bit PNM, which that snapshot overruns, is decoded here).
#include "image.h"

#include <stdlib.h>
#include <string.h>

#include <stb_image.h>

bool image_size_allowed(uint64_t width, uint64_t height) {
	return width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE && width * height * 4 <= IMAGE_MAX_BYTES;
}

// Reads bytes as stb_image's memory reader does: 0 past the end, and "at
// end" once every byte is consumed.
struct StbCursor {
	const uint8_t* data;
	size_t size, pos;
	char get() { return pos < size ? (char)data[pos++] : 0; }
	bool at_end() const { return pos >= size; }
};

// ---------------------------------------------------------------------------
// PNM (P5 grey, P6 RGB), header read exactly as stb_image reads it

struct Pnm {
	uint32_t width, height, channels, maxval;
	size_t data_at;  // offset of the first pixel byte
};

static bool _pnm_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

static void _pnm_skip_space(StbCursor* in, char* c) {
	for (;;) {
		while (!in->at_end() && _pnm_space(*c)) *c = in->get();
		if (in->at_end() || *c != '#') break;
		while (!in->at_end() && *c != '\n' && *c != '\r') *c = in->get();
	}
}

// Digits up to the first other byte, false when the number grows past
// `limit` (stb_image would overflow an int on it).
static bool _pnm_number(StbCursor* in, char* c, uint32_t limit, uint32_t* out) {
	uint64_t v = 0;
	while (!in->at_end() && *c >= '0' && *c <= '9') {
		v = v * 10 + (uint64_t)(*c - '0');
		if (v > limit) return false;
		*c = in->get();
	}
	*out = (uint32_t)v;
	return true;
}

static bool _pnm_header(const uint8_t* data, size_t size, Pnm* pnm) {
	if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return false;
	StbCursor in{data, size, 2};
	pnm->channels = data[1] == '6' ? 3 : 1;
	char c = in.get();
	_pnm_skip_space(&in, &c);
	if (!_pnm_number(&in, &c, IMAGE_MAX_SIDE, &pnm->width)) return false;
	_pnm_skip_space(&in, &c);
	if (!_pnm_number(&in, &c, IMAGE_MAX_SIDE, &pnm->height)) return false;
	_pnm_skip_space(&in, &c);
	if (!_pnm_number(&in, &c, 65535, &pnm->maxval)) return false;
	pnm->data_at = in.pos;
	return true;
}

// 16-bit samples (big-endian) keep their high byte, as stb_image means to.
static uint8_t* _pnm_decode16(const uint8_t* px, const Pnm& pnm) {
	size_t n = (size_t)pnm.width * pnm.height;
	uint8_t* out = (uint8_t*)malloc(n ? n * 4 : 1);
	if (!out) return NULL;
	for (size_t i = 0; i < n; ++i) {
		const uint8_t* s = px + i * pnm.channels * 2;
		out[i * 4 + 0] = s[0];
		out[i * 4 + 1] = pnm.channels == 3 ? s[2] : s[0];
		out[i * 4 + 2] = pnm.channels == 3 ? s[4] : s[0];
		out[i * 4 + 3] = 255;
	}
	return out;
}

// ---------------------------------------------------------------------------
// PNG: stb_image grows its buffer to a chunk's declared length before
// reading the chunk, so every length up to IEND must fit in the file.

static bool _png_chunks_fit(const uint8_t* data, size_t size) {
	size_t pos = 8;
	while (size - pos >= 8) {
		const uint8_t* c = data + pos;
		uint64_t len = ((uint64_t)c[0] << 24) | ((uint64_t)c[1] << 16) | ((uint64_t)c[2] << 8) | c[3];
		if (len > size - pos - 8) return false;
		if (memcmp(c + 4, "IEND", 4) == 0) break;
		pos += 8 + (size_t)len;
		// The CRC after the data may be cut; stb_image reads it as 0.
		pos = size - pos < 4 ? size : pos + 4;
	}
	return true;
}

// ---------------------------------------------------------------------------
// HDR: stb_image loops for ever on a run-length scanline cut by the end of
// the file, so the runs are walked here first, reading what it reads.

static void _hdr_skip_line(StbCursor* in) {
	// Header lines longer than stb_image's buffer end at the next newline too.
	char c = in->get();
	while (!in->at_end() && c != '\n') c = in->get();
}

static bool _hdr_runs_complete(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
	if (width < 8 || width >= 32768) return true;  // flat pixels: no runs
	StbCursor in{data, size, 0};
	// Identifier and header lines up to an empty one, then the size line.
	for (int lines = 0;; ++lines) {
		size_t start = in.pos;
		_hdr_skip_line(&in);
		if (lines > 0 && in.pos - start <= 1) break;
		if (in.at_end()) return true;
	}
	_hdr_skip_line(&in);
	for (uint32_t y = 0; y < height; ++y) {
		uint8_t c1 = (uint8_t)in.get(), c2 = (uint8_t)in.get(), hi = (uint8_t)in.get();
		// Anything else is read as flat pixels, or refused by stb_image.
		if (c1 != 2 || c2 != 2 || (hi & 0x80)) return true;
		if ((((uint32_t)hi << 8) | (uint8_t)in.get()) != width) return true;
		for (int k = 0; k < 4; ++k)
			for (uint32_t x = 0; x < width;) {
				if (in.at_end()) return false;
				uint32_t count = (uint8_t)in.get();
				if (count > 128) {
					count -= 128;
					in.get();
				} else {
					in.pos = size - in.pos < count ? size : in.pos + count;
				}
				if (count > width - x) return true;  // stb_image refuses it
				x += count;
			}
	}
	return true;
}

// ---------------------------------------------------------------------------
// Routing

static bool _is_jpeg(const uint8_t* d, size_t n) {
	// stb_image takes any file starting with FF bytes and then D8 for a
	// JPEG; none may reach it (libjpeg refuses all but a single FF).
	size_t i = 0;
	while (i < n && d[i] == 0xFF) ++i;
	return i > 0 && i < n && d[i] == 0xD8;
}

static bool _is_gif(const uint8_t* d, size_t n) {
	return n >= 6 && memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
}

static bool _is_png(const uint8_t* d, size_t n) {
	static const uint8_t magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
	return n >= 8 && memcmp(d, magic, 8) == 0;
}

static bool _is_pic(const uint8_t* d, size_t n) {
	return n >= 4 && d[0] == 0x53 && d[1] == 0x80 && d[2] == 0xF6 && d[3] == 0x34;
}

static uint8_t* _decode_stb(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
	if (size > (size_t)INT32_MAX) return NULL;
	int w = 0, h = 0, comp = 0;
	if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp)) return NULL;
	if (w < 0 || h < 0 || !image_size_allowed((uint64_t)w, (uint64_t)h)) return NULL;
	// HDR decodes through a float image and 16-bit PNG and PSD through a
	// 16-bit one before the RGBA result: those stay within the limit too.
	uint64_t working = stbi_is_hdr_from_memory(data, (int)size) ? 16 : stbi_is_16_bit_from_memory(data, (int)size) ? 8 : 4;
	if ((uint64_t)w * (uint64_t)h * working > IMAGE_MAX_BYTES) return NULL;
	if (working == 16 && !_hdr_runs_complete(data, size, (uint32_t)w, (uint32_t)h)) return NULL;
	// Past the end of the data stb_image reads zeros, so a few bytes could
	// make it decode a huge image for seconds. No valid file packs more
	// pixels per byte than its format's longest run: 128 (TGA, PSD, HDR
	// runs; BMP has none), 65535 per 4 bytes in PIC. PNG's zlib stream ends
	// the decoding at its own end.
	uint64_t per_byte = _is_png(data, size) ? 0 : _is_pic(data, size) ? 16384 : 128;
	if (per_byte && (uint64_t)w * (uint64_t)h / per_byte > size) return NULL;
	uint8_t* pixels = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
	if (!pixels) return NULL;
	// The header read twice must agree, or the buffer is not what it claims.
	if (w < 0 || h < 0 || !image_size_allowed((uint64_t)w, (uint64_t)h)) {
		stbi_image_free(pixels);
		return NULL;
	}
	*width = (uint32_t)w;
	*height = (uint32_t)h;
	return pixels;
}

static uint8_t* _decode_routed(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
	if (_is_jpeg(data, size)) return image_decode_jpeg(data, size, width, height);
	if (_is_gif(data, size)) return image_decode_gif(data, size, width, height);
	Pnm pnm;
	if (size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6')) {
		if (!_pnm_header(data, size, &pnm) || !image_size_allowed(pnm.width, pnm.height)) return NULL;
		uint64_t need = (uint64_t)pnm.width * pnm.height * pnm.channels * (pnm.maxval > 255 ? 2 : 1);
		if (size - pnm.data_at < need) return NULL;
		if (pnm.maxval > 255) {
			uint8_t* out = _pnm_decode16(data + pnm.data_at, pnm);
			if (out) {
				*width = pnm.width;
				*height = pnm.height;
			}
			return out;
		}
	}
	if (_is_png(data, size) && !_png_chunks_fit(data, size)) return NULL;
	return _decode_stb(data, size, width, height);
}

uint8_t* image_decode_foreign(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
	*width = 0;
	*height = 0;
	uint8_t* pixels = _decode_routed(data, size, width, height);
	if (!pixels) {
		*width = 0;
		*height = 0;
	}
	return pixels;
}
