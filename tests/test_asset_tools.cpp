// The image converter and the sprite packer, run as child processes: what
// they write is read back by the engine's own loaders (the VOK decoder, the
// sprite sheet in a real window), and bad input is refused with a message.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <stb_image.h>

#include "frame_grab.h"
#include "image.h"
#include "sprsheet.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

// A w x h image whose every pixel tells its position and a seed apart.
std::vector<Color> pattern(uint32_t w, uint32_t h, uint32_t seed) {
	// Row-major: pixel (x, y) sits at y * w + x. The & 255 wraps each channel, so with seed 3
	// pixel (1, 0) gets red 37 + 273 = 310 -> 54, green 51, blue 94 and alpha 128.
	std::vector<Color> px(w * h);
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x)
			px[y * w + x] = COLOR_RGBA((x * 37 + seed * 91) & 255, (y * 53 + seed * 17) & 255, (seed * 29 + 7) & 255,
			                           (x + y) % 3 == 0 ? 255 : 128);
	return px;
}

// px must hold w * h pixels, as only the bare pointer and the two sizes reach the writer.
void write_png(const std::string& path, uint32_t w, uint32_t h, const std::vector<Color>& px) {
	image_write_png(path.c_str(), w, h, px.data());
}

// args is taken by value, so putting the program name in front leaves the caller's table row
// unchanged. The bare file names in the arguments are meant relative to cwd.
ProcessResult run_tool(const char* exe, std::vector<std::string> args, const std::string& cwd) {
	args.insert(args.begin(), exe);
	return run_process(args, cwd);
}

struct Loaded {
	std::vector<uint8_t> bytes;
	uint32_t w = 0, h = 0, format = 0;
};

// A failed load comes back with empty bytes, so the pixel comparisons in the tests fail instead of
// reading a null pointer.
Loaded load_image(const std::string& path) {
	Loaded out;
	void* data = image_load(path.c_str(), &out.w, &out.h, &out.format);
	if (!data) return out;
	// The format gives bits per pixel, hence the division by 8: a 40x24 image at 32 bits takes
	// 3840 bytes. Widening the first factor makes the whole product size_t.
	size_t size = (size_t)out.w * out.h * image_format_bpp(out.format) / 8;
	out.bytes.assign((uint8_t*)data, (uint8_t*)data + size);
	// The loader's buffer belongs to the caller; the pixels were copied out above.
	free(data);
	return out;
}

// Spells the channels out in R, G, B, A order, so the expected bytes do not depend on how Color
// packs them.
std::vector<uint8_t> bytes_of(const std::vector<Color>& px) {
	std::vector<uint8_t> b;
	for (Color c : px) b.insert(b.end(), {(uint8_t)color_r(c), (uint8_t)color_g(c), (uint8_t)color_b(c), (uint8_t)color_a(c)});
	return b;
}

TEST(VokConv, EveryModeRoundTripsThroughTheEngineLoader) {
	TempDir dir;
	// 64x64 of one colour compresses well, so the LZ4 and zlib forms are kept.
	std::vector<Color> flat(64 * 64, COLOR_RGBA(10, 200, 30, 255));
	std::vector<Color> busy = pattern(40, 24, 3);
	write_png(dir.file("flat.png"), 64, 64, flat);
	write_png(dir.file("busy.png"), 40, 24, busy);
	struct Case {
		const char* mode;
		const char* in;
		uint32_t w, h;
		const std::vector<Color>* px;
		// Expected value of byte 7 of the written file. It records the form really stored, which
		// can differ from the mode asked for.
		uint8_t flags;
	};
	const Case cases[] = {
	    {"raw", "flat.png", 64, 64, &flat, 0},
	    {"lz4", "flat.png", 64, 64, &flat, VOK_LZ4},
	    {"zlib", "flat.png", 64, 64, &flat, VOK_ZLIB},
	    {"raw", "busy.png", 40, 24, &busy, 0},
	    {"lz4", "busy.png", 40, 24, &busy, 0},  // saves under 1 KiB: stored raw
	    {"zlib", "busy.png", 40, 24, &busy, VOK_ZLIB},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.mode) + " " + c.in);
		ProcessResult r = run_tool(VOKCONV_EXE, {"-m", c.mode, c.in, "out.vok"}, dir.path);
		ASSERT_EQ(r.exit_code, 0) << r.err;
		std::string file = read_file(dir.file("out.vok"));
		// Guards the index below: byte 7 exists only in a file of at least 8 bytes.
		ASSERT_GE(file.size(), 8u);
		EXPECT_EQ((uint8_t)file[7], c.flags);
		Loaded img = load_image(dir.file("out.vok"));
		EXPECT_EQ(img.w, c.w);
		EXPECT_EQ(img.h, c.h);
		EXPECT_EQ(img.format, (uint32_t)PF_RGBA8888);
		EXPECT_TRUE(img.bytes == bytes_of(*c.px));

		// And back to PNG for looking at it: the same pixels.
		r = run_tool(VOKCONV_EXE, {"out.vok", "back.png"}, dir.path);
		ASSERT_EQ(r.exit_code, 0) << r.err;
		// The half-transparent pixels of the busy image must survive this trip too, since alpha is
		// part of the comparison.
		Loaded back = load_image(dir.file("back.png"));
		EXPECT_TRUE(back.bytes == bytes_of(*c.px));
	}
}

TEST(VokConv, Rgb565PalettisesAndShowsAsPng) {
	TempDir dir;
	// Four colours, each exact in 5/6/5 bits.
	const Color colors[4] = {COLOR_RGBA(255, 0, 0, 255), COLOR_RGBA(0, 255, 0, 255), COLOR_RGBA(0, 0, 255, 255),
	                         COLOR_RGBA(255, 255, 255, 255)};
	std::vector<Color> px(32 * 32);
	// Runs of seven pixels: 0-6 red, 7-13 green, 14-20 blue, 21-27 white, then red again at 28. A
	// row of 32 is no multiple of 28, so the runs shift from row to row.
	for (size_t i = 0; i < px.size(); ++i) px[i] = colors[(i / 7) % 4];
	write_png(dir.file("in.png"), 32, 32, px);
	ProcessResult r = run_tool(VOKCONV_EXE, {"-f", "rgb565", "-m", "zlib", "in.png", "out.vok"}, dir.path);
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// Compared for equality, so a further flag bit would fail as well as a missing one.
	EXPECT_EQ((uint8_t)read_file(dir.file("out.vok"))[7], VOK_ZLIB | VOK_PALETTE);
	Loaded img = load_image(dir.file("out.vok"));
	ASSERT_EQ(img.format, (uint32_t)PF_RGB565);
	// Red fills the top five bits, green the middle six, blue the low five: 31 << 11 is 0xF800 and
	// 63 << 5 is 0x07E0.
	const uint16_t want565[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
	for (size_t i = 0; i < px.size(); ++i) {
		// The low byte comes first in memory: 0x00 then 0xF8 reads as 0xF800, pure red.
		uint16_t v = (uint16_t)(img.bytes[i * 2] | img.bytes[i * 2 + 1] << 8);
		ASSERT_EQ(v, want565[(i / 7) % 4]) << "pixel " << i;
	}
	r = run_tool(VOKCONV_EXE, {"out.vok", "shown.png"}, dir.path);
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// Widening back to 8 bits must map a full channel to 255, not to 31 << 3 = 248, and alpha must
	// come out opaque.
	EXPECT_TRUE(load_image(dir.file("shown.png")).bytes == bytes_of(px));
}

TEST(AssetTools, BadInputIsRefusedWithAMessage) {
	TempDir dir;
	write_file(dir.file("not.png"), "plain text");
	// The explicit length 8 keeps the zero bytes; built from a plain C string, the header would
	// end at the first of them.
	write_file(dir.file("short.vok"), std::string("VO\x04\x00\x04\x00\x03\x00", 8) + std::string(63, 'x'));
	std::filesystem::create_directories(dir.file("empty"));
	struct Case {
		const char* exe;
		std::vector<std::string> args;
		// 1 is for input that cannot be read or used, 2 for a wrong command line, which must also
		// print the usage text.
		int status;
		const char* message;
	};
	// a.png is never created and the folder named empty holds no images, so the rows expecting 2
	// also prove that the command line is checked before the input: otherwise they would end with
	// 1.
	const Case cases[] = {
	    {VOKCONV_EXE, {"missing.png", "out.vok"}, 1, "vokconv: cannot open missing.png"},
	    {VOKCONV_EXE, {"not.png", "out.vok"}, 1, "vokconv: not.png is not an image the engine decodes"},
	    {VOKCONV_EXE, {"short.vok", "out.png"}, 1, "vokconv: short.vok is not a readable VOK file"},
	    {VOKCONV_EXE, {"-m", "lzma", "a.png", "out.vok"}, 2, "vokconv: unknown mode lzma"},
	    {VOKCONV_EXE, {"a.png", "out.jpg"}, 2, "vokconv: the output must end in .vok or .png"},
	    {VOKCONV_EXE, {"a.png"}, 2, "vokconv: give one input and one output file"},
	    {SPRPACK_EXE, {"nowhere", "out.mml"}, 1, "sprpack: cannot open the folder nowhere"},
	    {SPRPACK_EXE, {"empty", "out.mml"}, 1, "sprpack: no PNG images in empty"},
	    {SPRPACK_EXE, {"-s", "100", "empty", "out.mml"}, 2, "sprpack: the atlas size must be a power of two"},
	    {SPRPACK_EXE, {"-p", "x", "empty", "out.mml"}, 2, "sprpack: the padding must be a whole number"},
	    {SPRPACK_EXE, {"empty"}, 2, "sprpack: give a folder, the description"},
	};
	for (const Case& c : cases) {
		std::string line;
		for (const std::string& a : c.args) line += a + " ";
		SCOPED_TRACE(line);
		ProcessResult r = run_tool(c.exe, c.args, dir.path);
		EXPECT_EQ(r.exit_code, c.status);
		// rfind with position 0 can match only at the start, so this is a prefix test and a
		// message in the table may be just the beginning of the real one.
		EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
		if (c.status == 2) {
			EXPECT_NE(r.err.find("usage: "), std::string::npos);
		}
	}
	ProcessResult help = run_tool(SPRPACK_EXE, {"-h"}, dir.path);
	EXPECT_EQ(help.exit_code, 0);
	// Help that was asked for goes to standard output with status 0, unlike the usage text after
	// an error.
	EXPECT_EQ(help.out.rfind("usage: sprpack", 0), 0u);
}

// The packer's output loaded by the sprite sheet module in a real window:
// each image and each animation frame drawn from the atlas shows the pixels
// of the file it came from.
class SprPack : public ::testing::Test {
protected:
	TempDir dir;
	void SetUp() override {
		video_clear_color(COLOR_RGBA(0, 0, 0, 255));
		video_init(256, 256, "sprpack");
	}
	// Runs even when a fatal assertion ends the test early, so the window does not stay open for
	// the next one.
	void TearDown() override { video_close(); }
};

TEST_F(SprPack, ImagesAndNumberedSeriesLoadAsWritten) {
	struct Source {
		const char* file;
		uint32_t w, h;
	};
	// The order matters: checks refers to these rows by index, and the index also sets the pattern
	// seed. walk_10 stands before walk_3 on purpose of the table's lookup: its frame number must
	// come from its name.
	const Source sources[] = {
	    {"hero.png", 12, 20},  {"walk_0.png", 10, 8}, {"walk_1.png", 10, 8}, {"walk_2.png", 10, 8},
	    {"walk_10.png", 10, 8}, {"walk_3.png", 10, 8}, {"coin1.png", 6, 6},   {"coin2.png", 6, 6},
	    {"odd_1.png", 4, 4},   {"odd_2.png", 5, 5},   {"level2.png", 9, 3},
	};
	std::vector<std::vector<Color>> pixels;
	std::filesystem::create_directories(dir.file("art"));
	for (size_t i = 0; i < std::size(sources); ++i) {
		// A separate seed per file makes a mix-up between equal-sized frames visible: walk_0 has
		// seed 2 and blue 65 throughout, walk_1 has seed 3 and blue 94.
		pixels.push_back(pattern(sources[i].w, sources[i].h, (uint32_t)i + 1));
		for (Color& c : pixels.back()) c |= 0xFF000000u;  // opaque: drawn pixels equal the source
		write_png(dir.file(std::string("art/") + sources[i].file), sources[i].w, sources[i].h, pixels.back());
	}
	std::filesystem::create_directories(dir.file("out"));
	ProcessResult r = run_tool(SPRPACK_EXE, {"-p", "2", "art", "out/sheet.mml"}, dir.path);
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// Frames of unequal size are only a warning: the run still succeeds, and odd_1 and odd_2 are
	// expected below as two single images.
	EXPECT_NE(r.err.find("the frames of odd differ in size"), std::string::npos) << r.err;
	ASSERT_TRUE(file_present(dir.file("out/sheet.png")));

	std::string desc = read_file(dir.file("out/sheet.mml"));
	// Replaces the text up to and including the first underscore with a head that adds a prefix
	// node for the temp folder. That underscore must therefore be the one in the root node, ahead
	// of names like odd_1.
	write_file(dir.file("out/sheet.mml"), "( sprsheet _ ( prefix " + dir.path + "/out/ )" + desc.substr(desc.find("_") + 1));
	sprsheet_init(dir.file("out/sheet.mml").c_str());

	// Entry name, frame (-1: an img), index of its source file.
	struct Check {
		const char* name;
		int frame;
		size_t source;
	};
	// Frames follow the number's value, not the text order, and gaps close up: walk_3 (source 5)
	// is frame 3 and walk_10 (source 4) is frame 4. level2 has no sibling, so it stays an image
	// under its full name.
	const Check checks[] = {
	    {"hero", -1, 0},  {"walk", 0, 1}, {"walk", 1, 2}, {"walk", 2, 3}, {"walk", 3, 5}, {"walk", 4, 4},
	    {"coin", 0, 6},   {"coin", 1, 7}, {"odd_1", -1, 8}, {"odd_2", -1, 9}, {"level2", -1, 10},
	};
	for (const Check& c : checks) {
		SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(c.frame));
		const Source& s = sources[c.source];
		TexHandle tex;
		RectF src;
		if (c.frame < 0)
			sprsheet_get(c.name, &tex, &src);
		else
			sprsheet_get_anim(c.name, (uint32_t)c.frame, &tex, &src);
		// The rectangle is in atlas pixels and must cover the image alone, without the padding of
		// 2.
		EXPECT_EQ(src.right - src.left, (float)s.w);
		EXPECT_EQ(src.bottom - src.top, (float)s.h);
		// Same size as the source, placed at the origin, so one atlas pixel lands on one window
		// pixel and the comparison below can use a tolerance of 0.
		RectF dest{0, 0, (float)s.w, (float)s.h};
		video_draw_rect(tex, 0, &src, &dest, COLOR_RGBA(255, 255, 255, 255));
		video_present();
		Frame f = grab_frame(256, 256);
		for (uint32_t y = 0; y < s.h; ++y)
			for (uint32_t x = 0; x < s.w; ++x)
				ASSERT_TRUE(near_rgb(f.at(x, y), pixels[c.source][y * s.w + x], 0)) << "pixel " << x << "," << y;
	}
	// Five files make five frames, although the highest number in a name is 10.
	EXPECT_EQ(sprsheet_get_anim_frames("walk"), 5u);
	EXPECT_EQ(sprsheet_get_anim_frames("coin"), 2u);
	// The sheet is closed while the window is still open; TearDown closes that afterwards.
	sprsheet_close();
}

}  // namespace
