// image: VOK decoding and encoding, loading any image file, TGA and PNG
// writers (other formats are decoded in image_foreign.cpp). Decoded pixels come from malloc (callers release them with free)
// because stb_image hands out malloc'ed buffers too.
#include "image.h"

#include <stdlib.h>
#include <string.h>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <stb_image_write.h>

#include "memory.h"

// zlib cannot expand more than about 1032:1, LZ4 about 255:1; a header that
// promises more than that is lying and must not drive an allocation.
static constexpr uint64_t ZLIB_MAX_RATIO = 1032;
static constexpr uint64_t LZ4_MAX_RATIO = 255;

// Masks bit 7 away before the lookup, so 0x82 gives the same 16 bits as 0x02. The decoder and
// image_load_status test for 0 before they size a buffer, which keeps an unknown code from passing
// as an empty image.
uint32_t image_format_bpp(uint32_t format) {
	switch (format & 0x7F) {
	case PF_RGB888: return 24;
	case PF_RGB565: return 16;
	case PF_RGBA8888: return 32;
	case PF_RGBA4444: case PF_RGBA5551: case PF_LA88: return 16;
	case PF_PVRTC2: return 2;
	case PF_PVRTC4: return 4;
	default: return 0;
	}
}

// The cast on width makes the whole product 64-bit: the header's largest sides, 65535 x 65535 at
// 32 bits, come to about 17 GB, far past 32 bits. Multiplying before dividing keeps sub-byte
// formats exact: 8 x 8 at 2 bits is 128 / 8 = 16 bytes.
static uint64_t _image_size64(uint32_t width, uint32_t height, uint32_t bpp) {
	return (uint64_t)width * height * bpp / 8;
}

size_t image_size_bytes(uint32_t width, uint32_t height, uint32_t format) {
	uint32_t bpp = image_format_bpp(format);
	if (!bpp) LOG_ERROR("Unknown vok pixel format");
	return (size_t)_image_size64(width, height, bpp);
}

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the
// pointer's alignment matters: 34 12 reads as 0x1234.
static uint16_t _rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; otherwise a p[3] of 128 or more would be shifted into the
// sign bit of an int.
static uint32_t _rd32(const uint8_t* p) {
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static void _wr16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }

// ---------------------------------------------------------------------------
// Decoding

// Expands a palettised stream into 16-bit pixels. The stream is trusted for
// nothing: every code and literal is bounds-checked against both buffers.
static VokStatus _vok_unpalettise(const uint8_t* stream, size_t len, uint8_t* out, size_t out_size) {
	// The palette takes a fixed 510 bytes, 255 entries of two, even when fewer colours are in use.
	// Past this check, codes 0 to 254 index at most byte 509.
	if (len < VOK_PALETTE_BYTES) return VOK_BAD_PALETTE;
	const uint8_t* palette = stream;
	size_t n_pixels = out_size / 2, pixel = 0;
	size_t i = VOK_PALETTE_BYTES;
	while (i < len) {
		// Tested before the write, so surplus codes end the decode instead of running past the
		// output.
		if (pixel >= n_pixels) return VOK_BAD_PALETTE;
		uint8_t code = stream[i++];
		// 255 has no palette entry; it announces a literal pixel in the next two bytes. Since i is
		// at most len here, the subtraction below cannot wrap.
		if (code == 255) {
			if (len - i < 2) return VOK_BAD_PALETTE;
			out[pixel * 2] = stream[i];
			out[pixel * 2 + 1] = stream[i + 1];
			i += 2;
		} else {
			out[pixel * 2] = palette[code * 2];
			out[pixel * 2 + 1] = palette[code * 2 + 1];
		}
		pixel++;
	}
	// Catches a stream that ends too soon, and also an odd output size: 5 bytes give 2 pixels, and
	// 4 is not 5.
	return pixel * 2 == out_size ? VOK_OK : VOK_BAD_SIZE;
}

// Undoes delta coding of RGB565 pixels: each channel wraps at its own width.
static void _vok_undelta(uint8_t* data, size_t n_pixels) {
	// The first pixel is read unconditionally below, so an empty image has to leave here.
	if (n_pixels == 0) return;
	// The first pixel is stored as it is; each later one holds its difference from the pixel
	// before it.
	uint16_t prev = _rd16(data);
	for (size_t i = 1; i < n_pixels; ++i) {
		uint16_t d = _rd16(data + i * 2);
		// Masking wraps the sum inside the channel without a carry into its neighbour: red 30 plus
		// a delta of 3 is 33, and 33 & 31 is 1.
		uint16_t r = (uint16_t)(((prev >> 11) + (d >> 11)) & 31);
		uint16_t g = (uint16_t)((((prev >> 5) & 63) + ((d >> 5) & 63)) & 63);
		uint16_t b = (uint16_t)(((prev & 31) + (d & 31)) & 31);
		// prev takes the restored pixel, not the stored delta, because the next difference is
		// relative to it.
		prev = (uint16_t)((r << 11) | (g << 5) | b);
		_wr16(data + i * 2, prev);
	}
}

// Inflates `payload` into a fresh buffer of exactly `expected` bytes.
static uint8_t* _vok_decompress(const uint8_t* payload, size_t payload_size, bool lz4,
	uint64_t expected, VokStatus* status) {
	uint64_t ratio = lz4 ? LZ4_MAX_RATIO : ZLIB_MAX_RATIO;
	// A 10-byte LZ4 payload may promise at most 10 * 255 + 64 = 2614 bytes. The INT32_MAX limits
	// cover LZ4's int parameters, so the casts below lose nothing.
	if (expected > (uint64_t)payload_size * ratio + 64 || expected > (uint64_t)INT32_MAX ||
		payload_size > (size_t)INT32_MAX) {
		*status = VOK_BAD_PAYLOAD;
		return NULL;
	}
	// malloc(0) may return null, which would be mistaken for a lack of memory, so an empty image
	// still asks for one byte.
	uint8_t* out = (uint8_t*)malloc(expected ? (size_t)expected : 1);
	if (!out) {
		*status = VOK_NO_MEMORY;
		return NULL;
	}
	if (lz4) {
		// The safe decoder fails unless the block ends exactly at the end of
		// the payload, so a matching count means the whole payload was used.
		int n = LZ4_decompress_safe((const char*)payload, (char*)out, (int)payload_size, (int)expected);
		// The sign is tested first because a negative error code cast to 64 bits would become a
		// huge count.
		if (n < 0 || (uint64_t)n != expected) {
			free(out);
			*status = VOK_BAD_PAYLOAD;
			return NULL;
		}
	} else {
		// Goes in as the room available and comes back as the number of bytes written.
		uLongf out_len = (uLongf)expected;
		int err = uncompress(out, &out_len, payload, (uLong)payload_size);
		// Data that expands beyond the expected size also ends here, because zlib reports a full
		// output buffer as an error. Data that expands to less passes and is caught by the length
		// comparison below.
		if (err != Z_OK) {
			free(out);
			*status = VOK_ZLIB_ERROR;
			return NULL;
		}
		if (out_len != expected) {
			free(out);
			*status = VOK_BAD_PAYLOAD;
			return NULL;
		}
	}
	*status = VOK_OK;
	return out;
}

// Undoes the encoding in layers: decompression, then the palette, then the deltas. The output
// parameters other than status are written only on success, so a caller's preset values survive a
// failure.
void* image_decode_vok(const void* data, size_t size, uint32_t* width, uint32_t* height,
	uint32_t* format, VokStatus* status) {
	const uint8_t* in = (const uint8_t*)data;
	// The length is tested first, which makes the reads of header bytes 0 to 7 valid.
	if (size < VOK_HEADER_SIZE || in[0] != 'V' || in[1] != 'O') {
		*status = VOK_BAD_HEADER;
		return NULL;
	}
	uint32_t w = _rd16(in + 2), h = _rd16(in + 4), fmt = in[6], flags = in[7];
	uint32_t bpp = image_format_bpp(fmt);
	if (!bpp) {
		*status = VOK_BAD_FORMAT;
		return NULL;
	}
	const uint64_t image_size = _image_size64(w, h, bpp);
	const uint8_t* rest = in + VOK_HEADER_SIZE;
	size_t rest_size = size - VOK_HEADER_SIZE;

	uint8_t* buf = NULL;
	size_t buf_size = 0;
	bool compressed = (flags & (VOK_LZ4 | VOK_ZLIB)) != 0;
	if (compressed) {
		uint64_t expected = image_size;
		// What decompresses here is a palette stream, whose length the image's sides do not tell.
		// The file therefore stores it in four bytes ahead of the packed data.
		if (flags & VOK_PALETTE) {
			if (rest_size < 4) {
				*status = VOK_BAD_PAYLOAD;
				return NULL;
			}
			expected = _rd32(rest);
			rest += 4;
			rest_size -= 4;
		}
		// LZ4 wins if both compression bits are set. On failure the callee has already filled in
		// status, so the null return needs no further work.
		buf = _vok_decompress(rest, rest_size, (flags & VOK_LZ4) != 0, expected, status);
		if (!buf) return NULL;
		buf_size = (size_t)expected;
	}

	if (flags & VOK_PALETTE) {
		// Without a compression bit the payload itself is the stream.
		const uint8_t* stream = compressed ? buf : rest;
		size_t stream_size = compressed ? buf_size : rest_size;
		// Keeps the later casts to size_t from cutting the size short where size_t is 32 bits
		// wide.
		if (image_size > (uint64_t)SIZE_MAX / 2) {
			free(buf);
			*status = VOK_BAD_SIZE;
			return NULL;
		}
		// Every pixel costs at least one code byte: a larger image cannot come
		// out of this stream, so refuse before allocating for it.
		if (image_size / 2 > stream_size) {
			// buf is null when the payload was not compressed; free accepts that, so both cases
			// share these exits.
			free(buf);
			*status = VOK_BAD_PALETTE;
			return NULL;
		}
		uint8_t* pixels = (uint8_t*)malloc(image_size ? (size_t)image_size : 1);
		if (!pixels) {
			free(buf);
			*status = VOK_NO_MEMORY;
			return NULL;
		}
		VokStatus st = _vok_unpalettise(stream, stream_size, pixels, (size_t)image_size);
		// stream may point into buf, so it can be released only after the expansion has finished
		// with it.
		free(buf);
		if (st != VOK_OK) {
			free(pixels);
			*status = st;
			return NULL;
		}
		buf = pixels;
		buf_size = (size_t)image_size;
	} else if (!compressed) {
		// The raw payload must match exactly: trailing bytes are refused just as missing ones are.
		if (rest_size != image_size) {
			*status = VOK_BAD_SIZE;
			return NULL;
		}
		// Copied rather than returned in place, so the result is a separate malloc'ed block and
		// the caller may release the input.
		buf = (uint8_t*)malloc(rest_size ? rest_size : 1);
		if (!buf) {
			*status = VOK_NO_MEMORY;
			return NULL;
		}
		memcpy(buf, rest, rest_size);
		buf_size = rest_size;
	}

	if (buf_size != image_size) {
		free(buf);
		*status = VOK_BAD_SIZE;
		return NULL;
	}
	// Comes last because the palette stream expands to delta values when both flags are set;
	// adding them up earlier would work on codes instead of pixels.
	if (flags & VOK_DELTA) _vok_undelta(buf, buf_size / 2);

	*width = w;
	*height = h;
	*format = fmt;
	*status = VOK_OK;
	return buf;
}

// The cases have no break and rely on each report ending the process. The default covers both a
// wrong size and a bad header.
static void _vok_fail(const char* filename, VokStatus status) {
	switch (status) {
	case VOK_BAD_FORMAT: log_error_file(filename, "Unknown vok pixel format");
	case VOK_ZLIB_ERROR: log_error_file(filename, "miniz uncompress error");
	case VOK_BAD_PAYLOAD: LOG_ERROR("%s: vok payload does not decompress to the expected size", filename);
	case VOK_BAD_PALETTE: LOG_ERROR("%s: corrupt vok palette stream", filename);
	case VOK_NO_MEMORY: LOG_ERROR("%s: out of memory decoding vok image", filename);
	default: LOG_ERROR("%s: vok image data has the wrong size", filename);
	}
}

// Reads the whole file after its header; false when it ended early.
static bool _read_rest(FILE* f, uint8_t* data, size_t size) {
	// The header has already been consumed from the file, so the rest lands at offset 8 and the
	// caller fills in the first 8 bytes. size must be at least VOK_HEADER_SIZE, or the subtraction
	// wraps.
	return fread(data + VOK_HEADER_SIZE, 1, size - VOK_HEADER_SIZE, f) == size - VOK_HEADER_SIZE;
}

void* image_load_status(const char* filename, uint32_t* width, uint32_t* height, uint32_t* format,
                        ImageLoadResult* result) {
	result->status = IMAGE_LOADED;
	result->vok = VOK_OK;
	*width = *height = 0;
	*format = PF_RGBA8888;
	FILE* f = file_try_open(filename);
	if (!f) {
		result->status = IMAGE_UNOPENED;
		return NULL;
	}
	uint8_t header[VOK_HEADER_SIZE];
	// Measured once: a file that shrinks afterwards gives a short read and counts as truncated,
	// while bytes appended later are ignored.
	size_t size = file_size(f);
	if (size < VOK_HEADER_SIZE || fread(header, 1, VOK_HEADER_SIZE, f) != VOK_HEADER_SIZE) {
		file_close(f);
		result->status = IMAGE_TRUNCATED;
		return NULL;
	}

	if (header[0] != 'V' || header[1] != 'O') {
		// stb_image takes an int length; no usable image is anywhere near it.
		uint8_t* data = size <= (size_t)INT32_MAX ? (uint8_t*)malloc(size) : NULL;
		bool read = data && _read_rest(f, data, size);
		file_close(f);
		if (data) memcpy(data, header, VOK_HEADER_SIZE);
		uint8_t* pixels = read ? image_decode_foreign(data, size, width, height) : NULL;
		free(data);
		// Only a short read counts as truncated. A file too large for an int length, or a failed
		// allocation, leaves data null and is reported as undecoded.
		if (!pixels) result->status = data && !read ? IMAGE_TRUNCATED : IMAGE_UNDECODED;
		return pixels;
	}

	// Checked on the header alone, so an unknown format is refused before the rest of the file is
	// allocated and read.
	if (!image_format_bpp(header[6])) {
		file_close(f);
		result->status = IMAGE_BAD_VOK_FORMAT;
		return NULL;
	}
	// One read of the whole file: the decoder works on a single buffer.
	uint8_t* data = (uint8_t*)malloc(size);
	if (!data) {
		file_close(f);
		result->status = IMAGE_NO_MEMORY;
		return NULL;
	}
	memcpy(data, header, VOK_HEADER_SIZE);
	bool read = _read_rest(f, data, size);
	file_close(f);
	if (!read) {
		free(data);
		result->status = IMAGE_TRUNCATED;
		return NULL;
	}
	void* pixels = image_decode_vok(data, size, width, height, format, &result->vok);
	free(data);
	if (!pixels) result->status = IMAGE_BAD_VOK;
	return pixels;
}

// The vok field is consulted only for IMAGE_BAD_VOK. The phrases leave out the file name, so the
// caller has to add it.
void image_load_message(const ImageLoadResult* result, char* out, size_t size) {
	switch (result->status) {
	case IMAGE_LOADED: snprintf(out, size, "loaded"); break;
	case IMAGE_UNOPENED: snprintf(out, size, "unable to open the file"); break;
	case IMAGE_TRUNCATED: snprintf(out, size, "the file ends early (empty or being written?)"); break;
	case IMAGE_UNDECODED: snprintf(out, size, "unable to decode the image"); break;
	case IMAGE_BAD_VOK_FORMAT: snprintf(out, size, "unknown vok pixel format"); break;
	case IMAGE_NO_MEMORY: snprintf(out, size, "out of memory decoding the image"); break;
	case IMAGE_BAD_VOK:
		switch (result->vok) {
		case VOK_BAD_FORMAT: snprintf(out, size, "unknown vok pixel format"); break;
		case VOK_ZLIB_ERROR: snprintf(out, size, "miniz uncompress error"); break;
		case VOK_BAD_PAYLOAD: snprintf(out, size, "vok payload does not decompress to the expected size"); break;
		case VOK_BAD_PALETTE: snprintf(out, size, "corrupt vok palette stream"); break;
		case VOK_NO_MEMORY: snprintf(out, size, "out of memory decoding vok image"); break;
		default: snprintf(out, size, "vok image data has the wrong size"); break;
		}
		break;
	}
}

void* image_load(const char* filename, uint32_t* width, uint32_t* height, uint32_t* format) {
	ImageLoadResult result;
	void* pixels = image_load_status(filename, width, height, format, &result);
	switch (result.status) {
	case IMAGE_LOADED:
	// An undecodable foreign file comes back as null for the caller to handle; the statuses below
	// are reported as errors instead.
	case IMAGE_UNDECODED: return pixels;
	case IMAGE_UNOPENED: LOG_ERROR("Unable to open file %s", filename);
	case IMAGE_TRUNCATED: LOG_ERROR("File reading error. Unexpected EOF?");
	case IMAGE_BAD_VOK_FORMAT: log_error_file(filename, "Unknown vok pixel format");
	case IMAGE_NO_MEMORY: LOG_ERROR("%s: out of memory decoding vok image", filename);
	case IMAGE_BAD_VOK: _vok_fail(filename, result.vok);
	}
	return pixels;
}

// ---------------------------------------------------------------------------
// Writers

static void _vok_write_header(FILE* f, uint32_t width, uint32_t height, uint32_t format, uint32_t flags) {
	// 0x56 is 'V' and 0x4F is 'O': the low byte must land first to match the decoder's test of
	// bytes 0 and 1.
	file_write_uint16(f, 0x4F56);  // "VO"
	file_write_uint16(f, (uint16_t)width);
	file_write_uint16(f, (uint16_t)height);
	file_write_byte(f, (uint8_t)format);
	file_write_byte(f, (uint8_t)flags);
}

static void _vok_write(const char* filename, uint32_t width, uint32_t height, uint32_t format,
	uint32_t flags, const void* payload, size_t payload_size) {
	FILE* f = file_create(filename);
	_vok_write_header(f, width, height, format, flags);
	file_write(f, payload, payload_size);
	file_close(f);
}

// With no flags set, the decoder expects the payload to be exactly the image's byte size, which is
// what is written here.
void image_write_vok_quick(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels) {
	_vok_write(filename, width, height, format, 0, pixels, image_size_bytes(width, height, format));
}

void image_write_vok(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels) {
	size_t size = image_size_bytes(width, height, format);
	// LZ4's worst-case output for data that does not compress: 65536 bytes need 65536 + 257 + 16 =
	// 65809.
	size_t bound = size + size / 255 + 16;
	char* packed = (char*)MEM_ALLOC(bound);
	// Returns 0 on failure, which the test below treats like a poor saving, storing the raw
	// pixels. For 10000 bytes, a result of 8975 is kept and 8976 is not.
	int n = LZ4_compress_HC((const char*)pixels, packed, (int)size, (int)bound, LZ4HC_CLEVEL_DEFAULT);
	// LZ4 only pays for itself when it saves more than a kilobyte.
	if (n > 0 && size > (size_t)n + 1024)
		_vok_write(filename, width, height, format, VOK_LZ4, packed, (size_t)n);
	else
		_vok_write(filename, width, height, format, 0, pixels, size);
	MEM_FREE(packed);
}

// Returns a MEM_ALLOC block that the caller must release with MEM_FREE. len enters compress2 as
// the buffer's capacity and leaves as the packed length.
static uint8_t* _zlib_pack(const void* data, size_t size, size_t* out_size) {
	uLongf len = compressBound((uLong)size);
	uint8_t* out = (uint8_t*)MEM_ALLOC(len);
	int err = compress2(out, &len, (const Bytef*)data, (uLong)size, 9);
	if (err != Z_OK) {
		printf("miniz error %d\n", err);
		LOG_ERROR("miniz error %d\n", err);
	}
	*out_size = len;
	return out;
}

struct ColorCount {
	uint32_t count;
	uint16_t color;
};

// Most frequent first, with ties broken by colour value. qsort promises no order for equal
// elements, so without the tie-break the same image could yield different palettes.
static int _color_count_cmp(const void* a, const void* b) {
	const ColorCount* ca = (const ColorCount*)a;
	const ColorCount* cb = (const ColorCount*)b;
	// Compared rather than subtracted, because the difference of two unsigned counts may not fit
	// an int.
	if (ca->count != cb->count) return ca->count > cb->count ? -1 : 1;
	return (int)ca->color - (int)cb->color;
}

// Builds the palettised stream of RGB565 pixels: the 255 most frequent
// colours, then one code per pixel (255 escapes a literal colour).
static uint8_t* _vok_palettise(const uint16_t* pixels, size_t n_pixels, size_t* out_size) {
	ColorCount* counts = (ColorCount*)MEM_CALLOC(65536, sizeof(ColorCount));
	// Until the sort, a colour is also its own index; storing it in the entry lets it survive the
	// reordering.
	for (uint32_t c = 0; c < 65536; ++c) counts[c].color = (uint16_t)c;
	for (size_t i = 0; i < n_pixels; ++i) counts[pixels[i]].count++;
	qsort(counts, 65536, sizeof(ColorCount), _color_count_cmp);

	// Colour -> palette code, 255 for colours outside the palette.
	uint8_t* code_of = (uint8_t*)MEM_ALLOC(65536);
	// Starts every colour as an escape; the loop below then gives real codes to those that earn a
	// palette slot.
	memset(code_of, 255, 65536);
	// Sized for the worst case of each pixel being an escape plus two bytes: 100 pixels need 510 +
	// 300 = 810. The zero fill gives unused palette entries a defined value.
	uint8_t* stream = (uint8_t*)MEM_CALLOC(VOK_PALETTE_BYTES + n_pixels * 3, 1);
	// The sort puts unused colours last, so the first zero count ends the palette. k stops at 254,
	// which leaves 255 free as the escape.
	for (uint32_t k = 0; k < VOK_PALETTE_ENTRIES && counts[k].count; ++k) {
		code_of[counts[k].color] = (uint8_t)k;
		_wr16(stream + k * 2, counts[k].color);
	}
	size_t pos = VOK_PALETTE_BYTES;
	for (size_t i = 0; i < n_pixels; ++i) {
		uint8_t code = code_of[pixels[i]];
		stream[pos++] = code;
		if (code == 255) {
			_wr16(stream + pos, pixels[i]);
			pos += 2;
		}
	}
	MEM_FREE(code_of);
	MEM_FREE(counts);
	*out_size = pos;
	return stream;
}

// Packs the raw pixels and, for RGB565, the palettised stream as well, keeps the smaller, and
// falls back to raw storage if neither beats the image's own size.
void image_write_vok_hc(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels) {
	size_t size = image_size_bytes(width, height, format);
	size_t packed_size = 0;
	uint8_t* packed = _zlib_pack(pixels, size, &packed_size);

	uint8_t* stream = NULL;
	size_t stream_size = 0;
	bool palettised = false;
	if ((format & 0x7F) == PF_RGB565) {
		stream = _vok_palettise((const uint16_t*)pixels, size / 2, &stream_size);
		size_t pal_packed_size = 0;
		uint8_t* pal_packed = _zlib_pack(stream, stream_size, &pal_packed_size);
		if (pal_packed_size < packed_size) {
			MEM_FREE(packed);
			// packed takes over the block, so the single MEM_FREE at the end covers whichever
			// version won.
			packed = pal_packed;
			packed_size = pal_packed_size;
			palettised = true;
		} else {
			MEM_FREE(pal_packed);
		}
	}

	FILE* f = file_create(filename);
	if (packed_size < size) {
		_vok_write_header(f, width, height, format, palettised ? (VOK_ZLIB | VOK_PALETTE) : VOK_ZLIB);
		// The decoder needs the unpacked stream length before it inflates, so it goes between the
		// header and the zlib data.
		if (palettised) file_write_uint32(f, (uint32_t)stream_size);
		file_write(f, packed, packed_size);
	} else {
		_vok_write_header(f, width, height, format, 0);
		file_write(f, pixels, size);
	}
	file_close(f);
	MEM_FREE(stream);
	MEM_FREE(packed);
}

void image_write_tga(const char* filename, uint32_t width, uint32_t height, const Color* pixels) {
	FILE* f = file_create(filename);
	// Zeroed fields mean no image ID, no colour map and an origin at 0, 0.
	uint8_t header[18] = {0};
	header[2] = 2;  // uncompressed true-colour
	_wr16(header + 12, (uint16_t)width);
	_wr16(header + 14, (uint16_t)height);
	header[16] = 32;
	header[17] = 8;  // 8 alpha bits, rows bottom-up
	file_write(f, header, sizeof(header));

	// One row at a time, swapped to B, G, R, A.
	uint8_t* row = (uint8_t*)MEM_ALLOC((size_t)width * 4 + 1);
	const uint8_t* src = (const uint8_t*)pixels;
	// Rows go out in memory order while the header declares them bottom-up, so the first row of
	// pixels is the bottom of the picture.
	for (uint32_t y = 0; y < height; ++y) {
		for (uint32_t x = 0; x < width; ++x) {
			const uint8_t* p = src + ((size_t)y * width + x) * 4;
			uint8_t* q = row + (size_t)x * 4;
			q[0] = p[2];
			q[1] = p[1];
			q[2] = p[0];
			q[3] = p[3];
		}
		file_write(f, row, (size_t)width * 4);
	}
	MEM_FREE(row);
	file_close(f);
}

// Passed to the PNG encoder as its output function; context carries the open FILE, so the encoded
// bytes go straight to disk.
static void _png_write_chunk(void* context, void* data, int size) {
	file_write((FILE*)context, data, (size_t)size);
}

bool image_save_png(const char* filename, uint32_t width, uint32_t height, const void* pixels) {
	FILE* f = file_create_try(filename);
	if (!f) return false;
	bool ok = stbi_write_png_to_func(_png_write_chunk, f, (int)width, (int)height, 4, pixels, (int)width * 4) != 0;
	// The call stands before && so that it runs even after a failed encode; the same order below
	// makes sure the file is closed. Flushing and closing also expose write errors that were still
	// sitting in the buffer.
	ok = fflush(f) == 0 && ok;
	ok = fclose(f) == 0 && ok;
	return ok;
}

void image_write_png(const char* filename, uint32_t width, uint32_t height, const void* pixels) {
	FILE* f = file_create(filename);
	if (!stbi_write_png_to_func(_png_write_chunk, f, (int)width, (int)height, 4, pixels, (int)width * 4))
		LOG_ERROR("Unable to encode png %s", filename);
	file_close(f);
}
