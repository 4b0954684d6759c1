// Drawing helpers: point transforms, the queued outline primitives and the
// centred sprite quad (on a real window), and the software pixel operations.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "frame_grab.h"
#include "gfx_utils.h"
#include "memory.h"
#include "test_support.h"

namespace {

const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);

TEST(GfxTransform, MatmulAndRotScale) {
	Vector2 p[3] = {{0, 0}, {1, 2}, {-3, 5}};
	const float move[6] = {1, 0, 10, 0, 1, 20};
	gfx_matmul(p, 3, move);
	EXPECT_EQ(p[0].x, 10.0f);
	EXPECT_EQ(p[0].y, 20.0f);
	EXPECT_EQ(p[2].x, 7.0f);
	EXPECT_EQ(p[2].y, 25.0f);
	const float shear[6] = {1, 2, 0, 3, 4, 1};
	gfx_matmul(&p[1], 1, shear);  // (11, 22) -> (55, 122)
	EXPECT_EQ(p[1].x, 55.0f);
	EXPECT_EQ(p[1].y, 122.0f);

	// Scale first, then rotate, then offset.
	Vector2 q[2] = {{1, 0}, {0, 2}};
	gfx_transform(q, 2, Vector2{100, 50}, (float)M_PI / 2, 3.0f);
	EXPECT_NEAR(q[0].x, 100.0f, 1e-4);
	EXPECT_NEAR(q[0].y, 53.0f, 1e-4);
	EXPECT_NEAR(q[1].x, 94.0f, 1e-4);
	EXPECT_NEAR(q[1].y, 50.0f, 1e-4);
}

// ---------------------------------------------------------------------------
// Queued primitives, counted by the renderer's statistics and seen on screen.

constexpr uint32_t W = 128, H = 128;

bool lit(const std::vector<Color>& px, uint32_t x, uint32_t y) { return color_g(px[y * W + x]) > 128; }

// Lines on integer coordinates may rasterise on either side: look one pixel around.
bool lit_near(const std::vector<Color>& px, uint32_t x, uint32_t y) {
	for (uint32_t dy = y - 1; dy <= y + 1; ++dy)
		for (uint32_t dx = x - 1; dx <= x + 1; ++dx)
			if (lit(px, dx, dy)) return true;
	return false;
}

class GfxDraw : public ::testing::Test {
protected:
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "gfx");
	}
	void TearDown() override { video_close(); }
	uint32_t lines_presented() {
		video_present();
		return video_stats()->n_lines;
	}
};

TEST_F(GfxDraw, PrimitivesQueueTheirLines) {
	RectF r{10, 10, 50, 40};
	Vector2 poly[5] = {{0, 0}, {10, 0}, {10, 10}, {5, 15}, {0, 10}};
	struct Case {
		const char* name;
		void (*draw)(const RectF&, const Vector2*);
		uint32_t lines;
	} cases[] = {
		{"point", [](const RectF&, const Vector2*) { gfx_draw_point(0, Vector2{20, 20}, WHITE); }, 2},
		{"rect", [](const RectF& r, const Vector2*) { gfx_draw_rect(1, r, WHITE); }, 4},
		{"rotscale", [](const RectF& r, const Vector2*) { gfx_draw_rect_rotscale(1, r, 0.5f, 2.0f, WHITE); }, 4},
		{"poly", [](const RectF&, const Vector2* p) { gfx_draw_poly(2, p, 5, WHITE); }, 5},
		{"poly of one", [](const RectF&, const Vector2* p) { gfx_draw_poly(2, p, 1, WHITE); }, 1},
		{"poly of none", [](const RectF&, const Vector2* p) { gfx_draw_poly(2, p, 0, WHITE); }, 0},
		{"tri", [](const RectF&, const Vector2* p) { gfx_draw_tri(3, p, WHITE); }, 3},
		{"circle", [](const RectF&, const Vector2*) { gfx_draw_circle(3, Vector2{64, 64}, 30, WHITE); }, 13},
		{"circle 0", [](const RectF&, const Vector2*) { gfx_draw_circle_ex(3, Vector2{64, 64}, 30, WHITE, 0); }, 0},
		{"circle 40", [](const RectF&, const Vector2*) { gfx_draw_circle_ex(3, Vector2{64, 64}, 30, WHITE, 40); }, 40},
	};
	for (const Case& c : cases) {
		c.draw(r, poly);
		EXPECT_EQ(lines_presented(), c.lines) << c.name;
	}
}

TEST_F(GfxDraw, OutlinesLandWhereExpected) {
	gfx_draw_rect(0, RectF{20, 20, 60, 50}, WHITE);
	gfx_draw_point(0, Vector2{100, 100}, WHITE);
	gfx_draw_circle_ex(1, Vector2{64, 64}, 20, WHITE, 64);
	// A square rotated 45 degrees about its centre: corners on the axes.
	gfx_draw_rect_rotscale(2, RectF{90, 10, 110, 30}, (float)M_PI / 4, 1.0f, WHITE);
	video_present();
	std::vector<Color> px = grab_frame(W, H).px;
	EXPECT_TRUE(lit_near(px, 40, 20));   // top edge
	EXPECT_TRUE(lit_near(px, 60, 35));   // right edge
	EXPECT_FALSE(lit_near(px, 40, 35));  // inside stays dark
	EXPECT_TRUE(lit_near(px, 100, 100));  // the cross's centre
	EXPECT_TRUE(lit_near(px, 97, 97));
	EXPECT_TRUE(lit_near(px, 44, 64));   // circle, left
	EXPECT_TRUE(lit_near(px, 64, 84));   // circle, bottom
	EXPECT_FALSE(lit_near(px, 64, 64));
	EXPECT_TRUE(lit_near(px, 100, 6));   // diamond top: 10 * sqrt(2) above the centre
	EXPECT_FALSE(lit(px, 91, 11));  // the unrotated corner is empty
}

TEST_F(GfxDraw, TexturedRectIsCentredAndScaled) {
	TexHandle t = tex_create(16, 16);
	std::vector<Color> white(16 * 16, WHITE);
	tex_blit(t, white.data(), 0, 0, 16, 16);
	// Scale 2 of a 16x16 source centred at (100, 100) covers 84..116.
	RectF src{0, 0, 16, 16};
	gfx_draw_textured_rect(t, 0, &src, Vector2{100, 100}, 0.0f, 2.0f, WHITE);
	// A (0, 0, 0, 0) source means the whole texture.
	RectF none{0, 0, 0, 0};
	gfx_draw_textured_rect(t, 0, &none, Vector2{20, 20}, 0.0f, 1.0f, WHITE);
	// Rotation turns about the centre: a 2:1 bar turned a quarter.
	RectF bar{0, 0, 16, 8};
	gfx_draw_textured_rect(t, 0, &bar, Vector2{60, 30}, (float)M_PI / 2, 2.0f, WHITE);
	video_present();
	std::vector<Color> px = grab_frame(W, H).px;
	EXPECT_TRUE(lit(px, 85, 85));
	EXPECT_TRUE(lit(px, 115, 115));
	EXPECT_FALSE(lit(px, 82, 100));
	EXPECT_FALSE(lit(px, 118, 100));
	EXPECT_TRUE(lit(px, 13, 13));
	EXPECT_TRUE(lit(px, 27, 27));
	EXPECT_FALSE(lit(px, 30, 20));
	EXPECT_TRUE(lit(px, 60, 16));   // 32 tall after the turn
	EXPECT_TRUE(lit(px, 60, 44));
	EXPECT_FALSE(lit(px, 46, 30));  // and 16 wide
	tex_free(t);
}

// ---------------------------------------------------------------------------
// Software pixel operations

TEST(GfxPixels, BlendKeepsDestinationAlpha) {
	EXPECT_EQ(gfx_blend(COLOR_RGBA(255, 0, 0, 255), COLOR_RGBA(0, 0, 255, 7)), COLOR_RGBA(255, 0, 0, 7));
	EXPECT_EQ(gfx_blend(COLOR_RGBA(255, 0, 0, 0), COLOR_RGBA(0, 0, 255, 200)), COLOR_RGBA(0, 0, 255, 200));
	Color half = gfx_blend(COLOR_RGBA(200, 100, 0, 128), COLOR_RGBA(0, 100, 200, 255));
	EXPECT_NEAR(color_r(half), 100, 1);
	EXPECT_NEAR(color_g(half), 100, 1);
	EXPECT_NEAR(color_b(half), 100, 1);
	EXPECT_EQ(color_a(half), 255);
}

TEST(GfxPixels, SampleClampsAndDownscaleAverages) {
	Color img[4] = {COLOR_RGBA(0, 0, 0, 0), COLOR_RGBA(100, 0, 0, 40), COLOR_RGBA(0, 200, 0, 80), COLOR_RGBA(0, 0, 40, 120)};
	EXPECT_EQ(gfx_sample_img(img, 2, 2, -5, -5), img[0]);
	EXPECT_EQ(gfx_sample_img(img, 2, 2, 9, 0), img[1]);
	EXPECT_EQ(gfx_sample_img(img, 2, 2, 1, 9), img[3]);
	Color* small = gfx_downscale(img, 2, 2);
	EXPECT_EQ(small[0], COLOR_RGBA(25, 50, 10, 60));
	MEM_FREE(small);
}

TEST(GfxPixels, BlurSpreadsWithTheSevenTapKernel) {
	// A flat image stays flat, borders included.
	std::vector<Color> flat(9 * 5, COLOR_RGBA(90, 60, 30, 255));
	gfx_blur(flat.data(), 9, 5);
	for (Color c : flat) EXPECT_EQ(c, COLOR_RGBA(90, 60, 30, 255));
	// One bright pixel in a row: its neighbours get kernel / 42 of it (one row,
	// so the vertical pass only rescales by 42 / 42).
	std::vector<Color> row(9, COLOR_RGBA(0, 0, 0, 255));
	row[4] = COLOR_RGBA(210, 0, 0, 255);
	gfx_blur(row.data(), 9, 1);
	const int want[9] = {0, 10, 20, 40, 70, 40, 20, 10, 0};
	for (int i = 0; i < 9; ++i) EXPECT_EQ(color_r(row[i]), want[i]) << i;
}

TEST(GfxPixels, FillAndBlitClipAndWrap) {
	std::vector<Color> dst(4 * 4, COLOR_RGBA(0, 0, 0, 255));
	gfx_fill(dst.data(), 4, 4, -1, 2, 3, 5, COLOR_RGBA(9, 9, 9, 255));
	for (uint32_t y = 0; y < 4; ++y)
		for (uint32_t x = 0; x < 4; ++x)
			EXPECT_EQ(color_r(dst[y * 4 + x]), (x < 2 && y >= 2) ? 9 : 0) << x << "," << y;

	Color src[2] = {COLOR_RGBA(255, 0, 0, 255), COLOR_RGBA(0, 255, 0, 255)};
	std::vector<Color> d2(4 * 1, COLOR_RGBA(0, 0, 0, 200));
	// A 4-wide block read from a 2x1 source starting at x 1 wraps: green, red, green, red.
	gfx_blit_ex(d2.data(), 4, 1, src, 2, 1, 0, 0, 1, 0, 4, 1);
	EXPECT_EQ(d2[0], COLOR_RGBA(0, 255, 0, 200));
	EXPECT_EQ(d2[1], COLOR_RGBA(255, 0, 0, 200));
	EXPECT_EQ(d2[3], COLOR_RGBA(255, 0, 0, 200));
	// Whole-source blit hanging off the right edge.
	std::vector<Color> d3(3, COLOR_RGBA(0, 0, 0, 255));
	gfx_blit(d3.data(), 3, 1, src, 2, 1, 2, 0);
	EXPECT_EQ(d3[1], COLOR_RGBA(0, 0, 0, 255));
	EXPECT_EQ(d3[2], src[0]);
}

TEST(GfxPixels, SaveTgaWritesTheImage) {
	TempDir dir;
	Color img[2] = {COLOR_RGBA(1, 2, 3, 4), COLOR_RGBA(5, 6, 7, 8)};
	gfx_save_tga(dir.file("o.tga").c_str(), img, 2, 1);
	std::string f = read_file(dir.file("o.tga"));
	ASSERT_EQ(f.size(), 18u + 8);
	EXPECT_EQ(f.substr(18), std::string("\x03\x02\x01\x04\x07\x06\x05\x08", 8));
}

}  // namespace
