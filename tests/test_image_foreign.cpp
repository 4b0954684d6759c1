// Images that are not VOK: JPEG through libjpeg, GIF through giflib, PNM
// checked before stb_image, and the files every decoder must refuse. The
// JPEG and GIF files are written here with the same libraries' encoders.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include "image.h"
#include "test_support.h"

namespace {

struct Rgba {
	int r, g, b, a;
};

// Loads through image_load; pixels as RGBA values, empty when null.
std::vector<Rgba> load(const std::string& path, uint32_t* w, uint32_t* h) {
	uint32_t fmt = 0;
	uint8_t* p = (uint8_t*)image_load(path.c_str(), w, h, &fmt);
	std::vector<Rgba> out;
	if (!p) return out;
	EXPECT_EQ(fmt, (uint32_t)PF_RGBA8888);
	for (size_t i = 0; i < (size_t)*w * *h; ++i) out.push_back({p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]});
	free(p);
	return out;
}

// ---------------------------------------------------------------------------
// JPEG

enum class Jpeg { baseline, progressive, grey, cmyk };

// A 32 x 16 image of four flat 16 x 8 blocks, colours given per block as
// the encoder's input (grey uses r only; CMYK uses r, g, b as C, M, Y and a as K).
std::string write_jpeg(const std::string& path, Jpeg kind, const Rgba block[4]) {
	const int w = 32, h = 16;
	int n = kind == Jpeg::grey ? 1 : kind == Jpeg::cmyk ? 4 : 3;
	std::vector<uint8_t> px((size_t)w * h * n);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			const Rgba& c = block[(y / 8) * 2 + x / 16];
			int v[4] = {c.r, c.g, c.b, c.a};
			for (int k = 0; k < n; ++k) px[((size_t)y * w + x) * n + k] = (uint8_t)v[k];
		}
	jpeg_compress_struct cinfo;
	jpeg_error_mgr err;
	cinfo.err = jpeg_std_error(&err);
	jpeg_create_compress(&cinfo);
	FILE* f = fopen(path.c_str(), "wb");
	jpeg_stdio_dest(&cinfo, f);
	cinfo.image_width = w;
	cinfo.image_height = h;
	cinfo.input_components = n;
	cinfo.in_color_space = kind == Jpeg::grey ? JCS_GRAYSCALE : kind == Jpeg::cmyk ? JCS_CMYK : JCS_RGB;
	jpeg_set_defaults(&cinfo);
	jpeg_set_quality(&cinfo, 95, TRUE);
	// Full-resolution chroma: every 8 x 8 block is flat, so no edge blurs.
	for (int k = 0; k < cinfo.num_components; ++k) cinfo.comp_info[k].h_samp_factor = cinfo.comp_info[k].v_samp_factor = 1;
	if (kind == Jpeg::progressive) jpeg_simple_progression(&cinfo);
	jpeg_start_compress(&cinfo, TRUE);
	while (cinfo.next_scanline < cinfo.image_height) {
		JSAMPROW row = &px[(size_t)cinfo.next_scanline * w * n];
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	fclose(f);
	return read_file(path);
}

TEST(ImageJpeg, FlatBlocksDecodeToTheirColours) {
	TempDir dir;
	const Rgba colours[4] = {{200, 30, 40, 0}, {20, 180, 60, 0}, {10, 40, 220, 0}, {250, 250, 250, 0}};
	const Rgba greys[4] = {{0, 0, 0, 0}, {90, 0, 0, 0}, {170, 0, 0, 0}, {255, 0, 0, 0}};
	// Adobe CMYK stores inverted inks: the colour is the value times K / 255.
	const Rgba inks[4] = {{200, 100, 50, 255}, {200, 100, 50, 128}, {255, 255, 255, 0}, {0, 255, 128, 255}};
	struct Case {
		const char* name;
		Jpeg kind;
		const Rgba* in;
		Rgba expect[4];
	} cases[] = {
		{"baseline", Jpeg::baseline, colours, {colours[0], colours[1], colours[2], colours[3]}},
		{"progressive", Jpeg::progressive, colours, {colours[0], colours[1], colours[2], colours[3]}},
		{"grey", Jpeg::grey, greys, {{0, 0, 0, 0}, {90, 90, 90, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}}},
		{"cmyk", Jpeg::cmyk, inks, {{200, 100, 50, 0}, {100, 50, 25, 0}, {0, 0, 0, 0}, {0, 255, 128, 0}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(std::string(c.name) + ".jpg");
		write_jpeg(path, c.kind, c.in);
		uint32_t w = 0, h = 0;
		std::vector<Rgba> px = load(path, &w, &h);
		ASSERT_EQ(px.size(), 32u * 16u);
		EXPECT_EQ(w, 32u);
		EXPECT_EQ(h, 16u);
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < 32; ++x) {
				const Rgba& e = c.expect[(y / 8) * 2 + x / 16];
				const Rgba& p = px[(size_t)y * 32 + x];
				SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
				EXPECT_NEAR(p.r, e.r, 6);
				EXPECT_NEAR(p.g, e.g, 6);
				EXPECT_NEAR(p.b, e.b, 6);
				EXPECT_EQ(p.a, 255);
			}
	}
}

// ---------------------------------------------------------------------------
// GIF

struct GifFrame {
	int left, top, w, h;
	bool interlaced;
	bool local_map;  // the frame's own colour table instead of the global one
	int transparent;  // -1 for none
};

const GifColorType GLOBAL[4] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}};
const GifColorType LOCAL[4] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 200}};

// Frame index of pixel (x, y): varied enough that a wrong row order shows.
int gif_index(int x, int y) { return (x + y * 3 + y / 2) % 4; }

void write_gif(const std::string& path, int sw, int sh, const GifFrame& fr) {
	int err = 0;
	GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
	ASSERT_NE(gif, nullptr);
	EGifSetGifVersion(gif, true);
	ColorMapObject* global = GifMakeMapObject(4, GLOBAL);
	ColorMapObject* local = GifMakeMapObject(4, LOCAL);
	EXPECT_EQ(EGifPutScreenDesc(gif, sw, sh, 8, 0, global), GIF_OK);
	if (fr.transparent >= 0) {
		GifByteType gce[4] = {1, 0, 0, (GifByteType)fr.transparent};
		EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
	}
	EXPECT_EQ(EGifPutImageDesc(gif, fr.left, fr.top, fr.w, fr.h, fr.interlaced, fr.local_map ? local : NULL), GIF_OK);
	// The encoder writes lines in the order given: interlaced files send
	// rows 0, 8, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, ...
	std::vector<int> rows;
	if (fr.interlaced) {
		const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
		for (int p = 0; p < 4; ++p)
			for (int y = start[p]; y < fr.h; y += step[p]) rows.push_back(y);
	} else {
		for (int y = 0; y < fr.h; ++y) rows.push_back(y);
	}
	std::vector<GifPixelType> line((size_t)fr.w);
	for (int y : rows) {
		for (int x = 0; x < fr.w; ++x) line[(size_t)x] = (GifPixelType)gif_index(x, y);
		EXPECT_EQ(EGifPutLine(gif, line.data(), fr.w), GIF_OK);
	}
	EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
	GifFreeMapObject(global);
	GifFreeMapObject(local);
}

TEST(ImageGif, FirstFrameLandsOnAZeroCanvas) {
	TempDir dir;
	struct Case {
		const char* name;
		int sw, sh;
		GifFrame frame;
	} cases[] = {
		{"whole screen", 8, 4, {0, 0, 8, 4, false, false, -1}},
		{"offset frame, transparent index", 16, 12, {3, 2, 5, 7, false, false, 2}},
		{"interlaced, local colours", 8, 20, {1, 1, 6, 19, true, true, -1}},
		{"clipped at the screen edge", 10, 10, {6, 7, 8, 9, true, false, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(std::to_string(&c - cases) + ".gif");
		write_gif(path, c.sw, c.sh, c.frame);
		uint32_t w = 0, h = 0;
		std::vector<Rgba> px = load(path, &w, &h);
		ASSERT_EQ(px.size(), (size_t)c.sw * c.sh);
		EXPECT_EQ(w, (uint32_t)c.sw);
		EXPECT_EQ(h, (uint32_t)c.sh);
		const GifFrame& f = c.frame;
		const GifColorType* map = f.local_map ? LOCAL : GLOBAL;
		for (int y = 0; y < c.sh; ++y)
			for (int x = 0; x < c.sw; ++x) {
				Rgba e = {0, 0, 0, 0};
				int fx = x - f.left, fy = y - f.top;
				if (fx >= 0 && fy >= 0 && fx < f.w && fy < f.h && gif_index(fx, fy) != f.transparent) {
					const GifColorType& m = map[gif_index(fx, fy)];
					e = {m.Red, m.Green, m.Blue, 255};
				}
				const Rgba& p = px[(size_t)y * c.sw + x];
				ASSERT_TRUE(p.r == e.r && p.g == e.g && p.b == e.b && p.a == e.a)
					<< "pixel " << x << "," << y << " is " << p.r << "," << p.g << "," << p.b << "," << p.a;
			}
	}
}

// ---------------------------------------------------------------------------
// PNM and refusals

std::string le16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
std::string be16(uint32_t v) { return std::string{(char)((v >> 8) & 0xFF), (char)(v & 0xFF)}; }

const std::string HDR_HEADER = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";

TEST(ImageChecked, PnmAndHdrFilesThatPassTheChecksDecode) {
	TempDir dir;
	struct Case {
		const char* name;
		std::string file;
		std::vector<Rgba> expect;
	} cases[] = {
		{"P5 8-bit", "P5 2 1 255\n\x10\xF0", {{16, 16, 16, 255}, {240, 240, 240, 255}}},
		{"P6 8-bit, comment", "P6\n# made by hand\n1 1\n255\n\x01\x02\x03", {{1, 2, 3, 255}}},
		// 16-bit samples keep their high byte.
		{"P5 16-bit", "P5 2 1 65535\n" + be16(0x1234) + be16(0xFF01), {{0x12, 0x12, 0x12, 255}, {0xFF, 0xFF, 0xFF, 255}}},
		{"P6 16-bit, maxval 256", "P6 1 1 256\n" + be16(0x0102) + be16(0x0304) + be16(0x0506), {{1, 3, 5, 255}}},
		// One scanline of four runs (R, G, B, exponent): eight pixels of 1.0.
		{"HDR runs", HDR_HEADER + std::string("\x02\x02\x00\x08\x88\x80\x88\x80\x88\x80\x88\x81", 12),
			std::vector<Rgba>(8, Rgba{255, 255, 255, 255})},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(std::to_string(&c - cases) + ".pnm");
		write_file(path, c.file);
		uint32_t w = 0, h = 0;
		std::vector<Rgba> px = load(path, &w, &h);
		ASSERT_EQ(px.size(), c.expect.size());
		for (size_t i = 0; i < px.size(); ++i) {
			EXPECT_EQ(px[i].r, c.expect[i].r);
			EXPECT_EQ(px[i].g, c.expect[i].g);
			EXPECT_EQ(px[i].b, c.expect[i].b);
			EXPECT_EQ(px[i].a, c.expect[i].a);
		}
	}
}

// The start of a tiny valid file of each kind, with its size fields patched.
std::string png_sized(const std::string& dir, uint32_t w, uint32_t h) {
	uint8_t px[4] = {1, 2, 3, 4};
	std::string path = dir + "/seed.png";
	image_write_png(path.c_str(), 1, 1, px);
	std::string f = read_file(path);
	// IHDR's width and height, big-endian, after signature, length and type.
	f.replace(16, 8, be16(w >> 16) + be16(w) + be16(h >> 16) + be16(h));
	return f;
}

std::string jpeg_sized(const std::string& dir, uint32_t w, uint32_t h) {
	const Rgba grey[4] = {{128, 0, 0, 0}, {128, 0, 0, 0}, {128, 0, 0, 0}, {128, 0, 0, 0}};
	std::string f = write_jpeg(dir + "/seed.jpg", Jpeg::grey, grey);
	size_t sof = f.find("\xFF\xC0");
	EXPECT_NE(sof, std::string::npos);
	// Marker, length, precision, then height and width.
	f.replace(sof + 5, 4, be16(h) + be16(w));
	return f;
}

std::string png_idat_length(const std::string& dir, uint32_t len) {
	std::string f = png_sized(dir, 1, 1);
	size_t idat = f.find("IDAT");
	EXPECT_NE(idat, std::string::npos);
	f.replace(idat - 4, 4, be16(len >> 16) + be16(len));
	return f;
}

std::string jpeg_cut(const std::string& dir) {
	const Rgba colours[4] = {{200, 30, 40, 0}, {20, 180, 60, 0}, {10, 40, 220, 0}, {250, 250, 250, 0}};
	std::string f = write_jpeg(dir + "/whole.jpg", Jpeg::baseline, colours);
	return f.substr(0, f.size() - 40);
}

std::string gif_screen(uint32_t w, uint32_t h, bool colour_table) {
	std::string f = "GIF89a" + le16(w) + le16(h);
	f += colour_table ? std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6) : std::string("\0\0\0", 3);
	// A 1 x 1 frame: descriptor, LZW code size 2, one data block, trailer.
	f += std::string("\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 17);
	return f;
}

TEST(ImageForeign, BadOrOversizedFilesGiveNull) {
	TempDir dir;
	struct Case {
		const char* name;
		std::string file;
	} cases[] = {
		{"16-bit PNM short of data", "P5 2 2 256\n" + std::string(7, '\x01')},
		{"8-bit PNM short of data", "P6 4 4 255\n" + std::string(47, '\x01')},
		{"PNM width past an int", "P5 99999999999 1 255\n" + std::string(16, '\x01')},
		{"PNM maxval past 16 bits", "P5 1 1 70000\n\x01\x01"},
		{"PNM side over 16384", "P5 16385 1 255\n" + std::string(16385, '\x01')},
		{"GIF screen 65535 x 65535", gif_screen(65535, 65535, true)},
		{"GIF screen 16384 x 16385", gif_screen(16384, 16385, true)},
		{"GIF without colour table", gif_screen(1, 1, false)},
		{"GIF cut inside the frame", gif_screen(1, 1, true).substr(0, 30)},
		{"PNG 16385 wide", png_sized(dir.path, 16385, 1)},
		{"PNG 16385 tall", png_sized(dir.path, 1, 16385)},
		{"JPEG 20000 wide", jpeg_sized(dir.path, 20000, 8)},
		{"JPEG cut short", jpeg_cut(dir.path)},
		{"PNG chunk longer than the file", png_idat_length(dir.path, 0x60000000)},
		// stb_image would wait for ever for the rest of the runs.
		{"HDR runs cut by the end", HDR_HEADER + std::string("\x02\x02\x00\x08\x88\x80\x84", 7)},
		{"TGA runs claiming 16384 x 16384", std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0", 12) + le16(16384) + le16(16384) + std::string("\x20\x08\x81\x01\x02\x03\x04", 7)},
		// stb_image's JPEG decoder would take it; libjpeg wants FF D8 first.
		{"JPEG behind an FF fill byte", "\xFF" + jpeg_sized(dir.path, 8, 8)},
		{"JPEG marker soup", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0junkjunkjunk", 22)},
		{"JPEG start of image only", std::string("\xFF\xD8\0\0\0\0\0\0", 8)},
		{"garbage", "this is not an image at all"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = dir.file(std::to_string(&c - cases) + ".img");
		write_file(path, c.file);
		uint32_t w = 9, h = 9, fmt = 0;
		void* px = image_load(path.c_str(), &w, &h, &fmt);
		EXPECT_EQ(px, nullptr);
		free(px);
		EXPECT_EQ(w, 0u);
		EXPECT_EQ(h, 0u);
	}
}

}  // namespace
