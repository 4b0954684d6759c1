// Geometry tests, casts and sweeps; colour conversions; the random
// generator; scalar helpers.
#include <gtest/gtest.h>

#include <math.h>

#include <random>

#include "memory.h"
#include "utils.h"

namespace {

// Compares each axis with an absolute tolerance of 1e-4, so expected results that differ by less
// than that cannot be told apart here. The label in what names the failing case in the output.
void expect_vec(Vector2 v, float x, float y, const char* what = "") {
	EXPECT_NEAR(v.x, x, 1e-4f) << what;
	EXPECT_NEAR(v.y, y, 1e-4f) << what;
}

// Rectangles are given as left, top, right, bottom and not as a size: (1, 2, 5, 10) is 5 - 1 = 4
// wide and 10 - 2 = 8 high.
TEST(Rect, MeasuresAndConstructors) {
	RectF r = rectf(1, 2, 5, 10);
	EXPECT_EQ(rectf_width(r), 4.0f);
	EXPECT_EQ(rectf_height(r), 8.0f);
	expect_vec(rectf_center(r), 3, 6);
	RectF z = rectf_null();
	EXPECT_EQ(z.left + z.top + z.right + z.bottom, 0.0f);
	// Each argument supplies two edges of the result: left and bottom come from the second, top
	// and right from the first. Returning either input unchanged would fail.
	RectF b = rectf_bbox(r, rectf(-1, 4, 3, 12));
	EXPECT_EQ(b.left, -1.0f);
	EXPECT_EQ(b.top, 2.0f);
	EXPECT_EQ(b.right, 5.0f);
	EXPECT_EQ(b.bottom, 12.0f);
	EXPECT_FLOAT_EQ(segment_length(segment(vec2(1, 1), vec2(4, 5))), 5.0f);
}

TEST(Rect, ContainmentAndOverlapCountBoundaries) {
	RectF r = rectf(0, 0, 10, 10);
	EXPECT_TRUE(rectf_contains_point(r, vec2(0, 10)));
	EXPECT_TRUE(rectf_contains_point(r, vec2(5, 5)));
	EXPECT_FALSE(rectf_contains_point(r, vec2(10.001f, 5)));

	EXPECT_TRUE(rectf_rectf_collision(r, rectf(10, 10, 20, 20)));  // touching corners
	EXPECT_TRUE(rectf_rectf_collision(r, rectf(20, 20, 5, 5)));    // swapped edges
	EXPECT_FALSE(rectf_rectf_collision(r, rectf(10.5f, 0, 20, 10)));
	EXPECT_FALSE(rectf_rectf_collision(r, rectf(0, -5, 10, -0.5f)));

	EXPECT_TRUE(rectf_circle_collision(r, vec2(13, 5), 3));   // touches the right edge
	// The distance to the nearest corner decides here, not the circle's bounding box, which would
	// overlap: (13, 13) to (10, 10) is sqrt(18).
	EXPECT_FALSE(rectf_circle_collision(r, vec2(13, 13), 4)); // corner lies 4.24 away
	EXPECT_TRUE(rectf_circle_collision(r, vec2(13, 14), 5));  // exactly 5 from the corner
	EXPECT_TRUE(rectf_circle_collision(r, vec2(5, 5), 0.1f)); // centre inside

	// Only the bottom-left corner (-0.9, 0.9) is outside, 1.27 from the centre; the other three
	// are within 0.95. A test of just the left-top and right-bottom corners would accept this
	// rectangle.
	EXPECT_FALSE(rectf_inside_circle(rectf(-0.9f, -0.3f, 0.3f, 0.9f), vec2(0, 0), 1));
	EXPECT_TRUE(rectf_inside_circle(rectf(-0.5f, -0.5f, 0.5f, 0.5f), vec2(0, 0), 1));
	// Containment is strict: corners at exactly the radius count as outside, whereas touching
	// counts as a hit in rectf_circle_collision.
	EXPECT_FALSE(rectf_inside_circle(rectf(-3, -4, 3, 4), vec2(0, 0), 5));  // corners on the circle
}

TEST(Rect, RotatedAndScaledContainment) {
	RectF bar = rectf(0, 0, 10, 2);  // centre (5, 1)
	EXPECT_FALSE(rectf_contains_point_rotscale(bar, 0, 1, vec2(5, 5)));
	// The turn is about the bar's own centre, so a quarter turn makes it cover x 4..6 and y -4..6:
	// (5, 5) comes inside and (9, 1) drops out.
	EXPECT_TRUE(rectf_contains_point_rotscale(bar, (float)M_PI / 2, 1, vec2(5, 5)));
	EXPECT_FALSE(rectf_contains_point_rotscale(bar, (float)M_PI / 2, 1, vec2(9, 1)));
	// A positive angle turns the bar clockwise on screen (y down), as the
	// renderer turns quads: at 45 degrees it runs from top-left to bottom-right.
	EXPECT_TRUE(rectf_contains_point_rotscale(bar, (float)M_PI / 4, 1, vec2(8, 4)));
	// (8, -2) is offset (3, -3) from the centre, square to the turned bar and 4.24 away, past its
	// half height of 1. Turning the other way would swap this result with the one above.
	EXPECT_FALSE(rectf_contains_point_rotscale(bar, (float)M_PI / 4, 1, vec2(8, -2)));
	// Scaling is about the centre too: at scale 2 the bar covers x -5..15 and y -1..3.
	EXPECT_TRUE(rectf_contains_point_rotscale(bar, 0, 2, vec2(14, 2.5f)));
	EXPECT_FALSE(rectf_contains_point_rotscale(bar, 0, 2, vec2(16, 1)));
}

// Only one winding is accepted, the one that runs clockwise on screen with y down. The same three
// corners listed the other way contain nothing, so callers must keep the order.
TEST(Triangle, OneWindingAndCornerTests) {
	Triangle t = {{0, 0}, {10, 0}, {0, 10}};
	Triangle reversed = {{0, 0}, {0, 10}, {10, 0}};
	EXPECT_TRUE(tri_contains_point(t, vec2(2, 2)));
	EXPECT_TRUE(tri_contains_point(t, vec2(5, 5)));  // on the long edge
	EXPECT_TRUE(tri_contains_point(t, vec2(0, 0)));
	EXPECT_FALSE(tri_contains_point(t, vec2(6, 6)));
	EXPECT_FALSE(tri_contains_point(reversed, vec2(2, 2)));

	EXPECT_TRUE(tri_rectf_collision(t, rectf(-1, -1, 1, 1)));   // vertex in the rectangle
	EXPECT_TRUE(tri_rectf_collision(t, rectf(2, 2, 30, 30)));   // rectangle corner in the triangle
	EXPECT_FALSE(tri_rectf_collision(t, rectf(6, 6, 30, 30)));
	// Crossing edges with no vertex or corner inside go unnoticed.
	Triangle tall = {{5, -10}, {6, 20}, {4, 20}};
	// This triangle has the accepted winding, so the miss comes from the test looking only at
	// vertices and corners.
	EXPECT_FALSE(tri_rectf_collision(tall, rectf(0, 0, 10, 10)));
}

// The result is the fraction of the step at which the circles first touch: 0 when they already
// overlap, -1 when they do not meet within the step. Only relative motion counts: a gap of 10 - 2
// = 8 closed at 16 a step gives 0.5, whether one circle moves or both do.
TEST(Circle, MovingCirclesMeetWithinTheStep) {
	Vector2 still = vec2(0, 0);
	EXPECT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(1.5f, 0), 1, still), 0.0f);
	EXPECT_FLOAT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(10, 0), 1, vec2(-16, 0)), 0.5f);
	EXPECT_FLOAT_EQ(circle_circle_test(vec2(0, 0), 1, vec2(8, 0), vec2(10, 0), 1, vec2(-8, 0)), 0.5f);
	EXPECT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(10, 0), 1, vec2(-4, 0)), -1.0f);  // too slow
	EXPECT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(10, 0), 1, vec2(16, 0)), -1.0f);  // separating
	EXPECT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(10, 0), 1, still), -1.0f);
	// The paths stay 5 apart vertically, more than the radii's sum of 2, so closing speed alone
	// does not make a hit.
	EXPECT_EQ(circle_circle_test(vec2(0, 0), 1, still, vec2(10, 5), 1, vec2(-20, 0)), -1.0f);  // passes by
}

// A cast returns the point where it enters the rectangle, its start when that is already inside,
// and its end point when nothing is hit. The caller gets no separate hit flag.
TEST(Raycast, RectangleSlabs) {
	RectF r = rectf(0, 0, 10, 10);
	expect_vec(rectf_raycast(r, vec2(-10, 5), vec2(20, 5)), 0, 5, "from the left");
	expect_vec(rectf_raycast(r, vec2(5, 5), vec2(20, 5)), 5, 5, "from inside");
	expect_vec(rectf_raycast(r, vec2(-10, 20), vec2(20, 20)), 20, 20, "passing below");
	// The later of the two slab entries is the hit. The ray reaches y = 10 halfway, at x = 12.5,
	// still outside; it reaches x = 10 at two thirds, where y = 25 - 20 = 5.
	expect_vec(rectf_raycast(r, vec2(20, 25), vec2(5, -5)), 10, 5, "diagonal from below right");
	expect_vec(rectf_raycast(r, vec2(-10, 5), vec2(-1, 5)), -1, 5, "stops short");
	expect_vec(rectf_raycast(r, vec2(-10, 5), vec2(0, 5)), 0, 5, "hit at the end point is no hit");
	// Vertical rays: the slab test is inclusive on the left edge.
	expect_vec(rectf_raycast(r, vec2(0, -5), vec2(0, 20)), 0, 0, "vertical on the left edge");
	expect_vec(rectf_raycast(r, vec2(-0.001f, -5), vec2(-0.001f, 20)), -0.001f, 20, "just outside");
	expect_vec(rectf_raycast(r, vec2(3, 30), vec2(3, 2)), 3, 10, "upwards");
}

// Same convention as the rectangle cast: entry point, start if inside, end point on a miss. The
// line through the ray may cross the circle beyond its end or behind its start, and neither
// counts.
TEST(Raycast, Circle) {
	Vector2 c = vec2(10, 0);
	expect_vec(circle_raycast(c, 2, vec2(0, 0), vec2(20, 0)), 8, 0, "head on");
	expect_vec(circle_raycast(c, 2, vec2(10, 1), vec2(20, 1)), 10, 1, "from inside");
	expect_vec(circle_raycast(c, 2, vec2(0, 5), vec2(20, 5)), 20, 5, "misses");
	expect_vec(circle_raycast(c, 2, vec2(0, 0), vec2(5, 0)), 5, 0, "ends short");
	expect_vec(circle_raycast(c, 2, vec2(15, 0), vec2(30, 0)), 30, 0, "moving away");
	expect_vec(circle_raycast(c, 2, vec2(10, -10), vec2(10, 10)), 10, -2, "downwards");
}

TEST(Segments, IntersectionAndSignedDistance) {
	Vector2 out = {-1, -1};
	EXPECT_TRUE(segment_intersect(segment(vec2(0, 0), vec2(10, 10)), segment(vec2(0, 10), vec2(10, 0)), &out));
	expect_vec(out, 5, 5);
	// The output pointer is optional, for callers who need only the yes or no.
	EXPECT_TRUE(segment_intersect(segment(vec2(0, 0), vec2(10, 10)), segment(vec2(0, 10), vec2(10, 0)), NULL));
	// Parallel segments have no single crossing point and report none.
	EXPECT_FALSE(segment_intersect(segment(vec2(0, 0), vec2(10, 0)), segment(vec2(0, 1), vec2(10, 1)), &out));
	EXPECT_FALSE(segment_intersect(segment(vec2(0, 0), vec2(4, 4)), segment(vec2(0, 10), vec2(10, 0)), &out));
	// Meeting at an end point is within tolerance.
	EXPECT_TRUE(segment_intersect(segment(vec2(0, 0), vec2(5, 5)), segment(vec2(0, 10), vec2(10, 0)), &out));
	expect_vec(out, 5, 5);

	Segment s = segment(vec2(0, 0), vec2(10, 0));
	// The sign tells the side of the directed line p1 to p2: for a segment pointing right, points
	// with larger y are negative. Beyond an end the size is the distance to that end point, while
	// the sign still follows the side: (-3, 4) gives -5.
	EXPECT_FLOAT_EQ(segment_point_dist(s, vec2(5, 3)), -3.0f);
	EXPECT_FLOAT_EQ(segment_point_dist(s, vec2(5, -3)), 3.0f);
	EXPECT_FLOAT_EQ(segment_point_dist(s, vec2(-3, 4)), -5.0f);   // before p1
	EXPECT_FLOAT_EQ(segment_point_dist(s, vec2(13, -4)), 5.0f);   // beyond p2
}

TEST(Sweep, StopsAtTheObstacleAndSlidesAlongTouchingEdges) {
	// The obstacle comes first and the moving rectangle second. As it starts with its left-top
	// corner at the origin, each expected vector reads both as the distance travelled and as the
	// new corner.
	RectF moving = rectf(0, 0, 10, 10);
	expect_vec(rectf_sweep(rectf(15, 0, 25, 10), moving, vec2(10, 0)), 5, 0, "stops");
	expect_vec(rectf_sweep(rectf(10, 0, 20, 10), moving, vec2(0, 5)), 0, 5, "slides down the right edge");
	// A step of 0.001 is dropped altogether even though 5 units are free; the tolerance of 1e-4 is
	// fine enough to show it.
	expect_vec(rectf_sweep(rectf(15, 0, 25, 10), moving, vec2(0.001f, 0)), 0, 0, "tiny step");
	expect_vec(rectf_sweep(rectf(15, 0, 25, 10), moving, vec2(3, 0)), 3, 0, "free");
	// The whole step is cut at the contact: the gap of 2 is half of the 4 downwards, so x stops at
	// half as well and the rest does not slide.
	expect_vec(rectf_sweep(rectf(0, 12, 10, 20), moving, vec2(4, 4)), 2, 2, "diagonal onto the top");
	expect_vec(rectf_sweep(rectf(-20, 0, -10, 10), moving, vec2(-20, 0)), -10, 0, "to the left");
	// Only corners are cast: a thin obstacle between two leading corners is missed.
	expect_vec(rectf_sweep(rectf(4, 15, 6, 16), moving, vec2(0, 10)), 0, 10, "thin obstacle");
}

TEST(Cut, PiecesOutsideTheCutInOrder) {
	RectF r = rectf(0, 0, 10, 10);
	RectF out[4];
	ASSERT_EQ(rectf_cut(r, rectf(20, 20, 30, 30), out), 1u);
	EXPECT_EQ(out[0].right, 10.0f);

	ASSERT_EQ(rectf_cut(r, rectf(2, 3, 6, 7), out), 4u);
	// The left and right strips take the full height, and the top and bottom pieces only the cut's
	// width, so nothing overlaps: 20 + 12 + 12 + 40 = 84, which is 100 less the 16 cut away.
	const float expected[4][4] = {{0, 0, 2, 10}, {2, 0, 6, 3}, {2, 7, 6, 10}, {6, 0, 10, 10}};
	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ(out[i].left, expected[i][0]) << i;
		EXPECT_EQ(out[i].top, expected[i][1]) << i;
		EXPECT_EQ(out[i].right, expected[i][2]) << i;
		EXPECT_EQ(out[i].bottom, expected[i][3]) << i;
	}

	EXPECT_EQ(rectf_cut(r, rectf(-1, -1, 11, 11), out), 0u);
	// Empty pieces are skipped, not written: the cut reaches past the top and right edges, so the
	// bottom piece moves up to index 1.
	ASSERT_EQ(rectf_cut(r, rectf(5, -5, 15, 5), out), 2u);  // top-right corner cut
	EXPECT_EQ(out[0].right, 5.0f);   // left strip
	EXPECT_EQ(out[1].top, 5.0f);     // bottom piece
	EXPECT_EQ(out[1].left, 5.0f);
	EXPECT_EQ(out[1].right, 10.0f);
}

Color rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
	return COLOR_RGBA(r, g, b, a);
}

TEST(Colour, HsvToRgbSectorsAndLimits) {
	struct Case {
		float h, s, v, a;
		Color expected;
	};
	// Hue 1 is a full turn of six sectors. 0.9 * 6 = 5.4 falls in sector 5 and leaves blue at 0.6
	// * 255 = 153. 1.2 * 6 = 7.2 is past sector 6, and like a negative hue it yields white with
	// zero alpha.
	const Case cases[] = {
		{0.0f, 1, 1, 1, rgba(255, 0, 0, 255)},
		{1.0f / 12, 1, 1, 1, rgba(255, 127, 0, 255)},  // truncation of 127.5
		{0.25f, 1, 1, 1, rgba(127, 255, 0, 255)},
		{0.5f, 1, 1, 0.5f, rgba(0, 255, 255, 127)},
		{0.75f, 1, 1, 1, rgba(127, 0, 255, 255)},
		{0.9f, 1, 1, 1, rgba(255, 0, 153, 255)},
		{1.0f, 1, 1, 1, rgba(255, 0, 0, 255)},         // sector 6 is sector 0
		{1.1f, 1, 1, 1, rgba(255, 153, 0, 255)},
		{0.3f, 0, 0.5f, 1, rgba(127, 127, 127, 255)},  // grey
		{1.2f, 1, 1, 1, 0x00FFFFFF},
		{-0.1f, 1, 1, 1, 0x00FFFFFF},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(hsv_to_rgb(c.h, c.s, c.v, c.a), c.expected) << "h " << c.h << " s " << c.s;
	}
}

TEST(Colour, RgbToHsvAndBack) {
	ColorHSV black = rgb_to_hsv(rgba(0, 0, 0, 200));
	EXPECT_EQ(black.h + black.s + black.v + black.a, 0.0f);  // alpha too

	ColorHSV grey = rgb_to_hsv(rgba(128, 128, 128, 255));
	EXPECT_EQ(grey.h, 0.0f);
	EXPECT_EQ(grey.s, 0.0f);
	EXPECT_FLOAT_EQ(grey.v, 128 / 255.0f);

	EXPECT_FLOAT_EQ(rgb_to_hsv(rgba(0, 0, 255, 255)).h, 4.0f / 6);
	EXPECT_FLOAT_EQ(rgb_to_hsv(rgba(255, 0, 255, 255)).h, 5.0f / 6);
	EXPECT_FLOAT_EQ(rgb_to_hsv(rgba(0, 255, 0, 51)).a, 0.2f);

	const Color samples[] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 0),
	                         rgba(255, 255, 0, 255), rgba(255, 0, 255, 128)};
	for (Color c : samples) {
		ColorHSV hsv = rgb_to_hsv(c);
		// Equality is exact although hsv_to_rgb truncates: an alpha of 128 / 255 must come back as
		// 128 and not slip to 127.
		EXPECT_EQ(hsv_to_rgb(hsv.h, hsv.s, hsv.v, hsv.a), c) << std::hex << c;
	}
}

TEST(Colour, LerpFloorsEachChannel) {
	Color a = rgba(200, 0, 10, 255);
	Color b = rgba(100, 255, 10, 0);
	EXPECT_EQ(color_lerp(a, b, 0.0f), a);
	EXPECT_EQ(color_lerp(a, b, -1.0f), a);
	// The end must be exact. The arithmetic below with k = 255 would leave green at floor(65025 /
	// 256) = 254.
	EXPECT_EQ(color_lerp(a, b, 1.0f), b);
	// k = 127: 200 + floor(-12700 / 256) = 150; 0 + floor(32385 / 256) = 126;
	// 255 + floor(-32385 / 256) = 128.
	EXPECT_EQ(color_lerp(a, b, 0.5f), rgba(150, 126, 10, 128));
}

TEST(Random, KnownSequenceOfTheMersenneTwister) {
	rand_init(5489);
	EXPECT_EQ(rand_uint(), 3499211612u);
	EXPECT_EQ(rand_uint(), 581869302u);
	EXPECT_EQ(rand_uint(), 3890346734u);

	// Across several regenerations of the state, for a few seeds.
	for (uint32_t seed : {0u, 1u, 42u, 0xFFFFFFFFu}) {
		rand_init(seed);
		std::mt19937 ref(seed);
		// The state holds 624 words, so 2000 draws run through it more than three times.
		for (int i = 0; i < 2000; ++i) ASSERT_EQ(rand_uint(), ref()) << "seed " << seed << " draw " << i;
	}
}

TEST(Random, ContextsAreIndependentAndRepeatable) {
	MemStats before;
	mem_stats(&before);
	RndContext a, b;
	rand_init_ex(&a, 7);
	rand_init_ex(&b, 7);
	MemStats during;
	mem_stats(&during);
	// A context is a pointer to its own allocation: 624 words of 4 bytes and a 4-byte index make
	// 2500. It must be released with rand_free_ex.
	EXPECT_EQ(during.bytes_allocated - before.bytes_allocated, 2u * 2500u);

	rand_init(7);
	// 700 draws go past the 624 words of state, so the contexts and the global generator must also
	// agree after a regeneration.
	for (int i = 0; i < 700; ++i) {
		uint32_t x = rand_uint_ex(a);
		ASSERT_EQ(rand_uint_ex(b), x);
		ASSERT_EQ(rand_uint(), x);
	}
	rand_seed_ex(a, 7);
	rand_init_ex(&b, 7);  // a fresh context gives the same start again
	EXPECT_EQ(rand_uint_ex(a), rand_uint_ex(b));
	rand_free_ex(a);
	rand_free_ex(b);
}

TEST(Random, RangesAndEmptyRanges) {
	rand_init(123);
	for (int i = 0; i < 200; ++i) {
		// The upper bound is excluded, so (3, 4) can only give 3. The float range below admits its
		// upper bound, which rounding may reach.
		ASSERT_EQ(rand_int(3, 4), 3);
		int v = rand_int(-5, 5);
		ASSERT_GE(v, -5);
		ASSERT_LT(v, 5);
		float f = rand_float();
		ASSERT_GE(f, 0.0f);
		ASSERT_LT(f, 1.0f);
		float g = rand_float_range(2.0f, 4.0f);
		ASSERT_GE(g, 2.0f);
		ASSERT_LE(g, 4.0f);
	}
	// An empty or reversed range returns its first argument instead of taking a remainder by zero
	// or by a wrapped span.
	EXPECT_EQ(rand_int(5, 5), 5);
	EXPECT_EQ(rand_int(5, -5), 5);

	// The arithmetic is unsigned: the full int range still works.
	int wide = rand_int(-2147483647 - 1, 2147483647);
	(void)wide;

	std::mt19937 ref(99);
	RndContext c;
	rand_init_ex(&c, 99);
	// The two results use successive draws: the first reduced modulo 17 - 10 = 7, the second
	// stripped of its lowest bit and scaled by 2^-31.
	EXPECT_EQ(rand_int_ex(c, 10, 17), (int)(10 + ref() % 7));
	EXPECT_FLOAT_EQ(rand_float_ex(c), (float)(ref() >> 1) * (1.0f / 2147483648.0f));
	rand_free_ex(c);
}

// Inverse of the output tempering, to plant a chosen draw in a state.
uint32_t untemper(uint32_t y) {
	// The steps are undone last to first. A shift of 18 exceeds half the word, so applying it
	// again cancels it; the masked shift by 15 also undoes itself, because its mask shares no bit
	// with its own shifted copy.
	y ^= y >> 18;
	y ^= (y << 15) & 0xEFC60000u;
	uint32_t x = y;
	// The low 7 bits of x are right from the start and each pass settles 7 more, so four passes
	// already cover 32 bits.
	for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
	y = x;
	x = y;
	// The same from the top: 11 bits are right at first, 22 after one pass and all 32 after two.
	for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
	return x;
}

TEST(Random, TopDrawStaysBelowOne) {
	RndContext c;
	rand_init_ex(&c, 1);
	rand_uint_ex(c);  // state regenerated, index 1
	// The draw above must come first: a freshly seeded state is regenerated on its first draw,
	// which would overwrite the planted words. Rewinding the index makes mt[0] and mt[1] the next
	// two draws.
	c->index = 0;
	c->mt[0] = untemper(0xFFFFFFFFu);
	c->mt[1] = untemper(0u);
	// 0xFFFFFFFF >> 1 is 2147483647, which a float rounds up to 2^31; scaled by 2^-31 that would
	// be exactly 1, outside the promised range.
	float top = rand_float_ex(c);
	EXPECT_LT(top, 1.0f);
	EXPECT_GT(top, 0.9999f);
	EXPECT_EQ(rand_float_ex(c), 0.0f);
	rand_free_ex(c);
}

TEST(Scalars, Table) {
	EXPECT_FLOAT_EQ(lerp(2, 4, 0.25f), 2.5f);
	EXPECT_FLOAT_EQ(smoothstep(0, 10, 0.5f), 5.0f);
	// The first two arguments are the end values and the third the position t: 10 * t * t * (3 -
	// 2t) at t = 0.25 is 1.5625.
	EXPECT_FLOAT_EQ(smoothstep(0, 10, 0.25f), 10 * 0.0625f * 2.5f);
	EXPECT_FLOAT_EQ(smootherstep(0, 10, 0.5f), 5.0f);
	EXPECT_FLOAT_EQ(smootherstep(0, 1, 0.25f), 0.015625f * (0.25f * (1.5f - 15) + 10));
	EXPECT_FLOAT_EQ(normalize(15, 10, 20), 0.5f);

	// The bounds come first and the value last.
	EXPECT_FLOAT_EQ(clamp(0.00001f, 0.9999f, 2), 0.9999f);
	EXPECT_FLOAT_EQ(clamp(0.00001f, 0.9999f, -1), 0.00001f);
	EXPECT_FLOAT_EQ(clamp(0, 1, 0.5f), 0.5f);
	EXPECT_FLOAT_EQ(clamp(0, 1, 1), 1.0f);
	EXPECT_FLOAT_EQ(clamp(5, 1, 7), 5.0f);  // max < min: min
	EXPECT_FLOAT_EQ(clamp(5, 1, 3), 5.0f);

	// At 1 the tolerance lies between 0.000005 and 0.00002.
	EXPECT_TRUE(feql(1.0f, 1.000005f));
	EXPECT_FALSE(feql(1.0f, 1.00002f));

	EXPECT_FALSE(is_pow2(0));
	EXPECT_TRUE(is_pow2(1));
	EXPECT_TRUE(is_pow2(1u << 31));
	EXPECT_FALSE(is_pow2(12));
	// Exact powers stay as they are and zero gives 1. The last pair is the highest power of two
	// that 32 bits can hold.
	const uint32_t pow2_cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {17, 32}, {64, 64}, {65, 128}, {1u << 31, 1u << 31}};
	for (auto& c : pow2_cases) EXPECT_EQ(next_pow2(c[0]), c[1]) << c[0];
}

}  // namespace
