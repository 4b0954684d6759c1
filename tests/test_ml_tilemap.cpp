// The tilemap script module inside the real host: handles, the camera,
// objects, every argument form of the queries compared with the engine
// calls they must amount to, rendering compared on a real window, the script
// errors, and load errors through the real executable.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "btm_build.h"
#include "btm_format.h"
#include "frame_grab.h"
#include "image.h"
#include "lua_harness.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"
#include "tilemap.h"

namespace {

// The window matches the sample map exactly: 8 cells of 16 pixels make 128 each way. With the
// default camera at (64, 64) and zoom 1, a frame rendered to a 128 x 128 viewport shows the whole
// map.
constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);

// 8 x 8 cells of 16 pixels over a 4 x 4 tileset whose tiles 4-7 cycle
// every 0.5 time units; solid column 3; objects 7 at (2, 3) and 9 at (0, 0).
BtmBuild sample_map(const std::string& texture) {
	BtmBuild b;
	b.tile_w = b.tile_h = 16;
	b.width = b.height = 8;
	// The tileset starts without animations. SetUp adds one to its own copy of the build, so
	// data_map, which also starts from here, stays unanimated.
	b.tilesets = {{texture, {}}};
	b.objects = {{7, 2, 3}, {9, 0, 0}};
	b.layers = {{"ground", b.empty_layer()}};
	// A row is 8 cells, a multiple of 4, so each row reads 4, 5, 6, 7, 4, 5, 6, 7. Cell (3, 1),
	// for example, has index 11 and holds 4 + 11 % 4 = 7.
	for (uint32_t i = 0; i < 64; ++i) b.layers[0].tiles[i] = (uint16_t)(4 + i % 4);
	// In world pixels column 3 spans x 48 to 64. The collision, ray and sweep numbers in the tests
	// are chosen around these two edges.
	for (uint32_t y = 0; y < 8; ++y) b.set_solid(3, y);
	return b;
}

// Fixture that opens a window, writes a tileset image and two map files into a temporary folder,
// then starts the script host and loads both maps. The handles are kept in script globals because
// each script chunk a test runs is separate, and because engine_map looks one of them up by name.
class TilemapScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "ml_tilemap");
		std::vector<Color> px(64 * 64);
		// Red grows with the tile column and green with the tile row, in steps of 60 from 30 to
		// 210. The 16 tiles so get 16 different colours, and a change of animation frame shows up
		// as changed pixels.
		for (uint32_t y = 0; y < 64; ++y)
			for (uint32_t x = 0; x < 64; ++x) px[y * 64 + x] = COLOR_RGBA(30 + 60 * (x / 16), 30 + 60 * (y / 16), 200, 255);
		image_write_png(dir.file("tiles.png").c_str(), 64, 64, px.data());
		BtmBuild b = sample_map(dir.file("tiles.png"));
		// 4 and 7 bound the tiles that fill the layer, so all 64 cells change with time and not
		// just a few.
		b.tilesets[0].anims = {{1, 4, 7}};
		write_file(dir.file("m.btm"), b.bytes());
		// A default build has no objects. It serves the empty object list check, and its path is
		// kept for tests that need a map they can free early.
		BtmBuild bare;
		write_file(dir.file("bare.btm"), bare.bytes());
		LuaTest::SetUp();
		// This needs the script state, so it follows LuaTest::SetUp. The paths go into the chunk
		// as single-quoted Lua strings.
		ASSERT_LUA("m = tilemap.load('" + dir.file("m.btm") + "')\nbare_path = '" + dir.file("bare.btm") + "'\nbare = tilemap.load(bare_path)");
	}
	void TearDown() override {
		// The handle metatable has no finaliser, so the maps have to be freed by hand, and while
		// the script state still exists. A test must therefore leave m and bare loaded.
		EXPECT_LUA("tilemap.free(m); tilemap.free(bare)");
		LuaTest::TearDown();
		// RenderTimes moves the game clock; putting it back to 0 keeps a time set by one test out
		// of the next.
		_time_set_ms(0);
		video_close();
	}
	// The userdata block holds a Tilemap pointer, hence the double indirection. The pointer is
	// borrowed: it stays good after the pop because the global m still refers to the handle, and
	// it ends when m is freed. There is no type check here, so m must be a live map handle.
	Tilemap* engine_map() {
		lua_getglobal(L, "m");
		Tilemap* map = *(Tilemap**)lua_touserdata(L, -1);
		lua_pop(L, 1);
		return map;
	}
};

TEST_F(TilemapScript, HandlesCameraAndObjects) {
	// Arguments left out of set_camera keep their old value: the second call omits the rotation
	// and 0.5 stays, the third omits the zoom too and 3 stays. Object positions come back in world
	// pixels, so cell (2, 3) gives (2 * 16, 3 * 16) = (32, 48).
	EXPECT_LUA(R"LUA(
		local mt = debug.getregistry()['_TilemapHandle.mt']
		check_eq(type(mt), 'table')
		check_eq(next(mt), nil, 'no methods, no finaliser')
		check_eq(getmetatable(m), mt)

		local c, z, r = tilemap.camera(m)
		check_eq(getmetatable(c), debug.getregistry()['_vec2.mt'])
		check_eq(c[1], 64); check_eq(c[2], 64); check_eq(z, 1); check_eq(r, 0)

		tilemap.set_camera(m, vec2(10, 20), 2, 0.5)
		tilemap.set_camera(m, vec2(0, 0), 3)
		c, z, r = tilemap.camera(m)
		check_eq(c[1], 0); check_eq(c[2], 0); check_eq(z, 3); check_eq(r, 0.5, 'rotation kept')
		tilemap.set_camera(m, vec2(5, 6))
		c, z, r = tilemap.camera(m)
		check_eq(c[1], 5); check_eq(z, 3); check_eq(r, 0.5)

		local objs = tilemap.objects(m)
		check_eq(#objs, 2)
		check_eq(objs[1].id, 7); check_eq(objs[1].pos[1], 32); check_eq(objs[1].pos[2], 48)
		check_eq(getmetatable(objs[1].pos), debug.getregistry()['_vec2.mt'])
		check_eq(objs[2].id, 9); check_eq(objs[2].pos[1], 0)
		local none = tilemap.objects(bare)
		check_eq(type(none), 'table'); check_eq(next(none), nil)
	)LUA");
	// Reading the engine's own struct shows that the script calls changed the map itself and not a
	// copy held by the module.
	Tilemap* map = engine_map();
	EXPECT_EQ(map->camera_zoom, 3.0f);
	EXPECT_EQ(map->camera_center.x, 5.0f);
}

// Each query answers what the engine call answers, for every argument form.
TEST_F(TilemapScript, QueriesAmountToTheEngineCalls) {
	Tilemap* map = engine_map();
	// A zoom and a rotation away from the defaults make the screen conversions below depend on the
	// camera; with a plain camera a binding that ignored it could go unnoticed.
	map->camera_zoom = 2.0f;
	map->camera_rotation = 0.3f;
	RectF vp = rectf(0, 0, 800, 600);
	// These helpers write a value as Lua source. std::to_string gives six decimals, which is exact
	// for inputs such as 47.5 but rounds the engine's results, so those are compared with
	// check_near.
	auto vec = [](Vector2 v) { return "vec2(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ")"; };
	auto rct = [](RectF r) {
		return "rect(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
			std::to_string(r.bottom) + ")";
	};
	// The points sit at borders: 47.5 and 48 lie on either side of the wall's left edge, -1 and
	// -17 are less and more than one cell outside the map, and 127.5 is in the last cell.
	for (Vector2 p : {vec2(47.5f, 3), vec2(48, 3), vec2(-1, 5), vec2(-17, 5), vec2(127.5f, 127.5f)}) {
		RectF one = rectf(p.x, p.y, p.x + 1, p.y + 1);
		bool solid = tilemap_collide_point(map, p);
		EXPECT_EQ(lua_eval("tilemap.collide(m, " + vec(p) + ")"), solid ? "true" : "false");
		// A 1 x 1 rect samples only its corner: the same answer.
		EXPECT_EQ(lua_eval("tilemap.collide(m, " + rct(one) + ")"), solid ? "true" : "false");
	}
	// The top left corner is in open column 0, but the rect reaches x 60, past the wall's edge at
	// 48. A call that passed on the corner alone would give another answer.
	RectF wide = rectf(0, 0, 60, 10);
	EXPECT_EQ(lua_eval("tilemap.collide(m, " + rct(wide) + ")"), tilemap_collide(map, wide) ? "true" : "false");

	// The line climbs 40 over 116, so it meets the wall's edge x 48 at about y 35.2, well before
	// its end point.
	Vector2 hit = tilemap_raycast(map, vec2(4, 20), vec2(120, 60));
	EXPECT_LUA("local h = tilemap.raycast(m, vec2(4, 20), vec2(120, 60))\n"
	           "check_eq(getmetatable(h), debug.getregistry()['_vec2.mt'])\n"
	           "check_near(h[1], " + std::to_string(hit.x) + ", 1e-4); check_near(h[2], " + std::to_string(hit.y) + ", 1e-4)");
	// The box's right edge starts at 16 and has 32 to go to the wall at 48, less than the 100
	// asked for, so the wall comes into play.
	Vector2 move = tilemap_collide_swept_rectf(map, rectf(0, 0, 16, 16), vec2(100, 20));
	EXPECT_LUA("local v = tilemap.collide_swept(m, rect(0, 0, 16, 16), vec2(100, 20))\n"
	           "check_near(v[1], " + std::to_string(move.x) + ", 1e-4); check_near(v[2], " + std::to_string(move.y) + ", 1e-4)");

	Vector2 ws = tilemap_world2screen_point(map, &vp, vec2(70, 40));
	Vector2 sw = tilemap_screen2world_point(map, &vp, vec2(70, 40));
	// Two sides of each converted rect are compared: left and bottom here, top and right for the
	// opposite direction. Together they touch all four fields.
	RectF wr = tilemap_world2screen(map, &vp, rectf(10, 20, 50, 40));
	RectF sr = tilemap_screen2world(map, &vp, rectf(10, 20, 50, 40));
	EXPECT_LUA("local vp = rect(0, 0, 800, 600)\n"
	           "local a = tilemap.world2screen(m, vp, vec2(70, 40))\n"
	           "check_near(a[1], " + std::to_string(ws.x) + ", 1e-3); check_near(a[2], " + std::to_string(ws.y) + ", 1e-3)\n"
	           "local b = tilemap.screen2world(m, vp, vec2(70, 40))\n"
	           "check_near(b[1], " + std::to_string(sw.x) + ", 1e-3); check_near(b[2], " + std::to_string(sw.y) + ", 1e-3)\n"
	           "local r = tilemap.world2screen(m, vp, rect(10, 20, 50, 40))\n"
	           "check_eq(getmetatable(r), debug.getregistry()['_rect.mt'])\n"
	           "check_near(r[1], " + std::to_string(wr.left) + ", 1e-3); check_near(r[4], " + std::to_string(wr.bottom) + ", 1e-3)\n"
	           "r = tilemap.screen2world(m, vp, rect(10, 20, 50, 40))\n"
	           "check_near(r[2], " + std::to_string(sr.top) + ", 1e-3); check_near(r[3], " + std::to_string(sr.right) + ", 1e-3)");
}

// render with a time paints what the engine paints at that time; without
// one it takes the game clock in seconds.
TEST_F(TilemapScript, RenderTimes) {
	Tilemap* map = engine_map();
	RectF vp = rectf(0, 0, W, H);
	// Both frame helpers go through the same present and read-back, so two frames can differ only
	// by what the render call queued.
	auto engine_frame = [&](float time) {
		tilemap_render(map, vp, time);
		video_present();
		return grab_frame(W, H).px;
	};
	auto script_frame = [&](const std::string& call) {
		EXPECT_LUA(call);
		video_present();
		return grab_frame(W, H).px;
	};
	// If 2.5 fell on a whole number of animation cycles, the two frames would be equal and the
	// comparisons below would prove nothing. The assertion stops the test in that case.
	std::vector<Color> at0 = engine_frame(0.0f), at25 = engine_frame(2.5f);
	ASSERT_NE(at0, at25) << "the animation must show at 2.5";
	EXPECT_EQ(script_frame("tilemap.render(m, rect(0, 0, 128, 128), 2.5)"), at25);
	// 2500 ms must be taken as 2.5 s. Setting the clock back to 0 afterwards shows that the
	// default follows the clock at the time of the call.
	_time_set_ms(2500);
	EXPECT_EQ(script_frame("tilemap.render(m, rect(0, 0, 128, 128))"), at25);
	_time_set_ms(0);
	EXPECT_EQ(script_frame("tilemap.render(m, rect(0, 0, 128, 128))"), at0);
}

TEST_F(TilemapScript, ScriptErrors) {
	// check_error wants the exact message, check_error_match a Lua pattern. A rect in place of a
	// vec2 is refused, and so is the reverse. newproxy() makes a userdata without the map
	// metatable, so the check has to look at more than the Lua type. The freed handle is a
	// separate load, which leaves m and bare for TearDown.
	EXPECT_LUA(R"LUA(
		local vp = rect(0, 0, 800, 600)
		check_error('wrong number of arguments provided to tilemap.set_camera', tilemap.set_camera, m)
		check_error('wrong number of arguments provided to tilemap.set_camera', tilemap.set_camera, m, vec2(0, 0), 1, 0, 9)
		check_error('bad pos', tilemap.set_camera, m, 5)
		check_error('bad pos', tilemap.set_camera, m, rect(0, 0, 1, 1))
		check_error_match('number expected', tilemap.set_camera, m, vec2(0, 0), 'far')
		check_error('wrong number of arguments provided to tilemap.render', tilemap.render, m)
		check_error('wrong number of arguments provided to tilemap.render', tilemap.render, m, vp, 1, 2)
		check_error('bad viewport', tilemap.render, m, vec2(1, 1))
		check_error_match('number expected', tilemap.render, m, vp, {})
		check_error('bad point/rect', tilemap.collide, m, 3)
		check_error('bad point/rect', tilemap.collide, m)
		check_error('bad start/end', tilemap.raycast, m, vec2(0, 0))
		check_error('bad start/end', tilemap.raycast, m, rect(0, 0, 1, 1), vec2(0, 0))
		check_error('bad rect/offset', tilemap.collide_swept, m, vec2(0, 0), vec2(1, 0))
		check_error('bad rect/offset', tilemap.collide_swept, m, rect(0, 0, 1, 1))
		for _, f in ipairs({'world2screen', 'screen2world'}) do
			check_error('bad viewport', tilemap[f], m, vec2(0, 0), vec2(0, 0))
			check_error('bad rect/point', tilemap[f], m, vp, 'x')
		end
		-- The map argument is checked by the userdata check.
		check_error_match('_TilemapHandle.mt expected', tilemap.camera, {})
		check_error_match('_TilemapHandle.mt expected', tilemap.collide, newproxy(), vec2(0, 0))

		-- A freed handle is refused, not read; freeing it again too.
		local extra = tilemap.load(bare_path)
		tilemap.free(extra)
		check_error('bad argument provided to tilemap.free', tilemap.free, extra)
		check_error('bad argument provided to tilemap.camera', tilemap.camera, extra)
		check_error('bad argument provided to tilemap.raycast', tilemap.raycast, extra, vec2(0, 0), vec2(1, 1))
	)LUA");
}

// The sample map with the data extension: two objects with data, tile 5
// with properties, lava (kind 1) in column 5 and a one-way cell.
BtmBuild data_map(const std::string& texture) {
	BtmBuild b = sample_map(texture);
	// Cell (2, 1) has index 10 and would hold 4 + 10 % 4 = 6. It becomes tile 5, the one that gets
	// the "ladder" property below.
	b.layers[0].tiles[2 + 8 * 1] = 5;
	// Column 5 spans x 80 to 96. It is solid like column 3 until the kind bytes at the end of the
	// extension mark it as lava.
	for (uint32_t y = 0; y < 8; ++y) b.set_solid(5, y);
	std::string& e = b.extension;
	// The extension is one run of bytes without field names, so the order of the writes below is
	// the format.
	e = "BTMX";
	BtmBuild::u32(e, 1);
	BtmBuild::u32(e, 2);
	// Object records carry no id: they pair up with b.objects by position, so "hero" belongs to
	// object 7.
	BtmBuild::text(e, "hero");
	BtmBuild::text(e, "spawn");
	// Position and size in world pixels. The script sees the rect (33.5, 50, 45.5, 70), while pos
	// still comes from the cell and is (32, 48).
	for (float v : {33.5f, 50.0f, 12.0f, 20.0f}) BtmBuild::f32(e, v);
	// Count of the properties that follow; it has to change with them.
	BtmBuild::u32(e, 7);
	BtmBuild::prop(e, "boss", BTM_PROP_BOOL);
	e.push_back(1);
	BtmBuild::prop(e, "facing", BTM_PROP_STRING);
	BtmBuild::text(e, "left");
	BtmBuild::prop(e, "hp", BTM_PROP_INT);
	// Stored as the two's complement bit pattern; the script must get -3 back and not a large
	// positive number.
	BtmBuild::u32(e, (uint32_t)-3);
	BtmBuild::prop(e, "script", BTM_PROP_FILE);
	BtmBuild::text(e, "ai/hero.lua");
	BtmBuild::prop(e, "speed", BTM_PROP_FLOAT);
	BtmBuild::f64(e, 1.25);
	BtmBuild::prop(e, "target", BTM_PROP_OBJECT);
	// An object property holds an id; 9 is the second object of the sample map.
	BtmBuild::u32(e, 9);
	BtmBuild::prop(e, "tint", BTM_PROP_COLOR);
	// 51 / 255 = 0.2 and 102 / 255 = 0.4, the blue and alpha the script checks.
	BtmBuild::u32(e, COLOR_RGBA(255, 0, 51, 102));
	// The second object has empty texts, no extent and a property count of 0, so its props table
	// must exist and be empty.
	BtmBuild::text(e, "");
	BtmBuild::text(e, "");
	for (float v : {0.0f, 0.0f, 0.0f, 0.0f}) BtmBuild::f32(e, v);
	BtmBuild::u32(e, 0);
	BtmBuild::u32(e, 1);  // tile 5
	BtmBuild::u16(e, 5);
	BtmBuild::u32(e, 1);
	BtmBuild::prop(e, "ladder", BTM_PROP_BOOL);
	e.push_back(1);
	BtmBuild::u32(e, 1);
	BtmBuild::text(e, "lava");
	// One byte per cell, row by row. 0 leaves a solid cell plain "solid"; 1 picks the first name
	// of the list above, "lava".
	std::vector<uint8_t> cells(64, 0);
	for (uint32_t y = 0; y < 8; ++y) cells[5 + 8 * y] = 1;
	// Kind and one-way flag share the byte. The queries of the test below stay in row 0, away from
	// this cell.
	cells[5 + 8 * 7] = 1 | BTM_CELL_ONEWAY;
	BtmBuild::block(e, cells);
	return b;
}

TEST_F(TilemapScript, ObjectDataTilePropertiesAndKinds) {
	write_file(dir.file("data.btm"), data_map(dir.file("tiles.png")).bytes());
	// The points x 56 and 88 lie in columns 3 and 5. Going left from 100, a ray filtered to solid
	// passes the lava and stops at 64, an unfiltered one at 96. The sweep starts with its left
	// edge at 100 and so may move 64 - 100 = -36. A cell such as (2.7, 1.2) is cut to (2, 1).
	// TearDown does not know d, so the chunk frees it.
	EXPECT_LUA("d = tilemap.load('" + dir.file("data.btm") + "')" + R"LUA(
		local objs = tilemap.objects(d)
		check_eq(#objs, 2)
		local h = objs[1]
		check_eq(h.id, 7); check_eq(h.pos[1], 32); check_eq(h.pos[2], 48)
		check_eq(h.name, 'hero'); check_eq(h.type, 'spawn')
		check_eq(getmetatable(h.size), debug.getregistry()['_vec2.mt'])
		check_eq(h.size[1], 12); check_eq(h.size[2], 20)
		check_eq(h.rect[1], 33.5); check_eq(h.rect[2], 50); check_eq(h.rect[3], 45.5); check_eq(h.rect[4], 70)
		local p = h.props
		check_eq(p.boss, true); check_eq(p.facing, 'left'); check_eq(p.hp, -3)
		check_eq(p.script, 'ai/hero.lua'); check_eq(p.speed, 1.25); check_eq(p.target, 9)
		check_eq(getmetatable(p.tint), debug.getregistry()['_color_rgba.mt'])
		check_near(p.tint.r, 1, 1e-6); check_eq(p.tint.g, 0); check_near(p.tint.b, 0.2, 1e-6); check_near(p.tint.a, 0.4, 1e-6)
		check_eq(objs[2].name, ''); check_eq(next(objs[2].props), nil)

		-- Maps without the extension: empty names, no size, no properties.
		local o = tilemap.objects(m)[1]
		check_eq(o.name, ''); check_eq(o.type, ''); check_eq(o.size[1], 0); check_eq(next(o.props), nil)

		-- Tile properties by layer index or name and cell.
		check_eq(tilemap.tile_props(d, 0, vec2(2, 1)).ladder, true)
		check_eq(tilemap.tile_props(d, 'ground', vec2(2.7, 1.2)).ladder, true)
		check_eq(tilemap.tile_props(d, 0, vec2(3, 1)), nil, 'a tile without properties')
		check_eq(tilemap.tile_props(d, 0, vec2(-1, 1)), nil, 'outside')
		check_eq(tilemap.tile_props(d, 0, vec2(2, 8)), nil, 'outside')
		check_error('bad layer', tilemap.tile_props, d, 1, vec2(0, 0))
		check_error('bad layer', tilemap.tile_props, d, 'sky', vec2(0, 0))
		check_error('bad cell', tilemap.tile_props, d, 0, 3)
		check_error('wrong number of arguments provided to tilemap.tile_props', tilemap.tile_props, d, 0)

		-- Kinds: column 3 is solid, column 5 lava, the border solid.
		check_eq(tilemap.collide(d, vec2(56, 8)), true, 'no filter: every kind')
		check_eq(tilemap.collide(d, vec2(88, 8)), true)
		check_eq(tilemap.collide(d, vec2(88, 8), 'solid'), false)
		check_eq(tilemap.collide(d, vec2(88, 8), 'lava'), true)
		check_eq(tilemap.collide(d, vec2(56, 8), {'lava'}), false)
		check_eq(tilemap.collide(d, vec2(56, 8), {'lava', 'solid'}), true)
		check_eq(tilemap.collide(d, vec2(-5, 8), 'lava'), false, 'the border is solid, not lava')
		check_eq(tilemap.collide(d, vec2(88, 8), 'snow'), false, 'a kind the map lacks')
		check_eq(tilemap.collide(d, rect(70, 0, 100, 10), 'lava'), true)
		check_eq(tilemap.collide(d, rect(70, 0, 100, 10), 'solid'), false)
		-- A bullet stops at walls, not lava.
		local hit = tilemap.raycast(d, vec2(100, 8), vec2(10, 8), 'solid')
		check_eq(hit[1], 64)
		hit = tilemap.raycast(d, vec2(100, 8), vec2(10, 8))
		check_eq(hit[1], 96)
		hit = tilemap.raycast(d, vec2(100, 8), vec2(200, 8), 'lava')
		check_eq(hit[1], 200, 'the border does not stop it')
		hit = tilemap.raycast(d, vec2(-1000, 8), vec2(1000, 8), 'lava')
		check_eq(hit[1], 80, 'from far outside')
		local v = tilemap.collide_swept(d, rect(100, 0, 110, 10), vec2(-80, 0), 'solid')
		check_eq(v[1], -36)
		check_error('bad kinds', tilemap.collide, d, vec2(0, 0), 5)
		check_error('bad kinds', tilemap.raycast, d, vec2(0, 0), vec2(1, 1), {3})
		-- Existing calls, with nil in the kinds' place.
		check_eq(tilemap.collide(d, vec2(88, 8), nil), true)
		tilemap.free(d)
	)LUA");
}

// Load errors end the game with status 1 and the loader's ERROR line.
TEST(TilemapScriptFatal, LoadErrorsEndTheGame) {
	BtmBuild b;
	// Three tiles do not fill the build's width x height, which the loader must notice.
	b.layers = {{"broken", {1, 2, 3}}};
	std::string broken = b.bytes();
	// A case puts one file into the game folder. The last one writes other.btm, so that m.btm, the
	// name the script loads, does not exist.
	struct Case {
		const char* file;
		std::string contents;
		const char* log;
	} cases[] = {
		{"m.btm", "BTM9", "ERROR: Invalid btm file\n"},
		{"m.btm", broken, "ERROR: Tilemap m.btm: layer 0 does not hold width x height tiles\n"},
		{"other.btm", "", "ERROR: Unable to open file m.btm\n"},
	};
	for (const Case& c : cases) {
		// A load error ends the process, so it can't be provoked inside the test program; a child
		// process takes it instead.
		GameRun r = run_game("tilemap.load('m.btm')\nprint('survived')\n", {}, {{c.file, c.contents}});
		EXPECT_EQ(r.exit_code, 1) << c.log;
		EXPECT_NE(r.log.find(c.log), std::string::npos) << c.log << "\n" << r.log << r.err;
		// The print comes after the load, so its absence shows that the script did not go on.
		EXPECT_EQ(r.out.find("survived"), std::string::npos);
	}
}

}  // namespace
