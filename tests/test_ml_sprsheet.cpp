// The sprsheet script module inside the real host: handles, lookups, every
// argument form of the drawing calls (each compared on a real window with
// the engine call it must amount to), the script errors, and the sheet's
// fatal errors through the real executable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame_grab.h"
#include "image.h"
#include "lua_harness.h"
#include "sprsheet.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = 0xFFFFFFFFu;
const Color RED = COLOR_RGBA(255, 0, 0, 255);

std::vector<Color> present_and_grab() {
	video_present();
	return grab_frame(W, H).px;
}

// A 64x64 texture of 16x16 cells in distinct colours: turns, scales and
// tints all change the picture.
const char* SHEET = R"(
	( img hero ( tex cells.png ) ( src 0,0,32,48 ) ( cntr 16,40 ) )
	( img 42 ( tex cells.png ) ( src 16,16,32,32 ) )
	( anim walk ( tex cells.png ) ( src 0,0,16,16 ) ( frames 6 ) ( offset 16,0 ) )
	( scale 1.5 )
)";

class SprScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "ml_sprsheet");
		std::vector<Color> px(64 * 64);
		for (uint32_t y = 0; y < 64; ++y)
			for (uint32_t x = 0; x < 64; ++x) px[y * 64 + x] = COLOR_RGBA(30 + 60 * (x / 16), 30 + 60 * (y / 16), 200, 255);
		image_write_png(dir.file("cells.png").c_str(), 64, 64, px.data());
		write_file(dir.file("s.mml"), "( sprsheet _ ( prefix " + dir.path + "/ )" + SHEET + ")");
		LuaTest::SetUp();
		ASSERT_LUA("sprsheet.init('" + dir.file("s.mml") + "')");
	}
	void TearDown() override {
		EXPECT_LUA("sprsheet.close()");
		LuaTest::TearDown();
		video_close();
	}
};

// Handles name entries of the open sheet: they end with its close, and a
// sheet opened after it cannot be reached through them.
TEST_F(SprScript, HandlesEndWithTheSheet) {
	EXPECT_LUA("h = sprsheet.get_handle('hero') sprsheet.close() sprsheet.init('" + dir.file("s.mml") + "')");
	EXPECT_LUA(R"LUA(
		check_error('bad argument provided to sprsheet.get', sprsheet.get, h)
		check_error('bad argument provided to sprsheet.anim_frames', sprsheet.anim_frames, h)
		check_error('bad argument provided to sprsheet.draw', sprsheet.draw, h, 0, vec2(0, 0))
		local tex, r = sprsheet.get(sprsheet.get_handle('hero'))
		check_eq(table.concat({r[1], r[2], r[3], r[4]}, ','), '0,0,32,48')
	)LUA");
}

// A sheet's textures are the sheet's: a texture handle from sprsheet.get
// ends when sprsheet.close frees the texture, and never reaches the texture
// that takes its slot next; tex.free refuses it while the sheet holds it.
TEST_F(SprScript, SheetTexturesEndWithTheSheetAndAreNotTheScriptsToFree) {
	std::vector<Color> tall(32 * 64, RED);
	image_write_png(dir.file("tall.png").c_str(), 32, 64, tall.data());
	const std::string reopen = "sprsheet.init('" + dir.file("s.mml") + "')";
	EXPECT_LUA("TALL = '" + dir.file("tall.png") + "' CELLS = '" + dir.file("cells.png") + "'");

	// The handle outlived the sheet and read the next load's size.
	EXPECT_LUA(R"LUA(
		local t = sprsheet.get('hero')
		check_eq(tex.size(t).x, 64)
		sprsheet.close()
		other = tex.load(TALL)
		check_bad_args({
		  {'tex.size', tex.size, t},
		  {'tex.scale', tex.scale, t, 2},
		  {'tex.free', tex.free, t},
		  {'video.draw_rect', video.draw_rect, t, 0, vec2(0, 0)},
		})
		local size = tex.size(other)
		check_eq(size.x .. 'x' .. size.y, '32x64')
	)LUA");
	EXPECT_LUA(reopen);

	// Freeing the sheet's texture, then a load, then the close left the new
	// texture unfreed under a handle reading 0x0.
	EXPECT_LUA(R"LUA(
		local t = sprsheet.get('hero')
		check_error('tex.free: texture not loaded by tex.load', tex.free, t)
		check_eq(tex.size(t).x, 64, 'refused, so nothing was freed')
		tex.free(other)
		other = tex.load(TALL)
		sprsheet.close()
		local size = tex.size(other)
		check_eq(size.x .. 'x' .. size.y, '32x64')
		sheet_tex = t
	)LUA");
	lua_getglobal(L, "other");
	TexHandle other = *(uint32_t*)lua_touserdata(L, -1);
	lua_getglobal(L, "sheet_tex");
	TexHandle sheet_tex = *(uint32_t*)lua_touserdata(L, -1);
	lua_pop(L, 2);
	EXPECT_TRUE(tex_valid(other));
	EXPECT_FALSE(tex_valid(sheet_tex)) << "the close freed the sheet's texture";
	EXPECT_LUA("tex.free(other)");
	EXPECT_FALSE(tex_valid(other));
	EXPECT_LUA(reopen);

	// A file the script loads as well is shared: the script frees its own
	// reference, once, and the sheet's stays.
	EXPECT_LUA(R"LUA(
		local t = sprsheet.get('hero')
		local own = tex.load(CELLS)
		tex.free(own)
		check_error('bad argument provided to tex.free', tex.free, own)
		check_error('tex.free: texture not loaded by tex.load', tex.free, t)
		check_eq(tex.size(t).x, 64)
	)LUA");
}

TEST_F(SprScript, HandlesAndLookups) {
	EXPECT_LUA(R"LUA(
		local mt = debug.getregistry()['_SprHandle.mt']
		check_eq(type(mt), 'table')
		check_eq(next(mt), nil, 'no methods, no finaliser')
		local a, b = sprsheet.get_handle('hero'), sprsheet.get_handle('hero')
		check_eq(type(a), 'userdata')
		check_eq(getmetatable(a), mt)
		check(a ~= b, 'each call makes a new value')

		-- By name and by handle alike; numbers are names too.
		for _, s in ipairs({'hero', a, b}) do
			local tex, r = sprsheet.get(s)
			check_eq(getmetatable(tex), debug.getregistry()['_TexHandle.mt'])
			check_eq(getmetatable(r), debug.getregistry()['_rect.mt'])
			check_eq(table.concat({r[1], r[2], r[3], r[4]}, ','), '0,0,32,48')
		end
		local _, r = sprsheet.get(42)
		check_eq(table.concat({r[1], r[2], r[3], r[4]}, ','), '16,16,32,32')

		local w = sprsheet.get_handle('walk')
		local n = sprsheet.anim_frames(w)
		check_eq(n, 6)
		check_eq(sprsheet.anim_frames('walk'), 6)
		_, r = sprsheet.get_anim(w, 0)
		check_eq(table.concat({r[1], r[2], r[3], r[4]}, ','), '0,0,16,16')
		-- Four frames per 64-pixel row; the last valid frame is n - 1.
		_, r = sprsheet.get_anim('walk', n - 1)
		check_eq(table.concat({r[1], r[2], r[3], r[4]}, ','), '16,16,32,32')
	)LUA");
	// The same texture as the engine's own lookup.
	TexHandle tex;
	RectF src;
	sprsheet_get("hero", &tex, &src);
	lua_getglobal(L, "sprsheet");
	lua_getfield(L, -1, "get");
	lua_pushstring(L, "hero");
	lua_call(L, 1, 2);
	EXPECT_EQ(*(uint32_t*)lua_touserdata(L, -2), tex);
	lua_pop(L, 3);
}

// Every argument form: the script call must paint exactly what the engine
// call with the listed values paints.
TEST_F(SprScript, DrawFormsAmountToTheEngineCalls) {
	SprHandle hero = sprsheet_get_handle("hero"), walk = sprsheet_get_handle("walk");
	const Vector2 pos = {60, 70};
	struct Case {
		const char* lua;
		std::function<void()> engine;
	} cases[] = {
		// draw: a vec2 takes the scaled size, a rect is used as is.
		{"sprsheet.draw('hero', 1, vec2(10, 20))", [&] { spr_draw("hero", 1, RectF{10, 20, 0, 0}, WHITE); }},
		{"sprsheet.draw(h, 1, rect(5, 6, 100, 30))", [&] { spr_draw_h(hero, 1, RectF{5, 6, 100, 30}, WHITE); }},
		{"sprsheet.draw('hero', 0, vec2(10, 20), rgba(1, 0, 0, 1))", [&] { spr_draw("hero", 0, RectF{10, 20, 0, 0}, RED); }},
		{"sprsheet.draw_anim('walk', 5, 2, vec2(3, 4))", [&] { spr_draw_anim("walk", 5, 2, RectF{3, 4, 0, 0}, WHITE); }},
		{"sprsheet.draw_anim(w, 2, 2, rect(0, 0, 64, 32), rgba(1, 0, 0, 1))",
			[&] { spr_draw_anim_h(walk, 2, 2, RectF{0, 0, 64, 32}, RED); }},
		// draw_centered, by argument count.
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70))", [&] { spr_draw_cntr("hero", 0, pos, 0, 1, WHITE); }},
		{"sprsheet.draw_centered(h, 0, vec2(60, 70), 0.5)", [&] { spr_draw_cntr_h(hero, 0, pos, 0.5f, 1, WHITE); }},
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), rgba(1, 0, 0, 1))", [&] { spr_draw_cntr("hero", 0, pos, 0, 1, RED); }},
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), 0.5, 0.75)", [&] { spr_draw_cntr("hero", 0, pos, 0.5f, 0.75f, WHITE); }},
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), 0.5, rgba(1, 0, 0, 1))", [&] { spr_draw_cntr("hero", 0, pos, 0.5f, 1, RED); }},
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), 0.5, 0.75, rgba(1, 0, 0, 1))",
			[&] { spr_draw_cntr("hero", 0, pos, 0.5f, 0.75f, RED); }},
		// Rotation and scale positions convert: a non-number is 0.
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), 'turn', 0.75)", [&] { spr_draw_cntr("hero", 0, pos, 0, 0.75f, WHITE); }},
		// A numeric string counts as a number.
		{"sprsheet.draw_centered('hero', 0, vec2(60, 70), '0.5')", [&] { spr_draw_cntr("hero", 0, pos, 0.5f, 1, WHITE); }},
		// draw_anim_centered, one argument more.
		{"sprsheet.draw_anim_centered('walk', 1, 0, vec2(60, 70))", [&] { spr_draw_anim_cntr("walk", 1, 0, pos, 0, 1, WHITE); }},
		{"sprsheet.draw_anim_centered(w, 1, 0, vec2(60, 70), 0.5)", [&] { spr_draw_anim_cntr_h(walk, 1, 0, pos, 0.5f, 1, WHITE); }},
		{"sprsheet.draw_anim_centered('walk', 4, 0, vec2(60, 70), rgba(1, 0, 0, 1))",
			[&] { spr_draw_anim_cntr("walk", 4, 0, pos, 0, 1, RED); }},
		{"sprsheet.draw_anim_centered('walk', 1, 0, vec2(60, 70), 0.5, 2)", [&] { spr_draw_anim_cntr("walk", 1, 0, pos, 0.5f, 2, WHITE); }},
		{"sprsheet.draw_anim_centered('walk', 1, 0, vec2(60, 70), 0.5, rgba(1, 0, 0, 1))",
			[&] { spr_draw_anim_cntr("walk", 1, 0, pos, 0.5f, 1, RED); }},
		{"sprsheet.draw_anim_centered(w, 3, 0, vec2(60, 70), 0.5, 2, rgba(1, 0, 0, 1))",
			[&] { spr_draw_anim_cntr_h(walk, 3, 0, pos, 0.5f, 2, RED); }},
	};
	ASSERT_LUA("h = sprsheet.get_handle('hero') w = sprsheet.get_handle('walk')");
	for (const Case& c : cases) {
		ASSERT_LUA(c.lua) << c.lua;
		std::vector<Color> script = present_and_grab();
		c.engine();
		std::vector<Color> engine = present_and_grab();
		size_t lit = 0, differ = 0;
		for (size_t i = 0; i < script.size(); ++i) {
			lit += (script[i] & 0xFFFFFF) != 0;
			differ += script[i] != engine[i];
		}
		EXPECT_GT(lit, 0u) << c.lua;
		EXPECT_EQ(differ, 0u) << c.lua;
	}
}

TEST_F(SprScript, ArgumentErrors) {
	EXPECT_LUA(R"LUA(
		local h = sprsheet.get_handle('hero')
		local p, red = vec2(1, 2), rgba(1, 0, 0, 1)
		local cases = {
			{'draw', {'hero', 0}},
			{'draw', {'hero', 0, p, red, 5}},
			{'draw', {'hero', 0, {1, 2, 3}}},
			{'draw', {'hero', 0, p, {r = 1, g = 1, b = 1}}},
			{'draw', {'hero', 0, p, 5}},
			{'draw_anim', {'walk', 0, 0}},
			{'draw_anim', {'walk', 0, 0, p, red, 1}},
			{'draw_anim', {'walk', 0, 0, 'here'}},
			{'draw_anim', {'walk', 0, 0, p, {}}},
			{'draw_centered', {'hero', 0}},
			{'draw_centered', {'hero', 0, p, 0, 1, red, 7}},
			{'draw_centered', {'hero', 0, rect(0, 0, 1, 1)}},
			{'draw_centered', {'hero', 0, p, {}}},
			{'draw_centered', {'hero', 0, p, 0, 'big'}},
			{'draw_centered', {'hero', 0, p, 0, 1, 2}},
			{'draw_anim_centered', {'walk', 0, 0}},
			{'draw_anim_centered', {'walk', 0, 0, p, 0, 1, red, 8}},
			{'draw_anim_centered', {'walk', 0, 0, {1}}},
			{'draw_anim_centered', {'walk', 0, 0, p, true}},
			{'draw_anim_centered', {'walk', 0, 0, p, 0, 1, {}}},
		}
		for i, c in ipairs(cases) do
			local args = c[2]
			local n = 0
			for k in pairs(args) do n = math.max(n, k) end
			check_error('bad arguments to sprsheet.' .. c[1], sprsheet[c[1]], unpack(args, 1, n))
		end

		-- Names, numbers and handles go through the interpreter's own checks.
		local tex = sprsheet.get('hero')
		check_error_match("^bad argument #1 to '.-' %(_SprHandle.mt expected, got table%)$", sprsheet.get, {})
		check_error_match("^bad argument #1 to '.-' %(_SprHandle.mt expected, got userdata%)$", sprsheet.get, tex)
		check_error_match("^bad argument #1 to '.-' %(_SprHandle.mt expected, got nil%)$", sprsheet.draw, nil, 0, p)
		check_error_match("^bad argument #2 to '.-' %(number expected, got string%)$", sprsheet.draw, h, 'top', p)
		check_error_match("^bad argument #2 to '.-' %(number expected, got no value%)$", sprsheet.get_anim, 'walk')
		check_error_match("^bad argument #3 to '.-' %(number expected, got nil%)$",
			sprsheet.draw_anim_centered, 'walk', 0, nil, p)
		check_error_match("^bad argument #1 to '.-' %(string expected, got table%)$", sprsheet.get_handle, {})
		check_error_match("^bad argument #1 to '.-' %(string expected, got no value%)$", sprsheet.init)
	)LUA");
}

// Errors of the sheet itself end the process with status 1 and the ERROR line.
TEST(SprScriptFatal, SheetErrorsEndTheGame) {
	const std::string desc = "( sprsheet _ ( img hero ( tex hero.png ) ) "
	                         "( anim walk ( tex hero.png ) ( frames 2 ) ( offset 1,0 ) ) )";
	struct Case {
		const char* call;
		const char* log;
	} cases[] = {
		{"sprsheet.get('ghost')", "ERROR: Sprite ghost does not exist\n"},
		{"sprsheet.get_anim('hero', 0)", "ERROR: Anim is a sprite\n"},
		{"sprsheet.get(sprsheet.get_handle('walk'))", "ERROR: Sprite is an animation\n"},
		{"sprsheet.draw_anim('walk', 2, 0, vec2(0, 0))", "ERROR: Trying to get 2 frame out of 2\n"},
		{"sprsheet.get_anim('walk', -1)", "ERROR: Trying to get 4294967295 frame out of 2\n"},
	};
	for (const Case& c : cases) {
		std::string main_lua = "sprsheet.init('sheet.mml')\n" + std::string(c.call) + "\nprint('survived')\n";
		GameRun r = run_game(main_lua, {}, {{"sheet.mml", desc}});
		EXPECT_EQ(r.exit_code, 1) << c.call;
		EXPECT_NE(r.log.find(c.log), std::string::npos) << c.call << "\n" << r.log << r.err;
		EXPECT_EQ(r.out.find("survived"), std::string::npos) << c.call;
	}
}

}  // namespace
