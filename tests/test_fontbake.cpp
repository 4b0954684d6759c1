// The font baker, run as a child process: the BFT it writes read back field
// by field, its PNG decoded, the result drawn by the engine's font module in a
// real window, and every kind of bad input refused with a message.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include <stb_image.h>

#include "font.h"
#include "frame_grab.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const DEJAVU_SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const SAMPLE = u8"Žaidimas baigtas – ąčęėįšųūž";
const std::u32string SAMPLE_CODES = U"Žaidimas baigtas – ąčęėįšųūž";

struct Record {
	uint16_t code;
	int16_t x, y, width, height, x_offset, y_offset, advance;
};

struct Bft {
	uint16_t line_height = 0;
	std::string texture;
	std::vector<Record> glyphs;
	const Record* find(uint32_t code) const {
		for (const Record& g : glyphs)
			if (g.code == code) return &g;
		return nullptr;
	}
};

uint16_t u16(const std::string& b, size_t at) {
	return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

// Reads a BFT field by field; any mismatch with the layout fails the test.
Bft parse_bft(const std::string& bytes) {
	Bft f;
	EXPECT_GE(bytes.size(), 10u);
	if (bytes.size() < 10) return f;
	EXPECT_EQ(bytes.substr(0, 4), "FONT");
	f.line_height = u16(bytes, 4);
	size_t n = u16(bytes, 6);
	EXPECT_LE(n, 63u);
	f.texture = bytes.substr(8, n);
	size_t count = u16(bytes, 8 + n);
	EXPECT_EQ(bytes.size(), 10 + n + 16 * count) << "glyph table size";
	for (size_t i = 0, at = 10 + n; i < count && at + 16 <= bytes.size(); ++i, at += 16) {
		Record r;
		r.code = u16(bytes, at);
		int16_t* fields[] = {&r.x, &r.y, &r.width, &r.height, &r.x_offset, &r.y_offset, &r.advance};
		for (size_t k = 0; k < 7; ++k) *fields[k] = (int16_t)u16(bytes, at + 2 + 2 * k);
		f.glyphs.push_back(r);
	}
	return f;
}

ProcessResult bake(const TempDir& dir, std::vector<std::string> args) {
	args.insert(args.begin(), FONTBAKE_EXE);
	return run_process(args, dir.path);
}

bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

struct Image {
	int width = 0, height = 0;
	std::vector<uint8_t> rgba;
	uint8_t at(int x, int y, int channel) const { return rgba[(size_t)(y * width + x) * 4 + (size_t)channel]; }
};

Image load_png(const std::string& path) {
	Image img;
	int channels;
	uint8_t* px = stbi_load(path.c_str(), &img.width, &img.height, &channels, 4);
	EXPECT_NE(px, nullptr) << path;
	if (px) {
		EXPECT_EQ(channels, 4) << "the PNG carries alpha";
		img.rgba.assign(px, px + (size_t)img.width * (size_t)img.height * 4);
		stbi_image_free(px);
	}
	return img;
}

// The texture and the table agree: power-of-two size, every rectangle inside
// it with `padding` clear texels around it and no two overlapping, coverage
// only inside rectangles, every texel white.
void check_atlas(const Bft& f, const Image& img, int padding) {
	EXPECT_TRUE(power_of_two(img.width)) << img.width;
	EXPECT_TRUE(power_of_two(img.height)) << img.height;
	std::vector<uint8_t> owned((size_t)img.width * (size_t)img.height, 0);
	for (const Record& g : f.glyphs) {
		if (g.width == 0 || g.height == 0) continue;
		ASSERT_GE(g.x, padding) << g.code;
		ASSERT_GE(g.y, padding) << g.code;
		ASSERT_LE(g.x + g.width + padding, img.width) << g.code;
		ASSERT_LE(g.y + g.height + padding, img.height) << g.code;
		bool inked = false;
		for (int y = g.y - padding; y < g.y + g.height + padding; ++y)
			for (int x = g.x - padding; x < g.x + g.width + padding; ++x) {
				bool inside = x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
				uint8_t& o = owned[(size_t)(y * img.width + x)];
				// A padding texel may be shared by neighbours; a glyph texel may not.
				ASSERT_FALSE(o == 2 || (inside && o)) << "overlap at U+" << std::hex << g.code;
				o = inside ? 2 : 1;
				if (inside && img.at(x, y, 3)) inked = true;
			}
		EXPECT_TRUE(inked) << "glyph U+" << std::hex << g.code << " is blank";
	}
	for (int y = 0; y < img.height; ++y)
		for (int x = 0; x < img.width; ++x) {
			for (int c = 0; c < 3; ++c) ASSERT_EQ(img.at(x, y, c), 255) << x << "," << y;
			if (owned[(size_t)(y * img.width + x)] != 2) {
				ASSERT_EQ(img.at(x, y, 3), 0) << x << "," << y;
			}
		}
}

// ---------------------------------------------------------------------------
// Output of the tool

TEST(FontBake, DefaultsCoverLatinAndPunctuation) {
	TempDir dir;
	ProcessResult r = bake(dir, {"-s", "16", DEJAVU, "font.bft"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Bft f = parse_bft(read_file(dir.file("font.bft")));
	EXPECT_EQ(f.texture, "font.png");
	EXPECT_GE(f.line_height, 16);
	EXPECT_LE(f.line_height, 24);
	for (size_t i = 1; i < f.glyphs.size(); ++i)
		EXPECT_LT(f.glyphs[i - 1].code, f.glyphs[i].code) << "codes sorted, no duplicates";

	// Every printable code of the default ranges that DejaVu Sans has: all of them.
	for (uint32_t c = 0x20; c <= 0x17F; ++c)
		if (c < 0x7F || c >= 0xA0) {
			EXPECT_NE(f.find(c), nullptr) << "U+" << std::hex << c;
		}
	for (uint32_t c : {0x2013u, 0x2014u, 0x2018u, 0x2019u, 0x201Cu, 0x201Du, 0x201Eu, 0x2026u})
		EXPECT_NE(f.find(c), nullptr) << "U+" << std::hex << c;
	EXPECT_EQ(f.find(0x7F), nullptr);
	EXPECT_EQ(f.find(0x180), nullptr);

	const Record* space = f.find(' ');
	ASSERT_NE(space, nullptr);
	EXPECT_EQ(space->width, 0);
	EXPECT_GT(space->advance, 0);
	// A common baseline: 'x' and 'p' share a top, 'p' reaches below 'x'; the
	// cap of 'Ž' rises above 'x'.
	const Record *x = f.find('x'), *p = f.find('p'), *z = f.find(0x17D);
	EXPECT_EQ(x->y_offset, p->y_offset);
	EXPECT_GT(p->y_offset + p->height, x->y_offset + x->height);
	EXPECT_LT(z->y_offset, x->y_offset);
	EXPECT_LE(p->y_offset + p->height, f.line_height);

	check_atlas(f, load_png(dir.file("font.png")), 1);
}

TEST(FontBake, RangesSizePaddingAndNames) {
	TempDir dir;
	// Overlapping ranges, all three number forms; outputs in folders of
	// their own, the texture named without its folder.
	ProcessResult r = bake(dir, {"-r", "65-0x46", "-r", "U+44-72", "-r", "0x61", "-p", "3", "-s", "40",
	                             DEJAVU_SERIF, "a.bft"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Bft f = parse_bft(read_file(dir.file("a.bft")));
	std::vector<uint16_t> codes;
	for (const Record& g : f.glyphs) codes.push_back(g.code);
	EXPECT_EQ(codes, (std::vector<uint16_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'a'}));
	EXPECT_GE(f.line_height, 40);
	EXPECT_GT(f.find('A')->height, 20);
	check_atlas(f, load_png(dir.file("a.png")), 3);

	write_file(dir.file("out/keep"), "");
	write_file(dir.file("tex/keep"), "");
	r = bake(dir, {"-r", "0x41-0x41", "-p", "0", DEJAVU, "out/b.bft", "tex/glyphs.png"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Bft g = parse_bft(read_file(dir.file("out/b.bft")));
	EXPECT_EQ(g.texture, "glyphs.png");
	ASSERT_EQ(g.glyphs.size(), 1u);
	Image img = load_png(dir.file("tex/glyphs.png"));
	check_atlas(g, img, 0);
	// One glyph, no padding: the smallest power-of-two box around it.
	const Record& a = g.glyphs[0];
	EXPECT_LT(img.width / 2, a.width);
	EXPECT_LT(img.height / 2, a.height);

	// Only the output named: the default font, and the texture beside it.
	r = bake(dir, {"-r", "32-126", "c.bft"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(parse_bft(read_file(dir.file("c.bft"))).texture, "c.png");
	EXPECT_TRUE(file_present(dir.file("c.png")));
}

TEST(FontBake, DefaultCodesTheFontLacksAreLeftOut) {
	TempDir dir;
	// The maths font has ASCII but only part of Latin-1 and Latin Extended-A.
	ProcessResult r = bake(dir, {"/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", "m.bft"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Bft f = parse_bft(read_file(dir.file("m.bft")));
	EXPECT_LT(f.glyphs.size(), 331u);  // DejaVu Sans' count for the same codes
	for (uint32_t c = 0x20; c < 0x7F; ++c) EXPECT_NE(f.find(c), nullptr) << c;
	check_atlas(f, load_png(dir.file("m.png")), 1);
}

TEST(FontBake, BadInputIsRefused) {
	TempDir dir;
	write_file(dir.file("notes.txt"), "just some text, certainly not a font\n");
	// The table directory survives, the tables it lists do not.
	write_file(dir.file("cut.ttf"), read_file(DEJAVU).substr(0, 400));
	write_file(dir.file("empty.ttf"), "");
	const std::string long_name = std::string(60, 'n') + ".png";
	struct Case {
		std::vector<std::string> args;
		int status;
		const char* message;
	} cases[] = {
		{{}, 2, "no output file given"},
		{{"-q", "x.bft"}, 2, "unknown option -q"},
		{{"x.bft", "-s"}, 2, "option -s needs a value"},
		{{"a.ttf", "x.bft", "x.png", "y"}, 2, "too many file names"},
		{{"x.bft", "x.bft"}, 2, "must be different files"},
		{{"-s", "0", "x.bft"}, 1, "bad size \"0\""},
		{{"-s", "12px", "x.bft"}, 1, "bad size \"12px\""},
		{{"-p", "-1", "x.bft"}, 1, "bad padding \"-1\""},
		{{"-r", "90-65", "x.bft"}, 1, "bad range \"90-65\": first code above last"},
		{{"-r", "a-z", "x.bft"}, 1, "bad range \"a-z\""},
		{{"-r", "0x41-", "x.bft"}, 1, "bad range \"0x41-\""},
		{{"-r", "0xFFFF-0x10000", "x.bft"}, 1, "codes above 0xFFFF cannot be stored"},
		{{"-r", "0xE000-0xE0FF", "x.bft"}, 1, "range U+E000-U+E0FF: the font has no glyph"},
		{{"-s", "1000", "x.bft"}, 1, "do not fit a 4096x4096 texture"},
		{{"missing.ttf", "x.bft"}, 1, "cannot read font missing.ttf: No such file"},
		{{"notes.txt", "x.bft"}, 1, "notes.txt is not a TrueType font"},
		{{"cut.ttf", "x.bft"}, 1, "cut.ttf is not a TrueType font"},
		{{"empty.ttf", "x.bft"}, 1, "empty.ttf is not a TrueType font"},
		{{"x.bft", long_name}, 1, "is longer than 63 bytes"},
		{{"x.bft", "nodir/x.png"}, 1, "cannot write nodir/x.png"},
		{{"nodir/x.bft", "x.png"}, 1, "cannot write nodir/x.bft"},
	};
	for (const Case& c : cases) {
		std::string line;
		for (const std::string& a : c.args) line += a + " ";
		ProcessResult r = bake(dir, c.args);
		EXPECT_EQ(r.exit_code, c.status) << line;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
		EXPECT_FALSE(file_present(dir.file("x.bft")) || file_present(dir.file("x.png"))) << line;
	}
	ProcessResult r = bake(dir, {"-h"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("usage: fontbake"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The baked font in the engine

constexpr uint32_t W = 320, H = 48;

TEST(FontBake, EngineDrawsTheBakedText) {
	TempDir dir;
	ProcessResult r = bake(dir, {"-s", "16", DEJAVU, "sans.bft"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Bft f = parse_bft(read_file(dir.file("sans.bft")));

	video_clear_color(COLOR_RGBA(0, 0, 0, 255));
	video_init(W, H, "fontbake");
	FontHandle font = font_load_exp(dir.file("sans.bft").c_str(), 1.0f, (dir.path + "/").c_str());

	float advance = 0;
	for (char32_t c : SAMPLE_CODES) {
		const Record* g = f.find(c);
		ASSERT_NE(g, nullptr) << "U+" << std::hex << (uint32_t)c;
		advance += g->advance;
	}
	EXPECT_EQ(font_width(font, SAMPLE), advance);
	EXPECT_EQ(font_height(font), (float)f.line_height);

	const int x0 = 8, y0 = 8;
	font_draw(font, SAMPLE, 0, Vector2{(float)x0, (float)y0}, COLOR_RGBA(255, 255, 255, 255));
	video_present();
	std::vector<Color> px = grab_frame(W, H).px;
	auto lit = [&](int x, int y) { return color_g(px[(size_t)(y * (int)W + x)]) > 64; };

	// Ink only inside the text's box (a texel of filtering slack around it).
	for (int y = 0; y < (int)H; ++y)
		for (int x = 0; x < (int)W; ++x)
			if (lit(x, y)) {
				ASSERT_GE(x, x0 - 1);
				ASSERT_LE(x, x0 + (int)advance + 1);
				ASSERT_GE(y, y0 - 1);
				ASSERT_LE(y, y0 + f.line_height + 1);
			}
	// Every visible character, the dash and the accented letters included,
	// leaves ink where its glyph was placed.
	int pen = x0;
	for (char32_t c : SAMPLE_CODES) {
		const Record* g = f.find(c);
		if (g->width) {
			bool inked = false;
			for (int y = y0 + g->y_offset; y < y0 + g->y_offset + g->height && !inked; ++y)
				for (int x = pen + g->x_offset; x < pen + g->x_offset + g->width && !inked; ++x)
					inked = lit(x, y);
			EXPECT_TRUE(inked) << "U+" << std::hex << (uint32_t)c << " at x " << std::dec << pen;
		}
		pen += g->advance;
	}
	font_free(font);
	video_close();
}

}  // namespace
