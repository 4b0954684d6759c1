// Sprite sheets on a real window: descriptions read from files, textures
// loaded from PNGs, frame rectangles, pivots and sizes seen in the presented
// frame, and every fatal condition in a child process.
#include <gtest/gtest.h>

#include <math.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame_grab.h"
#include "image.h"
#include "memory.h"
#include "sprsheet.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);

// "sheet.png" is 128x128 in 32x32 cells, each with its own colour, so a
// read-back pixel tells which cell (and thus which source rectangle) it came from.
Color cell_color(uint32_t cx, uint32_t cy) { return COLOR_RGBA(40 + 60 * cx, 40 + 60 * cy, 200, 255); }

void write_sheet_png(const std::string& path) {
	std::vector<Color> px(W * H);
	for (uint32_t y = 0; y < H; ++y)
		for (uint32_t x = 0; x < W; ++x) px[y * W + x] = cell_color(x / 32, y / 32);
	image_write_png(path.c_str(), W, H, px.data());
}

bool lit(const Frame& f, uint32_t x, uint32_t y) { return color_b(f.at(x, y)) > 100; }

Frame present_and_grab() {
	video_present();
	return grab_frame(W, H);
}

::testing::AssertionResult rect_eq(RectF got, RectF want) {
	if (got.left == want.left && got.top == want.top && got.right == want.right && got.bottom == want.bottom)
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "got " << got.left << "," << got.top << "," << got.right << ","
		<< got.bottom << " want " << want.left << "," << want.top << "," << want.right << "," << want.bottom;
}

// A window, a folder with "sheet.png", and a description written there and
// loaded with the folder as texture prefix.
class SprSheet : public ::testing::Test {
protected:
	TempDir dir;
	bool open = false;

	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "sprsheet");
		write_sheet_png(dir.file("sheet.png"));
	}
	void TearDown() override {
		if (open) sprsheet_close();
		video_close();
	}
	std::string desc_path() const { return dir.file("sheet.mml"); }
	// body: the root's children after the prefix.
	std::string desc(const std::string& body) const {
		return "( sprsheet _\n( prefix " + dir.path + "/ )\n" + body + "\n)\n";
	}
	void load(const std::string& body) {
		write_file(desc_path(), desc(body));
		sprsheet_init(desc_path().c_str());
		open = true;
	}
};

const char* ANIMS = R"(
	( anim row8 ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 8 ) ( offset 32,0 ) )
	( anim grid8 ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 8 ) ( offset 32,0 ) ( grid 2,4 ) )
	( anim shifted ( tex sheet.png ) ( src 32,0,64,32 ) ( frames 6 ) ( offset 32,0 ) )
	( anim sparse ( tex sheet.png ) ( src 0,0,16,16 ) ( frames 4 ) ( offset 64,0 ) )
	( anim rounded ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 4 ) ( offset 32,0 ) ( grid 1.4,3.6 ) )
	( anim halfgrid ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 8 ) ( offset 32,0 ) ( grid 2,0 ) )
)";

TEST_F(SprSheet, FrameRectanglesWrapBackToTheFirstColumn) {
	load(ANIMS);
	struct Case {
		const char* anim;
		uint32_t frame;
		RectF want;
	} cases[] = {
		// Four columns fit in the 128-pixel row.
		{"row8", 0, {0, 0, 32, 32}},
		{"row8", 3, {96, 0, 128, 32}},
		{"row8", 4, {0, 32, 32, 64}},
		{"row8", 5, {32, 32, 64, 64}},
		{"row8", 7, {96, 32, 128, 64}},
		// A grid fixes the columns.
		{"grid8", 1, {32, 0, 64, 32}},
		{"grid8", 5, {32, 64, 64, 96}},
		// Rows restart at src.left: (128 - 32) / 32 = 3 columns.
		{"shifted", 3, {32, 32, 64, 64}},
		{"shifted", 5, {96, 32, 128, 64}},
		// The offset only counts columns; the step is the frame size.
		{"sparse", 1, {16, 0, 32, 16}},
		{"sparse", 2, {0, 16, 16, 32}},
		// Grid values round to the nearest integers: 1 column.
		{"rounded", 2, {0, 64, 32, 96}},
		// A grid with no rows fixes nothing: the offset counts 4 columns.
		{"halfgrid", 5, {32, 32, 64, 64}},
	};
	for (const Case& c : cases) {
		TexHandle by_name = 0, by_handle = 1;
		RectF a, b;
		sprsheet_get_anim(c.anim, c.frame, &by_name, &a);
		sprsheet_get_anim_h(sprsheet_get_handle(c.anim), c.frame, &by_handle, &b);
		EXPECT_TRUE(rect_eq(a, c.want)) << c.anim << " frame " << c.frame;
		EXPECT_TRUE(rect_eq(b, c.want)) << c.anim << " frame " << c.frame;
		EXPECT_EQ(by_name, by_handle);
	}
	EXPECT_EQ(sprsheet_get_anim_frames("row8"), 8u);
	EXPECT_EQ(sprsheet_get_anim_frames_h(sprsheet_get_handle("shifted")), 6u);
	Vector2 size = sprsheet_get_size("sparse");
	EXPECT_EQ(size.x, 16.0f);
	EXPECT_EQ(size.y, 16.0f);
}

TEST_F(SprSheet, ImgPivotsSizesAndNames) {
	load(R"(
	( img first ( tex sheet.png ) ( src 0,0,32,48 ) ( junk ignored ) )
	( junk x ( img hidden ( tex sheet.png ) ) )
	( img middle ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr 16,24 ) )
	( img feet ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr 16,40 ) )
	( img odd ( tex sheet.png ) ( src 0,0,33,49 ) ( cntr 0,0 ) )
	( img left ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr -4,40 ) )
	( img dup ( tex sheet.png ) ( src 0,0,8,8 ) )
	( img whole ( tex sheet.png ) )
	( scale 2 )
	( img feet2 ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr 99,99 ) ( cntr 16,40 ) )
	( img dup ( tex sheet.png ) ( src 0,0,16,4 ) )
	( scale 3 )
)");
	// Index 0 is a real entry, not "missing".
	EXPECT_EQ(spr_handle_index(sprsheet_get_handle("first")), 0u);

	struct Case {
		const char* name;
		Vector2 pivot;
	} cases[] = {
		{"first", {0, 0}},    // no pivot
		{"middle", {0, 0}},   // pivot at the middle
		{"feet", {0, -16}},
		{"odd", {16, 24}},    // middle rounds down
		{"left", {20, -16}},  // one negative coordinate is still a pivot
		{"feet2", {0, -32}},  // scale in force when read; the later cntr wins
	};
	for (const Case& c : cases) {
		TexHandle tex;
		RectF src;
		Vector2 pivot = {7, 7};
		sprsheet_get_ex(c.name, &tex, &src, &pivot);
		EXPECT_EQ(pivot.x, c.pivot.x) << c.name;
		EXPECT_EQ(pivot.y, c.pivot.y) << c.name;
		uint32_t w, h;
		tex_size(tex, &w, &h);
		EXPECT_EQ(w, 128u) << c.name;
		sprsheet_get_ex_h(sprsheet_get_handle(c.name), &tex, &src, NULL);  // null pivot is fine
	}

	TexHandle tex;
	RectF src;
	sprsheet_get("feet", &tex, &src);
	EXPECT_TRUE(rect_eq(src, RectF{0, 0, 32, 48}));
	sprsheet_get("whole", &tex, &src);
	EXPECT_TRUE(rect_eq(src, RectF{0, 0, 0, 0}));
	// Sizes use the last scale of the file.
	Vector2 size = sprsheet_get_size("feet");
	EXPECT_EQ(size.x, 96.0f);
	EXPECT_EQ(size.y, 144.0f);
	// A name defined twice means its last definition.
	size = sprsheet_get_size_h(sprsheet_get_handle("dup"));
	EXPECT_EQ(size.x, 48.0f);
	EXPECT_EQ(size.y, 12.0f);
}

TEST_F(SprSheet, DrawFillsTheScaledSizeFromTheTopLeft) {
	load(R"(
	( scale 2 )
	( img hero ( tex sheet.png ) ( src 0,0,32,48 ) )
)");
	spr_draw("hero", 0, RectF{10, 20, 0, 0}, WHITE);
	Frame f = present_and_grab();
	// 10,20 to 74,116: the 32x48 source doubled.
	EXPECT_TRUE(lit(f, 11, 21));
	EXPECT_TRUE(lit(f, 73, 115));
	EXPECT_FALSE(lit(f, 76, 60));
	EXPECT_FALSE(lit(f, 40, 118));
	EXPECT_FALSE(lit(f, 8, 60));
	// Texel (15, 40) is in cell (0, 1).
	EXPECT_TRUE(near_rgb(f.at(40, 100), cell_color(0, 1)));
	EXPECT_TRUE(near_rgb(f.at(40, 30), cell_color(0, 0)));

	// An explicit rectangle is used as is; tint multiplies.
	spr_draw_h(sprsheet_get_handle("hero"), 0, RectF{100, 0, 120, 10}, COLOR_RGBA(255, 255, 0, 255));
	f = present_and_grab();
	EXPECT_TRUE(near_rgb(f.at(110, 5), COLOR_RGBA(40, 40, 0, 255)));
	EXPECT_FALSE(lit(f, 110, 12));
	EXPECT_FALSE(lit(f, 40, 100));
}

TEST_F(SprSheet, AnimFramesDrawTheirCell) {
	load(ANIMS);
	// Frame 5 of row8 is cell (1, 1); frame 6 of grid8 is cell (0, 3).
	spr_draw_anim("row8", 5, 0, RectF{80, 80, 0, 0}, WHITE);
	spr_draw_anim_h(sprsheet_get_handle("grid8"), 6, 0, RectF{0, 0, 16, 16}, WHITE);
	// Centred frames have no pivot: the middle lands on pos.
	spr_draw_anim_cntr("row8", 2, 1, Vector2{40, 60}, 0.0f, 0.5f, WHITE);
	Frame f = present_and_grab();
	EXPECT_TRUE(near_rgb(f.at(81, 81), cell_color(1, 1)));
	EXPECT_TRUE(near_rgb(f.at(110, 110), cell_color(1, 1)));
	EXPECT_FALSE(lit(f, 114, 96));
	EXPECT_TRUE(near_rgb(f.at(8, 8), cell_color(0, 3)));
	EXPECT_FALSE(lit(f, 18, 8));
	EXPECT_TRUE(near_rgb(f.at(40, 60), cell_color(2, 0)));
	EXPECT_TRUE(lit(f, 33, 53));
	EXPECT_FALSE(lit(f, 30, 60));
	EXPECT_FALSE(lit(f, 40, 50));

	spr_draw_anim_cntr_h(sprsheet_get_handle("grid8"), 3, 0, Vector2{64, 64}, (float)M_PI / 4, 1.0f, WHITE);
	f = present_and_grab();
	EXPECT_TRUE(near_rgb(f.at(64, 64), cell_color(1, 1)));
	EXPECT_TRUE(lit(f, 64, 44));   // a diamond: the corner is on the vertical axis
	EXPECT_FALSE(lit(f, 50, 50));  // where the unrotated corner was
}

// The drawn quad covers box: lit just inside each edge, dark just outside.
void expect_cover(const Frame& f, RectF box) {
	uint32_t mx = (uint32_t)((box.left + box.right) / 2), my = (uint32_t)((box.top + box.bottom) / 2);
	EXPECT_TRUE(lit(f, mx, (uint32_t)box.top + 2));
	EXPECT_TRUE(lit(f, mx, (uint32_t)box.bottom - 2));
	EXPECT_TRUE(lit(f, (uint32_t)box.left + 2, my));
	EXPECT_TRUE(lit(f, (uint32_t)box.right - 2, my));
	if (box.top >= 2) {
		EXPECT_FALSE(lit(f, mx, (uint32_t)box.top - 2));
	}
	EXPECT_FALSE(lit(f, mx, (uint32_t)box.bottom + 2));
	EXPECT_FALSE(lit(f, (uint32_t)box.left - 2, my));
	EXPECT_FALSE(lit(f, (uint32_t)box.right + 2, my));
}

TEST_F(SprSheet, PivotLandsOnThePosition) {
	load(R"(
	( img feet ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr 16,40 ) )
	( img plain ( tex sheet.png ) ( src 0,0,32,48 ) )
)");
	struct Case {
		const char* name;
		float rotation, scale;
		RectF box;  // expected cover of the drawn quad
	} cases[] = {
		// Middle at pos + (0, -16).
		{"feet", 0.0f, 1.0f, {48, 24, 80, 72}},
		// A quarter turn moves the middle to pos + (16, 0) and lays the quad down.
		{"feet", (float)M_PI / 2, 1.0f, {56, 48, 104, 80}},
		// The call's scale grows the quad, not the offset.
		{"feet", 0.0f, 2.0f, {32, 0, 96, 96}},
		// No pivot: centred on pos.
		{"plain", 0.0f, 1.0f, {48, 40, 80, 88}},
	};
	for (const Case& c : cases) {
		spr_draw_cntr(c.name, 0, Vector2{64, 64}, c.rotation, c.scale, WHITE);
		SCOPED_TRACE(std::string(c.name) + " rot " + std::to_string(c.rotation) + " scale " + std::to_string(c.scale));
		expect_cover(present_and_grab(), c.box);
	}
	// The handle twin agrees with the by-name call.
	spr_draw_cntr_h(sprsheet_get_handle("feet"), 0, Vector2{64, 64}, 0.0f, 1.0f, WHITE);
	Frame f = present_and_grab();
	EXPECT_TRUE(lit(f, 64, 70));
	EXPECT_FALSE(lit(f, 64, 74));
}

TEST_F(SprSheet, SheetScaleGrowsCentredQuads) {
	load(R"(
	( scale 1.5 )
	( img feet ( tex sheet.png ) ( src 0,0,32,48 ) ( cntr 16,40 ) )
	( anim row8 ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 8 ) ( offset 32,0 ) )
)");
	const Vector2 pos = {64, 64};
	struct Case {
		const char* what;
		std::function<void()> draw;
		RectF box;
	} cases[] = {
		// 48x72 with its middle at pos + (0, -24): the offset carries the sheet scale.
		{"img", [&] { spr_draw_cntr("feet", 0, pos, 0.0f, 1.0f, WHITE); }, {40, 4, 88, 76}},
		// The call's scale shrinks the quad but leaves the offset alone.
		{"img half", [&] { spr_draw_cntr("feet", 0, pos, 0.0f, 0.5f, WHITE); }, {52, 22, 76, 58}},
		{"anim", [&] { spr_draw_anim_cntr("row8", 0, 0, pos, 0.0f, 1.0f, WHITE); }, {40, 40, 88, 88}},
	};
	for (const Case& c : cases) {
		c.draw();
		SCOPED_TRACE(c.what);
		expect_cover(present_and_grab(), c.box);
	}
}

TEST_F(SprSheet, TexturesLoadOnFirstUseOrWhenPreloaded) {
	// Not on disk: init alone never opens it.
	load(R"(
	( img ghost ( tex missing.png ) )
	( img a ( tex sheet.png ) ( src 0,0,8,8 ) )
	( img b ( tex sheet.png ) ( src 8,0,16,8 ) )
	( img c ( tex late.png ) )
)");
	// Two entries on one file hold a reference each; close drops both.
	TexHandle ta, tb, tc;
	RectF src;
	sprsheet_get("a", &ta, &src);
	sprsheet_get("b", &tb, &src);
	EXPECT_EQ(ta, tb);
	write_sheet_png(dir.file("late.png"));
	sprsheet_get("c", &tc, &src);
	sprsheet_close();
	open = false;
	uint32_t w, h;
	tex_size(ta, &w, &h);
	EXPECT_EQ(w, 0u) << "texture still referenced after close";
	tex_size(tc, &w, &h);
	EXPECT_EQ(w, 0u);

	// Preloaded textures no longer need their files; pieces are not trimmed
	// and empty ones are skipped.
	load(R"(
	( img a ( tex sheet.png ) )
	( preload ,a,,anim, )
	( anim anim ( tex late.png ) ( src 0,0,32,32 ) ( frames 2 ) ( offset 32,0 ) )
)");
	std::filesystem::remove(dir.file("sheet.png"));
	std::filesystem::remove(dir.file("late.png"));
	sprsheet_get("a", &ta, &src);
	tex_size(ta, &w, &h);
	EXPECT_EQ(w, 128u);
	sprsheet_get_anim("anim", 1, &tb, &src);
	EXPECT_TRUE(rect_eq(src, RectF{32, 0, 64, 32}));
}

TEST_F(SprSheet, CloseReleasesEverything) {
	const char* body = R"(
	( img a ( tex sheet.png ) ( src 0,0,8,8 ) )
	( anim b ( tex sheet.png ) ( src 0,0,8,8 ) ( frames 3 ) ( offset 8,0 ) )
	( preload a )
)";
	// A first round lets the texture table reach its size.
	load(body);
	sprsheet_close();
	MemStats before, after;
	mem_stats(&before);
	load(body);
	TexHandle t;
	RectF src;
	sprsheet_get_anim("b", 2, &t, &src);
	sprsheet_close();
	open = false;
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
}

TEST_F(SprSheet, PrefixAndPathLimitsAreExact) {
	// A 63-character prefix and a 127-character path are accepted.
	std::string prefix = dir.path + "/";
	prefix += std::string(62 - prefix.size(), 'p') + "/";
	ASSERT_EQ(prefix.size(), 63u);
	std::string name = std::string(127 - 63 - 4, 'n') + ".png";
	std::filesystem::create_directories(prefix);
	write_sheet_png(prefix + name);
	write_file(desc_path(), "( sprsheet _ ( prefix " + prefix + " ) ( img long ( tex " + name + " ) ) )");
	sprsheet_init(desc_path().c_str());
	open = true;
	TexHandle t;
	RectF src;
	sprsheet_get("long", &t, &src);
	uint32_t w, h;
	tex_size(t, &w, &h);
	EXPECT_EQ(w, 128u);
}

// ---------------------------------------------------------------------------
// Fatal conditions, each in a child process.

class SprSheetFatal : public SprSheet {
protected:
	void SetUp() override {
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		SprSheet::SetUp();
	}
};

TEST_F(SprSheetFatal, DescriptionErrors) {
	const std::string long_prefix(64, 'x');
	struct Case {
		std::string text;  // the whole file
		std::string re;
	} cases[] = {
		{"( sprsheet _ ", "ERROR: Unable to parse sprsheet desc /tmp/.*/sheet\\.mml"},
		{"( sheet _ ( img a ( tex a.png ) ) )", "ERROR: Invalid sprsheet desc /tmp/.*/sheet\\.mml"},
		{"( sprsheet _ ( img hero ) )", "ERROR: No 'tex' field in sprsheet img hero"},
		{"( sprsheet _ ( img hero ( src 0,0,1,1 ) ) )", "ERROR: No 'tex' field in sprsheet img hero"},
		{"( sprsheet _ ( anim walk ( frames 2 ) ( offset 1,0 ) ) )", "ERROR: No 'tex' field in sprsheet img walk"},
		// tex is checked first, then offset, then frames.
		{"( sprsheet _ ( anim walk ) )", "ERROR: No 'tex' field in sprsheet img walk"},
		{"( sprsheet _ ( anim walk ( tex a.png ) ) )", "ERROR: No 'offset' field in sprsheet anim walk"},
		{"( sprsheet _ ( anim walk ( tex a.png ) ( frames 2 ) ) )", "ERROR: No 'offset' field in sprsheet anim walk"},
		{"( sprsheet _ ( anim walk ( tex a.png ) ( frames 2 ) ( offset 0,0 ) ) )", "ERROR: No 'offset' field in sprsheet anim walk"},
		{"( sprsheet _ ( anim walk ( tex a.png ) ( offset 0,1 ) ) )", "ERROR: No/wrong 'frames' field in sprsheet anim walk"},
		{"( sprsheet _ ( anim walk ( tex a.png ) ( offset 0,1 ) ( frames 1 ) ) )", "ERROR: No/wrong 'frames' field in sprsheet anim walk"},
		{"( sprsheet _ ( preload ghost ) ( img a ( tex a.png ) ) )", "ERROR: Item ghost in preload list is undefined!"},
		{"( sprsheet _ ( prefix " + long_prefix + " ) )", "ERROR: Prefix longer than 63 characters in sprsheet desc /tmp/.*/sheet\\.mml"},
	};
	for (const Case& c : cases) {
		write_file(desc_path(), c.text);
		EXPECT_EXIT({ sprsheet_init(desc_path().c_str()); exit(0); }, ::testing::ExitedWithCode(1), c.re) << c.text;
	}
	EXPECT_EXIT({ sprsheet_init(dir.file("absent.mml").c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Unable to open file");
	// "a, b" names "a" and " b": the space stays.
	write_file(desc_path(), desc("( img a ( tex sheet.png ) ) ( preload \"a, a\" )"));
	EXPECT_EXIT({ sprsheet_init(desc_path().c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Item  a in preload list is undefined!");
	write_file(desc_path(), desc("( img a ( tex missing.png ) ) ( preload a )"));
	EXPECT_EXIT({ sprsheet_init(desc_path().c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Unable to open file");
}

TEST_F(SprSheetFatal, LookupErrors) {
	// Prefix and name of "a" make a path of 128 characters, one past the limit.
	const size_t long_name = 128 - (dir.path.size() + 1);
	load(std::string(ANIMS) + R"(
	( img hero ( tex sheet.png ) ( src 0,0,32,48 ) )
	( img lost ( tex missing.png ) )
	( anim off ( tex sheet.png ) ( src 128,0,160,32 ) ( frames 2 ) ( offset 32,0 ) )
	( anim back ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 2 ) ( offset -32,0 ) )
	( anim upright ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 2 ) ( offset 0,32 ) )
	( anim badgrid ( tex sheet.png ) ( src 0,0,32,32 ) ( frames 2 ) ( offset 32,0 ) ( grid -2,4 ) )
	( img a ( tex )" + std::string(long_name, 'n') + R"( ) )
)");
	TexHandle t = 0;
	RectF r = {0, 0, 0, 0};
	Vector2 v = {0, 0};
	struct Case {
		std::function<void()> call;
		const char* re;
	} cases[] = {
		{[&] { sprsheet_get_handle("ghost"); }, "ERROR: Sprite ghost does not exist"},
		{[&] { sprsheet_get("ghost", &t, &r); }, "ERROR: Sprite ghost does not exist"},
		{[&] { spr_draw("ghost", 0, r, WHITE); }, "ERROR: Sprite ghost does not exist"},
		{[&] { sprsheet_get("row8", &t, &r); }, "ERROR: Sprite is an animation"},
		{[&] { sprsheet_get_ex_h(sprsheet_get_handle("row8"), &t, &r, &v); }, "ERROR: Sprite is an animation"},
		{[&] { spr_draw_cntr("row8", 0, v, 0, 1, WHITE); }, "ERROR: Sprite is an animation"},
		{[&] { sprsheet_get_anim("hero", 0, &t, &r); }, "ERROR: Anim is a sprite"},
		{[&] { sprsheet_get_anim_frames("hero"); }, "ERROR: Anim is a sprite"},
		{[&] { spr_draw_anim_cntr("hero", 0, 0, v, 0, 1, WHITE); }, "ERROR: Anim is a sprite"},
		{[&] { sprsheet_get_anim("row8", 8, &t, &r); }, "ERROR: Trying to get 8 frame out of 8"},
		{[&] { spr_draw_anim("grid8", 100, 0, r, WHITE); }, "ERROR: Trying to get 100 frame out of 8"},
		{[&] { sprsheet_get_anim("off", 0, &t, &r); }, "ERROR: Anim in texture sheet\\.png has a really weird size/place"},
		{[&] { sprsheet_get_anim("back", 0, &t, &r); }, "ERROR: Anim in texture sheet\\.png has a really weird size/place"},
		{[&] { sprsheet_get_anim("upright", 0, &t, &r); }, "ERROR: Anim in texture sheet\\.png has a really weird size/place"},
		{[&] { sprsheet_get_anim("badgrid", 0, &t, &r); }, "ERROR: Anim in texture sheet\\.png has a really weird size/place"},
		{[&] { sprsheet_get("lost", &t, &r); }, "ERROR: Unable to open file"},
		{[&] { sprsheet_get_h(1000, &t, &r); }, "ERROR: Invalid sprite handle 1000"},
		{[&] { sprsheet_get("a", &t, &r); }, "ERROR: Texture path longer than 127 characters: /tmp/.*/nnnn"},
	};
	for (const Case& c : cases) EXPECT_EXIT({ c.call(); exit(0); }, ::testing::ExitedWithCode(1), c.re) << c.re;
}

// A handle carries the generation of its sheet: refused once the sheet is
// closed, also by a sheet opened after it, kept by a reload, and named again
// only after the generations wrap.
TEST_F(SprSheet, HandlesCarryTheGenerationOfTheirSheet) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string body = "( img pad ( tex sheet.png ) ) ( img hero ( tex sheet.png ) ( src 0,0,32,48 ) )";
	load(body);
	SprHandle old = sprsheet_get_handle("hero");
	sprsheet_close();
	EXPECT_FALSE(sprsheet_handle_valid(old));
	load(body);
	SprHandle hero = sprsheet_get_handle("hero");
	EXPECT_EQ(spr_handle_index(hero), spr_handle_index(old));
	EXPECT_NE(hero, old);
	EXPECT_FALSE(sprsheet_handle_valid(old));
	TexHandle t;
	RectF r;
	// The child reruns the test from its start: its handle numbers are its own.
	std::string re = "ERROR: Invalid sprite handle [0-9]+";
	EXPECT_EXIT({ sprsheet_get_h(old, &t, &r); exit(0); }, ::testing::ExitedWithCode(1), re);
	EXPECT_EXIT({ spr_draw_h(old, 0, RectF{0, 0, 0, 0}, WHITE); exit(0); }, ::testing::ExitedWithCode(1), re);

	// A reload puts the new description under the same handles.
	char error[SPRSHEET_ERROR_SIZE];
	std::string text = desc(body + " ( img extra ( tex sheet.png ) )");
	ASSERT_TRUE(sprsheet_reload(text.c_str(), "sheet.mml", error)) << error;
	EXPECT_TRUE(sprsheet_handle_valid(hero));
	sprsheet_get_h(hero, &t, &r);
	EXPECT_EQ(r.bottom, 48.0f);

	// 2^16 sheets later the generation comes round again.
	uint32_t sheets = 0;
	do {
		sprsheet_close();
		ASSERT_TRUE(sprsheet_parse(text.c_str(), "sheet.mml", error)) << error;
		++sheets;
	} while (!sprsheet_handle_valid(hero) && sheets <= 70000);
	EXPECT_EQ(sheets, 65536u);
}

// More entries than a handle's index holds are refused.
TEST_F(SprSheet, AtMost65536Sprites) {
	std::string many = "( sprsheet _\n";
	for (int i = 0; i < 65537; ++i) many += "( img s" + std::to_string(i) + " ( tex t.png ) )\n";
	many += ")\n";
	char error[SPRSHEET_ERROR_SIZE];
	EXPECT_FALSE(sprsheet_parse(many.c_str(), "many.mml", error));
	EXPECT_STREQ(error, "More than 65536 sprites in sprsheet desc many.mml");
	// One fewer is a sheet.
	many.erase(many.rfind("( img"), std::string::npos);
	many += ")\n";
	ASSERT_TRUE(sprsheet_parse(many.c_str(), "many.mml", error)) << error;
	EXPECT_EQ(spr_handle_index(sprsheet_get_handle("s65535")), 65535u);
	open = true;
}

TEST(SprSheetClosed, NamesDoNotExistWithoutASheet) {
	EXPECT_EXIT({ sprsheet_get_handle("hero"); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Sprite hero does not exist");
}

}  // namespace
