// The time, tex, font and video script modules, run in the real host on a
// real window: scripts draw, present, and read the frame back through the
// helpers pixel() and layer_counts(). Textures are filtered linearly, so
// pixels checked in a magnified quad stay a texel away from colour edges.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <GL/gl.h>
#include <SDL/SDL.h>

#include "frame_grab.h"
#include "image.h"
#include "lua_harness.h"
#include "ml_kernel.h"
#include "ml_system.h"
#include "sorvo.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"

namespace {

// pixel(x, y) -> r, g, b of the presented frame, y counted from the top.
int l_pixel(lua_State* l) {
	// luaL_checkinteger raises a script error for anything that is not a number, so a mistyped
	// check fails loudly instead of reading pixel (0, 0).
	int x = (int)luaL_checkinteger(l, 1), y = (int)luaL_checkinteger(l, 2);
	Color c = grab_pixel(x, y);
	lua_pushinteger(l, color_r(c));
	lua_pushinteger(l, color_g(c));
	lua_pushinteger(l, color_b(c));
	return 3;
}

// layer_counts(layer) -> quads, lines of that layer in the last presented
// frame, then the totals of the frame.
int l_layer_counts(lua_State* l) {
	// The helpers rely on the order of the four results: run_draw_cases takes the first and third,
	// check_empty_frame the last two. The numbers describe the last presented frame, so a script
	// has to present before it asks.
	const VideoStats* s = video_stats();
	int layer = (int)luaL_checkinteger(l, 1);
	lua_pushinteger(l, s->layer_rects[layer]);
	lua_pushinteger(l, s->layer_lines[layer]);
	lua_pushinteger(l, s->n_rects);
	lua_pushinteger(l, s->n_lines);
	return 4;
}

// viewport() -> width, height of the window in pixels.
int l_viewport(lua_State* l) {
	// OpenGL fills in x, y, width and height, so the size is in elements 2 and 3. The query needs
	// a current context, which means an open window.
	GLint vp[4];
	glGetIntegerv(GL_VIEWPORT, vp);
	lua_pushinteger(l, vp[2]);
	lua_pushinteger(l, vp[3]);
	return 2;
}

// Script helpers shared by the tests. Colours match within 3 per channel, which absorbs rounding
// in blending and filtering. Errors are raised at level 2, so the message points at the calling
// line. run_error_cases takes an explicit count c.n, since the length of an argument list with a
// nil in it is not reliable; its match is a plain substring, unlike the pattern of
// check_error_match.
const char* const helpers = R"LUA(
K, R, G, B, W = {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}

function check_px(x, y, want, ctx)
  local r, g, b = pixel(x, y)
  if math.abs(r - want[1]) > 3 or math.abs(g - want[2]) > 3 or math.abs(b - want[3]) > 3 then
    error(string.format('%s: pixel (%d, %d) is (%d, %d, %d), want (%d, %d, %d)',
      ctx or '', x, y, r, g, b, want[1], want[2], want[3]), 2)
  end
end

-- Each case draws one quad on `layer` with fn(tex, layer, args...), presents,
-- and checks it was the frame's only quad and the listed pixels.
function run_draw_cases(fn, layer, cases)
  for i, c in ipairs(cases) do
    local ctx = 'case ' .. i
    fn(c.tex or quad, layer, unpack(c.args))
    check(video.present(), ctx)
    local rects, _, total = layer_counts(layer)
    check_eq(rects, 1, ctx)
    check_eq(total, 1, ctx)
    for _, p in ipairs(c.px) do check_px(p[1], p[2], p[3], ctx) end
  end
end

-- Each case must raise: err is the exact message, match a plain substring.
function run_error_cases(fn, cases)
  for i, c in ipairs(cases) do
    local ok, got = pcall(fn, unpack(c.args, 1, c.n or #c.args))
    got = tostring(got)
    local hit = c.err and got == c.err or c.match and got:find(c.match, 1, true)
    if ok or not hit then
      error(string.format('case %d: want %s, got %s', i, c.err or c.match, ok and 'no error' or got), 2)
    end
  end
end

-- Nothing of a failed call may reach the frame.
function check_empty_frame()
  check(video.present())
  local _, _, rects, lines = layer_counts(0)
  check_eq(rects, 0, 'quads queued')
  check_eq(lines, 0, 'lines queued')
end
)LUA";

// 16x16, four 8x8 quadrants: red, green / blue, white.
std::vector<Color> quadrant_pixels() {
	std::vector<Color> px(256);
	const Color q[4] = {COLOR_RGBA(255, 0, 0, 255), COLOR_RGBA(0, 255, 0, 255),
		COLOR_RGBA(0, 0, 255, 255), COLOR_RGBA(255, 255, 255, 255)};
	// The quadrant index is (y / 8) * 2 + x / 8 in whole numbers: pixel (12, 3) gives 0 * 2 + 1 =
	// 1, green, and (3, 12) gives 1 * 2 + 0 = 2, blue.
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x) px[y * 16 + x] = q[(y / 8) * 2 + x / 8];
	return px;
}

// Appends v with the low byte first, whatever the byte order of the machine: 8 becomes the bytes
// 08 00.
void put16(std::string& s, uint16_t v) {
	s += (char)(v & 0xFF);
	s += (char)(v >> 8);
}

// A font of two 8x8 glyphs, a (left half of its texture) and b (right
// half), line height 8, no space glyph.
std::string bft_bytes(const std::string& texture) {
	std::string s = "FONT";
	put16(s, 8);
	// The texture name is stored with its length in front and no terminator, so the length must be
	// written from the same string.
	put16(s, (uint16_t)texture.size());
	s += texture;
	put16(s, 2);
	// Eight numbers per glyph, the character code first. The two rows differ in the code and in
	// the second number, 0 against 8, which moves b to the right half of the texture. Both glyphs
	// advance the text by 8, so "ab" is 16 wide at scale 1.
	const uint16_t glyphs[2][8] = {{'a', 0, 0, 8, 8, 0, 0, 8}, {'b', 8, 0, 8, 8, 0, 0, 8}};
	for (const auto& g : glyphs)
		for (uint16_t v : g) put16(s, v);
	return s;
}

// Fixture for tests that manage the window themselves: it starts the script host, adds the C
// helpers above and writes the images and fonts, but opens nothing. Tests that just want to draw
// use MlVideo.
class MlHost : public LuaTest {
protected:
	void SetUp() override {
		LuaTest::SetUp();
		lua_register(L, "pixel", l_pixel);
		lua_register(L, "layer_counts", l_layer_counts);
		lua_register(L, "viewport", l_viewport);
		// The trailing slash lets scripts write DIR .. 'quad.png', and makes DIR usable as the
		// prefix argument of font.load.
		lua_pushstring(L, (dir.path + "/").c_str());
		lua_setglobal(L, "DIR");
		// An error in the helper chunk stops the set-up here, before any test could fail with a
		// confusing missing function.
		ASSERT_LUA(helpers);

		std::vector<Color> quad = quadrant_pixels();
		image_write_png(dir.file("quad.png").c_str(), 16, 16, quad.data());
		// Glyph texture: a white, b red.
		std::vector<Color> glyphs(256);
		// i % 16 is the pixel's column, so columns 0 to 7 are white and 8 to 15 red. Different
		// glyph colours let a test see which letter landed where.
		for (int i = 0; i < 256; ++i) glyphs[i] = (i % 16) < 8 ? COLOR_RGBA(255, 255, 255, 255) : COLOR_RGBA(255, 0, 0, 255);
		image_write_png(dir.file("glyphs.png").c_str(), 16, 16, glyphs.data());
		std::vector<Color> white(256, COLOR_RGBA(255, 255, 255, 255));
		image_write_png(dir.file("white.png").c_str(), 16, 16, white.data());
		// The two fonts differ in the stored texture name: f.bft holds the bare file name and
		// needs a prefix to be found, abs.bft holds the full path and loads without one.
		write_file(dir.file("f.bft"), bft_bytes("glyphs.png"));
		write_file(dir.file("abs.bft"), bft_bytes(dir.file("glyphs.png")));
	}
	void TearDown() override {
		// Closes a window a test left open; unfreed-texture warnings are expected.
		::testing::internal::CaptureStderr();
		// video.close raises an error when no window is open, which is normal for tests that
		// closed theirs, so pcall swallows it. It has to run before the base class takes the
		// script state down.
		lua_run("pcall(video.close)");
		::testing::internal::GetCapturedStderr();
		LuaTest::TearDown();
	}
	TempDir dir;
};

// A 128x128 window with black clear colour, the quadrant texture as `quad`.
class MlVideo : public MlHost {
protected:
	void SetUp() override {
		MlHost::SetUp();
		// The clear colour is black so that K in a pixel list means nothing was drawn there, or a
		// tint took the colour away. The global quad is also the default texture of
		// run_draw_cases. It has to be loaded after video.init, since textures end with their
		// window.
		ASSERT_LUA(R"(
			video.clear_color(rgba(0, 0, 0, 1))
			video.init(128, 128, 'ml video')
			quad = tex.load(DIR .. 'quad.png'))");
	}
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(MlHost, OpenerRegistersTablesConstantsAndTags) {
	// Compares the registered names and numbers as scripts see them, including the spelling of
	// each key. The empty metatables serve purely to tell handle types apart: they hold no methods
	// and no finaliser, so handles are not released by garbage collection.
	EXPECT_LUA(R"(
		for _, name in ipairs({'time', 'tex', 'font', 'video', 'sound', 'key', 'char', 'mouse',
		                       'touch', 'txtinput', 'orientation', 'acceleration', 'runstate',
		                       'gui', 'particles', 'tilemap'}) do
		  check_eq(type(_G[name]), 'table', name)
		end
		for _, name in ipairs({'txtinput'}) do
		  check_eq(next(_G[name]), nil, name .. ' is empty')
		end
		local reg = debug.getregistry()
		for _, mt in ipairs({'_TexHandle.mt', '_FontHandle.mt', '_SoundHandle.mt',
		                     '_SourceHandle.mt', '_TilemapHandle.mt'}) do
		  check_eq(type(reg[mt]), 'table', mt)
		  check_eq(next(reg[mt]), nil, mt .. ' is an empty tag')
		end
		local keys = {_up = 0, _down = 1, _left = 2, _right = 3, a = 4, b = 5, pause = 6, quit = 7}
		for k, v in pairs(keys) do check_eq(key[k], v, 'key.' .. k) end
		check_eq(mouse.primary, 0) check_eq(mouse.secondary, 1) check_eq(mouse.middle, 2)
		check_eq(orientation.landscape_left, 1)
		check_eq(orientation.landscale_right, 2)
		check_eq(orientation.portrait, 4)
		check_eq(orientation.portrait_upside_down, 8)
	)");
	// The opener leaves the stack as it found it.
	lua_pushinteger(L, 7);
	// The 7 pushed above is a marker. After another run of the opener both the stack height and
	// the value on top must be unchanged; the height alone would miss a pop paired with a push.
	int top = lua_gettop(L);
	sorvo_register(sorvo_open_system);
	EXPECT_EQ(lua_gettop(L), top);
	EXPECT_EQ(lua_tointeger(L, -1), 7);
	lua_pop(L, 1);
}

// ---------------------------------------------------------------------------
// Argument readers

int l_read(lua_State* l) {
	// Lets a script call one of the C argument readers on a value and see everything it did: the
	// returned flag first, then the contents of the output variable.
	const char* what = luaL_checkstring(l, 1);
	int top = lua_gettop(l);
	bool ok = false;
	if (strcmp(what, "vec2") == 0) {
		// The starting value of -1 shows up in the results when a reader refuses its argument,
		// which proves that a failed read leaves the output alone. The rect branch works the same
		// way.
		Vector2 v{-1, -1};
		ok = _check_vec2(l, 2, &v);
		lua_pushboolean(l, ok);
		lua_pushnumber(l, v.x);
		lua_pushnumber(l, v.y);
	} else if (strcmp(what, "rect") == 0 || strcmp(what, "dest") == 0) {
		RectF r{-1, -1, -1, -1};
		// "rect" and "dest" share this branch and are told apart by their first letter. _get_dest
		// also takes a vec2, which _check_rect refuses.
		ok = what[0] == 'r' ? _check_rect(l, 2, &r) : _get_dest(l, 2, &r);
		lua_pushboolean(l, ok);
		lua_pushnumber(l, r.left);
		lua_pushnumber(l, r.top);
		lua_pushnumber(l, r.right);
		lua_pushnumber(l, r.bottom);
	} else {
		// A recognisable start value, for the same purpose as the -1 above: the refused cases
		// expect it back untouched.
		Color c = 0x12345678u;
		ok = _check_color(l, 2, &c);
		// Reading colour fields puts values on the stack, so this branch checks explicitly that
		// they were all removed again, on success and on failure.
		if (lua_gettop(l) != top) return luaL_error(l, "stack changed");
		lua_pushboolean(l, ok);
		lua_pushnumber(l, c);
	}
	// Returns whatever lies above the arguments. Had a vec2 or rect reader left a value behind, it
	// would appear as an extra result and fail the comparison in the script.
	return lua_gettop(l) - top;
}

TEST_F(MlHost, ArgumentReaders) {
	lua_register(L, "read", l_read);
	// Table of reader, input and expected results. A channel is scaled by 255, rounded and cut to
	// its low byte: 1.2 gives 306, then 306 - 256 = 50; -0.2 gives -51, then 256 - 51 = 205. Half
	// cases go to the even neighbour, so 2.5 gives 2 and 13.5 gives 14. The readers differ in
	// strictness: a vec2 takes a non-number as 0, while a colour with the string '1' as alpha is
	// refused. A vec2 as dest yields 0 for right and bottom.
	EXPECT_LUA(R"(
		local function same(a, b)
		  for i = 1, math.max(#a, #b) do if a[i] ~= b[i] then return false end end
		  return true
		end
		local cases = {
		  {'vec2', vec2(3, 4), {true, 3, 4}},
		  {'vec2', {1.5, 'x'}, {true, 1.5, 0}},           -- non-numbers read as 0
		  {'vec2', {1, 2, 3}, {false, -1, -1}},
		  {'vec2', {x = 1, y = 2}, {false, -1, -1}},
		  {'vec2', 'ab', {false, -1, -1}},                -- a string has a length too
		  {'rect', rect(1, 2, 3, 4), {true, 1, 2, 3, 4}},
		  {'rect', vec2(1, 2), {false, -1, -1, -1, -1}},
		  {'dest', vec2(10, 20), {true, 10, 20, 0, 0}},
		  {'dest', rect(1, 2, 3, 4), {true, 1, 2, 3, 4}},
		  {'dest', {1, 2, 3}, {false, -1, -1, -1, -1}},
		  {'rect', 'abcd', {false, -1, -1, -1, -1}},
		  -- red lowest byte, alpha highest; halves round to even; bytes wrap
		  {'color', rgba(1, 0, 0, 1), {true, 0xFF0000FF}},
		  {'color', rgba(0.5, 0, 0, 0), {true, 128}},
		  {'color', rgba(0, 1.2, 0, 0), {true, 50 * 256}},
		  {'color', rgba(0, 0, 0, 0.5), {true, 128 * 2^24}},
		  {'color', rgba(2.5 / 255, 0, 0, 0), {true, 2}},               -- half to even, not up
		  {'color', rgba(0.052941175470588235, 0, 0, 0), {true, 14}},   -- 13.5 in single precision
		  {'color', rgba(-0.2, 0, 0, 0), {true, 205}},                  -- -51 keeps its low byte
		  {'color', {r = 0, g = 0, b = 0, a = 1}, {true, 0xFF000000}},
		  {'color', {r = 1, g = 1, b = 1}, {false, 0x12345678}},
		  {'color', {r = 1, g = 1, b = 1, a = '1'}, {false, 0x12345678}},
		  {'color', nil, {false, 0x12345678}},
		  {'color', 5, {false, 0x12345678}},
		}
		for i, c in ipairs(cases) do
		  local got = {read(c[1], c[2])}
		  if not same(got, c[3]) then
		    local t = {} for j, v in ipairs(got) do t[j] = tostring(v) end
		    error('case ' .. i .. ': got ' .. table.concat(t, ', '))
		  end
		end
	)");
}

// ---------------------------------------------------------------------------
// time and tex

TEST_F(MlHost, TimeReadsTheClocks) {
	// Sets the game clock by hand, so the expected values are exact: 1500 ms must read as 1.5 s.
	_time_set_ms(1500.0f);
	// The game clock stands still between frames, but ms_current follows real time, so the loop
	// waits for it to change. os.time counts whole seconds, which makes the limit of 5 fall
	// between 4 and 5 seconds of real time.
	EXPECT_LUA(R"(
		check_eq(time.ms(), 1500)
		check_eq(time.s(), 1.5)
		check_eq(time.dt(), 16)
		local fps = time.fps()
		check(fps >= 0 and math.floor(fps) == fps)
		-- The tick moves on within a few seconds of the wall clock; a frozen
		-- one fails here instead of spinning until the test's timeout.
		local a = time.ms_current()
		local b = a
		local give_up = os.time() + 5
		while b == a and os.time() < give_up do b = time.ms_current() end
		check(b > a, 'the millisecond tick did not move')
	)");
}

// Covers the life of a texture handle: load, size, source scale, a second load of the same file,
// and the refusal of values that are no handle. The test frees quad itself, so nothing after that
// point may draw with it.
TEST_F(MlVideo, TexLoadSizeScaleFree) {
	// With scale 2 the source rect (0, 0, 16, 16) covers texels 0 to 8, the red quadrant,
	// stretched over 32 pixels. Pixel 26 then samples near texel 6.6, still red; without the scale
	// it would land at 13, in the white quadrant. The wrapper around tex.scale supplies its second
	// argument, so that all three functions can be called with one.
	EXPECT_LUA(R"(
		check_eq(type(quad), 'userdata')
		check_eq(getmetatable(quad), debug.getregistry()['_TexHandle.mt'])
		local size = tex.size(quad)
		check_eq(getmetatable(size), debug.getregistry()['_vec2.mt'])
		check_eq(size.x, 16) check_eq(size.y, 16)

		-- At scale 2 source coordinates address a 32x32 texture: the whole
		-- 16x16 source is the red quadrant.
		tex.scale(quad, 2)
		video.draw_rect(quad, 0, rect(0, 0, 16, 16), rect(0, 0, 32, 32))
		video.present()
		check_px(2, 2, R) check_px(26, 26, R)
		tex.scale(quad, 1)

		-- Loads of one file share a texture until the last free.
		local again = tex.load(DIR .. 'quad.png')
		tex.free(again)
		video.draw_rect(quad, 0, vec2(0, 0))
		video.present()
		check_px(2, 2, R)
		tex.free(quad)

		for _, f in ipairs({tex.size, tex.free, function(v) tex.scale(v, 1) end}) do
		  check_error_match('_TexHandle.mt expected', f, {})
		  check_error_match('_TexHandle.mt expected', f, 5)
		end
	)");
}

// A freed handle is refused by every function that takes it, and the next
// load, which reuses its slot, stays out of its reach.
TEST_F(MlVideo, FreedTextureHandleIsRefusedEverywhere) {
	// alias and a are the same userdata, so freeing through one name ends both. b is loaded
	// straight after the free to take over the slot. Had one of the refused calls reached it, b's
	// scale would be 2 or its texture gone, which the size and the two pixels would show.
	EXPECT_LUA(R"(
		local a = tex.load(DIR .. 'white.png')
		local alias = a
		tex.free(a)
		local b = tex.load(DIR .. 'glyphs.png')
		check_bad_args({
		  {'tex.size', tex.size, a},
		  {'tex.scale', tex.scale, a, 2},
		  {'tex.free', tex.free, alias},
		  {'video.draw_rect', video.draw_rect, a, 0, vec2(0, 0)},
		  {'video.draw_rect_centered', video.draw_rect_centered, a, 0, vec2(8, 8)},
		})
		check_empty_frame()
		-- b keeps its own texture: glyphs.png is white left, red right.
		check_eq(tex.size(b).x, 16)
		video.draw_rect(b, 0, vec2(0, 0))
		video.present()
		check_px(2, 2, W) check_px(12, 2, R)
		tex.free(b)
		check_error('bad argument provided to tex.free', tex.free, b)
	)");
}

// Closing the window frees every texture: the handles end with it.
TEST_F(MlVideo, TextureHandlesEndWithTheWindow) {
	// quad was loaded by the fixture in the first window. The white texture is loaded into the new
	// window before quad is tried, so an old handle that was matched by slot alone could find a
	// live texture there.
	EXPECT_LUA(R"(
		video.close()
		video.init(128, 128, 'again')
		local b = tex.load(DIR .. 'white.png')
		check_error('bad argument provided to tex.size', tex.size, quad)
		check_error('bad argument provided to video.draw_rect', video.draw_rect, quad, 0, vec2(0, 0))
		check_eq(tex.size(b).x, 16)
		tex.free(b)
	)");
}

// The font counterpart of the texture test above, with the text drawing functions included, since
// they take the same handle.
TEST_F(MlVideo, FreedFontHandleIsRefusedEverywhere) {
	// b is loaded at scale 2, so "ab" measures 2 * 16 = 32 by 2 * 8 = 16. These numbers differ
	// from the 16 x 8 of the freed font and show that b kept its own data through the refused
	// calls.
	EXPECT_LUA(R"(
		local a = font.load(DIR .. 'abs.bft')
		font.free(a)
		local b = font.load(DIR .. 'abs.bft', 2)
		check_bad_args({
		  {'font.size', font.size, a, 'ab'},
		  {'font.rect', font.rect, a, 'ab', vec2(0, 0)},
		  {'font.free', font.free, a},
		  {'video.draw_text', video.draw_text, a, 0, 'ab', vec2(0, 0)},
		  {'video.draw_text_centered', video.draw_text_centered, a, 0, 'ab', vec2(0, 0)},
		  {'video.draw_text_rotated', video.draw_text_rotated, a, 0, 'ab', vec2(0, 0), 1},
		})
		check_empty_frame()
		local w, h = font.size(b, 'ab')
		check_eq(w, 32) check_eq(h, 16)
		font.free(b)
	)");
}

// ---------------------------------------------------------------------------
// video: window lifecycle, clear colour, present

TEST_F(MlHost, InitCloseOnlyInTurn) {
	// The window follows the sizes 200.9 and 100.7 cut to 200 and 100, the virtual area 100.5 and
	// 50.2 cut to 100 and 50. One virtual unit is then 2 pixels, and the rect up to (50, 25) ends
	// at pixel (100, 50): (98, 48) is inside and (102, 52) outside. Opening twice and closing
	// twice are both errors, and a refused init leaves the open window as it was.
	EXPECT_LUA(R"(
		check_error('video not initialized', video.close)
		video.init(96, 64, 'one')
		check_eq(select(1, viewport()), 96)
		check_error('video already initialized', video.init, 64, 64, 'two')
		check_error('video already initialized', video.init_ex, 64, 64, 64, 64, 'two', false)
		check_error('video already initialized', video.init_exr, 64, 64, 64, 64, 'two', false)
		video.close()
		check_error('video not initialized', video.close)

		-- Sizes are truncated; the virtual 100x50 area fills the 200x100 window.
		video.init_ex(200.9, 100.7, 100.5, 50.2, 'ex', nil)
		local w, h = viewport()
		check_eq(w, 200) check_eq(h, 100)
		local white = tex.load(DIR .. 'white.png')
		video.clear_color(rgba(0, 0, 0, 1))
		video.draw_rect(white, 0, rect(0, 0, 50, 25))
		video.present()
		check_px(98, 48, W) check_px(102, 52, K)
		tex.free(white)
		video.close()
	)");
}

TEST_F(MlHost, InitExrFiltersNearest) {
	// The quadrant texture stretched 8 times: linear filtering blends the
	// columns beside the red/green edge, nearest keeps them pure.
	EXPECT_LUA(R"(
		for _, v in ipairs({{video.init_ex, nil}, {video.init_exr, R}}) do
		  v[1](128, 128, 128, 128, 'filter', false)
		  local t = tex.load(DIR .. 'quad.png')
		  video.draw_rect(t, 0, rect(0, 0, 128, 128))
		  video.present()
		  local r, g = pixel(63, 10)
		  if v[2] then check_px(63, 10, v[2]) else check(g > 20 and r < 235, 'blended ' .. r .. ',' .. g) end
		  tex.free(t)
		  video.close()
		end
	)");
}

TEST_F(MlVideo, ClearColorPacksAndDefaultsToWhite) {
	// rgba(1.2, 0, 1, 1) wraps its red to 306 - 256 = 50. The nil case and the one without alpha
	// follow other colours, so they show that a value which is no colour resets the clear colour
	// to white instead of keeping the last one. The green at the end shows that a proper colour
	// still takes effect afterwards.
	EXPECT_LUA(R"(
		local cases = {
		  {rgba(0.5, 0, 0, 1), {128, 0, 0}},
		  {rgba(1.2, 0, 1, 1), {50, 0, 255}},
		  {nil, W},
		  {{r = 0, g = 1, b = 0}, W},       -- no alpha: not a colour
		  {rgba(0, 1, 0, 1), G},
		}
		for i, c in ipairs(cases) do
		  video.clear_color(c[1])
		  video.present()
		  check_px(64, 64, c[2], 'case ' .. i)
		end
		local w, h = video.native_resolution()
		check(math.floor(w) == w and w > 0 and h > 0)
	)");
}

TEST_F(MlVideo, PresentReportsQuit) {
	// The call before the event matters: it shows that true is the normal answer, so the later
	// false comes from the quit event.
	EXPECT_LUA("check_eq(video.present(), true)");
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	// SDL copies the event into its queue, so the local variable need not outlive the call. The
	// next present finds it there and returns false, which is how a script's main loop learns that
	// it should end.
	SDL_PushEvent(&quit);
	EXPECT_LUA("check_eq(video.present(), false)");
}

// ---------------------------------------------------------------------------
// video.draw_rect

TEST_F(MlVideo, DrawRectForms) {
	// Quadrants: red top-left, green top-right, blue bottom-left, white
	// bottom-right. A positive angle turns clockwise on screen.
	EXPECT_LUA(R"(
		white = tex.load(DIR .. 'white.png')
		run_draw_cases(video.draw_rect, 3, {
		  -- dest vec2: the whole texture at its size, top-left at (10, 20)
		  {args = {vec2(10, 20)}, px = {{11, 21, R}, {24, 21, G}, {11, 34, B}, {24, 34, W}, {27, 21, K}, {11, 37, K}, {9, 21, K}}},
		  {args = {rect(0, 0, 32, 32)}, px = {{2, 2, R}, {30, 2, G}, {2, 30, B}, {30, 30, W}, {34, 2, K}}},
		  -- dest, rot
		  {args = {vec2(10, 20), math.pi / 2}, px = {{11, 21, B}, {24, 21, R}, {24, 34, G}, {11, 34, W}}},
		  -- src, dest
		  {args = {rect(8, 0, 16, 8), vec2(10, 20)}, px = {{11, 21, G}, {17, 27, G}, {19, 21, K}, {11, 29, K}}},
		  {args = {rect(0, 8, 8, 16), rect(0, 0, 32, 32)}, px = {{2, 2, B}, {26, 26, B}}},
		  -- dest, colour
		  {args = {vec2(10, 20), rgba(1, 0, 0, 1)}, px = {{11, 21, R}, {24, 21, K}, {24, 34, R}}},
		  -- arrays that are colours too fit both src, dest and dest, colour:
		  -- the earlier form wins, untinted green at (10, 20), nothing at (8, 0)
		  {args = {{8, 0, 16, 8, r = 0, g = 0, b = 1, a = 1}, {10, 20, r = 0, g = 0, b = 1, a = 1}},
		   px = {{11, 21, G}, {17, 27, G}, {12, 4, K}}},
		  -- dest, rot, colour: turned 0.5 rad about (18, 28), tinted green
		  {tex = white, args = {rect(10, 20, 26, 36), 0.5, rgba(0, 1, 0, 1)},
		   px = {{18, 28, G}, {15, 19, G}, {10, 20, K}, {25, 35, K}}},
		  -- src, dest, rot: the red|green top half, half a turn
		  {args = {rect(0, 0, 16, 8), vec2(10, 20), math.pi}, px = {{11, 22, G}, {24, 22, R}, {11, 29, K}}},
		  -- src, dest, colour
		  {args = {rect(8, 8, 16, 16), vec2(10, 20), rgba(0, 0, 1, 1)}, px = {{11, 21, B}, {17, 27, B}, {19, 21, K}}},
		  -- src, dest, rot, colour
		  {args = {rect(0, 0, 16, 8), vec2(10, 20), math.pi, rgba(0, 1, 0, 1)}, px = {{11, 22, G}, {24, 22, K}}},
		}
		)
		-- Layer 15 is the last one drawn.
		video.draw_rect(quad, 15, vec2(0, 0))
		video.present()
		check_eq(layer_counts(15), 1)
	)");
}

// The counterpart to the forms above: argument lists that fit none of them. All calls are made
// before a single present, and the empty frame at the end shows that a call checks its arguments
// before it queues anything.
TEST_F(MlVideo, DrawRectErrors) {
	// Texture and layer are included in the count, so 3 to 6 arguments are allowed and 2 or 7 give
	// the count message. Layers run from 0 to 15, which makes 16 and -1 the nearest bad values.
	// The case with a nil texture gives n = 3, because # is not dependable on a table that starts
	// with nil.
	EXPECT_LUA(R"(
		local bad = 'bad argument provided to video.draw_rect'
		local count = 'wrong number of arguments provided to video.draw_rect'
		local v, r, c = vec2(1, 2), rect(0, 0, 8, 8), rgba(1, 1, 1, 1)
		run_error_cases(video.draw_rect, {
		  {args = {quad, 0}, err = count},
		  {args = {quad, 0, r, v, 0, c, 1}, err = count},
		  {args = {quad, 16, v}, err = bad},
		  {args = {quad, -1, v}, err = bad},
		  {args = {quad, 0, 5}, err = bad},
		  {args = {quad, 0, 'ab'}, err = bad},
		  {args = {quad, 0, {1, 2, 3}}, err = bad},
		  {args = {quad, 0, v, 'x'}, err = bad},
		  {args = {quad, 0, v, v}, err = bad},                       -- src must be a rect
		  {args = {quad, 0, v, {r = 1, g = 1, b = 1}}, err = bad},   -- colour without alpha
		  {args = {quad, 0, 'x', 0.5}, err = bad},
		  {args = {quad, 0, v, 0.5, v}, err = bad},
		  {args = {quad, 0, r, v, 'x'}, err = bad},
		  {args = {quad, 0, v, v, 0.5}, err = bad},
		  {args = {quad, 0, r, v, 'x', c}, err = bad},
		  {args = {quad, 0, r, v, 0, 'x'}, err = bad},
		  {args = {{}, 0, v}, match = '_TexHandle.mt expected'},
		  {args = {nil, 0, v}, n = 3, match = '_TexHandle.mt expected'},
		  {args = {quad, 'top', v}, match = 'number expected'},
		})
		check_empty_frame()
	)");
}

// Every sequence of value kinds, up to one argument past the longest form,
// against the form rules written out as they read: the call must draw one
// quad exactly when the rules pick a form, and raise the rules' message
// otherwise. The hybrid kinds are arrays that also carry colour fields, so
// they fit two kinds at once. Which form a fitting call draws is shown
// pixel by pixel in the forms tests.
TEST_F(MlVideo, FormChoiceFollowsTheRulesForEveryKindSequence) {
	// A rule returns a form's name, nil for a fitting count without a form, or false for a bad
	// count, and sweep turns the last two into the expected messages. visit walks the sequences
	// depth first, changing seq in place and clearing the slot on the way back. With 9 kinds that
	// makes 1 + 9 + ... + 9^5 = 66430 calls for draw_rect and 597871 for the centred one. All are
	// drawn before one present, so the quad count also reveals a failing call that queued
	// something.
	EXPECT_LUA(R"(
		local values = {
		  vec2 = vec2(10, 20), rect = rect(0, 0, 8, 8), number = 0.5, colour = rgba(1, 1, 1, 1),
		  string = 'x', table = {}, boolean = true,
		  vec2col = {10, 20, r = 1, g = 1, b = 1, a = 1},
		  rectcol = {0, 0, 8, 8, r = 1, g = 1, b = 1, a = 1},
		}
		local kinds = {}
		for k in pairs(values) do kinds[#kinds + 1] = k end
		table.sort(kinds)

		local function V(k) return k == 'vec2' or k == 'vec2col' end
		local function Rc(k) return k == 'rect' or k == 'rectcol' end
		local function D(k) return V(k) or Rc(k) end
		local function N(k) return k == 'number' end
		local function C(k) return k == 'colour' or k == 'vec2col' or k == 'rectcol' end

		-- k: kinds of the arguments after texture and layer; the count
		-- includes texture and layer. nil: no form fits; false: bad count.
		local function draw_rect_rule(k)
		  local n = #k + 2
		  if n == 3 then return D(k[1]) and 'dest' or nil end
		  if n == 4 then
		    if N(k[2]) and D(k[1]) then return 'dest, rot' end
		    if Rc(k[1]) and D(k[2]) then return 'src, dest' end
		    if D(k[1]) and C(k[2]) then return 'dest, colour' end
		    return nil
		  end
		  if n == 5 then
		    if N(k[2]) and C(k[3]) then return D(k[1]) and 'dest, rot, colour' or nil end
		    if Rc(k[1]) and D(k[2]) and N(k[3]) then return 'src, dest, rot' end
		    if Rc(k[1]) and D(k[2]) and C(k[3]) then return 'src, dest, colour' end
		    return nil
		  end
		  if n == 6 then
		    return Rc(k[1]) and D(k[2]) and N(k[3]) and C(k[4]) and 'src, dest, rot, colour' or nil
		  end
		  return false
		end

		local function centered_rule(k)
		  local n = #k + 2
		  if n == 3 then return V(k[1]) and 'pos' or nil end
		  if n == 4 then
		    if V(k[1]) and N(k[2]) then return 'pos, rot' end
		    if V(k[1]) and C(k[2]) then return 'pos, colour' end
		    if Rc(k[1]) and V(k[2]) then return 'src, pos' end
		    return nil
		  end
		  if n == 5 then
		    if N(k[2]) then
		      if N(k[3]) then return V(k[1]) and 'pos, rot, scale' or nil end
		      return V(k[1]) and C(k[3]) and 'pos, rot, colour' or nil
		    end
		    if N(k[3]) then return Rc(k[1]) and V(k[2]) and 'src, pos, rot' or nil end
		    return Rc(k[1]) and V(k[2]) and C(k[3]) and 'src, pos, colour' or nil
		  end
		  if n == 6 then
		    if Rc(k[1]) and V(k[2]) and N(k[3]) and N(k[4]) then return 'src, pos, rot, scale' end
		    if V(k[1]) and N(k[2]) and N(k[3]) and C(k[4]) then return 'pos, rot, scale, colour' end
		    if Rc(k[1]) and V(k[2]) and N(k[3]) and C(k[4]) then return 'src, pos, rot, colour' end
		    return nil
		  end
		  if n == 7 then
		    return Rc(k[1]) and V(k[2]) and N(k[3]) and N(k[4]) and C(k[5]) and 'src, pos, rot, scale, colour' or nil
		  end
		  return false
		end

		local function sweep(fn, name, rule, max_extra)
		  local drawn = 0
		  local seq = {}
		  local function visit(depth)
		    local form = rule(seq)
		    local args = {quad, 0}
		    for i, k in ipairs(seq) do args[i + 2] = values[k] end
		    local ok, err = pcall(fn, unpack(args, 1, #seq + 2))
		    local want = form == false and 'wrong number of arguments provided to ' .. name
		              or form == nil and 'bad argument provided to ' .. name or nil
		    if (want == nil) ~= ok or (not ok and err ~= want) then
		      error(string.format('%s(tex, 0, %s): rules give %s, call gave %s', name,
		        table.concat(seq, ', '), want or form, ok and 'a quad' or tostring(err)))
		    end
		    if ok then drawn = drawn + 1 end
		    if depth < max_extra then
		      for _, k in ipairs(kinds) do
		        seq[depth + 1] = k
		        visit(depth + 1)
		        seq[depth + 1] = nil
		      end
		    end
		  end
		  visit(0)
		  check(video.present())
		  local rects, _, total = layer_counts(0)
		  check_eq(rects, drawn, name .. ': one quad per fitting call')
		  check_eq(total, drawn, name)
		end
		sweep(video.draw_rect, 'video.draw_rect', draw_rect_rule, 5)
		sweep(video.draw_rect_centered, 'video.draw_rect_centered', centered_rule, 6)
	)");
}

// ---------------------------------------------------------------------------
// video.draw_rect_centered

TEST_F(MlVideo, DrawRectCenteredForms) {
	// The 16 x 16 texture centred on (40, 40) covers 32 to 48, and 24 to 56 at scale 2, so pixels
	// 22 and 57 are just outside. The source rect top is 16 x 8 and covers y 36 to 44; half a turn
	// swaps its red and green halves. Tints multiply: a red tint leaves red as it is and turns
	// green black, the same as the background.
	EXPECT_LUA(R"(
		local p = vec2(40, 40)
		local top = rect(0, 0, 16, 8)   -- red | green
		run_draw_cases(video.draw_rect_centered, 2, {
		  {args = {p}, px = {{33, 33, R}, {46, 33, G}, {33, 46, B}, {46, 46, W}, {49, 40, K}, {31, 40, K}}},
		  -- pos, rot / pos, colour / src, pos
		  {args = {p, math.pi / 2}, px = {{33, 33, B}, {46, 33, R}, {46, 46, G}, {33, 46, W}}},
		  {args = {p, rgba(1, 0, 0, 1)}, px = {{33, 33, R}, {46, 33, K}, {46, 46, R}}},
		  {args = {rect(8, 0, 16, 8), p}, px = {{37, 37, G}, {42, 42, G}, {45, 40, K}, {34, 40, K}}},
		  -- pos, rot, scale / pos, rot, colour / src, pos, rot / src, pos, colour
		  {args = {p, 0, 2}, px = {{25, 25, R}, {54, 54, W}, {22, 40, K}, {57, 40, K}}},
		  {args = {p, math.pi / 2, rgba(0, 0, 1, 1)}, px = {{33, 33, B}, {46, 33, K}}},
		  {args = {top, p, math.pi}, px = {{34, 40, G}, {46, 40, R}, {40, 34, K}}},
		  {args = {top, p, rgba(1, 0, 0, 1)}, px = {{34, 40, R}, {46, 40, K}}},
		  -- src, pos, rot, scale / pos, rot, scale, colour / src, pos, rot, colour
		  {args = {top, p, math.pi, 2}, px = {{26, 40, G}, {54, 40, R}, {40, 30, K}, {22, 40, K}}},
		  {args = {p, 0, 2, rgba(0, 1, 0, 1)}, px = {{25, 25, K}, {54, 25, G}, {22, 40, K}}},
		  {args = {top, p, math.pi, rgba(0, 1, 0, 1)}, px = {{34, 40, G}, {46, 40, K}}},
		  -- src, pos, rot, scale, colour
		  {args = {top, p, math.pi, 2, rgba(1, 0, 0, 1)}, px = {{26, 40, K}, {54, 40, R}}},
		})
	)");
}

// Same scheme as the draw_rect errors. This function has two more things to tell apart: the
// position must be a vec2, and a scale may follow the rotation.
TEST_F(MlVideo, DrawRectCenteredErrors) {
	// The longest form has 7 arguments, so 8 give the count message. In the longer lists one
	// argument at a time is wrong, which shows that the rotation, scale and colour places are all
	// checked and not just the first ones.
	EXPECT_LUA(R"(
		local bad = 'bad argument provided to video.draw_rect_centered'
		local count = 'wrong number of arguments provided to video.draw_rect_centered'
		local v, r, c = vec2(1, 2), rect(0, 0, 8, 8), rgba(1, 1, 1, 1)
		run_error_cases(video.draw_rect_centered, {
		  {args = {quad, 0}, err = count},
		  {args = {quad, 0, r, v, 0, 1, c, 1}, err = count},
		  {args = {quad, 16, v}, err = bad},
		  {args = {quad, 0, r}, err = bad},                    -- the centre is a vec2 only
		  {args = {quad, 0, v, 'x'}, err = bad},
		  {args = {quad, 0, v, 0, 'x'}, err = bad},
		  {args = {quad, 0, r, v, 'x'}, err = bad},
		  {args = {quad, 0, v, 0, 1, 'x'}, err = bad},
		  {args = {quad, 0, r, v, 'x', c}, err = bad},
		  {args = {quad, 0, r, v, 0, 1, 'x'}, err = bad},
		  {args = {quad, 0, r, v, 0, 'x', c}, err = bad},
		  {args = {5, 0, v}, match = '_TexHandle.mt expected'},
		})
		check_empty_frame()
	)");
}

// ---------------------------------------------------------------------------
// video.draw_seg, blend modes, transforms

TEST_F(MlVideo, DrawSeg) {
	// y 20.5 is the centre of pixel row 20, so the thin line fills that row and does not fall on
	// the border between two. White is the default colour. A width goes before the colour, which
	// is why a colour followed by 2 is refused although the count is right.
	EXPECT_LUA(R"(
		video.draw_seg(4, vec2(10, 20.5), vec2(100, 20.5))
		video.draw_seg(4, vec2(10, 40.5), vec2(100, 40.5), rgba(1, 0, 0, 1))
		video.present()
		local _, lines, _, total = layer_counts(4)
		check_eq(lines, 2) check_eq(total, 2)
		check_px(50, 20, W) check_px(50, 40, R) check_px(50, 30, K)

		local bad = 'bad argument provided to video.draw_seg'
		local v = vec2(1, 1)
		run_error_cases(video.draw_seg, {
		  {args = {0, v}, err = 'wrong number of arguments provided to video.draw_seg'},
		  {args = {0, v, v, 2, rgba(1, 1, 1, 1), 1}, err = 'wrong number of arguments provided to video.draw_seg'},
		  {args = {0, v, v, rgba(1, 1, 1, 1), 2}, err = bad},
		  {args = {16, v, v}, err = bad},
		  {args = {0, v, rect(0, 0, 1, 1)}, err = bad},
		  {args = {0, 5, v}, err = bad},
		  {args = {0, v, v, 'white'}, err = bad},
		})
		check_empty_frame()
	)");
}

// Draws the shapes side by side into one frame, each with and without its optional width and
// colour, and then probes a pixel inside and one beyond most edges.
TEST_F(MlVideo, ShapeForms) {
	// A segment of width 6 at y 60 covers 57 to 63, so row 58 is red and 64 black; a wide segment
	// counts as one quad, not as a line. Rect outlines grow inwards: width 4 from x 54 ends at 58,
	// so 56 is white and 59 black. The white polygon is concave, with a notch rising to (25, 105):
	// (25, 120) lies in the notch and stays black, while (25, 97) and (12, 115) are filled.
	EXPECT_LUA(R"(
		local Y = {255, 255, 0}
		video.draw_seg(1, vec2(10, 60), vec2(60, 60), 6, rgba(1, 0, 0, 1))
		video.draw_seg(1, vec2(10, 80), vec2(60, 80), 4)
		video.fill_rect(0, rect(0, 0, 20, 20), rgba(0, 1, 0, 1))
		video.fill_rect(0, rect(20, 0, 30, 10))
		video.stroke_rect(0, rect(34, 0, 50, 20))
		video.stroke_rect(0, rect(54, 0, 70, 20), 4)
		video.stroke_rect(0, rect(74, 0, 90, 20), rgba(1, 1, 0, 1))
		video.stroke_rect(0, rect(94, 0, 110, 20), 3, rgba(0, 0, 1, 1))
		video.fill_circle(2, vec2(12, 40), 8)
		video.fill_circle(2, vec2(32, 40), 8, rgba(0, 0, 1, 1))
		video.stroke_circle(2, vec2(52, 40), 8)
		video.stroke_circle(2, vec2(72, 40), 8, 3, rgba(1, 0, 0, 1))
		video.stroke_circle(2, vec2(92, 40), 8, rgba(0, 1, 0, 1))
		video.fill_polygon(3, {vec2(70, 60), vec2(100, 60), vec2(85, 90)}, rgba(1, 1, 0, 1))
		video.fill_polygon(3, {vec2(10, 95), vec2(40, 95), vec2(40, 125), vec2(25, 105), vec2(10, 125)})
		video.present()
		check_eq(layer_counts(1), 2)
		check_px(30, 58, R) check_px(30, 64, K) check_px(30, 79, W)
		check_px(10, 10, G) check_px(25, 5, W) check_px(25, 15, K)
		check_px(34, 10, W) check_px(36, 10, K) check_px(56, 10, W) check_px(59, 10, K)
		check_px(74, 10, Y) check_px(95, 10, B) check_px(98, 10, K)
		check_px(12, 40, W) check_px(32, 40, B) check_px(52, 40, K) check_px(59, 40, W)
		check_px(72, 33, R) check_px(72, 37, K) check_px(92, 32, G) check_px(92, 35, K)
		check_px(85, 70, Y) check_px(25, 97, W) check_px(25, 120, K) check_px(12, 115, W)

		local v, r = vec2(1, 1), rect(0, 0, 4, 4)
		local function bad(name) return 'bad argument provided to video.' .. name end
		local function count(name) return 'wrong number of arguments provided to video.' .. name end
		run_error_cases(video.fill_rect, {
		  {args = {0}, err = count('fill_rect')},
		  {args = {16, r}, err = bad('fill_rect')},
		  {args = {0, v}, err = bad('fill_rect')},
		  {args = {0, r, 3}, err = bad('fill_rect')},
		})
		run_error_cases(video.stroke_rect, {
		  {args = {0, r, 1, rgba(1, 1, 1, 1), 1}, err = count('stroke_rect')},
		  {args = {0, r, rgba(1, 1, 1, 1), 2}, err = bad('stroke_rect')},
		  {args = {0, r, 'wide'}, err = bad('stroke_rect')},
		})
		run_error_cases(video.fill_circle, {
		  {args = {0, v}, err = count('fill_circle')},
		  {args = {0, v, 'big'}, err = bad('fill_circle')},
		  {args = {-1, v, 3}, err = bad('fill_circle')},
		})
		run_error_cases(video.stroke_circle, {
		  {args = {0, r, 3}, err = bad('stroke_circle')},
		  {args = {0, v, 3, 1, 1}, err = bad('stroke_circle')},
		})
		run_error_cases(video.fill_polygon, {
		  {args = {0, v, v}, err = bad('fill_polygon')},
		  {args = {0, {v, v, 5}}, err = bad('fill_polygon')},
		  {args = {0, {v, v}}, err = 'video.fill_polygon: a polygon needs 3 points or more, got 2'},
		})
		check_empty_frame()
	)");
}

// Checks the saved file by loading it back as a texture and drawing a part of it, so the PNG has
// to be readable and not merely present.
TEST_F(MlVideo, ScreenshotWritesAPng) {
	// Just the top left quarter of the frame is red, and the same quarter of the saved image is
	// drawn at the bottom right. Red at (70, 70) therefore shows that the rows were saved from the
	// top down. Black at (10, 10) confirms that the red there belonged to the earlier frame. A
	// folder that does not exist gives false and no script error.
	EXPECT_LUA(R"(
		video.fill_rect(0, rect(0, 0, 64, 64), rgba(1, 0, 0, 1))
		video.present()
		check_eq(video.screenshot(DIR .. 'shot.png'), true)
		local shot = tex.load(DIR .. 'shot.png')
		check_eq(tostring(tex.size(shot)), tostring(vec2(128, 128)))
		video.draw_rect(shot, 0, rect(0, 0, 64, 64), rect(64, 64, 128, 128))
		video.present()
		check_px(70, 70, R) check_px(10, 10, K)
		tex.free(shot)
		check_eq(video.screenshot(DIR .. 'missing/shot.png'), false)
		check_error('wrong number of arguments provided to video.screenshot', video.screenshot)
	)");
}

// present_to sends the queued drawing to a texture instead of the window, and that texture is then
// drawn like a loaded one.
TEST_F(MlVideo, RenderTargets) {
	// The target is 30 x 20 with its left half red, and is drawn three times as large to (10, 10,
	// 100, 70). The colour edge at 15 lands on 10 + 45 = 55, so x 40 is red and 70 black. The text
	// 0x5 in the message is width 0 by height 5, not a hexadecimal number. The message is matched
	// as a pattern because the largest size depends on the machine.
	EXPECT_LUA(R"(
		local t = tex.new_target(30, 20)
		check_eq(tostring(tex.size(t)), tostring(vec2(30, 20)))
		video.fill_rect(0, rect(0, 0, 15, 20), rgba(1, 0, 0, 1))
		video.present_to(t)
		video.draw_rect(t, 1, rect(0, 0, 30, 20), rect(10, 10, 100, 70))
		video.present()
		check_px(20, 20, R) check_px(40, 60, R) check_px(70, 40, K) check_px(5, 5, K)
		tex.free(t)
		check_error('bad argument provided to video.present_to', video.present_to, t)
		local plain = tex.load(DIR .. 'white.png')
		check_error('video.present_to: the texture is not a render target', video.present_to, plain)
		tex.free(plain)
		check_error_match('tex%.new_target: 0x5 is not a size from 1x1 to %d+x%d+', tex.new_target, 0, 5)
		check_error('wrong number of arguments provided to tex.new_target', tex.new_target, 5)
	)");
}

TEST_F(MlVideo, FullscreenAndScaling) {
	// After leaving full screen the viewport must be 128 x 128 again, the size the window was
	// opened with. The mode names are matched exactly, and an unknown one is quoted in the
	// message.
	EXPECT_LUA(R"(
		check_eq(video.set_fullscreen(true), true)
		check_eq(video.set_fullscreen(false), true)
		local w, h = viewport()
		check_eq(w, 128) check_eq(h, 128)
		video.set_scaling('whole')
		video.set_scaling('fit')
		check_error('video.set_scaling: mode must be "fit" or "whole", not "crisp"', video.set_scaling, 'crisp')
		check_error('wrong number of arguments provided to video.set_fullscreen', video.set_fullscreen)
	)");
}

// Draws a tinted white quad over a grey background in each mode. White leaves the tint unchanged,
// so the tint is the source colour of the blend.
TEST_F(MlVideo, BlendModesByName) {
	// The background is 128 per channel. Adding 0.5 green gives 128 + 128 = 256, held at 255;
	// multiplying by red keeps 128 in red and clears the rest; normal replaces the colour. Names
	// are case sensitive, so 'Add' is refused. In the last check normal blending gives pure blue,
	// where add would have given (128, 128, 255).
	EXPECT_LUA(R"(
		white = tex.load(DIR .. 'white.png')
		local src = rect(0, 0, 16, 16)
		video.clear_color(rgba(0.5, 0.5, 0.5, 1))
		local cases = {
		  {'add', rgba(0, 0.5, 0, 1), {128, 255, 128}},
		  {'multiply', rgba(1, 0, 0, 1), {128, 0, 0}},
		  {'normal', rgba(1, 0, 0, 1), R},
		}
		for i, c in ipairs(cases) do
		  video.set_blendmode(1, c[1])
		  video.draw_rect(white, 1, src, rect(0, 0, 32, 32), c[2])
		  video.present()
		  check_px(16, 16, c[3], c[1])
		end
		check_error('unrecognised blending mode', video.set_blendmode, 1, 'Add')
		check_error('unrecognised blending mode', video.set_blendmode, 1, '')
		check_error('bad layer', video.set_blendmode, 16, 'add')
		check_error('bad layer', video.set_blendmode, -1, 'add')
		-- The failed calls left layer 1 normal.
		video.draw_rect(white, 1, src, rect(0, 0, 32, 32), rgba(0, 0, 1, 1))
		video.present()
		check_px(16, 16, B)
	)");
}

// The state under test is the layer's transform, which stays in force across presents until it is
// replaced or cleared, and which a refused call must not touch.
TEST_F(MlVideo, TransformPerLayer) {
	// The six numbers are two rows of three: x' = 1x + 0y + 50 and y' = 0x + 1y + 0. The quad's
	// red corner pixel (11, 21) so moves to (61, 21), and draw_and_find reports which of the two
	// places is red. A value that is not a table, such as nil or 'none', clears the transform; a
	// table with a bad entry is an error instead.
	EXPECT_LUA(R"(
		local function draw_and_find()
		  video.draw_rect(quad, 2, vec2(10, 20))
		  video.present()
		  local r = pixel(61, 21)
		  return r > 200 and 'shifted' or select(1, pixel(11, 21)) > 200 and 'plain' or 'lost'
		end
		video.set_transform(2, {1, 0, 50, 0, 1, 0})
		check_eq(draw_and_find(), 'shifted')
		check_eq(draw_and_find(), 'shifted')          -- kept across frames
		-- A sixth entry missing or not a number: an argument error, the
		-- transform in force stays.
		check_error_match('bad argument #2 to .*number expected', video.set_transform, 2, {1, 0, 0, 0, 1})
		check_error_match('bad argument #2 to .*number expected', video.set_transform, 2, {1, 0, 0, 0, 1, 'x'})
		check_eq(draw_and_find(), 'shifted')
		-- The script table is copied: changing it later changes nothing.
		local m = {1, 0, 50, 0, 1, 0}
		video.set_transform(2, m)
		m[3] = 0
		check_eq(draw_and_find(), 'shifted')
		video.set_transform(2, nil)
		check_eq(draw_and_find(), 'plain')
		video.set_transform(2, {1, 0, 50, 0, 1, 0})
		video.set_transform(2, 'none')
		check_eq(draw_and_find(), 'plain')
		check_error('bad layer', video.set_transform, 16, {1, 0, 0, 0, 1, 0})
		check_error('bad layer', video.set_transform, -1, nil)
	)");
}

// ---------------------------------------------------------------------------
// font and text

TEST_F(MlVideo, FontLoadSizeRect) {
	// The second argument of font.load is told apart by type: a number is a scale, a string a
	// prefix put before the texture name. font.rect centres the text box on the point: 16 x 8
	// around (100, 50) gives 92 to 108 and 46 to 54, and scale 2 doubles the distances to 84 to
	// 116 and 42 to 58. It also reads a plain table with x and y, which the vec2 reader tested
	// above refuses. An empty string still yields two sizes.
	EXPECT_LUA(R"(
		-- every load form: file; file, scale; file, prefix; file, scale, prefix
		local forms = {
		  {{DIR .. 'abs.bft'}, 1},
		  {{DIR .. 'abs.bft', 2}, 2},
		  {{DIR .. 'f.bft', DIR}, 1},
		  {{DIR .. 'f.bft', 0.5, DIR}, 0.5},
		}
		for i, f in ipairs(forms) do
		  local fnt = font.load(unpack(f[1]))
		  check_eq(getmetatable(fnt), debug.getregistry()['_FontHandle.mt'])
		  local w, h = font.size(fnt, 'ab')
		  check_eq(w, 16 * f[2], 'width ' .. i) check_eq(h, 8 * f[2], 'height ' .. i)
		  font.free(fnt)
		end

		local fnt = font.load(DIR .. 'f.bft', DIR)
		local function same_rect(got, l, t, r, b)
		  check_eq(getmetatable(got), debug.getregistry()['_rect.mt'])
		  check_eq(tostring(got), tostring(rect(l, t, r, b)))
		end
		same_rect(font.rect(fnt, 'ab', vec2(100, 50)), 92, 46, 108, 54)
		same_rect(font.rect(fnt, 'ab', vec2(100, 50), 2), 84, 42, 116, 58)
		same_rect(font.rect(fnt, 'ab', {x = 100, y = 50}), 92, 46, 108, 54)
		check_eq(select('#', font.size(fnt, '')), 2)

		check_error('wrong number of arguments provided to font.load', font.load)
		check_error('wrong number of arguments provided to font.load', font.load, 'a', 1, 'b', 'c')
		check_error('wrong number of arguments provided to font.rect', font.rect, fnt, 'ab')
		check_error('wrong number of arguments provided to font.rect', font.rect, fnt, 'ab', vec2(0, 0), 1, 2)
		check_error_match('_FontHandle.mt expected', font.size, quad, 'ab')
		check_error_match('_FontHandle.mt expected', font.rect, 3, 'ab', vec2(0, 0))
		check_error_match('_FontHandle.mt expected', font.free, quad)
		font.free(fnt)
	)");
}

// The background is blue because text is black by default and would vanish on the usual black. At
// (10, 10) the text covers 10 to 26 by 10 to 18, so (27, 11) and (11, 19) are background. A
// quarter turn about (64, 64) makes the 16 x 8 box 8 wide and 16 high, from 60 to 68 by 56 to 72.
// Under a green tint the white a turns green and the red b black.
TEST_F(MlVideo, TextForms) {
	// Glyph a is white, b red in the texture; the tint multiplies them.
	EXPECT_LUA(R"(
		fnt = font.load(DIR .. 'f.bft', DIR)
		local BL = {0, 0, 255}
		video.clear_color(rgba(0, 0, 1, 1))
		local white = rgba(1, 1, 1, 1)
		local function case(f, args, px)
		  f(fnt, 5, 'ab', unpack(args))
		  check(video.present())
		  local rects = layer_counts(5)
		  check_eq(rects, 2, 'one quad per glyph')
		  for _, p in ipairs(px) do check_px(p[1], p[2], p[3]) end
		end
		-- draw_text: top-left corner; black by default
		case(video.draw_text, {vec2(10, 10)}, {{11, 11, K}, {25, 17, K}, {27, 11, BL}, {11, 19, BL}})
		case(video.draw_text, {vec2(10, 10), white}, {{11, 11, W}, {19, 11, R}})
		-- draw_text_centered: (64, 64) holds the middle of the 16x8 box
		case(video.draw_text_centered, {vec2(64, 64)}, {{57, 61, K}, {71, 67, K}, {55, 64, BL}, {64, 59, BL}})
		case(video.draw_text_centered, {vec2(64, 64), 2}, {{49, 57, K}, {79, 71, K}, {47, 64, BL}})
		case(video.draw_text_centered, {vec2(64, 64), white}, {{57, 61, W}, {71, 67, R}})
		case(video.draw_text_centered, {vec2(64, 64), 2, rgba(0, 1, 0, 1)}, {{49, 57, G}, {77, 69, K}, {47, 64, BL}})
		-- draw_text_rotated: a quarter turn stands the box up, a on top
		case(video.draw_text_rotated, {vec2(64, 64), math.pi / 2}, {{64, 58, K}, {64, 70, K}, {58, 64, BL}})
		case(video.draw_text_rotated, {vec2(64, 64), math.pi / 2, 2}, {{64, 50, K}, {64, 78, K}, {54, 64, BL}})
		case(video.draw_text_rotated, {vec2(64, 64), math.pi / 2, white}, {{64, 58, W}, {64, 70, R}})
		case(video.draw_text_rotated, {vec2(64, 64), math.pi / 2, 2, rgba(0, 1, 0, 1)},
		     {{64, 50, G}, {64, 78, K}, {54, 64, BL}})
		font.free(fnt)
	)");
}

// Glyphs a (white) and b (red) are 8 wide, the space as wide as a.
TEST_F(MlVideo, TextBoxesAgreeWithWrap) {
	// "ab ab" is 5 * 8 = 40 wide and still fits a width of 40, so three words take two lines. At
	// scale 2 the same pair needs 80, so each word gets its own line and the height is 3 * 16 =
	// 48. In the box from 20 to 60 the second line is 16 wide and starts at 60 - 16 = 44. Spaces
	// draw nothing, hence 6 quads. The centred text is 32 wide in 128 and spans 48 to 80.
	EXPECT_LUA(R"(
		fnt = font.load(DIR .. 'f.bft', DIR)
		local BL = {0, 0, 255}
		video.clear_color(rgba(0, 0, 1, 1))
		local lines, h = font.wrap(fnt, 'ab ab ab', 40)
		check_eq(#lines, 2) check_eq(lines[1], 'ab ab') check_eq(lines[2], 'ab') check_eq(h, 16)
		local big, big_h = font.wrap(fnt, 'ab ab ab', 40, 2)
		check_eq(#big, 3) check_eq(big[3], 'ab') check_eq(big_h, 48)
		local none, none_h = font.wrap(fnt, '', 10)
		check_eq(#none, 0) check_eq(none_h, 0)

		-- Right-aligned: both lines end at the box's right edge, 8 apart.
		video.draw_text_box(fnt, 5, 'ab ab ab', rect(20, 10, 60, 60), 'right', rgba(1, 1, 1, 1))
		video.present()
		check_eq(layer_counts(5), 6)
		check_px(21, 11, W) check_px(59, 17, R) check_px(45, 19, W) check_px(59, 25, R)
		check_px(43, 20, BL) check_px(45, 27, BL)
		-- Centred and scaled, black by default.
		video.draw_text_box(fnt, 5, 'ab', rect(0, 0, 128, 20), 'center', 2)
		video.present()
		check_px(50, 2, K) check_px(78, 14, K) check_px(45, 8, BL) check_px(83, 8, BL)
		-- Left by default.
		video.draw_text_box(fnt, 5, 'b', rect(30, 30, 100, 100))
		video.present()
		check_px(31, 31, K) check_px(29, 31, BL)

		local r, c = rect(0, 0, 50, 50), rgba(1, 1, 1, 1)
		local bad = 'bad argument provided to video.draw_text_box'
		run_error_cases(video.draw_text_box, {
		  {args = {fnt, 0, 'x', r, 'middle'}, err = 'video.draw_text_box: alignment must be "left", "center" or "right", not "middle"'},
		  {args = {fnt, 0, 'x', r, 'left', 1, c, 3}, err = 'wrong number of arguments provided to video.draw_text_box'},
		  {args = {fnt, 0, 'x'}, err = 'wrong number of arguments provided to video.draw_text_box'},
		  {args = {fnt, 0, 'x', vec2(1, 1)}, err = bad},
		  {args = {fnt, 16, 'x', r}, err = bad},
		  {args = {fnt, 0, 'x', r, c, 2}, err = bad},
		})
		run_error_cases(font.wrap, {
		  {args = {fnt, 'x'}, err = 'wrong number of arguments provided to font.wrap'},
		  {args = {fnt, 'x', 'wide'}, match = 'number expected'},
		})
		check_empty_frame()
		font.free(fnt)
	)");
}

// Besides the messages this pins down which check comes first when two arguments are wrong, since
// scripts see just the first complaint.
TEST_F(MlVideo, TextErrors) {
	// draw_text looks at an optional colour before the font, so a texture handle with a bad colour
	// gives the general message. draw_text_centered looks at the font before the layer, so a
	// texture handle on layer 16 gives the handle message. The layer comes before the text, as the
	// {} cases on layer 16 show. In draw_text_rotated the angle is required, so a list without it
	// has a bad count, and a wrong type there gives the 'number expected' message.
	EXPECT_LUA(R"(
		fnt = font.load(DIR .. 'f.bft', DIR)
		local v, c = vec2(10, 10), rgba(1, 1, 1, 1)
		local function msgs(name)
		  return 'wrong number of arguments provided to video.' .. name, 'bad argument provided to video.' .. name
		end
		local count, bad = msgs('draw_text')
		run_error_cases(video.draw_text, {
		  {args = {fnt, 0, 'a'}, err = count},
		  {args = {fnt, 0, 'a', v, c, 1}, err = count},
		  {args = {quad, 0, 'a', v, 'x'}, err = bad},      -- the colour is checked before the font
		  {args = {fnt, 16, 'a', v}, err = bad},
		  {args = {fnt, 16, {}, v}, err = bad},            -- font, layer, text, position in turn
		  {args = {fnt, 0, {}, 5}, match = 'string expected'},
		  {args = {fnt, 0, 'a', rect(0, 0, 1, 1)}, err = bad},
		  {args = {fnt, 0, 'a', v, 2}, err = bad},
		  {args = {quad, 0, 'a', v}, match = '_FontHandle.mt expected'},
		})
		count, bad = msgs('draw_text_centered')
		run_error_cases(video.draw_text_centered, {
		  {args = {fnt, 0, 'a'}, err = count},
		  {args = {fnt, 0, 'a', v, 1, c, 1}, err = count},
		  {args = {fnt, 16, 'a', v}, err = bad},
		  {args = {fnt, 16, {}, v}, err = bad},
		  {args = {quad, 16, 'a', v}, match = '_FontHandle.mt expected'},
		  {args = {fnt, 0, 'a', 5}, err = bad},
		  {args = {fnt, 0, 'a', v, 'x'}, err = bad},
		  {args = {fnt, 0, 'a', v, 2, 'x'}, err = bad},
		  {args = {quad, 0, 'a', v}, match = '_FontHandle.mt expected'},
		})
		count, bad = msgs('draw_text_rotated')
		run_error_cases(video.draw_text_rotated, {
		  {args = {fnt, 0, 'a', v}, err = count},
		  {args = {fnt, 0, 'a', v, 0, 1, c, 1}, err = count},
		  {args = {fnt, 16, 'a', v, 0}, err = bad},
		  {args = {fnt, 16, {}, v, 0}, err = bad},
		  {args = {fnt, 0, 'a', {}, 0}, err = bad},
		  {args = {fnt, 0, 'a', v, 0, 'x'}, err = bad},
		  {args = {fnt, 0, 'a', v, 0, 2, {}}, err = bad},
		  {args = {fnt, 0, 'a', v, 'x'}, match = 'number expected'},
		})
		check_empty_frame()
		font.free(fnt)
	)");
}

}  // namespace

namespace {

// The executable on a game folder: the main script opens the window, draws
// a texture of the folder, presents, and closes again.
TEST(MlGame, MainScriptDrawsThroughTheExecutable) {
	TempDir tmp;
	std::vector<Color> quad = quadrant_pixels();
	// The image is made in a temporary folder first, because run_game takes file contents and
	// writes the game folder itself.
	image_write_png(tmp.file("quad.png").c_str(), 16, 16, quad.data());
	// The script names quad.png without a path, so the executable has to look it up in the game
	// folder. The order of freeing the texture and then closing the window matters for the log
	// check below.
	GameRun r = run_game(R"(
		video.init(64, 64, 'game')
		local t = tex.load('quad.png')
		video.draw_rect(t, 0, vec2(0, 0))
		print('present', video.present())
		tex.free(t)
		video.close()
		print('closed')
	)", {}, {{"quad.png", read_file(tmp.file("quad.png"))}});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	// print puts a tab between its values. Finding both lines together shows that present returned
	// true and that the script ran on past video.close.
	EXPECT_NE(r.out.find("present\ttrue\nclosed\n"), std::string::npos) << r.out;
	EXPECT_NE(r.log.find("INFO: Video initialized"), std::string::npos) << r.log;
	EXPECT_NE(r.log.find("INFO: Video closed"), std::string::npos) << r.log;
	// Closing a window with textures left in it logs a warning. The script freed its texture
	// first, so the text must be absent.
	EXPECT_EQ(r.log.find("still unfreed"), std::string::npos) << r.log;
}

}  // namespace
