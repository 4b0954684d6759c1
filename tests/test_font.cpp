// Bitmap fonts: the UTF-8 decoder, the BFT parser on bytes built here, and
// loaded fonts measured and drawn on a real window, read back as pixels.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "font.h"
#include "frame_grab.h"
#include "image.h"
#include "memory.h"
#include "rune.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// UTF-8 decoding

TEST(Rune, DecodesAndRejectsOneSequenceAtATime) {
	struct Case {
		const char* name;
		const char* text;
		uint32_t rune;
		int used;
	} cases[] = {
		{"ascii", "A", 'A', 1},
		{"terminator", "", 0, 1},
		{"2 bytes", "\xC3\xA9", 0xE9, 2},
		{"3 bytes", "\xE2\x82\xAC", 0x20AC, 3},
		{"4 bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
		{"smallest 2", "\xC2\x80", 0x80, 2},
		{"smallest 3", "\xE0\xA0\x80", 0x800, 3},
		{"smallest 4", "\xF0\x90\x80\x80", 0x10000, 4},
		{"largest 4", "\xF7\xBF\xBF\xBF", 0x1FFFFF, 4},
		{"lone E9 before a letter", "\xE9t", RUNE_ERROR, 1},
		{"stray continuation", "\x80" "A", RUNE_ERROR, 1},
		{"lead F8", "\xF8\x88\x80\x80\x80", RUNE_ERROR, 1},
		{"lead FF", "\xFF", RUNE_ERROR, 1},
		{"overlong 2 of NUL", "\xC0\x80", RUNE_ERROR, 1},
		{"overlong 2", "\xC1\xBF", RUNE_ERROR, 1},
		{"overlong 3", "\xE0\x9F\xBF", RUNE_ERROR, 1},
		{"overlong 4", "\xF0\x8F\xBF\xBF", RUNE_ERROR, 1},
		{"third byte missing", "\xE2\x82" "A", RUNE_ERROR, 1},
		{"fourth byte missing", "\xF0\x9F\x98", RUNE_ERROR, 1},
		{"cut by the terminator", "\xC3", RUNE_ERROR, 1},
	};
	for (const Case& c : cases) {
		uint32_t r = 12345;
		EXPECT_EQ(chartorune(&r, c.text), c.used) << c.name;
		EXPECT_EQ(r, c.rune) << c.name;
	}
}

// ---------------------------------------------------------------------------
// BFT files built in memory

struct G {
	uint16_t code;
	int16_t x, y, w, h, xo, yo, adv;
};

void put16(std::string& s, uint16_t v) {
	s += (char)(v & 0xFF);
	s += (char)(v >> 8);
}

std::string bft(uint16_t height, const std::string& tex, const std::vector<G>& glyphs) {
	std::string s = "FONT";
	put16(s, height);
	put16(s, (uint16_t)tex.size());
	s += tex;
	put16(s, (uint16_t)glyphs.size());
	for (const G& g : glyphs)
		for (int16_t v : {(int16_t)g.code, g.x, g.y, g.w, g.h, g.xo, g.yo, g.adv}) put16(s, (uint16_t)v);
	return s;
}

BftStatus parse(const std::string& bytes, BftData* data) {
	return font_parse_bft((const uint8_t*)bytes.data(), bytes.size(), data);
}

float advance_of(const BftData& d, uint32_t code) {
	for (uint32_t i = 0; i < d.glyph_count; ++i)
		if (d.glyphs[i].code == code) return d.glyphs[i].advance;
	ADD_FAILURE() << "no glyph " << code;
	return -1;
}

TEST(BftParse, ReadsFieldsSignedAndSortsOnce) {
	BftData d;
	std::string f = bft(300, "sub/glyphs.png",
		{{0x4E2D, 10, 20, 5, 6, -2, -3, -1}, {'B', 0, 0, 1, 1, 0, 0, 9}, {' ', 0, 0, 0, 0, 0, 0, 4}});
	ASSERT_EQ(parse(f, &d), BFT_OK);
	EXPECT_EQ(d.height, 300.0f);
	EXPECT_STREQ(d.texture, "sub/glyphs.png");
	ASSERT_EQ(d.glyph_count, 3u);
	EXPECT_EQ(d.glyphs[0].code, (uint32_t)' ');
	EXPECT_EQ(d.glyphs[1].code, (uint32_t)'B');
	const Glyph& g = d.glyphs[2];
	EXPECT_EQ(g.code, 0x4E2Du);
	EXPECT_EQ(g.source.left, 10.0f);
	EXPECT_EQ(g.source.top, 20.0f);
	EXPECT_EQ(g.source.right, 15.0f);
	EXPECT_EQ(g.source.bottom, 26.0f);
	EXPECT_EQ(g.x_offset, -2.0f);
	EXPECT_EQ(g.y_offset, -3.0f);
	EXPECT_EQ(g.advance, -1.0f);
	EXPECT_EQ(advance_of(d, ' '), 4.0f);  // its own advance is kept
	MEM_FREE(d.glyphs);
}

TEST(BftParse, SpaceAdvanceFallsBackToLetterA) {
	struct Case {
		const char* name;
		std::vector<G> glyphs;
		float space;
		uint32_t count;
	} cases[] = {
		{"no space glyph", {{'b', 0, 0, 4, 4, 0, 0, 3}, {'a', 0, 0, 4, 4, 0, 0, 6}}, 6, 3},
		{"space of advance 0", {{' ', 0, 0, 0, 0, 0, 0, 0}, {'a', 0, 0, 4, 4, 0, 0, 5}}, 5, 2},
		{"no space, no a", {{'b', 0, 0, 4, 4, 0, 0, 3}}, 0, 2},
		{"empty table", {}, 0, 1},
	};
	for (const Case& c : cases) {
		BftData d;
		ASSERT_EQ(parse(bft(8, "t.png", c.glyphs), &d), BFT_OK) << c.name;
		EXPECT_EQ(d.glyph_count, c.count) << c.name;
		EXPECT_EQ(advance_of(d, ' '), c.space) << c.name;
		for (uint32_t i = 1; i < d.glyph_count; ++i) EXPECT_LT(d.glyphs[i - 1].code, d.glyphs[i].code) << c.name;
		MEM_FREE(d.glyphs);
	}
}

TEST(BftParse, RejectsShortOrOversizedDataWithoutAllocating) {
	std::string good = bft(8, "glyphs.png", {{'A', 0, 0, 8, 8, 0, 0, 8}, {'B', 8, 0, 8, 8, 0, 0, 8}});
	std::string long_name = bft(8, std::string(64, 'n'), {});
	// A name length beyond the data, as a hostile file would claim it.
	std::string name_past_end = good.substr(0, 6) + std::string("\x20\x00", 2) + "abc";
	struct Case {
		const char* name;
		std::string bytes;
		BftStatus want;
	} cases[] = {
		{"empty", "", BFT_TRUNCATED},
		{"magic cut", "FON", BFT_TRUNCATED},
		{"wrong magic", "TNOF" + good.substr(4), BFT_BAD_MAGIC},
		{"short wrong magic", "X", BFT_BAD_MAGIC},
		{"header cut", good.substr(0, 7), BFT_TRUNCATED},
		{"name past end", name_past_end, BFT_TRUNCATED},
		{"count missing", good.substr(0, 8 + 10 + 1), BFT_TRUNCATED},
		{"last record cut", good.substr(0, good.size() - 1), BFT_TRUNCATED},
		{"name of 64", long_name, BFT_NAME_TOO_LONG},
		{"name of 63", bft(8, std::string(63, 'n'), {}), BFT_OK},
		{"trailing bytes", good + "extra", BFT_OK},
		{"exact", good, BFT_OK},
	};
	for (const Case& c : cases) {
		MemStats before, after;
		mem_stats(&before);
		BftData d;
		d.glyphs = NULL;
		// The bytes go to the parser in a block of exactly their size.
		std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
		EXPECT_EQ(font_parse_bft(exact.data(), exact.size(), &d), c.want) << c.name;
		if (c.want == BFT_OK) MEM_FREE(d.glyphs);
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated) << c.name;
	}
}

// ---------------------------------------------------------------------------
// Loaded fonts on a real window

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);
const Color RED = COLOR_RGBA(255, 0, 0, 255);
const Color GREEN = COLOR_RGBA(0, 255, 0, 255);
const Color BLUE = COLOR_RGBA(0, 0, 255, 255);

// Glyph texture: a red block at (0, 0), green at (8, 0), blue at (16, 0), each
// 8x8 texels, black elsewhere.
void write_glyph_texture(const std::string& path) {
	std::vector<Color> px(64 * 64, BLACK);
	for (uint32_t y = 0; y < 8; ++y)
		for (uint32_t x = 0; x < 24; ++x) px[y * 64 + x] = x < 8 ? RED : (x < 16 ? GREEN : BLUE);
	image_write_png(path.c_str(), 64, 64, px.data());
}

// Records out of order on purpose. No space glyph: it measures as 'a'.
const std::vector<G> MAIN_GLYPHS = {
	{'B', 8, 0, 8, 8, 1, 2, 9},
	{'A', 0, 0, 8, 8, 0, 0, 8},
	{0xFFFD, 16, 0, 8, 8, 0, 0, 7},
	{'a', 16, 0, 8, 8, 0, 0, 6},
};

const std::vector<G> ROT_GLYPHS = {{'A', 0, 0, 8, 8, 0, 0, 8}, {'B', 8, 0, 8, 8, 0, 0, 8}};

class Font : public ::testing::Test {
protected:
	TempDir dir;
	std::string prefix;
	std::vector<FontHandle> loaded;

	// A death-test child re-runs the fixture in a process that ends in
	// LOG_ERROR's exit, past every destructor: remove its folder at exit.
	void fatal_child() {
		static std::string child_dir;
		child_dir = dir.path;
		atexit([] {
			std::error_code ec;
			std::filesystem::remove_all(child_dir, ec);
		});
	}

	void SetUp() override {
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		prefix = dir.path + "/";
		write_glyph_texture(dir.file("glyphs.png"));
		// Fonts loaded without a prefix name the texture by its full path.
		std::string tex = dir.file("glyphs.png");
		write_file(dir.file("main.bft"), bft(8, tex, MAIN_GLYPHS));
		write_file(dir.file("rot.bft"), bft(8, tex, ROT_GLYPHS));
		write_file(dir.file("rel.bft"), bft(8, "glyphs.png", ROT_GLYPHS));
		video_clear_color(BLACK);
		video_init(W, H, "font");
	}
	void TearDown() override {
		for (FontHandle f : loaded) font_free(f);
		video_close();
	}
	FontHandle load(const char* name, float scale = 1.0f) {
		FontHandle f = font_load_exp(dir.file(name).c_str(), scale, NULL);
		loaded.push_back(f);
		return f;
	}
	void unload(FontHandle f) {
		font_free(f);
		for (size_t i = 0; i < loaded.size(); ++i)
			if (loaded[i] == f) {
				loaded.erase(loaded.begin() + (long)i);
				break;
			}
	}
};

TEST_F(Font, MeasuresDecodedText) {
	FontHandle f = load("main.bft");
	FontHandle big = load("main.bft", 2.0f);
	struct Case {
		const char* name;
		const char* text;
		float width;
	} cases[] = {
		{"empty", "", 0},
		{"one", "A", 8},
		{"two", "AB", 17},
		{"space as wide as a", "A B", 23},
		{"missing glyph adds nothing", "AxB", 17},
		{"lone E9 then a letter", "\xE9" "A", 7 + 8},
		{"valid sequence without a glyph", "\xC3\xA9", 0},
		{"real U+FFFD", "\xEF\xBF\xBD", 7},
		{"overlong: two stray bytes", "\xC0\x81" "A", 7 + 7 + 8},
		{"overlong 3 bytes", "\xE0\x80\x80", 7 * 3},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(font_width(f, c.text), c.width) << c.name;
		EXPECT_EQ(font_width(big, c.text), 2 * c.width) << c.name;
	}
	EXPECT_EQ(font_height(f), 8.0f);
	EXPECT_EQ(font_height(big), 16.0f);
	// Handles that name no font measure 0.
	EXPECT_EQ(font_width(7, "AB"), 0.0f);
	EXPECT_EQ(font_height(7), 0.0f);
	unload(big);
	EXPECT_EQ(font_width(big, "AB"), 0.0f);
	EXPECT_EQ(font_height(big), 0.0f);
}

TEST_F(Font, DrawPlacesGlyphsByOffsetAndAdvance) {
	FontHandle f = load("main.bft");
	// 'x' has no glyph: B follows A at A's advance; the space is not drawn.
	font_draw(f, "AxB", 0, Vector2{10, 10}, WHITE);
	font_draw(f, "A B", 1, Vector2{10, 40}, WHITE);
	video_present();
	EXPECT_EQ(video_stats()->layer_rects[0], 2u);
	EXPECT_EQ(video_stats()->layer_rects[1], 2u);
	Frame fr = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(fr.at(10, 10), RED));
	EXPECT_TRUE(near_rgb(fr.at(17, 17), RED));
	// B: left = 10 + 8 + x offset 1, top = 10 + y offset 2.
	EXPECT_TRUE(near_rgb(fr.at(18, 12), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(19, 11), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(19, 12), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(26, 19), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(27, 19), BLACK));
	// Behind the space (advance of 'a', 6): B at 10 + 8 + 6 + 1.
	EXPECT_TRUE(near_rgb(fr.at(24, 42), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(25, 42), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(32, 49), GREEN));

	// The load-time scale applies to offsets too: at scale 2, B's x offset 1
	// and y offset 2 put it at 10 + 16 + 2, 70 + 4.
	FontHandle big = load("main.bft", 2.0f);
	font_draw(big, "AB", 2, Vector2{10, 70}, WHITE);
	video_present();
	fr = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(fr.at(12, 72), RED));
	EXPECT_TRUE(near_rgb(fr.at(27, 80), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(34, 73), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(30, 76), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(42, 88), GREEN));
}

TEST_F(Font, CentredDrawSnapsAndRectDoesNot) {
	FontHandle f = load("main.bft");
	// "A" is 8 x 8; centred so that its unsnapped corner is (20.7, 30.6).
	Vector2 c{20.7f + 4, 30.6f + 4};
	RectF r;
	EXPECT_EQ(font_rect_ex(&r, f, "A", c, 1.0f), &r);
	EXPECT_NEAR(r.left, 20.7f, 1e-4);
	EXPECT_NEAR(r.top, 30.6f, 1e-4);
	EXPECT_NEAR(r.right, 28.7f, 1e-4);
	EXPECT_NEAR(r.bottom, 38.6f, 1e-4);
	font_draw_ex(f, "A", 0, c, 1.0f, WHITE);

	// Load scale 2 times extra scale 1.5: a 24 x 24 box, snapped to (80, 60).
	FontHandle big = load("main.bft", 2.0f);
	Vector2 c2{80.5f + 12, 60.9f + 12};
	font_rect_ex(&r, big, "A", c2, 1.5f);
	EXPECT_NEAR(r.left, 80.5f, 1e-4);
	EXPECT_NEAR(r.top, 60.9f, 1e-4);
	EXPECT_NEAR(r.right, 104.5f, 1e-4);
	EXPECT_NEAR(r.bottom, 84.9f, 1e-4);
	font_draw_ex(big, "A", 0, c2, 1.5f, WHITE);
	video_present();

	Frame fr = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(fr.at(20, 30), RED));
	EXPECT_TRUE(near_rgb(fr.at(27, 37), RED));
	EXPECT_TRUE(near_rgb(fr.at(28, 34), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(24, 38), BLACK));
	// Magnified texels blend at the glyph's rim: look inside it and past it.
	EXPECT_TRUE(near_rgb(fr.at(82, 62), RED));
	EXPECT_TRUE(near_rgb(fr.at(101, 81), RED));
	EXPECT_TRUE(near_rgb(fr.at(104, 72), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(92, 84), BLACK));
}

TEST_F(Font, RotatedTextTurnsAboutItsCentre) {
	FontHandle f = load("rot.bft");
	// "AB" is a 16 x 8 box; a quarter turn (clockwise on screen) about
	// (64, 64) stands it up with A on top: A over 60..68 x 56..64, B below.
	font_draw_rot(f, "AB", 0, Vector2{64, 64}, 1.0f, (float)M_PI / 2, WHITE);
	// Extra scale 2 and a half turn about (30, 100): B left of A, 32 x 16.
	font_draw_rot(f, "AB", 1, Vector2{30, 100}, 2.0f, (float)M_PI, WHITE);
	video_present();
	Frame fr = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(fr.at(61, 57), RED));
	EXPECT_TRUE(near_rgb(fr.at(66, 62), RED));
	EXPECT_TRUE(near_rgb(fr.at(61, 65), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(66, 70), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(64, 54), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(64, 73), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(57, 64), BLACK));  // where unturned text would start

	// B over 14..30, A over 30..46, rows 92..108; magnified, so checked
	// away from the rims where texels blend.
	EXPECT_TRUE(near_rgb(fr.at(16, 94), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(28, 106), GREEN));
	EXPECT_TRUE(near_rgb(fr.at(32, 94), RED));
	EXPECT_TRUE(near_rgb(fr.at(44, 106), RED));
	EXPECT_TRUE(near_rgb(fr.at(47, 100), BLACK));
}

// A blank glyph other than the space (a no-break space as the baker writes
// it: an empty source at 0, 0) only advances the pen. An empty source means
// the whole texture to the centred-quad call, so it must not reach it.
TEST_F(Font, BlankGlyphsDrawNothing) {
	write_file(dir.file("blank.bft"),
		bft(8, dir.file("glyphs.png"), {{'A', 0, 0, 8, 8, 0, 0, 8}, {0xA0, 0, 0, 0, 0, 0, 0, 8}}));
	FontHandle f = load("blank.bft");
	// A box of 24 x 8 over 52..76 x 60..68: A, gap, A.
	font_draw_rot(f, "A\xC2\xA0" "A", 0, Vector2{64, 64}, 1.0f, 0.0f, WHITE);
	font_draw(f, "A\xC2\xA0" "A", 1, Vector2{52, 100}, WHITE);
	video_present();
	EXPECT_EQ(video_stats()->layer_rects[0], 2u);
	Frame fr = grab_frame(W, H);
	for (uint32_t y : {60u, 100u}) {
		EXPECT_TRUE(near_rgb(fr.at(55, y + 4), RED)) << y;
		EXPECT_TRUE(near_rgb(fr.at(64, y + 4), BLACK)) << y;
		EXPECT_TRUE(near_rgb(fr.at(72, y + 4), RED)) << y;
	}
	// Where a whole 64 x 64 texture centred on the blank glyph would show.
	EXPECT_TRUE(near_rgb(fr.at(40, 30), BLACK));
}

struct WrapOut {
	std::vector<std::string> lines;
	std::vector<float> widths;
};

WrapOut wrap(FontHandle f, const char* text, float width, float scale = 1.0f) {
	WrapOut out;
	uint32_t n = font_wrap(f, text, width, scale, [](void* ctx, const char* line, size_t len, float w) {
		WrapOut* o = (WrapOut*)ctx;
		o->lines.emplace_back(line, len);
		o->widths.push_back(w);
	}, &out);
	EXPECT_EQ(n, out.lines.size());
	return out;
}

// A is 8 wide, B 9, the space 6, U+FFFD 7 (three bytes).
TEST_F(Font, WrapBreaksAtSpacesNewlinesAndInsideLongWords) {
	FontHandle f = load("main.bft");
	const std::string R3 = "\xEF\xBF\xBD";
	struct Case {
		const char* name;
		std::string text;
		float width, scale;
		std::vector<std::string> lines;
		std::vector<float> widths;
	} cases[] = {
		{"fits exactly", "AA AA", 38, 1, {"AA AA"}, {38}},
		{"one short", "AA AA", 37, 1, {"AA", "AA"}, {16, 16}},
		{"spaces at the break vanish", "AA    AB", 20, 1, {"AA", "AB"}, {16, 17}},
		{"a long word is cut", "AAAAA", 20, 1, {"AA", "AA", "A"}, {16, 16, 8}},
		{"a word after a cut one", "AAAAA A", 22, 1, {"AA", "AA", "A A"}, {16, 16, 22}},
		{"newlines, an empty line", "A\n\nB", 100, 1, {"A", "", "B"}, {8, 0, 9}},
		{"leading spaces after a newline stay", "A\n  B", 100, 1, {"A", "  B"}, {8, 21}},
		{"trailing spaces are not measured", "AB   ", 100, 1, {"AB"}, {17}},
		{"characters of several bytes stay whole", R3 + R3 + R3, 15, 1, {R3 + R3, R3}, {14, 7}},
		{"narrower than a character", "AB", 4, 1, {"A", "B"}, {8, 9}},
		{"scaled", "AA AA", 40, 2, {"AA", "AA"}, {32, 32}},
		{"empty", "", 10, 1, {}, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		WrapOut got = wrap(f, c.text.c_str(), c.width, c.scale);
		EXPECT_EQ(got.lines, c.lines);
		EXPECT_EQ(got.widths, c.widths);
	}
	EXPECT_EQ(font_wrap(77, "AB", 10, 1, [](void*, const char*, size_t, float) { FAIL(); }, nullptr), 0u);
}

TEST_F(Font, TextBoxesAlignEachLine) {
	FontHandle f = load("main.bft");
	// "AA AA" in a box 30 wide: two lines of 16, the second 8 lower.
	const struct {
		FontAlign align;
		uint32_t layer;
		float top;
		uint32_t x;  // where each line starts
	} cases[] = {{FONT_ALIGN_LEFT, 0, 0, 10}, {FONT_ALIGN_CENTER, 1, 30, 17}, {FONT_ALIGN_RIGHT, 2, 60, 24}};
	for (const auto& c : cases) {
		RectF box{10, c.top, 40, c.top + 100};
		EXPECT_EQ(font_draw_box(f, "AA AA", c.layer, &box, c.align, 1.0f, WHITE), 2u);
	}
	video_present();
	Frame fr = grab_frame(W, H);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.x);
		uint32_t top = (uint32_t)c.top;
		for (uint32_t y : {top, top + 8}) {
			EXPECT_TRUE(near_rgb(fr.at(c.x, y), RED));
			EXPECT_TRUE(near_rgb(fr.at(c.x + 15, y + 7), RED));
			EXPECT_TRUE(near_rgb(fr.at(c.x - 1, y + 4), BLACK));
			EXPECT_TRUE(near_rgb(fr.at(c.x + 16, y + 4), BLACK));
		}
		EXPECT_TRUE(near_rgb(fr.at(c.x + 4, top + 16), BLACK));
	}
	// Scaled 2: "AA" is 32 wide, so each word takes a line of the 40-wide box.
	RectF box{0, 100, 40, 128};
	EXPECT_EQ(font_draw_box(f, "AA AA", 3, &box, FONT_ALIGN_RIGHT, 2.0f, WHITE), 2u);
	video_present();
	fr = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(fr.at(12, 104), RED));
	EXPECT_TRUE(near_rgb(fr.at(36, 112), RED));
	EXPECT_TRUE(near_rgb(fr.at(4, 108), BLACK));
	EXPECT_TRUE(near_rgb(fr.at(12, 120), RED));
}

TEST_F(Font, PoolHoldsFourAndReusesFreedSlots) {
	MemStats before, after;
	mem_stats(&before);
	FontHandle h[4];
	for (int i = 0; i < 4; ++i) h[i] = font_load_ex(dir.file("main.bft").c_str(), 1.0f);
	for (int i = 0; i < 4; ++i) EXPECT_EQ(font_handle_slot(h[i]), (uint32_t)i);
	EXPECT_EXIT(
		{
			fatal_child();
			font_load(dir.file("main.bft").c_str());
			exit(0);
		},
		::testing::ExitedWithCode(1), "INFO: Loading font from file .*/main\\.bft\nERROR: Font pool overflow");
	font_free(h[1]);
	FontHandle again = font_load(dir.file("rot.bft").c_str());
	EXPECT_EQ(font_handle_slot(again), 1u);
	EXPECT_EQ(font_width(again, "AB"), 16.0f);  // the new font, not the old one
	// The old handle names nothing, though its slot holds a font again.
	EXPECT_NE(again, h[1]);
	EXPECT_EQ(font_width(h[1], "AB"), 0.0f);
	font_free(h[1]);
	EXPECT_TRUE(font_valid(again));
	h[1] = again;
	for (int i = 0; i < 4; ++i) font_free(h[i]);
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
}

TEST_F(Font, SharedTextureOutlivesTheFirstFree) {
	FontHandle a = font_load(dir.file("main.bft").c_str());
	// Prefix and relative name give the same path: the texture is shared.
	FontHandle b = font_load_exp(dir.file("rel.bft").c_str(), 1.0f, prefix.c_str());
	std::string tex_path = prefix + "glyphs.png";
	TexHandle t = tex_load(tex_path.c_str());
	tex_free(t);
	font_free(a);
	TexHandle other = tex_create(4, 4);
	EXPECT_NE(other, t);  // still held by b
	font_free(b);
	TexHandle reused = tex_create(4, 4);
	EXPECT_EQ(tex_handle_slot(reused), tex_handle_slot(t));  // the slot was released
	tex_free(other);
	tex_free(reused);
}

// A script freeing a font twice must not take the texture reference of
// another font, nor release anything through a handle that names no slot.
TEST_F(Font, FreeingAFreeOrInvalidHandleDoesNothing) {
	// Both fonts hold the one texture.
	FontHandle a = font_load(dir.file("main.bft").c_str());
	FontHandle b = font_load_exp(dir.file("rel.bft").c_str(), 1.0f, prefix.c_str());
	loaded.push_back(b);
	TexHandle t = tex_load((prefix + "glyphs.png").c_str());
	tex_free(t);
	font_free(a);
	font_free(a);
	for (FontHandle bad : {(FontHandle)FONT_POOL_SIZE, (FontHandle)1000, (FontHandle)0xFFFFFFFFu}) font_free(bad);
	TexHandle other = tex_create(4, 4);
	EXPECT_NE(other, t);  // b still holds the texture
	tex_free(other);
	EXPECT_EQ(font_width(b, "AB"), 16.0f);
	font_draw(b, "A", 0, Vector2{0, 0}, WHITE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(3, 3), RED));
	// The pool still counts one font: three more fit, a fifth does not.
	for (int i = 0; i < 3; ++i) load("main.bft");
	EXPECT_EXIT(
		{
			fatal_child();
			font_load(dir.file("main.bft").c_str());
			exit(0);
		},
		::testing::ExitedWithCode(1), "ERROR: Font pool overflow");
}

TEST_F(Font, PrefixLeadsToTheTexture) {
	write_file(dir.file("fonts/in_sub.bft"), bft(8, "glyphs.png", ROT_GLYPHS));
	FontHandle f = font_load_exp(dir.file("fonts/in_sub.bft").c_str(), 1.0f, prefix.c_str());
	loaded.push_back(f);
	font_draw(f, "A", 0, Vector2{0, 0}, WHITE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(3, 3), RED));
}

TEST_F(Font, BadFilesAreFatal) {
	std::string good = bft(8, "glyphs.png", MAIN_GLYPHS);
	write_file(dir.file("magic.bft"), "FONX" + good.substr(4));
	write_file(dir.file("cut.bft"), good.substr(0, good.size() - 3));
	write_file(dir.file("name.bft"), bft(8, std::string(64, 'n') + ".png", {}));
	write_file(dir.file("empty.bft"), "");
	struct Case {
		const char* file;
		const char* prefix;
		const char* re;
	} cases[] = {
		{"magic.bft", NULL, "ERROR: Trying to load invalid font file\n"},
		{"cut.bft", NULL, "ERROR: Font file .*/cut\\.bft is truncated"},
		{"empty.bft", NULL, "ERROR: Font file .*/empty\\.bft is truncated"},
		{"name.bft", NULL, "ERROR: Font file .*/name\\.bft names a texture longer than 63 bytes"},
		{"rel.bft", "p/", "ERROR: Font file .*/rel\\.bft: texture path longer than 267 bytes"},
		{"missing.bft", NULL, "ERROR: Unable to open file .*/missing\\.bft"},
	};
	// 258 + "glyphs.png" is 268 bytes: one too many.
	std::string long_prefix = std::string(258, 'p');
	for (const Case& c : cases) {
		std::string path = dir.file(c.file);
		const char* pre = c.prefix ? long_prefix.c_str() : NULL;
		EXPECT_EXIT(
			{
				fatal_child();
				font_load_exp(path.c_str(), 1.0f, pre);
				exit(0);
			},
			::testing::ExitedWithCode(1), c.re)
			<< c.file;
	}
	// One byte shorter fits: the texture load is reached and fails on its own.
	std::string fits = std::string(257, 'p');
	EXPECT_EXIT(
		{
			fatal_child();
			font_load_exp(dir.file("rel.bft").c_str(), 1.0f, fits.c_str());
			exit(0);
		},
		::testing::ExitedWithCode(1), "ERROR: Unable to open file p+glyphs\\.png");
}

}  // namespace
