// Tile maps: BTM parsing from memory (every prefix of a good file, broken
// blocks, counts the data cannot hold), camera conversions, collision
// queries (with a randomized comparison against fine-stepped walks),
// animation frames, rendered pixels read back from a real window, and the
// loader's fatal messages in child processes.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "btm_build.h"
#include "btm_format.h"
#include "frame_grab.h"
#include "image.h"
#include "memory.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"
#include "tilemap.h"

namespace {

// Owns a map parsed from bytes (no textures).
struct Parsed {
	BtmData data = {};
	BtmStatus status;
	explicit Parsed(const std::string& bytes)
		: status(tilemap_parse_btm((const uint8_t*)bytes.data(), bytes.size(), &data)) {}
	~Parsed() {
		if (status == BTM_OK) tilemap_parsed_free(&data);
	}
	Tilemap* map() const { return data.map; }
};

BtmBuild ten_by_eight() {
	BtmBuild b;
	b.tilesets = {{"tiles.png", {{1, 4, 7}}}};
	b.objects = {{7, 2, 3}, {9, 0, 0}};
	b.layers = {{"ground", b.empty_layer()}, {"top", b.empty_layer()}};
	b.layers[0].tiles[3] = 5;
	return b;
}

::testing::AssertionResult near_vec(Vector2 got, Vector2 want, float eps = 1e-3f) {
	if (fabsf(got.x - want.x) <= eps && fabsf(got.y - want.y) <= eps) return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ") want (" << want.x << ", "
		<< want.y << ")";
}

TEST(TilemapParse, FieldsCameraAndObjects) {
	Parsed p(ten_by_eight().bytes());
	ASSERT_EQ(p.status, BTM_OK);
	Tilemap* m = p.map();
	EXPECT_EQ(m->tile_width, 32u);
	EXPECT_EQ(m->width, 10u);
	EXPECT_EQ(m->height, 8u);
	ASSERT_EQ(m->n_tilesets, 1u);
	EXPECT_STREQ(p.data.tex_names[0], "tiles.png");
	ASSERT_EQ(m->tilesets[0].n_anims, 1u);
	EXPECT_EQ(m->tilesets[0].anims[0].first, 4u);
	EXPECT_EQ(m->tilesets[0].anims[0].last, 7u);
	EXPECT_EQ(m->tilesets[0].anims[0].frame_time, 1.0f);
	ASSERT_EQ(m->n_objects, 2u);
	EXPECT_EQ(m->objects[0].id, 7u);
	EXPECT_TRUE(near_vec(m->objects[0].pos, vec2(64, 96)));
	ASSERT_EQ(m->n_layers, 2u);
	EXPECT_STREQ(m->layers[1].name, "top");
	EXPECT_EQ(m->layers[0].video_layer, 0u);
	EXPECT_EQ(m->layers[1].video_layer, 1u);
	EXPECT_EQ(m->layers[0].tiles[3], 5u);
	EXPECT_TRUE(near_vec(m->camera_center, vec2(160, 128)));
	EXPECT_EQ(m->camera_zoom, 1.0f);
	EXPECT_EQ(m->camera_rotation, 0.0f);

	// No objects, no tilesets, no layers: all still parse.
	BtmBuild bare;
	Parsed q(bare.bytes());
	ASSERT_EQ(q.status, BTM_OK);
	EXPECT_EQ(q.map()->objects, nullptr);
	EXPECT_EQ(q.map()->n_layers, 0u);
}

TEST(TilemapParse, EveryEarlyEndIsRefused) {
	std::string good = ten_by_eight().bytes();
	for (size_t n = 0; n < good.size(); ++n) {
		Parsed p(good.substr(0, n));
		EXPECT_NE(p.status, BTM_OK) << n;
		EXPECT_EQ(p.data.map, nullptr) << n;
	}
}

TEST(TilemapParse, BrokenFilesAreRefused) {
	struct Case {
		const char* what;
		std::string bytes;
		BtmStatus want;
	};
	std::vector<Case> cases;
	auto with = [&](const char* what, BtmStatus want, auto edit) {
		BtmBuild b = ten_by_eight();
		edit(b);
		cases.push_back({what, b.bytes(), want});
	};
	std::string bad_magic = ten_by_eight().bytes();
	bad_magic[3] = '1';
	cases.push_back({"magic", bad_magic, BTM_BAD_MAGIC});
	with("layer one id short", BTM_BAD_LAYER, [](BtmBuild& b) { b.layers[1].tiles.pop_back(); });
	with("layer one id long", BTM_BAD_LAYER, [](BtmBuild& b) { b.layers[0].tiles.push_back(0); });
	with("bitmap a byte short", BTM_BAD_COLLISION, [](BtmBuild& b) {
		b.raw_bitmap.assign(9, 0);
		b.use_raw_bitmap = true;
	});
	with("bitmap a byte long", BTM_BAD_COLLISION, [](BtmBuild& b) {
		b.raw_bitmap.assign(11, 0);
		b.use_raw_bitmap = true;
	});
	with("17 layers", BTM_TOO_MANY_LAYERS, [](BtmBuild& b) { b.layers.resize(17, {"l", b.empty_layer()}); });
	with("tile width 0", BTM_BAD_TILE_SIZE, [](BtmBuild& b) { b.tile_w = 0; });
	with("tile height 0", BTM_BAD_TILE_SIZE, [](BtmBuild& b) { b.tile_h = 0; });
	with("256-character texture", BTM_NAME_TOO_LONG, [](BtmBuild& b) { b.tilesets[0].texture.assign(256, 't'); });
	// A layer block that is not LZ data at all.
	std::string garbage = ten_by_eight().bytes();
	size_t at = garbage.find("ground") + 6;
	garbage[at + 4] = (char)0xFF;  // first byte of the declared length
	garbage[at + 7] = (char)0x7F;
	cases.push_back({"garbage block", garbage, BTM_BAD_LAYER});
	for (const Case& c : cases) {
		Parsed p(c.bytes);
		EXPECT_EQ(p.status, c.want) << c.what;
	}

	// Counts far beyond the data are refused before anything is sized by them.
	// The tileset, animation, object and layer counts.
	struct Count {
		size_t at;
		BtmStatus want;
	} counts[] = {{16, BTM_TRUNCATED}, {33, BTM_TRUNCATED}, {49, BTM_TRUNCATED}, {77, BTM_TOO_MANY_LAYERS}};
	for (const Count& c : counts) {
		std::string big = ten_by_eight().bytes();
		memcpy(&big[c.at], "\xFF\xFF\xFF\x7F", 4);
		Parsed p(big);
		EXPECT_EQ(p.status, c.want) << c.at;
	}

	// 16 layers and a 255-character name are fine.
	BtmBuild b = ten_by_eight();
	b.layers.resize(16, {"l", b.empty_layer()});
	b.tilesets[0].texture.assign(255, 't');
	Parsed ok(b.bytes());
	EXPECT_EQ(ok.status, BTM_OK);
	EXPECT_EQ(ok.map()->layers[15].video_layer, 15u);
}

// The data extension, as the fuzzer's seed holds it: read when present,
// refused when broken at any byte, and bytes that are not the extension
// after the bitmap ignored as they always were.
TEST(TilemapParse, DataExtension) {
	std::string ext = read_file(std::string(PRENNET_SOURCE_DIR) + "/fuzz/corpus/btm/extension");
	Parsed p(ext);
	ASSERT_EQ(p.status, BTM_OK);
	Tilemap* m = p.map();
	ASSERT_EQ(m->n_objects, 2u);
	EXPECT_STREQ(m->objects[0].name, "hero");
	EXPECT_STREQ(m->objects[0].type, "spawn");
	EXPECT_EQ(m->objects[0].rect.right, 32.5f);
	EXPECT_EQ(m->objects[0].props.count, 7u);
	EXPECT_EQ(m->objects[0].props.items[4].f, 1.5);
	EXPECT_STREQ(m->objects[1].name, "");
	ASSERT_EQ(m->n_tile_props, 2u);
	EXPECT_EQ(tilemap_tile_props(m, 1), nullptr);
	ASSERT_NE(tilemap_tile_props(m, 2), nullptr);
	EXPECT_STREQ(tilemap_tile_props(m, 2)->items[0].text, "lava");
	ASSERT_EQ(m->n_kinds, 3u);
	EXPECT_STREQ(m->kind_names[2], "ladder");
	EXPECT_EQ(tilemap_cell_kind(m, 1, 0), 1u);
	EXPECT_TRUE(tilemap_cell_oneway(m, 2, 0));
	EXPECT_EQ(tilemap_cell_kind(m, 3, 1), 2u);
	EXPECT_EQ(tilemap_cell_kind(m, -1, 0), 0u);

	// A later version's additions after this version's data are skipped.
	Parsed later(read_file(std::string(PRENNET_SOURCE_DIR) + "/fuzz/corpus/btm/extension_later_version"));
	ASSERT_EQ(later.status, BTM_OK);
	EXPECT_EQ(later.map()->n_kinds, 3u);

	// Every early end inside the extension is refused; one right after the
	// bitmap is a map without it.
	size_t at = ext.find("BTMX");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(Parsed(ext.substr(0, at)).status, BTM_OK);
	for (size_t n = at + 4; n < ext.size(); ++n) EXPECT_EQ(Parsed(ext.substr(0, n)).status, BTM_BAD_EXTENSION) << n;
	// Other trailing bytes, and a few bytes short of a magic, are ignored.
	EXPECT_EQ(Parsed(ext.substr(0, at) + "junk after the map").status, BTM_OK);
	EXPECT_EQ(Parsed(ext.substr(0, at) + "BTM").status, BTM_OK);

	struct Case {
		const char* what;
		size_t offset;  // from the magic
		std::string bytes;
	} cases[] = {
		{"version 0", 4, std::string("\0\0\0\0", 4)},
		{"object count unlike the map's", 8, std::string("\3\0\0\0", 4)},
		{"huge object count", 8, "\xFF\xFF\xFF\x7F"},
		{"name longer than the data", 12, "\xFF\xFF\xFF\x0F"},
		{"property type unknown", 57, "\x09"},
	};
	for (const Case& c : cases) {
		std::string bad = ext;
		bad.replace(at + c.offset, c.bytes.size(), c.bytes);
		Parsed q(bad);
		EXPECT_EQ(q.status, BTM_BAD_EXTENSION) << c.what;
		EXPECT_EQ(q.data.map, nullptr) << c.what;
	}
	// Tile ids out of order, a kind past the names, 31 kinds.
	auto with_tail = [&](const std::string& tail) {
		BtmBuild b;
		b.width = 2;
		b.height = 1;
		b.extension = "BTMX";
		BtmBuild::u32(b.extension, 1);
		BtmBuild::u32(b.extension, 0);
		b.extension += tail;
		return Parsed(b.bytes()).status;
	};
	std::string tiles_unordered, kind_past, many_kinds, max_kinds;
	BtmBuild::u32(tiles_unordered, 2);
	for (uint16_t id : {5, 5}) {
		BtmBuild::u16(tiles_unordered, id);
		BtmBuild::u32(tiles_unordered, 0);
	}
	BtmBuild::u32(tiles_unordered, 0);
	BtmBuild::u32(tiles_unordered, 0);
	BtmBuild::u32(kind_past, 0);
	BtmBuild::u32(kind_past, 1);
	BtmBuild::text(kind_past, "lava");
	BtmBuild::block(kind_past, {0, 2});
	for (uint32_t n : {31u, 32u}) {
		std::string& t = n == 31 ? max_kinds : many_kinds;
		BtmBuild::u32(t, 0);
		BtmBuild::u32(t, n);
		for (uint32_t k = 0; k < n; ++k) BtmBuild::text(t, "k" + std::to_string(k));
		BtmBuild::block(t, {0, (uint8_t)(n == 31 ? 31 : 0)});
	}
	EXPECT_EQ(with_tail(tiles_unordered), BTM_BAD_EXTENSION);
	EXPECT_EQ(with_tail(kind_past), BTM_BAD_EXTENSION);
	EXPECT_EQ(with_tail(many_kinds), BTM_BAD_EXTENSION);
	EXPECT_EQ(with_tail(max_kinds), BTM_OK);
}

TEST(TilemapParse, TileIdsAreCheckedAgainstTheTilesets) {
	struct Case {
		uint16_t id;
		BtmAnim anim;
		bool ok;
		uint32_t layer;
	} cases[] = {
		{15, {1, 4, 7}, true, 0},                 // last tile of a 4 x 4 tileset
		{16, {1, 4, 7}, false, 1},                // one past it
		{1024 + 1, {1, 4, 7}, false, 1},          // tileset 1 does not exist
		{3, {1, 14, 16}, false, 2},               // the animation runs past the tiles
		{3, {1, 16, 2}, true, 0},                 // last < first animates nothing
	};
	for (const Case& c : cases) {
		BtmBuild b = ten_by_eight();
		b.tilesets[0].anims = {c.anim};
		b.layers[1].tiles[12] = c.id;
		Parsed p(b.bytes());
		ASSERT_EQ(p.status, BTM_OK);
		p.map()->tilesets[0].tiles_x = 4;
		p.map()->tilesets[0].tiles_y = 4;
		uint32_t layer = 99, cell = 99;
		EXPECT_EQ(tilemap_check_tiles(p.map(), &layer, &cell), c.ok) << c.id;
		if (c.ok) continue;
		EXPECT_EQ(layer, c.layer) << c.id;  // 2 = n_layers: an animation
		EXPECT_EQ(cell, c.layer == 1 ? 12u : 0u) << c.id;
	}
}

TEST(TilemapAnim, FramesFollowTheTime) {
	TileAnim anims[] = {{4, 7, 1.0f}, {9, 9, 0.0f}, {10, 11, 0.5f}, {12, 13, 0.0f}};
	Tileset ts = {0, 4, 4, 4, anims};
	struct Case {
		uint32_t local;
		float time;
		uint32_t want;
	} cases[] = {
		{6, 1.5f, 7}, {6, 2.0f, 4}, {6, 0.0f, 6}, {4, 3.99f, 7}, {7, 4.0f, 7},
		{3, 2.0f, 3},                    // in no cycle
		{12, 5.0f, 12}, {13, 0.7f, 13},  // frame time 0: no animation, no division by zero
		{10, 0.5f, 11}, {10, 1.0f, 10},
		{4, -1.0f, 7},                   // before 0 the cycle runs backwards, still in range
		{5, 1e30f, 5},                   // far times stay in range
	};
	for (const Case& c : cases) {
		uint32_t got = tilemap_anim_local(&ts, c.local, c.time);
		if (c.local == 5 && c.time > 1e29f)
			EXPECT_TRUE(got >= 4 && got <= 7);
		else
			EXPECT_EQ(got, c.want) << c.local << " at " << c.time;
	}
}

TEST(TilemapCamera, WorldAndScreenConversions) {
	Parsed p(ten_by_eight().bytes());
	Tilemap* m = p.map();
	RectF vp = rectf(50, 70, 850, 670);  // only the size counts
	EXPECT_TRUE(near_vec(tilemap_world2screen_point(m, &vp, vec2(160, 128)), vec2(400, 300)));
	m->camera_zoom = 2.0f;
	EXPECT_TRUE(near_vec(tilemap_world2screen_point(m, &vp, vec2(170, 128)), vec2(420, 300)));
	EXPECT_TRUE(near_vec(tilemap_screen2world_point(m, &vp, vec2(420, 300)), vec2(170, 128)));
	RectF r = tilemap_world2screen(m, &vp, rectf(150, 118, 170, 138));
	EXPECT_TRUE(near_vec(vec2(r.left, r.top), vec2(380, 280)));
	EXPECT_TRUE(near_vec(vec2(r.right, r.bottom), vec2(420, 320)));
	r = tilemap_screen2world(m, &vp, r);
	EXPECT_TRUE(near_vec(vec2(r.left, r.top), vec2(150, 118)));
	EXPECT_TRUE(near_vec(vec2(r.right, r.bottom), vec2(170, 138)));

	// A quarter turn: world +x points down the screen; the round trip holds.
	m->camera_rotation = (float)M_PI_2;
	EXPECT_TRUE(near_vec(tilemap_world2screen_point(m, &vp, vec2(170, 128)), vec2(400, 320)));
	EXPECT_TRUE(near_vec(tilemap_world2screen_point(m, &vp, vec2(160, 138)), vec2(380, 300)));
	for (Vector2 w : {vec2(0, 0), vec2(-33, 250), vec2(319, 1)})
		EXPECT_TRUE(near_vec(tilemap_screen2world_point(m, &vp, tilemap_world2screen_point(m, &vp, w)), w));
}

// ---------------------------------------------------------------------------
// Collision

TEST(TilemapCollision, PointsRectsAndTheBorder) {
	BtmBuild b = ten_by_eight();
	b.set_solid(5, 0);
	b.set_solid(9, 7);
	Parsed p(b.bytes());
	Tilemap* m = p.map();
	struct Case {
		Vector2 at;
		bool solid;
	} points[] = {
		{{-1, 5}, false},   // truncation toward zero: column 0
		{{-40, 5}, true},   // column -1 is outside
		{{160, 0}, true}, {{159.9f, 31.9f}, false}, {{191.9f, 31.9f}, true},
		{{319, 255}, true}, {{320, 100}, true}, {{100, 256}, true}, {{100, -32}, true},
		{{NAN, 10}, true},  // no cell: outside
	};
	for (const Case& c : points) EXPECT_EQ(tilemap_collide_point(m, c.at), c.solid) << c.at.x << "," << c.at.y;

	struct RCase {
		RectF r;
		bool solid;
	} rects[] = {
		{{100, 0, 161, 20}, true},    // right edge taken one unit inside: 160 touches
		{{100, 0, 160, 20}, false},
		{{100, 0, 300, 20}, true},    // samples no further apart than a tile
		{{128, 40, 200, 100}, false},
		{{300, 200, 330, 220}, true}, // reaches outside
	};
	for (const RCase& c : rects) EXPECT_EQ(tilemap_collide(m, c.r), c.solid) << c.r.left << "," << c.r.right;

	// A 1 x 1 rect samples only its top-left corner, like the point.
	for (Vector2 q : {vec2(159.5f, 3), vec2(160, 3), vec2(-1, 5), vec2(-40, 5), vec2(318.5f, 255.5f)})
		EXPECT_EQ(tilemap_collide(m, rectf(q.x, q.y, q.x + 1, q.y + 1)), tilemap_collide_point(m, q));
}

TEST(TilemapCollision, RaysAndSweptRects) {
	BtmBuild b = ten_by_eight();
	b.set_solid(5, 0);
	for (uint32_t y = 0; y < b.height; ++y) b.set_solid(3, y);
	Parsed p(b.bytes());
	Tilemap* m = p.map();
	// Solid: column 3 and cell (5, 0).
	struct Ray {
		Vector2 start, end, want;
	} rays[] = {
		{{16, 16}, {90, 16}, {90, 16}},     // ends before the wall
		{{16, 16}, {300, 16}, {96, 16}},    // the wall at column 3
		{{140, 16}, {300, 16}, {160, 16}},  // column 5 in row 0
		{{300, 16}, {140, 16}, {192, 16}},  // from the right: enters at column 5's right side
		{{100, 10}, {300, 10}, {100, 10}},  // starts in a solid cell
		{{40, 40}, {40, 40}, {40, 40}},     // no length: the start
		{{16, 16}, {16, -50}, {16, 0}},     // leaves through the top border
		{{16, 32}, {80, 32}, {80, 32}},     // along a row boundary
		{{16, 16}, {112, 112}, {96, 96}},   // diagonal, through the corner of column 3
	};
	for (const Ray& r : rays)
		EXPECT_TRUE(near_vec(tilemap_raycast(m, r.start, r.end), r.want)) << r.start.x << "," << r.start.y << " to "
			<< r.end.x << "," << r.end.y;

	struct Sweep {
		RectF r;
		Vector2 offset, want;
	} sweeps[] = {
		{{0, 0, 32, 32}, {100, 0}, {64, 0}},
		{{0, 0, 32, 32}, {0, 0}, {0, 0}},
		{{0, 0, 32, 32}, {50, 0}, {50, 0}},
		{{0, 40, 32, 72}, {0, 300}, {0, 184}},     // bottom border at 256
		{{0, 40, 32, 72}, {0, -100}, {0, -40}},    // top border
		{{200, 40, 232, 72}, {-150, 0}, {-72, 0}}, // column 3 from the right
		{{0, 40, 32, 72}, {100, 100}, {64, 64}},
	};
	for (const Sweep& s : sweeps)
		EXPECT_TRUE(near_vec(tilemap_collide_swept_rectf(m, s.r, s.offset), s.want)) << s.r.left << " by "
			<< s.offset.x << "," << s.offset.y;
}

// The cells every test point lies in, by floor (points here are never in
// (-1, 0), where truncation and floor differ).
bool ref_solid(Tilemap* m, Vector2 p) {
	float cx = floorf(p.x / (float)m->tile_width), cy = floorf(p.y / (float)m->tile_height);
	if (cx < 0 || cy < 0 || cx >= (float)m->width || cy >= (float)m->height) return true;
	uint32_t i = (uint32_t)cx + (uint32_t)cy * m->width;
	return (m->collision[i / 8] >> (7 - i % 8)) & 1;
}

// Distance along start -> end to the first solid point, walked in tiny steps.
float ref_ray(Tilemap* m, Vector2 start, Vector2 end, float step) {
	Vector2 d = vec2_sub(end, start);
	float len = vec2_length(d);
	for (float t = 0; t < len; t += step)
		if (ref_solid(m, vec2_add(start, vec2_scale(d, t / len)))) return t;
	return ref_solid(m, end) ? len : len;
}

TEST(TilemapCollision, RandomRaysAndSweepsMatchASteppedWalk) {
	// Unequal tile sides catch x and y mixed up.
	BtmBuild b;
	b.tile_w = 16;
	b.tile_h = 8;
	b.width = 20;
	b.height = 15;
	std::mt19937 rng(1234);
	auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
	for (uint32_t y = 0; y < b.height; ++y)
		for (uint32_t x = 0; x < b.width; ++x)
			if (uni(0, 1) < 0.2f) b.set_solid(x, y);
	Parsed p(b.bytes());
	Tilemap* m = p.map();
	const float step = 0.01f;
	for (int i = 0; i < 300; ++i) {
		Vector2 start = vec2(uni(0, 320), uni(0, 120));
		Vector2 end = vec2(uni(-40, 360), uni(-40, 160));
		Vector2 hit = tilemap_raycast(m, start, end);
		float want = ref_ray(m, start, end, step);
		float got = vec2_length(vec2_sub(hit, start));
		EXPECT_NEAR(got, want, 2 * step + 1e-3f) << i;
		// The hit lies on the segment.
		Vector2 d = vec2_sub(end, start);
		float cross = (hit.x - start.x) * d.y - (hit.y - start.y) * d.x;
		EXPECT_NEAR(cross / fmaxf(vec2_length(d), 1e-6f), 0.0f, 1e-2f) << i;
	}

	// Axis-aligned sweeps: the leading edge, walked point by point, stops
	// where the sampled rays stop (samples are at most a tile apart).
	for (int i = 0; i < 200; ++i) {
		float w = uni(1, 50), h = uni(1, 30);
		RectF r = rectf(uni(0, 300), uni(0, 100), 0, 0);
		r.right = r.left + w;
		r.bottom = r.top + h;
		int axis = i % 4;
		float dist = uni(0, 150);
		Vector2 dir = axis == 0 ? vec2(1, 0) : axis == 1 ? vec2(-1, 0) : axis == 2 ? vec2(0, 1) : vec2(0, -1);
		Vector2 offset = vec2_scale(dir, dist);
		Vector2 a, bb;
		if (axis < 2) {
			float x = axis == 0 ? r.right : r.left;
			a = vec2(x, r.top);
			bb = vec2(x, r.bottom - 1);
		} else {
			float y = axis == 2 ? r.bottom : r.top;
			a = vec2(r.left, y);
			bb = vec2(r.right - 1, y);
		}
		float want = dist;
		for (float s = 0; s <= 1.0f; s += 1.0f / 64) {
			Vector2 o = vec2_add(a, vec2_scale(vec2_sub(bb, a), s));
			want = fminf(want, ref_ray(m, o, vec2_add(o, offset), step));
		}
		Vector2 got = tilemap_collide_swept_rectf(m, r, offset);
		EXPECT_NEAR(vec2_dot(got, dir), want, 2 * step + 1e-3f) << i << " axis " << axis;
		EXPECT_NEAR(vec2_dot(got, vec2(dir.y, dir.x)), 0.0f, 1e-4f) << i;
	}
}

// ---------------------------------------------------------------------------
// Loading and rendering on a real window

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);

// 4 x 4 tiles of 16 pixels, tile t coloured by its column and row.
Color tile_color(uint32_t t) { return COLOR_RGBA(30 + 60 * (t % 4), 30 + 60 * (t / 4), 200, 255); }

class TilemapWindow : public ::testing::Test {
protected:
	TempDir dir;
	Tilemap* map = nullptr;
	bool window = true;
	void SetUp() override {
		video_clear_color(BLACK);
		if (window) video_init(W, H, "tilemap");
		std::vector<Color> px(64 * 64);
		for (uint32_t y = 0; y < 64; ++y)
			for (uint32_t x = 0; x < 64; ++x) px[y * 64 + x] = tile_color(x / 16 + 4 * (y / 16));
		image_write_png(dir.file("tiles.png").c_str(), 64, 64, px.data());
	}
	void TearDown() override {
		tilemap_free(map);
		if (window) video_close();
	}
	// 8 x 8 cells of 16 pixels; layer 0 has tile (x + y) % 4 + 1 in every
	// cell but (7, 7); layer 1 has tile 8 at (2, 1); tiles 12-15 cycle.
	BtmBuild build() const {
		BtmBuild b;
		b.tile_w = b.tile_h = 16;
		b.width = b.height = 8;
		b.tilesets = {{dir.file("tiles.png"), {{2, 12, 15}}}};
		b.layers = {{"ground", b.empty_layer()}, {"over", b.empty_layer()}};
		for (uint32_t y = 0; y < 8; ++y)
			for (uint32_t x = 0; x < 8; ++x) b.layers[0].tiles[x + 8 * y] = (uint16_t)((x + y) % 4 + 1);
		b.layers[0].tiles[63] = 0;
		b.layers[1].tiles[2 + 8] = 8;
		b.layers[0].tiles[5 + 8 * 6] = 13;
		return b;
	}
	void load(const BtmBuild& b) {
		write_file(dir.file("m.btm"), b.bytes());
		map = tilemap_load(dir.file("m.btm").c_str());
	}
	// The colour the ground cell (x, y) shows (layer 1 where it has a tile).
	static Color ground(uint32_t x, uint32_t y) {
		if (x == 2 && y == 1) return tile_color(8);
		if (x == 7 && y == 7) return BLACK;
		return tile_color((x + y) % 4 + 1);
	}
};

TEST_F(TilemapWindow, ZoomOneTwoAndAQuarterTurn) {
	load(build());
	RectF vp = rectf(0, 0, W, H);
	ASSERT_EQ(map->tilesets[0].tiles_x, 4u);

	// Zoom 1, centred: cell (x, y) covers screen pixels 16x .. 16x + 15.
	tilemap_render(map, vp, 0.0f);
	video_present();
	Frame f = grab_frame(W, H);
	for (uint32_t y = 0; y < 8; ++y)
		for (uint32_t x = 0; x < 8; ++x) {
			if (x == 5 && y == 6) continue;
			EXPECT_TRUE(near_rgb(f.at(16 * x + 8, 16 * y + 8), ground(x, y))) << x << "," << y;
			EXPECT_TRUE(near_rgb(f.at(16 * x + 1, 16 * y + 14), ground(x, y))) << x << "," << y;
		}
	// Tile 13 at time 0 is itself; at time 2 (frame time 2) one frame later.
	EXPECT_TRUE(near_rgb(f.at(88, 104), tile_color(13)));
	tilemap_render(map, vp, 2.0f);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(88, 104), tile_color(14)));

	// Zoom 2 around (32, 32): cell (x, y) covers 32x .. 32x + 31 on screen.
	map->camera_zoom = 2.0f;
	map->camera_center = vec2(32, 32);
	tilemap_render(map, vp, 0.0f);
	video_present();
	f = grab_frame(W, H);
	for (uint32_t y = 0; y < 4; ++y)
		for (uint32_t x = 0; x < 4; ++x) {
			EXPECT_TRUE(near_rgb(f.at(32 * x + 2, 32 * y + 2), ground(x, y))) << x << "," << y;
			EXPECT_TRUE(near_rgb(f.at(32 * x + 29, 32 * y + 29), ground(x, y))) << x << "," << y;
		}

	// A quarter turn about the middle: world (x, y) shows at screen
	// (128 - y, x), so cell (x, y) fills screen column 7 - y, row x; each tile
	// turns with the grid (the tile's own left column ends up on top).
	map->camera_zoom = 1.0f;
	map->camera_center = vec2(64, 64);
	map->camera_rotation = (float)M_PI_2;
	tilemap_render(map, vp, 0.0f);
	video_present();
	f = grab_frame(W, H);
	for (uint32_t y = 0; y < 8; ++y)
		for (uint32_t x = 0; x < 8; ++x) {
			if (x == 5 && y == 6) continue;
			EXPECT_TRUE(near_rgb(f.at(16 * (7 - y) + 8, 16 * x + 8), ground(x, y))) << x << "," << y;
		}
}

TEST_F(TilemapWindow, OnlyVisibleCellsAreQueued) {
	load(build());
	// Zoom 4 around (16, 16): the view spans world 0-32 both ways; its right
	// and bottom edges fall on cell 2's first column and row, so cells 0-2
	// are visited: 9 ground tiles and layer 1's tile at (2, 1).
	map->camera_zoom = 4.0f;
	map->camera_center = vec2(16, 16);
	tilemap_render(map, rectf(0, 0, W, H), 0.0f);
	video_present();
	const VideoStats* s = video_stats();
	EXPECT_EQ(s->layer_rects[0], 9u);
	EXPECT_EQ(s->layer_rects[1], 1u);
	// A camera past the map's bottom-right corner draws nothing.
	map->camera_zoom = 1.0f;
	map->camera_center = vec2(1000, 1000);
	tilemap_render(map, rectf(0, 0, W, H), 0.0f);
	video_present();
	EXPECT_EQ(video_stats()->layer_rects[0], 0u);
}

class TilemapFatal : public TilemapWindow {
protected:
	// Only the children that get as far as the textures open a window.
	void SetUp() override {
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		window = false;
		TilemapWindow::SetUp();
	}
	void expect_fatal(const BtmBuild& b, const std::string& re) {
		write_file(dir.file("m.btm"), b.bytes());
		bool textures = re.find("ERROR: Tilemap /") == std::string::npos || re.find("tile id") != std::string::npos ||
			re.find("animation") != std::string::npos;
		EXPECT_EXIT({
			if (textures) video_init(W, H, "tilemap");
			tilemap_load(dir.file("m.btm").c_str());
			exit(0);
		}, ::testing::ExitedWithCode(1), re) << re;
	}
};

TEST_F(TilemapFatal, LoaderMessages) {
	const std::string file = "/tmp/.*/m\\.btm";
	// 64 columns of 16-pixel tiles.
	std::vector<Color> px(1024 * 16, tile_color(0));
	image_write_png(dir.file("wide.png").c_str(), 1024, 16, px.data());
	struct Case {
		std::function<void(BtmBuild&)> edit;
		std::string re;
	} cases[] = {
		{[](BtmBuild& b) { b.tile_w = 24; }, "ERROR: Tileset texture size should be divisable by tile size"},
		{[](BtmBuild& b) { b.tile_w = 1; }, "ERROR: Too many tiles in tileset 0"},
		{[this](BtmBuild& b) { b.tilesets.push_back({dir.file("wide.png"), {}}); }, "ERROR: Too many tiles in tileset 1"},
		{[this](BtmBuild& b) { b.tilesets.push_back({dir.file("missing.png"), {}}); }, "ERROR: Unable to open file"},
		{[](BtmBuild& b) { b.layers[1].tiles[9] = 16; }, "ERROR: Tilemap " + file + ": tile id 16 in layer 1 is past"},
		{[](BtmBuild& b) { b.layers[0].tiles[0] = 1024 + 3; },
		 "ERROR: Tilemap " + file + ": tile id 1027 in layer 0 names a missing tileset"},
		{[](BtmBuild& b) { b.tilesets[0].anims[0].last = 16; },
		 "ERROR: Tilemap " + file + ": an animation of tileset 0 runs past its tiles"},
		{[](BtmBuild& b) { b.layers[1].tiles.resize(3); },
		 "ERROR: Tilemap " + file + ": layer 1 does not hold width x height tiles"},
		{[](BtmBuild& b) { b.raw_bitmap = {1}; b.use_raw_bitmap = true; },
		 "ERROR: Tilemap " + file + ": collision bitmap does not hold width x height bits"},
		{[](BtmBuild& b) { b.layers.resize(17, b.layers[0]); }, "ERROR: Tilemap " + file + " has more than 16 layers"},
		{[](BtmBuild& b) { b.tilesets[0].texture.assign(300, 'x'); },
		 "ERROR: Tilemap " + file + " names a texture longer than 255 characters"},
		{[](BtmBuild& b) { b.tile_h = 0; }, "ERROR: Tilemap " + file + " has a tile size of 0"},
	};
	for (const Case& c : cases) {
		BtmBuild b = build();
		c.edit(b);
		expect_fatal(b, c.re);
	}
	write_file(dir.file("m.btm"), build().bytes().substr(0, 40));
	EXPECT_EXIT({ tilemap_load(dir.file("m.btm").c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Tilemap " + file + " is truncated");
	write_file(dir.file("m.btm"), "BTM1" + build().bytes().substr(4));
	EXPECT_EXIT({ tilemap_load(dir.file("m.btm").c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Invalid btm file");
	EXPECT_EXIT({ tilemap_load(dir.file("absent.btm").c_str()); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Unable to open file");
}

}  // namespace
