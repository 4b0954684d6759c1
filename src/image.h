// image: decoding image files into pixel arrays (the engine's VOK format and
// everything stb_image reads) and writing TGA, PNG and VOK files.
//
// image_decode_vok returns a status; image_load ends the process through
// LOG_ERROR on a bad VOK file but returns null for other undecodable files;
// the writers fail only through LOG_ERROR (file or encoder errors).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utils.h"

// Pixel format codes (low 7 bits of the format byte; bit 7 rides along).
enum {
	PF_RGB888 = 1,
	PF_RGB565 = 2,
	PF_RGBA8888 = 3,
	PF_RGBA4444 = 4,
	PF_RGBA5551 = 5,
	PF_LA88 = 6,
	PF_PVRTC2 = 16,
	PF_PVRTC4 = 32
};

// VOK header flags.
enum {
	VOK_LZ4 = 1,
	VOK_DELTA = 2,
	VOK_ZLIB = 4,
	VOK_PALETTE = 8
};

enum { VOK_HEADER_SIZE = 8, VOK_PALETTE_ENTRIES = 255, VOK_PALETTE_BYTES = 510 };

// Why a VOK payload was refused by the decoder.
enum VokStatus {
	VOK_OK = 0,
	VOK_BAD_HEADER,      // not "VO" or shorter than a header
	VOK_BAD_FORMAT,      // unknown pixel format code
	VOK_ZLIB_ERROR,      // zlib refused the payload
	VOK_BAD_PAYLOAD,     // decompressed size differs from what the header promises
	VOK_BAD_PALETTE,     // palette stream truncated or holding more codes than pixels
	VOK_BAD_SIZE,        // final data is not the image's byte size
	VOK_NO_MEMORY
};

// Bits per pixel of a format byte (bit 7 ignored); 0 for an unknown code.
uint32_t image_format_bpp(uint32_t format);
// Byte size of a width x height image, fatal for an unknown format.
size_t image_size_bytes(uint32_t width, uint32_t height, uint32_t format);

// Decodes a whole VOK file held in memory without touching files or GL.
// On success returns a malloc'ed pixel buffer; on failure null with *status
// telling why. Kept separate from image_load so it can be fed arbitrary bytes.
void* image_decode_vok(const void* data, size_t size, uint32_t* width,
	uint32_t* height, uint32_t* format, VokStatus* status);

// Largest image any decoder may produce: no texture can be bigger, and the
// size is checked from the header before a decoder allocates for it.
enum { IMAGE_MAX_SIDE = 16384 };
static constexpr uint64_t IMAGE_MAX_BYTES = (uint64_t)1 << 30;  // of RGBA pixels
// Whether a width x height RGBA image stays within those limits.
bool image_size_allowed(uint64_t width, uint64_t height);

// Decodes an image that is not VOK (PNG, JPEG, GIF, BMP, TGA, PSD, HDR, PIC,
// 8- and 16-bit PNM) held in memory into 8-bit RGBA, without files or GL.
// Returns a malloc'ed buffer, or null (with both sides 0) for anything that
// cannot be decoded or exceeds the size limits.
uint8_t* image_decode_foreign(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);
// The decoders it routes to by magic bytes; same contract.
uint8_t* image_decode_jpeg(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);
uint8_t* image_decode_gif(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);

// Why image_load_status gave no pixels.
enum ImageLoadStatus {
	IMAGE_LOADED = 0,
	IMAGE_UNOPENED,        // missing or unreadable
	IMAGE_TRUNCATED,       // shorter than a header, or shorter than it was when opened
	IMAGE_UNDECODED,       // not an image any decoder reads
	IMAGE_BAD_VOK_FORMAT,  // a VOK header with an unknown pixel format
	IMAGE_NO_MEMORY,
	IMAGE_BAD_VOK          // the VOK decoder refused it: see vok
};
struct ImageLoadResult {
	ImageLoadStatus status;
	VokStatus vok;
};

// image_load that never ends the process: null with the reason in *result.
// For reading files that may be changing under the reader.
void* image_load_status(const char* filename, uint32_t* width, uint32_t* height, uint32_t* format,
                        ImageLoadResult* result);
// The reason as a short lower-case phrase.
void image_load_message(const ImageLoadResult* result, char* out, size_t size);

// Returns pixels the caller releases with free(), or null when a non-VOK
// file cannot be decoded. A bad VOK file is fatal.
void* image_load(const char* filename, uint32_t* width, uint32_t* height, uint32_t* format);

void image_write_tga(const char* filename, uint32_t width, uint32_t height, const Color* pixels);
void image_write_png(const char* filename, uint32_t width, uint32_t height, const void* pixels);
// The same, with false rather than a fatal error when the file cannot be
// written (a player's screenshot must not end the game).
bool image_save_png(const char* filename, uint32_t width, uint32_t height, const void* pixels);
// VOK writers: plain tries LZ4 and keeps it when it saves over a kilobyte;
// _quick stores uncompressed; _hc packs with zlib (and a palette for RGB565
// when that is smaller).
void image_write_vok(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels);
void image_write_vok_quick(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels);
void image_write_vok_hc(const char* filename, uint32_t width, uint32_t height, uint32_t format, const void* pixels);
