// Shapes on a real window: rectangles, circles, polygons and thick segments
// filled through the renderer's white texel, batched with the sprites of
// their layer; the frames are read back.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "frame_grab.h"
#include "sys_gfx_sdl.h"

namespace {

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);
const Color RED = COLOR_RGBA(255, 0, 0, 255);
const Color GREEN = COLOR_RGBA(0, 255, 0, 255);
const Color BLUE = COLOR_RGBA(0, 0, 255, 255);

struct Probe {
	uint32_t x, y;
	Color want;
};

void expect_probes(const Frame& f, const std::vector<Probe>& probes) {
	for (const Probe& p : probes)
		EXPECT_TRUE(near_rgb(f.at(p.x, p.y), p.want)) << "at " << p.x << ", " << p.y;
}

// Each case runs on both pipelines: the parameter forces the fixed-function one.
class Shapes : public ::testing::TestWithParam<bool> {
protected:
	void SetUp() override {
		if (GetParam()) setenv("PRENNET_FIXED_FUNCTION", "1", 1);
		video_clear_color(BLACK);
		video_init(W, H, "shapes");
		EXPECT_EQ(video_uses_shader(), !GetParam());
	}
	void TearDown() override {
		video_close();
		unsetenv("PRENNET_FIXED_FUNCTION");
	}
};

TEST_P(Shapes, FilledAndOutlined) {
	RectF r{4, 4, 36, 24};
	video_fill_rect(0, &r, RED);
	RectF s{44, 4, 84, 24};
	video_stroke_rect(0, &s, 3, GREEN);
	video_fill_circle(0, vec2(20, 50), 12, BLUE);
	video_stroke_circle(0, vec2(64, 50), 14, 3, WHITE);
	video_draw_seg_width(0, vec2(90, 10), vec2(120, 10), 6, RED);
	video_present();
	Frame f = grab_frame(W, H);
	expect_probes(f, {
		{5, 5, RED}, {35, 23, RED}, {37, 10, BLACK}, {20, 25, BLACK},
		// The outline lies inside the rectangle, 3 pixels wide.
		{45, 10, GREEN}, {46, 10, GREEN}, {48, 10, BLACK}, {64, 5, GREEN}, {64, 22, GREEN}, {64, 14, BLACK},
		{82, 14, GREEN}, {85, 14, BLACK},
		{20, 50, BLUE}, {30, 50, BLUE}, {20, 39, BLUE}, {33, 50, BLACK}, {11, 41, BLACK},
		// A diagonal point of the rim: the circle is round, not a polygon of few sides.
		{(uint32_t)(20 + 11.3 * M_SQRT1_2), (uint32_t)(50 + 11.3 * M_SQRT1_2), BLUE},
		{64, 50, BLACK}, {64, 37, WHITE}, {76, 50, WHITE}, {64, 41, BLACK}, {64, 35, BLACK},
		{105, 8, RED}, {105, 12, RED}, {105, 15, BLACK}, {88, 10, BLACK}, {122, 10, BLACK},
	});
}

TEST_P(Shapes, ConcavePolygonsLeaveTheirNotchesEmpty) {
	// An arrow pointing right, with a notch in its tail, turning clockwise on
	// screen; and a U, anticlockwise.
	Vector2 arrow[] = {{10, 70}, {40, 70}, {40, 60}, {60, 80}, {40, 100}, {40, 90}, {10, 90}, {20, 80}};
	video_fill_polygon(0, arrow, 8, GREEN);
	Vector2 u[] = {{70, 60}, {70, 100}, {110, 100}, {110, 60}, {100, 60}, {100, 90}, {80, 90}, {80, 60}};
	video_fill_polygon(0, u, 8, RED);
	video_present();
	Frame f = grab_frame(W, H);
	expect_probes(f, {
		{30, 80, GREEN}, {50, 80, GREEN}, {25, 72, GREEN}, {12, 80, BLACK}, {42, 64, GREEN}, {38, 64, BLACK},
		{57, 80, GREEN}, {55, 66, BLACK},
		{75, 80, RED}, {105, 80, RED}, {90, 95, RED}, {90, 80, BLACK}, {90, 62, BLACK},
	});
}

TEST_P(Shapes, BlendModesAndTransformsApplyAsToSprites) {
	video_clear_color(COLOR_RGBA(100, 100, 100, 255));
	video_set_blendmode(1, BM_ADD);
	float m[6] = {2, 0, 10, 0, 2, 20};
	video_set_transform(2, m);
	RectF a{0, 0, 32, 32};
	video_fill_rect(0, &a, COLOR_RGBA(255, 0, 0, 128));
	RectF b{32, 0, 64, 32};
	video_fill_rect(1, &b, COLOR_RGBA(50, 60, 70, 255));
	video_fill_circle(2, vec2(30, 30), 5, BLUE);  // on screen: centre (70, 80), radius 10
	video_present();
	Frame f = grab_frame(W, H);
	expect_probes(f, {
		{16, 16, COLOR_RGBA(177, 50, 50, 255)}, {48, 16, COLOR_RGBA(150, 160, 170, 255)},
		{70, 80, BLUE}, {78, 80, BLUE}, {82, 80, COLOR_RGBA(100, 100, 100, 255)}, {100, 100, COLOR_RGBA(100, 100, 100, 255)},
	});
	video_set_blendmode(1, BM_NORMAL);
	video_set_transform(2, nullptr);
}

TEST_P(Shapes, ShapesAndSpritesShareTheLayersBatch) {
	TexHandle t[2] = {tex_create(8, 8), tex_create(8, 8)};
	std::vector<Color> px(64, WHITE);
	for (TexHandle h : t) tex_blit(h, px.data(), 0, 0, 8, 8);
	for (int i = 0; i < 50; ++i) {
		RectF d{(float)i, 0, (float)i + 4, 4};
		video_draw_rect(t[i % 2], 3, nullptr, &d, RED);
		video_fill_rect(3, &d, GREEN);
		video_fill_circle(3, vec2((float)i, 40), 6, BLUE);
	}
	video_present();
	const VideoStats* st = video_stats();
	// Sorted by texture, the shapes are one run of the white texel: a bind
	// for each of the three, whatever the order of queuing.
	EXPECT_EQ(st->n_tex_binds, 3u);
	EXPECT_EQ(st->layer_rects[3], 50u + 50u + 50u * video_circle_segments(6) / 2);
	for (TexHandle h : t) tex_free(h);
}

// A 40x30 target drawn into (red top-left quarter, a green bar at its
// bottom), then drawn upright at twice its size; the window's own drawing
// goes on where it was.
TEST_P(Shapes, RenderTargetsAreDrawnIntoThenDrawnScaled) {
	TexHandle target = 0;
	ASSERT_TRUE(tex_create_target(40, 30, OWNER_MODULE, &target));
	uint32_t w = 0, h = 0;
	tex_size(target, &w, &h);
	EXPECT_EQ(w, 40u);
	EXPECT_EQ(h, 30u);
	RectF quarter{0, 0, 20, 15}, bar{0, 26, 40, 30}, beyond{30, 0, 200, 10};
	video_fill_rect(0, &quarter, RED);
	video_fill_rect(1, &bar, GREEN);
	video_fill_rect(1, &beyond, BLUE);  // clipped to the target
	ASSERT_TRUE(video_present_to(target));
	EXPECT_EQ(video_stats()->n_rects, 3u);
	// The queues were emptied: the next frame holds only what follows.
	RectF big{10, 10, 90, 70};
	video_draw_rect(target, 0, nullptr, &big, WHITE);
	RectF mark{100, 100, 110, 110};
	video_fill_rect(2, &mark, WHITE);
	video_present();
	EXPECT_EQ(video_stats()->n_rects, 2u);
	Frame f = grab_frame(W, H);
	expect_probes(f, {
		{12, 12, RED}, {48, 38, RED}, {52, 38, BLACK}, {48, 42, BLACK}, {30, 66, GREEN}, {88, 68, GREEN},
		{30, 58, BLACK}, {75, 12, BLUE}, {88, 28, BLUE}, {92, 12, BLACK}, {5, 5, BLACK}, {105, 105, WHITE},
		{99, 105, BLACK},
	});
	// Drawing into it again replaces what it held.
	video_fill_rect(0, &bar, BLUE);
	ASSERT_TRUE(video_present_to(target));
	video_draw_rect(target, 0, nullptr, &big, WHITE);
	video_present();
	f = grab_frame(W, H);
	expect_probes(f, {{12, 12, BLACK}, {30, 66, BLUE}});
	// Only a target can be drawn into.
	TexHandle plain = tex_create(8, 8);
	EXPECT_FALSE(video_present_to(plain));
	EXPECT_FALSE(tex_is_target(plain));
	EXPECT_TRUE(tex_is_target(target));
	tex_free(plain);
	tex_free(target);
	EXPECT_FALSE(video_present_to(target));
}

INSTANTIATE_TEST_SUITE_P(Pipelines, Shapes, ::testing::Values(false, true),
	[](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FixedFunction" : "Shader"; });

// ---------------------------------------------------------------------------
// Geometry without a window

double polygon_area(const std::vector<Vector2>& p) {
	double a = 0;
	for (size_t i = 0; i < p.size(); ++i) {
		const Vector2 &u = p[i], &v = p[(i + 1) % p.size()];
		a += (double)u.x * v.y - (double)v.x * u.y;
	}
	return fabs(a) / 2;
}

TEST(ShapeGeometry, EarClippingCoversThePolygonExactly) {
	struct Case {
		const char* name;
		std::vector<Vector2> pts;
	};
	std::vector<Case> cases = {
		{"triangle", {{0, 0}, {10, 0}, {0, 10}}},
		{"square, clockwise on screen", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
		{"square, anticlockwise", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
		{"collinear points on an edge", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}},
		{"comb", {{0, 0}, {30, 0}, {30, 20}, {25, 20}, {25, 5}, {20, 5}, {20, 20}, {15, 20}, {15, 5}, {10, 5}, {10, 20}, {0, 20}}},
		{"star", {}},
	};
	for (int k = 0; k < 10; ++k) {
		float r = k % 2 ? 4.0f : 10.0f, a = (float)k * (float)M_PI / 5;
		cases.back().pts.push_back({r * cosf(a), r * sinf(a)});
	}
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		uint32_t n = (uint32_t)c.pts.size();
		std::vector<uint32_t> tris(3 * n), work(n);
		ASSERT_EQ(video_triangulate(c.pts.data(), n, tris.data(), work.data()), n - 2);
		double sum = 0;
		for (uint32_t t = 0; t < n - 2; ++t)
			sum += polygon_area({c.pts[tris[3 * t]], c.pts[tris[3 * t + 1]], c.pts[tris[3 * t + 2]]});
		EXPECT_NEAR(sum, polygon_area(c.pts), 1e-3);
	}
	// A self-crossing bow tie is still cut into n - 2 triangles, not looped on.
	std::vector<Vector2> bow = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
	std::vector<uint32_t> tris(12), work(4);
	EXPECT_EQ(video_triangulate(bow.data(), 4, tris.data(), work.data()), 2u);
}

TEST(ShapeGeometry, CircleSegmentsFollowTheRadius) {
	uint32_t last = 0;
	for (float r : {0.0f, 0.5f, 2.0f, 10.0f, 50.0f, 200.0f, 1000.0f, 1e6f}) {
		uint32_t n = video_circle_segments(r);
		EXPECT_EQ(n % 2, 0u) << r;
		EXPECT_GE(n, 8u);
		EXPECT_LE(n, 1024u);
		EXPECT_GE(n, last);
		last = n;
		// The chord's middle strays at most a quarter pixel from the arc.
		if (r > 1 && n < 1024) {
			EXPECT_LE(r * (1 - cos(M_PI / n)), 0.2501) << r;
		}
	}
	EXPECT_GT(video_circle_segments(200), video_circle_segments(10));
}

}  // namespace
