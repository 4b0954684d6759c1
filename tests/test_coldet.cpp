// The collision world: its cell table (hashes, places, displacement, growth),
// filing and wrapping, the pass, queries and casts on small hand-made scenes,
// changes made from inside callbacks, a walk cut short by a long jump, the
// fatal wrapping guard, and a randomized comparison of every result with a
// brute-force reference.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <algorithm>
#include <functional>
#include <math.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coldet.h"
#include "utils.h"

namespace {

bool is_table_size(uint32_t n) {
	static const std::set<uint32_t> sizes = {
		61, 127, 251, 509, 1021, 2039, 4093, 8191, 16381, 32749, 65521, 131071, 262139,
		524287, 1048573, 2097143, 4194301, 8388593, 16777213, 33554393, 67108859,
		134217689, 268435399, 536870909, 1073741789};
	return sizes.count(n) == 1;
}

Vector2 corner(const CDObj* o) {
	float r = o->type == CD_CIRCLE ? o->size.x : 0.0f;
	return vec2(o->pos.x - r, o->pos.y - r);
}

std::vector<CDObj*> cell_objects(const CDCell* c) {
	std::vector<CDObj*> v;
	for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) v.push_back(LIST_ENTRY(n, CDObj, node));
	return v;
}

// Everything the table promises: each object in exactly one list, the list of
// the cell its stored position files it in (that position in the first tile
// of a wrapping axis), each live key in one bucket, one of its two places,
// found by a lookup, and the occupied count right.
void expect_whole(CDWorld* w, size_t objects) {
	EXPECT_TRUE(is_table_size(w->bucket_count));
	EXPECT_TRUE(list_empty(&w->reinsert));
	EXPECT_TRUE(list_empty(&w->added));
	EXPECT_EQ(w->walks, 0u);
	std::set<std::pair<int32_t, int32_t>> keys;
	std::set<CDObj*> seen;
	uint32_t occupied = 0;
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		CDCell* c = &w->buckets[b];
		if (list_empty(&c->objects)) continue;
		occupied++;
		SCOPED_TRACE("cell " + std::to_string(c->x) + "," + std::to_string(c->y));
		EXPECT_TRUE(keys.insert({c->x, c->y}).second);
		EXPECT_TRUE(b == coldet_hash(c->x, c->y, 0) % w->bucket_count || b == coldet_hash(c->x, c->y, 1) % w->bucket_count);
		EXPECT_EQ(coldet_find_cell(w, c->x, c->y), c);
		ListNode* prev = &c->objects;
		for (CDObj* o : cell_objects(c)) {
			EXPECT_TRUE(seen.insert(o).second);
			EXPECT_EQ(o->node.prev, prev);
			prev = &o->node;
			EXPECT_EQ(o->state, CD_FILED);
			int32_t x, y;
			coldet_point_cell(w, corner(o), &x, &y);
			EXPECT_EQ(x, c->x);
			EXPECT_EQ(y, c->y);
			if (w->wrap_x) {
				EXPECT_TRUE(corner(o).x >= 0.0f && corner(o).x < w->width) << corner(o).x;
			}
			if (w->wrap_y) {
				EXPECT_TRUE(corner(o).y >= 0.0f && corner(o).y < w->height) << corner(o).y;
			}
		}
		EXPECT_EQ(c->objects.prev, prev);
	}
	EXPECT_EQ(occupied, w->occupied);
	EXPECT_EQ(seen.size(), objects);
}

// A small box filed in cell (x, y) of a world with cells of 10.
CDObj* box_in(CDWorld* w, int32_t x, int32_t y) {
	RectF r = {x * 10.0f + 1, y * 10.0f + 1, x * 10.0f + 3, y * 10.0f + 3};
	return coldet_new_aabb(w, &r, 1, 0);
}

struct World {
	CDWorld w;
	World(float cell_size) { coldet_init(&w, cell_size); }
	World(float cell_size, float width, float height, bool wx, bool wy) {
		coldet_init_ex(&w, cell_size, width, height, wx, wy);
	}
	~World() { coldet_close(&w); }
	World(const World&) = delete;
	World& operator=(const World&) = delete;
};

// Callbacks take no context: they report through these.
std::vector<std::pair<CDObj*, CDObj*>> pairs;
std::vector<CDObj*> found;
void collect_pair(CDObj* a, CDObj* b) { pairs.push_back({a, b}); }
void collect_obj(CDObj* o) { found.push_back(o); }

std::vector<std::pair<CDObj*, CDObj*>> process(CDWorld* w) {
	pairs.clear();
	coldet_process(w, collect_pair);
	return pairs;
}

// ---------------------------------------------------------------------------
// The cell table

// The hash as its description gives it: multiply-add steps, each followed by
// a mix that ORs two shifts (not a rotation).
uint32_t described_hash(int32_t x, int32_t y, uint32_t k) {
	auto mix = [](uint32_t h) { return h ^ ((h >> 16) | (h << 17)); };
	uint32_t h = mix((uint32_t)x * 422378729u + 1178803047u);
	h = mix(h + (uint32_t)y * 2002318489u);
	return mix(h + k * 615241643u);
}

TEST(ColdetTable, HashesAndPlaces) {
	const std::pair<int32_t, int32_t> keys[] = {
		{0, 0}, {1, 0}, {0, 1}, {3, 7}, {7, 3}, {-1, -1}, {-1, 0},
		{2147483647, -2147483647 - 1}, {-2147483647 - 1, 2147483647}, {2147483647, 2147483647},
	};
	for (const auto& key : keys) {
		SCOPED_TRACE(std::to_string(key.first) + "," + std::to_string(key.second));
		for (uint32_t k : {0u, 1u}) EXPECT_EQ(coldet_hash(key.first, key.second, k), described_hash(key.first, key.second, k));
		// The two places of a key come from two different hashes.
		EXPECT_NE(coldet_hash(key.first, key.second, 0), coldet_hash(key.first, key.second, 1));
	}
	// Mirrored cells are different keys to the hash.
	EXPECT_NE(coldet_hash(3, 7, 0), coldet_hash(7, 3, 0));

	World world(10);
	CDWorld* w = &world.w;
	EXPECT_EQ(w->bucket_count, 61u);
	const uint32_t place0 = coldet_hash(0, 0, 0) % 61, place1 = coldet_hash(0, 0, 1) % 61;
	ASSERT_NE(place0, place1);
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		EXPECT_TRUE(list_empty(&w->buckets[b].objects)) << b;
		EXPECT_EQ(w->buckets[b].x, 2147483647) << b;
		EXPECT_EQ(w->buckets[b].y, 2147483647) << b;
	}
	CDObj* o = box_in(w, 0, 0);
	// A new key takes its place 0; place 1 is left for the key's displacements.
	EXPECT_EQ(cell_objects(&w->buckets[place0]), std::vector<CDObj*>{o});
	EXPECT_EQ(w->buckets[place0].x, 0);
	EXPECT_EQ(w->buckets[place0].y, 0);
	EXPECT_TRUE(list_empty(&w->buckets[place1].objects));
	EXPECT_EQ(w->buckets[place1].x, 2147483647);
	EXPECT_EQ(w->buckets[place1].y, 2147483647);
	EXPECT_EQ(w->occupied, 1u);
	coldet_remove_obj(w, o);
	EXPECT_EQ(w->occupied, 0u);
	expect_whole(w, 0);
}

TEST(ColdetTable, PointCells) {
	World world(10);
	const struct {
		float x;
		int32_t cell;
	} cases[] = {
		{-20.0f, -3},  // an exact negative multiple: one lower than floor
		{-5.0f, -1}, {-0.001f, -1}, {0.0f, 0}, {9.999f, 0}, {10.0f, 1}, {-10.001f, -2}, {25.0f, 2},
	};
	for (const auto& c : cases) {
		int32_t x, y;
		coldet_point_cell(&world.w, vec2(c.x, -c.x), &x, &y);
		EXPECT_EQ(x, c.cell) << c.x;
		int32_t expect_y;
		coldet_point_cell(&world.w, vec2(-c.x, 0), &expect_y, &x);
		EXPECT_EQ(y, expect_y) << c.x;
	}
}

TEST(ColdetTable, GrowsWhenThreeQuartersFull) {
	World world(10);
	CDWorld* w = &world.w;
	// Cells whose places 0 all differ: none is displaced.
	std::vector<int32_t> xs;
	std::set<uint32_t> taken;
	for (int32_t x = 0; xs.size() < 45; ++x) {
		if (taken.insert(coldet_hash(x, 0, 0) % 61).second) xs.push_back(x);
	}
	std::vector<CDObj*> objs;
	for (size_t i = 0; i < 44; ++i) {
		objs.push_back(box_in(w, xs[i], 0));
		objs.push_back(box_in(w, xs[i], 0));  // a second object claims nothing
	}
	EXPECT_EQ(w->bucket_count, 61u);
	EXPECT_EQ(w->occupied, 44u);
	objs.push_back(box_in(w, xs[44], 0));
	EXPECT_EQ(w->bucket_count, 127u);
	EXPECT_EQ(w->occupied, 45u);
	expect_whole(w, objs.size());
	// Records moved whole: each cell keeps its objects in filing order.
	for (size_t i = 0; i < 44; ++i)
		EXPECT_EQ(cell_objects(coldet_find_cell(w, xs[i], 0)), (std::vector<CDObj*>{objs[2 * i], objs[2 * i + 1]}));
	// Many more cells (this run grows twice at once when records do not fit
	// while moving): always a listed size, never three quarters full.
	for (int32_t i = 0; i < 3000; ++i) {
		box_in(w, i % 60, i / 60 + 1);
		ASSERT_TRUE(is_table_size(w->bucket_count));
		ASSERT_LT(w->occupied, 3 * w->bucket_count / 4);
	}
	EXPECT_GE(w->bucket_count, 4093u);
	expect_whole(w, objs.size() + 3000);
}

// Keys chosen by their places in a table of 61 buckets.
int32_t key_where(const std::function<bool(uint32_t p0, uint32_t p1)>& want, std::set<int32_t> not_x = {}) {
	for (int32_t x = 1;; ++x) {
		if (not_x.count(x)) continue;
		if (want(coldet_hash(x, 0, 0) % 61, coldet_hash(x, 0, 1) % 61)) return x;
	}
}

uint32_t place(int32_t x, uint32_t k) {
	return coldet_hash(x, 0, k) % 61;
}

TEST(ColdetTable, TakenPlacesDisplaceOrGrow) {
	{
		// Both places of k are taken; the occupant of place 1 moves to its
		// own other place, and k takes its bucket.
		World world(10);
		CDWorld* w = &world.w;
		int32_t k = key_where([](uint32_t a, uint32_t b) { return a != b; });
		int32_t j1 = key_where([&](uint32_t a, uint32_t) { return a == place(k, 0); }, {k});
		int32_t j2 = key_where([&](uint32_t a, uint32_t b) {
			return a == place(k, 1) && b != a && b != place(k, 0) && b != place(j1, 0);
		}, {k, j1});
		CDObj* o1 = box_in(w, j1, 0);
		CDObj* o2 = box_in(w, j2, 0);
		EXPECT_EQ(cell_objects(&w->buckets[place(k, 1)]), std::vector<CDObj*>{o2});
		CDObj* ok = box_in(w, k, 0);
		EXPECT_EQ(w->bucket_count, 61u);
		EXPECT_EQ(cell_objects(&w->buckets[place(k, 0)]), std::vector<CDObj*>{o1});
		EXPECT_EQ(cell_objects(&w->buckets[place(k, 1)]), std::vector<CDObj*>{ok});
		EXPECT_EQ(cell_objects(&w->buckets[place(j2, 1)]), std::vector<CDObj*>{o2});
		expect_whole(w, 3);
	}
	{
		// Both places of k are one bucket, held by another key: only a
		// bigger table helps.
		World world(10);
		CDWorld* w = &world.w;
		int32_t k = key_where([](uint32_t a, uint32_t b) { return a == b; });
		int32_t j = key_where([&](uint32_t a, uint32_t) { return a == place(k, 0); }, {k});
		box_in(w, j, 0);
		box_in(w, k, 0);
		EXPECT_EQ(w->bucket_count, 127u);
		EXPECT_EQ(w->occupied, 2u);
		expect_whole(w, 2);
	}
}

// ---------------------------------------------------------------------------
// Set-up and wrapping

TEST(ColdetWrap, CellSizeFitsTheWrappedExtent) {
	const struct {
		float cell, width, height;
		bool wx, wy;
		float expect;
		int32_t tiles_x, tiles_y;
	} cases[] = {
		{30, 100, 0, true, false, 50, 2, 0},  // 100 / (3 - 1)
		{30, 90, 0, true, false, 30, 3, 0},
		{30, 90.02f, 0, true, false, 30, 3, 0},  // within 0.001 of whole
		{30, 90.05f, 0, true, false, 45.025f, 2, 0},
		{30, 0, 100, false, true, 50, 0, 2},
		{30, 100, 100, false, false, 30, 0, 0},  // nothing wraps: kept
		// The height works on the width's result, and the width's cells
		// follow: 90 holds 30 three times, 100 / (3 - 1).
		{30, 90, 100, true, true, 50, 2, 2},
	};
	for (const auto& c : cases) {
		World world(c.cell, c.width, c.height, c.wx, c.wy);
		EXPECT_FLOAT_EQ(world.w.cell_size, c.expect) << c.width << "x" << c.height;
		EXPECT_EQ(world.w.tiles_x, c.tiles_x);
		EXPECT_EQ(world.w.tiles_y, c.tiles_y);
	}
}

TEST(ColdetWrapDeathTest, FewerThanTwoCellsIsFatal) {
	const struct {
		float cell, width, height;
		bool wx, wy;
		const char* message;
	} cases[] = {
		{10, 15, 0, true, false, "ERROR: Wrapping width 15 holds fewer than two cells of size 10"},
		{10, 10.005f, 0, true, false, "ERROR: Wrapping width 10.005 holds fewer than two cells of size 10"},
		{10, 100, 8, true, true, "ERROR: Wrapping height 8 holds fewer than two cells of size 10"},
		{30, 100, 70, true, true, "ERROR: Wrapping height 70 holds fewer than two cells of size 30"},
		// The height's cells of 85 leave the width one.
		{30, 100, 170, true, true, "ERROR: Wrapping width 100 holds fewer than two cells of size 30"},
		{10, -50, 0, true, false, "ERROR: Wrapping width -50 holds fewer than two cells of size 10"},
	};
	for (const auto& c : cases) {
		CDWorld w;
		EXPECT_EXIT(coldet_init_ex(&w, c.cell, c.width, c.height, c.wx, c.wy), testing::ExitedWithCode(1), c.message);
	}
}

TEST(ColdetWrap, FilingMovesPositionsIntoTheFirstTile) {
	World world(10, 100, 50, true, true);
	CDWorld* w = &world.w;
	CDObj* c = coldet_new_circle(w, vec2(-3, 12), 5, 1, 0);
	// Corner (-8, 7): column -1 wraps to 9.
	EXPECT_EQ(c->pos.x, 97.0f);
	EXPECT_EQ(c->pos.y, 12.0f);
	EXPECT_EQ(cell_objects(coldet_find_cell(w, 9, 0)), std::vector<CDObj*>{c});
	// Corners on exact negative multiples of the extents land in column and
	// row 0 at 0, not on the far edge.
	RectF r = {-100, -150, -96, -146};
	CDObj* b = coldet_new_aabb(w, &r, 1, 0);
	EXPECT_EQ(b->pos.x, 0.0f);
	EXPECT_EQ(b->pos.y, 0.0f);
	EXPECT_EQ(cell_objects(coldet_find_cell(w, 0, 0)), std::vector<CDObj*>{b});
	CDObj* far = coldet_new_circle(w, vec2(255, 330), 5, 1, 0);
	EXPECT_EQ(far->pos.x, 55.0f);
	EXPECT_EQ(far->pos.y, 30.0f);
	expect_whole(w, 3);

	// A box across the left seam touches one across the right seam, before
	// and after a move that keeps it in its cell.
	CDObj* right = coldet_new_aabb(w, &(const RectF&)RectF{97, 1, 101, 3}, 1, 0);
	EXPECT_EQ(process(w), (std::vector<std::pair<CDObj*, CDObj*>>{{std::min(b, right), std::max(b, right)}}));
	b->offset = vec2(0.5f, 0);
	EXPECT_EQ(process(w).size(), 1u);
	b->offset = vec2(-0.75f, 0);  // back over the seam
	EXPECT_EQ(process(w).size(), 1u);
	EXPECT_EQ(b->pos.x, 99.75f);
	expect_whole(w, 4);
}

// ---------------------------------------------------------------------------
// The pass

TEST(ColdetProcess, ReportsEachTouchingPairOnce) {
	World world(10);
	CDWorld* w = &world.w;
	// a and b touch exactly; c meets b but shares no mask bit; d is alone.
	CDObj* a = coldet_new_circle(w, vec2(5, 5), 3, 1, 0);
	CDObj* b = coldet_new_circle(w, vec2(11, 5), 3, 3, 0);
	CDObj* c = coldet_new_aabb(w, &(const RectF&)RectF{13, 4, 16, 6}, 4, 0);
	CDObj* d = coldet_new_circle(w, vec2(-20, -20), 3, 1, 0);
	CDObj* e = coldet_new_aabb(w, &(const RectF&)RectF{-17, -20, -14, -17}, 2, 0);  // touches d, masks apart
	(void)c;
	(void)e;
	EXPECT_EQ(process(w), (std::vector<std::pair<CDObj*, CDObj*>>{{std::min(a, b), std::max(a, b)}}));
	// A circle touching a box's corner, and two boxes sharing an edge.
	d->mask = 3;
	c->mask = 1;
	auto got = process(w);
	std::sort(got.begin(), got.end());
	std::vector<std::pair<CDObj*, CDObj*>> want = {
		{std::min(a, b), std::max(a, b)}, {std::min(b, c), std::max(b, c)}, {std::min(d, e), std::max(d, e)}};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
}

TEST(ColdetProcess, MovesApplyAtThePass) {
	World world(10);
	CDWorld* w = &world.w;
	CDObj* a = box_in(w, 0, 0);
	CDObj* b = box_in(w, 0, 0);
	CDObj* c = box_in(w, 1, 0);
	CDCell* first = coldet_find_cell(w, 0, 0);
	// Within the cell: the list keeps its order.
	a->offset = vec2(2, 2);
	process(w);
	EXPECT_EQ(a->pos.x, 3.0f);
	EXPECT_EQ(a->offset.x, 0.0f);
	EXPECT_EQ(cell_objects(first), (std::vector<CDObj*>{a, b}));
	// Into another cell: appended at the back.
	a->offset = vec2(10, 0);
	process(w);
	EXPECT_EQ(cell_objects(coldet_find_cell(w, 1, 0)), (std::vector<CDObj*>{c, a}));
	// Position and size written directly take effect through `dirty`.
	b->pos = vec2(11, 1);
	b->size = vec2(8, 2);
	b->dirty = true;
	process(w);
	EXPECT_FALSE(b->dirty);
	EXPECT_EQ(coldet_find_cell(w, 0, 0), nullptr);
	EXPECT_EQ(cell_objects(coldet_find_cell(w, 1, 0)), (std::vector<CDObj*>{c, a, b}));
	expect_whole(w, 3);
}

// ---------------------------------------------------------------------------
// Queries and casts

TEST(ColdetQuery, TouchingAndMasks) {
	World world(10);
	CDWorld* w = &world.w;
	CDObj* a = coldet_new_circle(w, vec2(5, 5), 3, 1, 0);
	CDObj* b = coldet_new_aabb(w, &(const RectF&)RectF{20, 0, 24, 4}, 2, 0);
	found.clear();
	EXPECT_EQ(coldet_query_circle(w, vec2(12, 5), 4, ~0u, collect_obj), 1u);  // touches a
	EXPECT_EQ(found, std::vector<CDObj*>{a});
	EXPECT_EQ(coldet_query_circle(w, vec2(12, 5), 4, 2, NULL), 0u);
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{8, 4, 20, 6}, ~0u, NULL), 2u);  // touches both
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{8, 4, 20, 6}, 2, NULL), 1u);
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{8.01f, 4, 20, 6}, ~0u, NULL), 1u);
	(void)b;
}

// A circle's filing corner is its bounding box's: in a cell strictly inside
// the range it may still lie wholly outside, unlike a box.
TEST(ColdetQuery, BoxQueryTestsCirclesInInnerCells) {
	World world(1);
	CDWorld* w = &world.w;
	coldet_new_circle(w, vec2(2.49f, 2.49f), 0.5f, 1, 0);  // corner in cell (1, 1)
	const RectF range = {0.5f, 0.5f, 2, 2};                 // cells (0, 0) ... (2, 2)
	EXPECT_EQ(coldet_query_aabb(w, &range, ~0u, NULL), 0u);
	CDObj* in = coldet_new_circle(w, vec2(1.9f, 1.9f), 0.5f, 1, 0);
	CDObj* box = coldet_new_aabb(w, &(const RectF&)RectF{1.5f, 1.5f, 9, 9}, 1, 0);
	found.clear();
	EXPECT_EQ(coldet_query_aabb(w, &range, ~0u, collect_obj), 2u);
	EXPECT_EQ(found, (std::vector<CDObj*>{in, box}));
}

// Far and non-finite positions file in the border cells and stay findable
// where the numbers allow; queries and casts over such ranges end soon.
TEST(ColdetFar, FarAndNonFinitePositions) {
	const float inf = INFINITY, nan = NAN;
	World world(24);
	CDWorld* w = &world.w;
	CDObj* far = coldet_new_circle(w, vec2(1e12f, 0), 1, 1, 0);
	CDObj* low = coldet_new_aabb(w, &(const RectF&)RectF{-1e12f, -1e12f, -1e12f + 1e6f, -1e12f + 1e6f}, 1, 0);
	const Vector2 odd[] = {{nan, 0}, {0, nan}, {inf, 5}, {-inf, -inf}, {1e38f, -1e38f}};
	for (Vector2 p : odd) coldet_new_circle(w, p, 1, 2, 0);
	CDObj* near = coldet_new_aabb(w, &(const RectF&)RectF{10, 0, 20, 10}, 1, 0);
	coldet_new_circle(w, vec2(100, 100), nan, 2, 0);
	expect_whole(w, 9);

	EXPECT_EQ(coldet_query_circle(w, vec2(1e12f, 0), 1, 1, NULL), 1u);
	found.clear();
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{-1e12f, -1e12f, -1e12f + 1, -1e12f + 1}, 1, collect_obj), 1u);
	EXPECT_EQ(found, std::vector<CDObj*>{low});
	// The whole plane: a range of 2^25 cells a side, found from the table.
	found.clear();
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{-1e30f, -1e30f, 1e30f, 1e30f}, 1, collect_obj), 3u);
	std::sort(found.begin(), found.end());
	std::vector<CDObj*> all = {far, low, near};
	std::sort(all.begin(), all.end());
	EXPECT_EQ(found, all);
	EXPECT_EQ(coldet_query_circle(w, vec2(0, 0), 1e30f, 1, NULL), 3u);
	// Nothing meets a non-finite range.
	EXPECT_EQ(coldet_query_circle(w, vec2(nan, 0), 1, ~0u, NULL), 0u);
	EXPECT_EQ(coldet_query_circle(w, vec2(0, 0), inf, ~0u, NULL), 0u);
	EXPECT_EQ(coldet_query_aabb(w, &(const RectF&)RectF{-inf, 0, 0, nan}, ~0u, NULL), 0u);

	// A segment across the plane tests every object instead of walking (at
	// this scale no hit point is representable; it must only end).
	Vector2 hit = vec2(0, 0);
	coldet_cast_segment(w, vec2(-1e30f, 5), vec2(1e30f, 5), 1, &hit);
	EXPECT_EQ(coldet_cast_segment(w, vec2(-1e7f, 5), vec2(1e7f, 5), 1, &hit), near);
	EXPECT_NEAR(hit.x, 10.0f, 4.0f);
	EXPECT_EQ(coldet_cast_segment(w, vec2(nan, 5), vec2(1, 5), ~0u, &hit), nullptr);
	EXPECT_EQ(coldet_cast_segment(w, vec2(-inf, 5), vec2(1, 5), ~0u, &hit), nullptr);

	// Moves to and from the far cells.
	far->offset = vec2(-1e12f, 5);
	low->pos = vec2(nan, inf);
	low->dirty = true;
	process(w);
	expect_whole(w, 9);
	EXPECT_EQ(coldet_query_circle(w, vec2(0, 5), 1, 1, NULL), 1u);
}

// A wrapping world repeats its objects in every tile: long segments and
// wide ranges see a bounded stretch of tiles.
TEST(ColdetFar, WrappingWorldsBoundTheirWalks) {
	World world(10, 100, 100, true, true);
	CDWorld* w = &world.w;
	coldet_new_circle(w, vec2(50, 50), 2, 1, 0);
	coldet_new_circle(w, vec2(1e20f, -1e20f), 2, 1, 0);
	EXPECT_GE(coldet_query_aabb(w, &(const RectF&)RectF{-1e30f, -1e30f, 1e30f, 1e30f}, 1, NULL), 2u);
	EXPECT_GE(coldet_query_circle(w, vec2(0, 0), 1e30f, 1, NULL), 2u);
	Vector2 hit;
	EXPECT_NE(coldet_cast_segment(w, vec2(0, 50), vec2(1e30f, 50), 1, &hit), nullptr);
	EXPECT_EQ(coldet_cast_segment(w, vec2(-1e30f, 50), vec2(1e30f, 50), 1, &hit), nullptr);
	process(w);
}

// Queries over ranges with more cells than the table has buckets collect
// the cells from the table: the same objects in the same order.
TEST(ColdetQuery, WideRangesReportInScanOrder) {
	for (bool wraps : {false, true}) {
		World world(4, wraps ? 400 : 0, 0, wraps, false);
		CDWorld* w = &world.w;
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> at(0, 396);
		for (int i = 0; i < 300; ++i) {
			if (i % 2) coldet_new_circle(w, vec2(at(rng), at(rng)), 1.5f, 1, 0);
			else coldet_new_aabb(w, &(const RectF&)RectF{at(rng), at(rng), 0, 0}, 1, 0);
		}
		// Boxes of size 0 at their corner: make them 2 wide.
		for (uint32_t b = 0; b < w->bucket_count; ++b)
			for (CDObj* o : cell_objects(&w->buckets[b]))
				if (o->type == CD_AABB) o->size = vec2(2, 2);
		// Cell by cell in scan order against the range at once.
		found.clear();
		uint32_t n = coldet_query_aabb(w, &(const RectF&)RectF{-20, -20, 420, 420}, ~0u, collect_obj);
		std::vector<CDObj*> wide = found;
		std::vector<CDObj*> rows;
		for (int32_t j = -6; j <= 105; ++j) {
			for (int32_t i = -6; i <= 105; ++i) {
				CDCell* c = coldet_find_cell(w, i, j);
				if (!c) continue;
				for (CDObj* o : cell_objects(c)) {
					const RectF q = {-20, -20, 420, 420};
					bool in = o->type == CD_AABB ? rectf_rectf_collision(q, RectF{o->pos.x, o->pos.y, o->pos.x + 2, o->pos.y + 2})
					                             : rectf_circle_collision(q, o->pos, o->size.x);
					if (in) rows.push_back(o);
				}
			}
		}
		EXPECT_EQ(n, wide.size());
		if (!wraps) {
			EXPECT_EQ(wide, rows) << "row-major order";
		} else {
			// Wider than the ring: each object once or twice, never more.
			std::map<CDObj*, int> times;
			for (CDObj* o : wide) times[o]++;
			EXPECT_EQ(times.size(), 300u);
			for (auto& t : times) EXPECT_LE(t.second, 2);
		}
	}
}

TEST(ColdetDeathTest, CellSizeMustBeAPositiveNumber) {
	const float sizes[] = {0.0f, -1.0f, NAN, INFINITY};
	for (float s : sizes) {
		CDWorld w;
		EXPECT_EXIT(coldet_init(&w, s), testing::ExitedWithCode(1), "ERROR: Collision cell size .* is not a positive number")
			<< s;
	}
	CDWorld w;
	EXPECT_EXIT(coldet_init_ex(&w, 1, INFINITY, 0, true, false), testing::ExitedWithCode(1),
	            "ERROR: Wrapping width inf holds too many cells of size 1");
}

// A second removal, in or out of a walk, gives nothing back to the pool.
TEST(ColdetObjects, RemovingTwiceFreesOnce) {
	World world(10);
	CDWorld* w = &world.w;
	CDObj* a = coldet_new_circle(w, vec2(5, 5), 1, 1, 0);
	uint32_t serial = a->serial;
	coldet_remove_obj(w, a);
	EXPECT_EQ(a->state, CD_FREED);
	EXPECT_EQ(a->serial, 0u);
	coldet_remove_obj(w, a);
	CDObj* b = coldet_new_circle(w, vec2(5, 5), 1, 1, 0);
	CDObj* c = coldet_new_circle(w, vec2(5, 5), 1, 1, 0);
	EXPECT_NE(b, c);
	EXPECT_NE(b->serial, serial) << "a block's next object has a serial of its own";
	EXPECT_NE(b->serial, c->serial);
	expect_whole(w, 2);
}

TEST(ColdetCast, NearestHit) {
	World world(10);
	CDWorld* w = &world.w;
	Vector2 hit = {-1, -1};
	// Nothing to hit: null, and the hit point is left alone.
	EXPECT_EQ(coldet_cast_segment(w, vec2(0, 0), vec2(50, 50), ~0u, &hit), nullptr);
	CDObj* box = coldet_new_aabb(w, &(const RectF&)RectF{22, 3, 26, 7}, 1, 0);
	EXPECT_EQ(coldet_cast_segment(w, vec2(0, 50), vec2(50, 50), ~0u, &hit), nullptr);
	EXPECT_EQ(hit.x, -1.0f);
	// A segment of no length, or of no finite length, has no direction: nothing.
	EXPECT_EQ(coldet_cast_segment(w, vec2(24, 5), vec2(24, 5), ~0u, &hit), nullptr);
	EXPECT_EQ(coldet_cast_segment(w, vec2(0, 5), vec2(INFINITY, 5), ~0u, &hit), nullptr);
	EXPECT_EQ(coldet_cast_segment(w, vec2(NAN, 5), vec2(90, 5), ~0u, &hit), nullptr);
	// Starting inside: hit at the start.
	EXPECT_EQ(coldet_cast_segment(w, vec2(24, 5), vec2(90, 5), ~0u, &hit), box);
	EXPECT_EQ(hit.x, 24.0f);
	EXPECT_EQ(hit.y, 5.0f);
	EXPECT_EQ(coldet_cast_segment(w, vec2(0, 5), vec2(90, 5), 2, &hit), nullptr);
	// Both ways along a row.
	EXPECT_EQ(coldet_cast_segment(w, vec2(0, 5), vec2(90, 5), ~0u, &hit), box);
	EXPECT_FLOAT_EQ(hit.x, 22.0f);
	EXPECT_EQ(coldet_cast_segment(w, vec2(90, 5), vec2(0, 5), ~0u, &hit), box);
	EXPECT_FLOAT_EQ(hit.x, 26.0f);
	// A box filed in column 2 reaches into column 3, where the segment meets
	// it; a circle filed in column 3 is met before it. The nearer wins,
	// though the box is found a column earlier.
	CDObj* box2 = coldet_new_aabb(w, &(const RectF&)RectF{29, 20, 38, 24}, 1, 0);
	CDObj* circle = coldet_new_circle(w, vec2(35, 16), 3, 1, 0);
	EXPECT_EQ(coldet_cast_segment(w, vec2(33, 40), vec2(33, 0), ~0u, &hit), box2);
	EXPECT_FLOAT_EQ(hit.y, 24.0f);
	EXPECT_EQ(coldet_cast_segment(w, vec2(34, 0), vec2(34, 40), ~0u, &hit), circle);
	EXPECT_LT(hit.y, 20.0f);
}

// A segment along a negative cell boundary starts at no distance from the
// edge of its cell it runs along; the walk still follows the segment.
TEST(ColdetCast, AlongANegativeCellBoundary) {
	for (bool wrap : {false, true}) {
		SCOPED_TRACE(wrap ? "wrapping world" : "open world");
		World world(10, 300, 300, wrap, wrap);
		CDWorld* w = &world.w;
		CDObj* circle = coldet_new_circle(w, vec2(218.5625f, -169.71875f), 3.125f, 1, 0);
		CDObj* box = coldet_new_aabb(w, &(const RectF&)RectF{-172, 31, -168, 35}, 1, 0);
		Vector2 hit = {0, 0};
		EXPECT_EQ(coldet_cast_segment(w, vec2(208.1875f, -170), vec2(261.75f, -170), ~0u, &hit), circle);
		EXPECT_NEAR(hit.x, 215.45f, 0.01f);
		EXPECT_EQ(hit.y, -170.0f);
		EXPECT_EQ(coldet_cast_segment(w, vec2(-170, 0), vec2(-170, 60), ~0u, &hit), box);
		EXPECT_EQ(hit.x, -170.0f);
		EXPECT_EQ(hit.y, 31.0f);
	}
}

// ---------------------------------------------------------------------------
// Changes from inside callbacks

struct CallbackScene {
	CDWorld* w;
	std::set<CDObj*> live, removed;
	std::vector<CDObj*> added;
	bool bad_pair = false;
};
CallbackScene* scene;

// Removes the second object of every pair and adds a circle touching the
// first, far from the rest.
void remove_and_add(CDObj* a, CDObj* b) {
	if (scene->removed.count(a) || scene->removed.count(b)) scene->bad_pair = true;
	if (!scene->live.count(b)) return;
	coldet_remove_obj(scene->w, b);
	coldet_remove_obj(scene->w, b);  // twice is once
	scene->live.erase(b);
	scene->removed.insert(b);
	CDObj* o = coldet_new_circle(scene->w, vec2(a->pos.x, 500), 1, 1, 0);
	scene->added.push_back(o);
	// One made and removed at once never shows.
	coldet_remove_obj(scene->w, coldet_new_circle(scene->w, a->pos, 1, 1, 0));
	// A query inside the pass finds the world as it was filed.
	found.clear();
	coldet_query_circle(scene->w, vec2(a->pos.x, 500), 2, ~0u, collect_obj);
	if (!found.empty()) scene->bad_pair = true;
}

TEST(ColdetCallbacks, ChangesWaitForTheWalkToEnd) {
	World world(10);
	CallbackScene s;
	s.w = &world.w;
	scene = &s;
	// A chain of touching circles: every neighbour pair collides.
	for (int i = 0; i < 40; ++i) s.live.insert(coldet_new_circle(s.w, vec2(i * 4.0f, 5), 2, 1, 0));
	pairs.clear();
	coldet_process(s.w, [](CDObj* a, CDObj* b) {
		pairs.push_back({a, b});
		remove_and_add(a, b);
	});
	EXPECT_FALSE(s.bad_pair);
	EXPECT_FALSE(pairs.empty());
	EXPECT_FALSE(s.removed.empty());
	expect_whole(s.w, s.live.size() + s.added.size());
	// The added circles are filed now: each touches none but is found.
	for (CDObj* o : s.added) EXPECT_EQ(coldet_query_circle(s.w, o->pos, 0.5f, ~0u, NULL), 1u);

	// A query callback that removes every object removes the others before
	// they are reached.
	RectF all = {-1000, -1000, 1000, 1000};
	found.clear();
	EXPECT_EQ(coldet_query_aabb(s.w, &all, ~0u, [](CDObj* o) {
		found.push_back(o);
		for (CDObj* x : scene->live) coldet_remove_obj(scene->w, x);
		for (CDObj* x : scene->added) coldet_remove_obj(scene->w, x);
	}), 1u);
	expect_whole(s.w, 0);
	EXPECT_EQ(s.w->occupied, 0u);
	scene = nullptr;
}

// A callback that leaves by a long jump, as a script error does, after
// removing an object and adding one.
jmp_buf escape;
CDWorld* abort_world;
CDObj* abort_victim;
void remove_add_and_jump(CDObj*, CDObj*) {
	coldet_remove_obj(abort_world, abort_victim);
	coldet_new_circle(abort_world, vec2(50, 30), 1, 1, 0);
	longjmp(escape, 1);
}

TEST(ColdetCallbacks, AbortedWalkLeavesTheWorldWhole) {
	World world(10, 100, 0, true, false);
	CDWorld* w = &world.w;
	CDObj* a = coldet_new_aabb(w, &(const RectF&)RectF{0, 1, 4, 3}, 1, 0);
	CDObj* b = coldet_new_aabb(w, &(const RectF&)RectF{97, 1, 101, 3}, 1, 0);
	CDObj* c = box_in(w, 3, 3);
	abort_world = w;
	abort_victim = box_in(w, 5, 5);
	// The pair meets across the seam, so one of the two is moved for the
	// probe when the callback jumps out; c changes cells in the same pass.
	b->offset = vec2(0.5f, 0);
	c->offset = vec2(10, 0);
	if (setjmp(escape) == 0) {
		coldet_process(w, remove_add_and_jump);
		FAIL() << "the callback must jump out";
	}
	coldet_walk_abort(w);
	EXPECT_EQ(a->pos.x, 0.0f);
	EXPECT_EQ(b->pos.x, 97.5f);
	expect_whole(w, 4);
	EXPECT_EQ(cell_objects(coldet_find_cell(w, 4, 3)), std::vector<CDObj*>{c});
	EXPECT_EQ(process(w).size(), 1u);
	EXPECT_EQ(coldet_query_circle(w, vec2(50, 30), 1, ~0u, NULL), 1u);
}

// ---------------------------------------------------------------------------
// Randomized comparison with a brute-force reference. Every coordinate and
// size is a multiple of 1/32, so that sums and differences are exact and the
// reference's arithmetic cannot round differently from the world's; exact
// touches are then common, too.

// The world's own tests, on an object seen from another tile.
RectF rect_of(const CDObj& o, Vector2 off) {
	RectF r = {o.pos.x, o.pos.y, o.pos.x + o.size.x, o.pos.y + o.size.y};
	return RectF{r.left + off.x, r.top + off.y, r.right + off.x, r.bottom + off.y};
}

bool ref_touch(const CDObj& a, const CDObj& b) {
	if (a.type == CD_CIRCLE && b.type == CD_CIRCLE) {
		float rs = a.size.x + b.size.x, dx = a.pos.x - b.pos.x, dy = a.pos.y - b.pos.y;
		return rs * rs >= dx * dx + dy * dy;
	}
	if (a.type == CD_CIRCLE) return rectf_circle_collision(rect_of(b, vec2(0, 0)), a.pos, a.size.x);
	if (b.type == CD_CIRCLE) return rectf_circle_collision(rect_of(a, vec2(0, 0)), b.pos, b.size.x);
	return rectf_rectf_collision(rect_of(a, vec2(0, 0)), rect_of(b, vec2(0, 0)));
}

bool ref_in_circle(const CDObj& o, Vector2 off, Vector2 p, float r) {
	if (o.type == CD_AABB) return rectf_circle_collision(rect_of(o, off), p, r);
	float rs = r + o.size.x, dx = p.x - (o.pos.x + off.x), dy = p.y - (o.pos.y + off.y);
	return rs * rs >= dx * dx + dy * dy;
}

bool ref_in_rect(const CDObj& o, Vector2 off, const RectF& q) {
	if (o.type == CD_AABB) return rectf_rectf_collision(q, rect_of(o, off));
	return rectf_circle_collision(q, vec2(o.pos.x + off.x, o.pos.y + off.y), o.size.x);
}

// Squared distance from a to where the segment meets o seen from a tile;
// -1 when it does not.
float ref_cast(const CDObj& o, Vector2 off, Vector2 a, Vector2 b, Vector2* hit) {
	*hit = o.type == CD_CIRCLE ? circle_raycast(vec2(o.pos.x + off.x, o.pos.y + off.y), o.size.x, a, b)
	                           : rectf_raycast(rect_of(o, off), a, b);
	if (hit->x == b.x && hit->y == b.y) return -1.0f;
	float dx = hit->x - a.x, dy = hit->y - a.y;
	return dx * dx + dy * dy;
}

struct DiffCase {
	const char* name;
	float cell;
	float width, height;  // 0: the axis does not wrap
	uint32_t seed;
};

class ColdetDiff : public testing::TestWithParam<DiffCase> {
protected:
	CDWorld w;
	std::mt19937 rng;
	std::vector<CDObj*> objs;
	std::vector<Vector2> tiles;  // the translations between tiles to try
	float lo_x, hi_x, lo_y, hi_y;  // where objects, queries and casts go

	void SetUp() override {
		const DiffCase& c = GetParam();
		rng.seed(c.seed);
		coldet_init_ex(&w, c.cell, c.width, c.height, c.width != 0, c.height != 0);
		ASSERT_EQ(w.cell_size, c.cell);
		std::vector<float> xs = {0}, ys = {0};
		if (c.width != 0) xs = {-c.width, 0, c.width};
		if (c.height != 0) ys = {-c.height, 0, c.height};
		for (float x : xs)
			for (float y : ys) tiles.push_back(vec2(x, y));
		lo_x = c.width != 0 ? 0 : -200;
		hi_x = c.width != 0 ? c.width : 200;
		lo_y = c.height != 0 ? 0 : -200;
		hi_y = c.height != 0 ? c.height : 200;
	}
	void TearDown() override { coldet_close(&w); }

	float grid(float lo, float hi) {
		return std::uniform_int_distribution<int>((int)(lo * 32), (int)(hi * 32) - 1)(rng) / 32.0f;
	}
	bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
	// Anywhere, a wrapping axis's first tile, or the tiles either side of it.
	Vector2 somewhere(bool outside) {
		float sx = w.wrap_x && outside ? w.width : 0, sy = w.wrap_y && outside ? w.height : 0;
		return vec2(grid(lo_x - sx, hi_x + sx), grid(lo_y - sy, hi_y + sy));
	}
	// Always smaller than a cell.
	void new_size(CDObj* o) {
		float s = w.cell_size;
		if (o->type == CD_CIRCLE)
			o->size = vec2(grid(0.25f, s * 0.45f), 0);
		else
			o->size = vec2(grid(0, s * 0.9f), grid(0, s * 0.9f));
	}
	uint32_t some_mask() {
		const uint32_t masks[] = {1, 2, 3, ~0u};
		return masks[std::uniform_int_distribution<int>(0, 3)(rng)];
	}
	void add() {
		Vector2 p = somewhere(true);
		uint32_t mask = some_mask();
		float s = w.cell_size;
		if (chance(0.5)) {
			objs.push_back(coldet_new_circle(&w, p, grid(0.25f, s * 0.45f), mask, 0));
		} else {
			RectF r = {p.x, p.y, p.x + grid(0, s * 0.9f), p.y + grid(0, s * 0.9f)};
			objs.push_back(coldet_new_aabb(&w, &r, mask, 0));
		}
	}

	void move_some() {
		float s = w.cell_size;
		for (CDObj* o : objs) {
			double k = std::uniform_real_distribution<double>(0, 1)(rng);
			if (k < 0.5) {
				o->offset = vec2(grid(-s, s), grid(-s, s));
			} else if (k < 0.6) {
				o->pos = somewhere(true);
				o->dirty = true;
			} else if (k < 0.65) {
				new_size(o);
				o->dirty = true;
			}
		}
		for (int i = 0; i < (int)objs.size() / 50; ++i) {
			size_t at = std::uniform_int_distribution<size_t>(0, objs.size() - 1)(rng);
			coldet_remove_obj(&w, objs[at]);
			objs[at] = objs.back();
			objs.pop_back();
			add();
		}
	}

	void check_pairs() {
		std::vector<std::pair<CDObj*, CDObj*>> got = process(&w);
		for (const auto& p : got) ASSERT_LT(p.first, p.second);
		std::sort(got.begin(), got.end());
		ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "a pair reported twice";
		std::vector<CDObj*> sorted = objs;
		std::sort(sorted.begin(), sorted.end());
		std::vector<std::pair<CDObj*, CDObj*>> want;
		float reach = w.cell_size;
		for (size_t i = 0; i < sorted.size(); ++i) {
			const CDObj& a = *sorted[i];
			for (size_t j = i + 1; j < sorted.size(); ++j) {
				const CDObj& q = *sorted[j];
				if (!(a.mask & q.mask)) continue;
				int hits = 0;
				for (Vector2 t : tiles) {
					CDObj moved = a;
					moved.pos = vec2(a.pos.x - t.x, a.pos.y - t.y);
					if (fabsf(moved.pos.x - q.pos.x) > 2 * reach || fabsf(moved.pos.y - q.pos.y) > 2 * reach) continue;
					hits += ref_touch(moved, q);
				}
				ASSERT_LE(hits, 1) << "the world is too small for the reference";
				if (hits) want.push_back({sorted[i], sorted[j]});
			}
		}
		EXPECT_EQ(got.size(), want.size());
		EXPECT_TRUE(got == want) << "the pairs differ from the reference";
	}

	template <typename Touches>
	std::vector<CDObj*> ref_query(Touches touches) {
		std::vector<CDObj*> v;
		for (CDObj* o : objs) {
			int hits = 0;
			for (Vector2 t : tiles) hits += touches(*o, t);
			EXPECT_LE(hits, 1);
			if (hits) v.push_back(o);
		}
		std::sort(v.begin(), v.end());
		return v;
	}

	void check_queries() {
		float s = w.cell_size;
		for (int i = 0; i < 25; ++i) {
			Vector2 p = somewhere(false);
			float r = grid(0, 5 * s);  // above three cells, inner cells are not tested one by one
			uint32_t mask = some_mask();
			found.clear();
			uint32_t n = coldet_query_circle(&w, p, r, mask, collect_obj);
			EXPECT_EQ(n, found.size());
			std::sort(found.begin(), found.end());
			EXPECT_EQ(found, ref_query([&](const CDObj& o, Vector2 t) { return (o.mask & mask) && ref_in_circle(o, t, p, r); }))
				<< "circle query at " << p.x << "," << p.y << " radius " << r;
			EXPECT_EQ(coldet_query_circle(&w, p, r, mask, NULL), n);
		}
		for (int i = 0; i < 25; ++i) {
			Vector2 p = somewhere(false);
			RectF q = {p.x, p.y, p.x + grid(0, 6 * s), p.y + grid(0, 6 * s)};
			uint32_t mask = some_mask();
			found.clear();
			uint32_t n = coldet_query_aabb(&w, &q, mask, collect_obj);
			EXPECT_EQ(n, found.size());
			std::sort(found.begin(), found.end());
			EXPECT_EQ(found, ref_query([&](const CDObj& o, Vector2 t) { return (o.mask & mask) && ref_in_rect(o, t, q); }))
				<< "box query " << q.left << "," << q.top << "," << q.right << "," << q.bottom;
		}
	}

	void check_casts() {
		float s = w.cell_size;
		for (int i = 0; i < 40; ++i) {
			Vector2 a = somewhere(false), b;
			switch (i % 4) {  // along a row, along a column, any way
			case 0: b = vec2(a.x + grid(-8 * s, 8 * s), a.y); break;
			case 1: b = vec2(a.x, a.y + grid(-8 * s, 8 * s)); break;
			default: b = vec2(a.x + grid(-6 * s, 6 * s), a.y + grid(-6 * s, 6 * s)); break;
			}
			if (a.x == b.x && a.y == b.y) continue;
			uint32_t mask = some_mask();
			float best = -1;
			for (CDObj* o : objs) {
				if (!(o->mask & mask)) continue;
				for (Vector2 t : tiles) {
					Vector2 h;
					float d = ref_cast(*o, t, a, b, &h);
					if (d >= 0 && (best < 0 || d < best)) best = d;
				}
			}
			Vector2 hit = vec2(12345, 12345);
			CDObj* o = coldet_cast_segment(&w, a, b, mask, &hit);
			SCOPED_TRACE("cast " + std::to_string(a.x) + "," + std::to_string(a.y) + " to " + std::to_string(b.x) + "," +
			             std::to_string(b.y));
			if (best < 0) {
				EXPECT_EQ(o, nullptr);
				EXPECT_EQ(hit.x, 12345.0f);
				continue;
			}
			ASSERT_NE(o, nullptr);
			float dx = hit.x - a.x, dy = hit.y - a.y;
			EXPECT_EQ(dx * dx + dy * dy, best);
			// The object hit, seen from some tile, is met exactly there.
			bool there = false;
			for (Vector2 t : tiles) {
				Vector2 h;
				there |= ref_cast(*o, t, a, b, &h) == best && h.x == hit.x && h.y == hit.y;
			}
			EXPECT_TRUE(there);
		}
	}
};

TEST_P(ColdetDiff, MatchesBruteForce) {
	for (int i = 0; i < 2500; ++i) add();
	expect_whole(&w, objs.size());
	for (int pass = 0; pass < 10 && !HasFatalFailure(); ++pass) {
		SCOPED_TRACE("pass " + std::to_string(pass));
		move_some();
		check_pairs();
		expect_whole(&w, objs.size());
		check_queries();
		check_casts();
	}
}

INSTANTIATE_TEST_SUITE_P(Worlds, ColdetDiff,
	testing::Values(DiffCase{"Open", 16, 0, 0, 1}, DiffCase{"WrapX", 10, 300, 0, 2},
	                DiffCase{"WrapY", 16, 0, 320, 3}, DiffCase{"Torus", 10, 300, 240, 4}),
	[](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

}  // namespace
