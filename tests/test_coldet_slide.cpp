// Move and slide: a table of moves (walls, corners, floors of many cells,
// thin walls and thin objects at high speed, one-way platforms, rows of
// objects, the map's border) each compared with a brute-force walk in tiny
// steps; the responses (touch, cross, bounce, pass); contacts in order; and
// the moved object found through the cell table where it ended.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "btm_build.h"
#include "btm_format.h"
#include "coldet_slide.h"
#include "memory.h"

namespace {

// Owns a map parsed from bytes (no textures).
struct Map {
	BtmData data = {};
	explicit Map(const std::string& bytes) {
		EXPECT_EQ(tilemap_parse_btm((const uint8_t*)bytes.data(), bytes.size(), &data), BTM_OK);
	}
	~Map() { tilemap_parsed_free(&data); }
	Tilemap* map() const { return data.map; }
};

// 16 x 12 cells of 16 pixels. '#' solid, '-' one-way; spaces empty.
const char* const LEVEL[] = {
	"                ",
	"                ",
	"     #          ",
	"     #     ---  ",
	"     #          ",
	"     #          ",
	"     #    #     ",
	"                ",
	"          #     ",
	"   ---          ",
	"                ",
	"################",
};

// The level as BTM bytes, with one-way cells in the data extension.
std::string level_bytes() {
	BtmBuild b;
	b.tile_w = b.tile_h = 16;
	b.width = 16;
	b.height = 12;
	std::vector<uint8_t> cells(16 * 12, 0);
	for (uint32_t y = 0; y < 12; ++y)
		for (uint32_t x = 0; x < 16; ++x) {
			char c = LEVEL[y][x];
			if (c != ' ') b.set_solid(x, y);
			if (c == '-') cells[x + 16 * y] = BTM_CELL_ONEWAY;
		}
	std::string out = b.bytes();
	out += "BTMX";
	BtmBuild::u32(out, 1);
	BtmBuild::u32(out, 0);  // objects
	BtmBuild::u32(out, 0);  // tile properties
	BtmBuild::u32(out, 0);  // kinds
	BtmBuild::block(out, cells);
	return out;
}

struct Box {
	double l, t, r, b;
};

bool overlaps(const Box& a, const Box& b) {
	const double e = 1e-6;
	return a.l < b.r - e && b.l < a.r - e && a.t < b.b - e && b.t < a.b - e;
}

// The reference: tiny equal steps; a blocked step is tried on each axis
// alone (x first), and an axis that is blocked stops for good.
struct Walker {
	Tilemap* map;
	std::vector<Box> objects;

	bool blocked(const Box& from, const Box& to) const {
		for (const Box& o : objects)
			if (overlaps(to, o)) return true;
		double tw = map->tile_width, th = map->tile_height;
		for (int64_t y = (int64_t)floor(to.t / th) - 1; y <= (int64_t)floor(to.b / th); ++y)
			for (int64_t x = (int64_t)floor(to.l / tw) - 1; x <= (int64_t)floor(to.r / tw); ++x) {
				if (!tilemap_cell_solid(map, x, y)) continue;
				Box cell = {x * tw, y * th, (x + 1) * tw, (y + 1) * th};
				if (!overlaps(to, cell)) continue;
				if (tilemap_cell_oneway(map, x, y) && !(from.b <= cell.t + 1e-6 && to.b > from.b)) continue;
				return true;
			}
		return false;
	}

	Box walk(Box a, double dx, double dy) const {
		int n = (int)ceil(fmax(fabs(dx), fabs(dy)) / 0.01);
		if (n < 1) n = 1;
		double sx = dx / n, sy = dy / n;
		auto moved = [](const Box& b, double x, double y) { return Box{b.l + x, b.t + y, b.r + x, b.b + y}; };
		for (int i = 0; i < n; ++i) {
			Box both = moved(a, sx, sy);
			if (!blocked(a, both)) {
				a = both;
				continue;
			}
			Box x_only = moved(a, sx, 0);
			if (sx != 0 && !blocked(a, x_only)) {
				a = x_only;
				sy = 0;
				continue;
			}
			sx = 0;
			Box y_only = moved(a, 0, sy);
			if (sy != 0 && !blocked(a, y_only)) a = y_only;
			else sy = 0;
		}
		return a;
	}
};

class Slide : public ::testing::Test {
protected:
	Map level{level_bytes()};
	CDWorld world;
	DArray contacts = darray_create(sizeof(CDContact), 0);
	void SetUp() override { coldet_init(&world, 64); }
	void TearDown() override {
		coldet_close(&world);
		darray_free(&contacts);
	}
	std::vector<CDContact> got() {
		CDContact* c = DARRAY_DATA(&contacts, CDContact);
		return std::vector<CDContact>(c, c + contacts.size);
	}
};

TEST_F(Slide, MovesMatchATinyStepWalk) {
	struct Case {
		const char* what;
		RectF box;
		Vector2 offset;
		std::vector<RectF> objects;
		Vector2 want;      // where the box's corner ends
		uint32_t contacts;
	} cases[] = {
		{"free", {20, 20, 30, 30}, {12, 7}, {}, {32, 27}, 0},
		{"into a wall", {50, 40, 60, 50}, {40, 0}, {}, {70, 40}, 1},
		{"along a wall, diagonally", {50, 40, 60, 50}, {40, 30}, {}, {70, 70}, 1},
		{"onto the floor, sliding", {20, 150, 30, 160}, {50, 40}, {}, {70, 166}, 1},
		{"into the floor's corner with the map's right edge", {230, 150, 240, 160}, {60, 60}, {}, {246, 166}, 2},
		{"over many floor cells without catching on seams", {8, 166, 18, 176}, {200, 0.5f}, {}, {208, 166}, 1},
		{"thin wall at high speed", {100, 100, 110, 110}, {5000, 0}, {}, {150, 100}, 1},
		{"thin object at high speed", {20, 100, 30, 110}, {0, 4000}, {{10, 120, 40, 121}}, {20, 110}, 1},
		{"diagonal at high speed: the wall, then down it onto a one-way platform", {20, 20, 30, 30}, {3000, 3000}, {}, {70, 134}, 2},
		{"onto a one-way platform from above", {50, 120, 60, 130}, {5, 30}, {}, {55, 134}, 1},
		{"up through a one-way platform", {52, 150, 62, 160}, {0, -40}, {}, {52, 110}, 0},
		{"sideways through a one-way platform", {20, 146, 30, 156}, {60, 0}, {}, {80, 146}, 0},
		{"a row of objects: the first stops it", {120, 150, 130, 160}, {200, 0}, {{150, 140, 160, 165}, {170, 140, 180, 165}}, {140, 150}, 1},
		{"between two objects, sliding past both", {200, 60, 210, 70}, {0, 50}, {{190, 80, 200, 90}, {210, 100, 220, 110}}, {200, 110}, 0},
		{"onto an object, then along it and off", {100, 10, 110, 20}, {40, 20}, {{95, 25, 125, 30}}, {140, 15}, 1},
		{"up into the map's top border", {200, 10, 210, 20}, {3, -50}, {}, {203, 0}, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CDWorld w;
		coldet_init(&w, 64);
		Walker ref{level.map(), {}};
		for (const RectF& r : c.objects) {
			coldet_new_aabb(&w, &r, 1, 0);
			ref.objects.push_back({r.left, r.top, r.right, r.bottom});
		}
		CDObj* o = coldet_new_aabb(&w, &c.box, 1, 0);
		darray_clear(&contacts);
		Vector2 end = coldet_slide(&w, o, c.offset, level.map(), NULL, NULL, &contacts);
		Box walked = ref.walk({c.box.left, c.box.top, c.box.right, c.box.bottom}, c.offset.x, c.offset.y);
		EXPECT_NEAR(end.x, walked.l, 0.05);
		EXPECT_NEAR(end.y, walked.t, 0.05);
		EXPECT_NEAR(end.x, c.want.x, 0.02);
		EXPECT_NEAR(end.y, c.want.y, 0.02);
		EXPECT_EQ(o->pos.x, end.x);
		EXPECT_EQ(contacts.size, c.contacts);
		coldet_close(&w);
	}
}

// Random boxes, moves and obstacles against the same reference.
TEST_F(Slide, RandomMovesMatchATinyStepWalk) {
	uint32_t seed = 12345;
	auto rnd = [&](double lo, double hi) {
		seed = seed * 1664525u + 1013904223u;
		return lo + (hi - lo) * (seed >> 8) / 16777216.0;
	};
	for (int i = 0; i < 150; ++i) {
		SCOPED_TRACE(i);
		CDWorld w;
		coldet_init(&w, 64);
		Walker ref{level.map(), {}};
		for (int k = 0; k < 4; ++k) {
			float x = (float)rnd(70, 250), y = (float)rnd(0, 170);
			RectF r = rectf(x, y, x + (float)rnd(2, 30), y + (float)rnd(2, 12));
			coldet_new_aabb(&w, &r, 1, 0);
			ref.objects.push_back({r.left, r.top, r.right, r.bottom});
		}
		// Start somewhere free.
		Box start;
		do {
			double x = floor(rnd(0, 240)), y = floor(rnd(0, 165)), size = floor(rnd(4, 14));
			start = {x, y, x + size, y + size};
		} while (ref.blocked(start, start));
		RectF r = rectf((float)start.l, (float)start.t, (float)start.r, (float)start.b);
		CDObj* o = coldet_new_aabb(&w, &r, 1, 0);
		double dx = floor(rnd(-150, 150)), dy = floor(rnd(-150, 150));
		if (i % 3 == 0) dy = 0;  // along floors and ceilings
		Vector2 end = coldet_slide(&w, o, vec2((float)dx, (float)dy), level.map(), NULL, NULL, NULL);
		Box walked = ref.walk(start, dx, dy);
		EXPECT_NEAR(end.x, walked.l, 0.05) << start.l << "," << start.t << " by " << dx << "," << dy;
		EXPECT_NEAR(end.y, walked.t, 0.05) << start.l << "," << start.t << " by " << dx << "," << dy;
		coldet_close(&w);
	}
}

uint32_t answer_by_kind(void* ctx, const CDContact* c) {
	const uint32_t* responses = (const uint32_t*)ctx;
	return c->obj ? responses[1] : responses[0];
}

// Each response, against a wall cell and against an object.
TEST_F(Slide, Responses) {
	struct Case {
		const char* what;
		uint32_t cells, objects;
		Vector2 want;
		std::vector<uint32_t> contacts;
	} cases[] = {
		// The box at (50, 40) heads right and down: the wall at x = 80, an
		// object standing at x = 110.
		{"slide", CD_SLIDE, CD_SLIDE, {70, 70}, {CD_SLIDE}},
		{"touch", CD_TOUCH, CD_SLIDE, {70, 47.5f}, {CD_TOUCH}},
		{"bounce", CD_BOUNCE, CD_SLIDE, {10, 70}, {CD_BOUNCE}},
		// Two wall cells at once, a third on the way down through the wall.
		{"cross, then slide along the object", CD_CROSS, CD_SLIDE, {100, 70}, {CD_CROSS, CD_CROSS, CD_CROSS, CD_SLIDE}},
		{"pass the wall without a contact", CD_PASS, CD_PASS, {130, 70}, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CDWorld w;
		coldet_init(&w, 64);
		RectF post = rectf(110, 30, 120, 90);
		coldet_new_aabb(&w, &post, 1, 0);
		RectF r = rectf(50, 40, 60, 50);
		CDObj* o = coldet_new_aabb(&w, &r, 1, 0);
		uint32_t responses[2] = {c.cells, c.objects};
		darray_clear(&contacts);
		Vector2 end = coldet_slide(&w, o, vec2(80, 30), level.map(), answer_by_kind, responses, &contacts);
		EXPECT_NEAR(end.x, c.want.x, 0.02);
		EXPECT_NEAR(end.y, c.want.y, 0.02);
		std::vector<CDContact> got_contacts = got();
		ASSERT_EQ(got_contacts.size(), c.contacts.size());
		for (size_t i = 0; i < got_contacts.size(); ++i) EXPECT_EQ(got_contacts[i].response, c.contacts[i]) << i;
		coldet_close(&w);
	}
}

TEST_F(Slide, ContactsInOrderWithNormalsAndPlaces) {
	// Right into the wall at x = 80, then down it onto the one-way platform.
	RectF r = rectf(50, 60, 60, 70);
	CDObj* o = coldet_new_aabb(&world, &r, 1, 0);
	Vector2 end = coldet_slide(&world, o, vec2(60, 100), level.map(), NULL, NULL, &contacts);
	EXPECT_NEAR(end.x, 70, 0.02);
	EXPECT_NEAR(end.y, 134, 0.02);
	std::vector<CDContact> c = got();
	ASSERT_EQ(c.size(), 2u);
	EXPECT_EQ(c[0].obj, nullptr);
	EXPECT_EQ(c[0].cell_x, 5);
	EXPECT_EQ(c[0].cell_y, 5);
	EXPECT_EQ(c[0].normal.x, -1.0f);
	EXPECT_EQ(c[0].normal.y, 0.0f);
	EXPECT_NEAR(c[0].pos.x, 70, 0.02);
	EXPECT_NEAR(c[0].pos.y, 60 + 100.0f / 3, 0.02);
	EXPECT_EQ(c[1].cell_y, 9);
	EXPECT_EQ(c[1].normal.x, 0.0f);
	EXPECT_EQ(c[1].normal.y, -1.0f);
	EXPECT_NEAR(c[1].pos.y, 134, 0.02);
}

// Objects whose masks share no bit are not obstacles; the moved object is
// found through the cell table where it ended; a circle moves as its
// bounding square and keeps its centre as its pos.
TEST_F(Slide, MasksFilingAndCircles) {
	RectF wall = rectf(300, 0, 310, 100);
	coldet_new_aabb(&world, &wall, 2, 0);
	RectF r = rectf(200, 10, 210, 20);
	CDObj* o = coldet_new_aabb(&world, &r, 1, 0);
	Vector2 end = coldet_slide(&world, o, vec2(300, 0), NULL, NULL, NULL, NULL);
	EXPECT_EQ(end.x, 500.0f);
	int32_t cx, cy;
	coldet_point_cell(&world, end, &cx, &cy);
	CDCell* cell = coldet_find_cell(&world, cx, cy);
	ASSERT_NE(cell, nullptr);
	EXPECT_EQ(LIST_ENTRY(cell->objects.next, CDObj, node), o);
	RectF probe = rectf(505, 15, 506, 16);
	EXPECT_EQ(coldet_query_aabb(&world, &probe, ~0u, NULL), 1u);

	o->mask = 3;
	coldet_slide(&world, o, vec2(-300, 0), NULL, NULL, NULL, NULL);
	EXPECT_EQ(o->pos.x, 310.0f);

	CDObj* ball = coldet_new_circle(&world, vec2(100, 50), 5, 3, 0);
	end = coldet_slide(&world, ball, vec2(300, 0), NULL, NULL, NULL, NULL);
	EXPECT_EQ(end.x, 295.0f);  // its right side against the wall
	EXPECT_EQ(end.y, 50.0f);
}

}  // namespace
