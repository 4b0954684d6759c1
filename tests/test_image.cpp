// Image files: VOK round trips through every writer, the decoder's refusals,
// the stb_image fallback and the TGA and PNG writers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <lz4.h>
#include <zlib.h>

#include "image.h"
#include "memory.h"
#include "test_support.h"

namespace {

// Expects red and blue in 0 to 31 and green in 0 to 63. Nothing is masked, so a larger value would
// spill into the next channel.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return (uint16_t)((r << 11) | (g << 5) | b); }

// Pixels drawn at random from `n_colours` scattered RGB565 values: the kind
// of image palettisation shrinks.
std::vector<uint16_t> random_565(size_t n_pixels, uint32_t n_colours, uint32_t seed) {
	std::vector<uint16_t> px(n_pixels);
	for (auto& p : px) {
		seed = seed * 1664525u + 1013904223u;
		// Uses the upper half of the generator's state, because the low bits of such a generator
		// repeat after a short period.
		uint32_t k = (seed >> 16) % n_colours;
		// The multiplier is odd, so different k give different 16-bit values: 0 becomes 1234 and 1
		// becomes 41737. The image therefore has at most n_colours colours, and the same seed
		// gives the same image.
		p = (uint16_t)(k * 40503u + 1234u);
	}
	return px;
}

// Low byte first, whatever the byte order of the machine: 0x1234 becomes 34 12.
std::string le16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Eight bytes: the two letters, width and height in two bytes each, then format and flags. This
// puts the flags at offset 7 and the payload at offset 8.
std::string vok_header(uint32_t w, uint32_t h, uint8_t format, uint8_t flags) {
	return "VO" + le16(w) + le16(h) + std::string{(char)format, (char)flags};
}

std::string bytes_of(const void* p, size_t n) { return std::string((const char*)p, n); }

std::string zlib_pack(const std::string& raw) {
	// len goes in as the room available and comes back as the bytes written, hence the resize at
	// the end.
	uLongf len = compressBound((uLong)raw.size());
	std::string out(len, '\0');
	EXPECT_EQ(compress2((Bytef*)&out[0], &len, (const Bytef*)raw.data(), (uLong)raw.size(), 9), Z_OK);
	out.resize(len);
	return out;
}

// Makes a bare LZ4 block, which does not record its unpacked size; a decoder has to get that from
// the image header or the length field in front of a palette stream.
std::string lz4_pack(const std::string& raw) {
	std::string out((size_t)LZ4_compressBound((int)raw.size()), '\0');
	int n = LZ4_compress_default(raw.data(), &out[0], (int)raw.size(), (int)out.size());
	EXPECT_GT(n, 0);
	out.resize((size_t)n);
	return out;
}

// Loads a file; returns its pixels as bytes and fills the header values.
std::string load(const std::string& path, uint32_t* w, uint32_t* h, uint32_t* fmt) {
	void* p = image_load(path.c_str(), w, h, fmt);
	// An image that cannot be decoded gives an empty string. Otherwise the caller owns the pixels,
	// so they are copied and freed here.
	if (!p) return std::string();
	std::string out = bytes_of(p, image_size_bytes(*w, *h, *fmt));
	free(p);
	return out;
}

// Flat blocks suit LZ4, a gradient suits zlib; the noise image suits neither.
std::vector<uint32_t> blocks_rgba(uint32_t w, uint32_t h) {
	std::vector<uint32_t> px(w * h);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) px[y * w + x] = COLOR_RGBA((x / 16) * 40, (y / 16) * 40, 7, 255);
	return px;
}

std::vector<uint32_t> gradient_rgba(uint32_t w, uint32_t h) {
	std::vector<uint32_t> px(w * h);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) px[y * w + x] = COLOR_RGBA(x * 4, y * 4, (x + y) & 0xFF, 255);
	return px;
}

std::vector<uint32_t> noise_rgba(uint32_t w, uint32_t h, uint32_t seed) {
	std::vector<uint32_t> px(w * h);
	for (auto& p : px) {
		seed = seed * 1664525u + 1013904223u;
		// All four bytes are random, alpha included, so a writer or reader that changes alpha
		// would be caught too.
		p = seed;
	}
	return px;
}

struct Written {
	std::string file;
	uint8_t flags;
};

// Writes through the given function and reads the file back from disk, so the checks see the
// stored flags byte and not what the writer meant to store.
Written write_and_read_header(void (*writer)(const char*, uint32_t, uint32_t, uint32_t, const void*),
	const std::string& path, uint32_t w, uint32_t h, uint32_t fmt, const void* px) {
	writer(path.c_str(), w, h, fmt, px);
	std::string file = read_file(path);
	EXPECT_GE(file.size(), 8u);
	return Written{file, (uint8_t)file[7]};
}

TEST(ImageVok, EveryWriterRoundTrips) {
	TempDir dir;
	auto grad = gradient_rgba(64, 64);
	auto blocks = blocks_rgba(64, 64);
	// 16 * 16 * 4 = 1024 bytes in all, so even perfect packing cannot save 1024 bytes and the
	// writer has to store the pixels raw.
	auto blocks16 = blocks_rgba(16, 16);
	auto noise = noise_rgba(16, 16, 7);
	// 2048 bytes as plain pixels. As a palette stream it is 510 bytes of table and 1024 one-byte
	// codes, 1534 bytes, before zlib shrinks it further.
	auto few565 = random_565(32 * 32, 40, 11);

	// px points into the vectors above, which must outlive the table. flags is the exact set of
	// bits the writer is expected to choose for this image.
	struct Case {
		const char* name;
		void (*writer)(const char*, uint32_t, uint32_t, uint32_t, const void*);
		uint32_t w, h, fmt;
		const void* px;
		uint8_t flags;
	} cases[] = {
		{"quick", image_write_vok_quick, 64, 64, PF_RGBA8888, grad.data(), 0},
		{"lz4", image_write_vok, 64, 64, PF_RGBA8888, blocks.data(), VOK_LZ4},
		// Compresses to almost nothing but saves less than 1024 bytes.
		{"lz4 not worth it", image_write_vok, 16, 16, PF_RGBA8888, blocks16.data(), 0},
		{"zlib", image_write_vok_hc, 64, 64, PF_RGBA8888, grad.data(), VOK_ZLIB},
		{"zlib not worth it", image_write_vok_hc, 16, 16, PF_RGBA8888, noise.data(), 0},
		{"zlib palette", image_write_vok_hc, 32, 32, PF_RGB565, few565.data(), VOK_ZLIB | VOK_PALETTE},
		// Bit 7 of the format rides along untouched.
		{"format bit 7", image_write_vok_quick, 64, 64, PF_RGBA8888 | 0x80, grad.data(), 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(std::string(c.name) + ".vok");
		Written wr = write_and_read_header(c.writer, path, c.w, c.h, c.fmt, c.px);
		// Leaves out the eighth byte, the flags, which the next line checks by itself.
		EXPECT_EQ(wr.file.substr(0, 7), vok_header(c.w, c.h, (uint8_t)c.fmt, 0).substr(0, 7));
		EXPECT_EQ(wr.flags, c.flags);
		uint32_t w = 0, h = 0, fmt = 0;
		std::string px = load(path, &w, &h, &fmt);
		EXPECT_EQ(w, c.w);
		EXPECT_EQ(h, c.h);
		EXPECT_EQ(fmt, c.fmt);
		EXPECT_EQ(px, bytes_of(c.px, image_size_bytes(c.w, c.h, c.fmt)));
	}
}

TEST(ImageVok, RawFileOfExactSizeLoads) {
	TempDir dir;
	std::string px(64, '\0');
	// Every byte has its own value, so a shifted or swapped byte cannot go unnoticed.
	for (size_t i = 0; i < px.size(); ++i) px[i] = (char)i;
	write_file(dir.file("a.vok"), vok_header(4, 4, PF_RGBA8888, 0) + px);
	uint32_t w, h, fmt;
	EXPECT_EQ(load(dir.file("a.vok"), &w, &h, &fmt), px);
	EXPECT_EQ(w, 4u);
	EXPECT_EQ(h, 4u);
	EXPECT_EQ(fmt, (uint32_t)PF_RGBA8888);
}

TEST(ImageVok, FormatSizes) {
	// Sizes are for 16 pixels: 48 bytes means 3 per pixel, while 4 and 8 bytes mean 2 and 4 bits
	// per pixel. 0x83 is format 3 with bit 7 set and has the same size as 3.
	struct { uint32_t fmt; size_t bytes; } cases[] = {
		{1, 48}, {2, 32}, {3, 64}, {4, 32}, {5, 32}, {6, 32}, {16, 4}, {32, 8}, {0x83, 64}};
	for (auto c : cases) EXPECT_EQ(image_size_bytes(4, 4, c.fmt), c.bytes) << c.fmt;
	// An unknown format is reported as 0 bits per pixel.
	EXPECT_EQ(image_format_bpp(7), 0u);
}

// Reads the stream length field of a palettised VOK.
uint32_t stream_length(const std::string& file) {
	// The field follows the 8-byte header, low byte first. The top byte is cast before the shift
	// because a value of 0x80 or more would not fit in a signed int. It is present only when the
	// stream is also compressed, so callers check the flags first.
	const uint8_t* p = (const uint8_t*)file.data() + 8;
	return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

TEST(ImageVok, PalettisedStreamSizes) {
	TempDir dir;
	// 20 distinct colours: every pixel is a one-byte code.
	auto few = random_565(64 * 32, 20, 5);
	Written a = write_and_read_header(image_write_vok_hc, dir.file("few.vok"), 64, 32, PF_RGB565, few.data());
	ASSERT_EQ(a.flags, VOK_ZLIB | VOK_PALETTE);
	// The table has a fixed size of 255 entries of two bytes, 510 in all, even with 20 colours.
	// With 2048 codes that makes 2558 bytes.
	EXPECT_EQ(stream_length(a.file), 510u + 64 * 32);

	// 255 common colours plus a rare one: the rare pixels cost three bytes.
	auto many = random_565(64 * 64, 255, 9);
	many[100] = many[2000] = 3;  // k * 40503 + 1234 never gives 3 for k < 255
	Written b = write_and_read_header(image_write_vok_hc, dir.file("many.vok"), 64, 64, PF_RGB565, many.data());
	ASSERT_EQ(b.flags, VOK_ZLIB | VOK_PALETTE);
	// Code 255 marks a pixel written out in full, so each of the two rare pixels takes two bytes
	// more than a code: 510 + 4096 + 4 = 4610.
	EXPECT_EQ(stream_length(b.file), 510u + 64 * 64 + 2 * 2);
	uint32_t w, h, fmt;
	EXPECT_EQ(load(dir.file("many.vok"), &w, &h, &fmt), bytes_of(many.data(), many.size() * 2));
}

// Pads the palette with zeros to the full 255 entries, as the table has no count of its own. Codes
// 0 to 254 pick an entry and 0xFF is followed by a two-byte colour.
std::string palette_stream(const std::vector<uint16_t>& palette, const std::string& codes) {
	std::string s;
	for (size_t k = 0; k < 255; ++k) s += le16(k < palette.size() ? palette[k] : 0);
	return s + codes;
}

TEST(ImageVok, HandMadePayloadsDecode) {
	TempDir dir;
	uint16_t red = rgb565(31, 0, 0), blue = rgb565(0, 0, 31), odd = rgb565(1, 2, 3);
	// Codes 0, 1, a literal and 1 again give red, blue, odd and blue. The first piece needs its
	// length because it begins with a zero byte.
	std::string stream = palette_stream({red, blue}, std::string("\x00\x01", 2) + "\xFF" + le16(odd) + "\x01");
	std::string expect = le16(red) + le16(blue) + le16(odd) + le16(blue);

	// Delta coding wraps per channel: red 1 + 31 = 0, green 60 + 5 = 1, blue 31 + 1 = 0.
	std::string delta_px = le16(rgb565(1, 60, 31)) + le16(rgb565(31, 5, 1));
	std::string delta_expect = le16(rgb565(1, 60, 31)) + le16(rgb565(0, 1, 0));

	// A compressed palette stream has its unpacked length in front, while a bare one starts
	// directly with the table. Plain compressed pixels have no length field, since the header
	// already gives their size.
	struct Case {
		const char* name;
		std::string file, pixels;
	} cases[] = {
		{"zlib palette", vok_header(2, 2, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32((uint32_t)stream.size()) + zlib_pack(stream), expect},
		{"lz4 palette", vok_header(2, 2, PF_RGB565, VOK_LZ4 | VOK_PALETTE) + le32((uint32_t)stream.size()) + lz4_pack(stream), expect},
		{"bare palette", vok_header(2, 2, PF_RGB565, VOK_PALETTE) + stream, expect},
		{"raw delta", vok_header(2, 1, PF_RGB565, VOK_DELTA) + delta_px, delta_expect},
		{"lz4 delta", vok_header(2, 1, PF_RGB565, VOK_LZ4 | VOK_DELTA) + lz4_pack(delta_px), delta_expect},
		// Both compression bits: LZ4 wins.
		{"lz4 and zlib bits", vok_header(2, 1, PF_RGB565, VOK_LZ4 | VOK_ZLIB) + lz4_pack(expect.substr(0, 4)), expect.substr(0, 4)},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		write_file(dir.file("h.vok"), c.file);
		uint32_t w, h, fmt;
		EXPECT_EQ(load(dir.file("h.vok"), &w, &h, &fmt), c.pixels);
	}
}

// Every prefix of valid files and a few corruptions: the decoder must refuse
// or succeed without touching memory it does not own (run under ASan).
TEST(ImageVok, DecoderSurvivesTruncationAndCorruption) {
	std::vector<uint16_t> px(16 * 16);
	for (size_t i = 0; i < px.size(); ++i) px[i] = rgb565((uint32_t)i % 32, (uint32_t)i % 7, 1);
	std::string raw = bytes_of(px.data(), px.size() * 2);
	std::string stream = palette_stream({}, std::string());
	// p % 250 stays below 255, so an ordinary code is never taken for the literal mark. The table
	// is all zeros, so the pixels will not match px; this test only needs streams that are valid.
	for (uint16_t p : px) stream += (p % 3) ? std::string(1, (char)(p % 250)) : "\xFF" + le16(p);
	std::string files[] = {
		vok_header(16, 16, PF_RGB565, 0) + raw,
		vok_header(16, 16, PF_RGB565, VOK_LZ4) + lz4_pack(raw),
		vok_header(16, 16, PF_RGB565, VOK_ZLIB) + zlib_pack(raw),
		vok_header(16, 16, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32((uint32_t)stream.size()) + zlib_pack(stream),
		vok_header(16, 16, PF_RGB565, VOK_LZ4 | VOK_PALETTE) + le32((uint32_t)stream.size()) + lz4_pack(stream),
	};
	for (const std::string& f : files) {
		uint32_t w, h, fmt;
		VokStatus st;
		void* ok = image_decode_vok(f.data(), f.size(), &w, &h, &fmt, &st);
		// The whole file must decode first, or the refusals below would prove nothing about the
		// cut.
		ASSERT_NE(ok, nullptr);
		free(ok);
		for (size_t n = 0; n < f.size(); ++n) {
			// A heap copy of exactly n bytes so that overreads are caught.
			std::vector<uint8_t> cut(f.begin(), f.begin() + n);
			void* p = image_decode_vok(cut.data(), cut.size(), &w, &h, &fmt, &st);
			EXPECT_EQ(p, nullptr) << "prefix " << n;
			EXPECT_NE(st, VOK_OK);
			free(p);
		}
		// Starts after the header and changes every third byte, one at a time. A damaged file may
		// still decode, so the result is not checked; free accepts the image as well as null.
		for (size_t i = 8; i < f.size(); i += 3) {
			std::vector<uint8_t> bad(f.begin(), f.end());
			bad[i] ^= 0xA5;
			free(image_decode_vok(bad.data(), bad.size(), &w, &h, &fmt, &st));
		}
	}
}

// Body of the death tests. If the load returns after all, the process ends with code 0 and fails
// the check for code 1.
void load_and_exit(const std::string& path) {
	uint32_t w, h, fmt;
	image_load(path.c_str(), &w, &h, &fmt);
	exit(0);
}

TEST(ImageVokDeathTest, BadFilesAreFatalNamingTheFile) {
	TempDir dir;
	std::string px4x4(64, 'x');
	uint16_t c = rgb565(1, 1, 1);
	// A 2 x 2 image needs four codes, so this stream is two short and the next has one too many.
	// cut_literal has three codes and then a literal with only one of its two colour bytes.
	std::string two_codes = palette_stream({c}, std::string(2, '\0'));
	std::string five_codes = palette_stream({c}, std::string(5, '\0'));
	std::string cut_literal = palette_stream({c}, std::string("\0\0\0\xFF\x01", 5));
	struct Case {
		const char* name;
		std::string file;
		const char* message;  // regex; "FILE" becomes the path
	} cases[] = {
		{"raw one byte short", vok_header(4, 4, PF_RGBA8888, 0) + px4x4.substr(1), "FILE: vok image data has the wrong size"},
		{"raw one byte long", vok_header(4, 4, PF_RGBA8888, 0) + px4x4 + "x", "FILE: vok image data has the wrong size"},
		{"unknown format", vok_header(4, 4, 9, 0) + px4x4, "Unknown vok pixel format"},
		{"zlib garbage", vok_header(4, 4, PF_RGBA8888, VOK_ZLIB) + "garbage!", "miniz uncompress error"},
		{"zlib too short", vok_header(4, 4, PF_RGBA8888, VOK_ZLIB) + zlib_pack(px4x4.substr(4)), "FILE: vok payload does not decompress"},
		{"zlib too long", vok_header(4, 4, PF_RGBA8888, VOK_ZLIB) + zlib_pack(px4x4 + "more"), "miniz uncompress error"},
		{"lz4 too short", vok_header(4, 4, PF_RGBA8888, VOK_LZ4) + lz4_pack(px4x4.substr(1)), "FILE: vok payload does not decompress"},
		{"lz4 trailing bytes", vok_header(4, 4, PF_RGBA8888, VOK_LZ4) + lz4_pack(px4x4) + "tail", "FILE: vok payload does not decompress"},
		{"palette length lies", vok_header(2, 2, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32(0x7FFFFFFF) + zlib_pack(five_codes), "FILE: vok payload does not decompress"},
		{"palette too few codes", vok_header(2, 2, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32((uint32_t)two_codes.size()) + zlib_pack(two_codes), "FILE: vok image data has the wrong size"},
		{"palette too many codes", vok_header(2, 2, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32((uint32_t)five_codes.size()) + zlib_pack(five_codes), "FILE: corrupt vok palette stream"},
		{"palette literal cut", vok_header(2, 2, PF_RGB565, VOK_ZLIB | VOK_PALETTE) + le32((uint32_t)cut_literal.size()) + zlib_pack(cut_literal), "FILE: corrupt vok palette stream"},
		{"palette without table", vok_header(2, 2, PF_RGB565, VOK_PALETTE) + std::string(100, '\0'), "FILE: corrupt vok palette stream"},
		{"header only", "VO\x04", "File reading error. Unexpected EOF\\?"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Files are named by the case's position in the table, as the case names contain spaces.
		std::string path = dir.file(std::string("bad_") + std::to_string(&c - cases) + ".vok");
		write_file(path, c.file);
		std::string re = std::string("ERROR: ") + c.message;
		// Only messages that name the file contain FILE; the others are matched as they stand.
		size_t at = re.find("FILE");
		if (at != std::string::npos) re.replace(at, 4, path);
		EXPECT_EXIT(load_and_exit(path), ::testing::ExitedWithCode(1), re);
	}
}

TEST(ImageFiles, PngRoundTripsThroughStbImage) {
	TempDir dir;
	// Any size decodes through stb_image; it is the texture loader that wants powers of two.
	auto px = noise_rgba(100, 64, 3);
	image_write_png(dir.file("n.png").c_str(), 100, 64, px.data());
	// The first byte of a PNG signature is not a letter, so the name starts at offset 1.
	EXPECT_EQ(read_file(dir.file("n.png")).substr(1, 3), "PNG");
	uint32_t w, h, fmt;
	EXPECT_EQ(load(dir.file("n.png"), &w, &h, &fmt), bytes_of(px.data(), px.size() * 4));
	EXPECT_EQ(w, 100u);
	EXPECT_EQ(h, 64u);
	EXPECT_EQ(fmt, (uint32_t)PF_RGBA8888);
}

TEST(ImageFiles, UndecodableFileGivesNull) {
	TempDir dir;
	write_file(dir.file("junk.png"), "this is not an image at all");
	// Starts at 9 so that the zeros below must have been written by image_load. Unlike a damaged
	// VOK file, which ends the process, a file of unknown kind gives null.
	uint32_t w = 9, h = 9, fmt = 0;
	EXPECT_EQ(image_load(dir.file("junk.png").c_str(), &w, &h, &fmt), nullptr);
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(h, 0u);
}

TEST(ImageFiles, TgaLayout) {
	TempDir dir;
	Color px[6];
	// Each channel has its own range of values, so swapped channels cannot pass. Pixel 0 has red
	// 10, green 20, blue 30 and alpha 40 and is expected in the file as 30, 20, 10, 40.
	for (int i = 0; i < 6; ++i) px[i] = COLOR_RGBA(10 + i, 20 + i, 30 + i, 40 + i);
	image_write_tga(dir.file("a.tga").c_str(), 3, 2, px);
	std::string f = read_file(dir.file("a.tga"));
	ASSERT_EQ(f.size(), 18u + 6 * 4);
	// The length is given because the header begins with a zero byte. Width 3 and height 2 are at
	// offsets 12 and 14, low byte first.
	std::string header("\0\0\x02\0\0\0\0\0\0\0\0\0\x03\0\x02\0\x20\x08", 18);
	EXPECT_EQ(f.substr(0, 18), header);
	for (int i = 0; i < 6; ++i) {
		// B, G, R, A, rows in the order given.
		EXPECT_EQ((uint8_t)f[18 + i * 4 + 0], 30 + i);
		EXPECT_EQ((uint8_t)f[18 + i * 4 + 1], 20 + i);
		EXPECT_EQ((uint8_t)f[18 + i * 4 + 2], 10 + i);
		EXPECT_EQ((uint8_t)f[18 + i * 4 + 3], 40 + i);
	}
}

}  // namespace
