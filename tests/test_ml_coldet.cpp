// The coldet and cdobj script modules inside the real host: the values they
// hand out, every argument form and error, the object accessors, attached
// values released with their objects, changes made from callbacks, and a
// callback's error leaving the world whole.
#include <gtest/gtest.h>

#include "btm_build.h"
#include "btm_format.h"
#include "coldet.h"
#include "lua_harness.h"
#include "test_support.h"

namespace {

class ColdetScript : public LuaTest {
protected:
	// Returns the address of the userdata block. Popping the stack does not free it, since the
	// global still refers to it; the pointer holds as long as that global does.
	CDWorld* world(const char* global) {
		lua_getglobal(L, global);
		CDWorld* w = (CDWorld*)lua_touserdata(L, -1);
		lua_pop(L, 1);
		return w;
	}
};

TEST_F(ColdetScript, WorldsAndObjectsAreTaggedUserdata) {
	// w, ring and o are globals on purpose: the C++ checks below fetch them by name. The cast
	// hands back the same circle as a different value, so scripts can't compare objects with ==,
	// but both values reach the same record.
	ASSERT_LUA(R"LUA(
		local reg = debug.getregistry()
		for _, name in ipairs({'_CDWorld.mt', '_CDObj.mt'}) do
			check_eq(type(reg[name]), 'table')
			check_eq(next(reg[name]), nil, 'no methods, no finaliser')
		end
		w = coldet.init(32)
		ring = coldet.init(32, 640, 0)
		check_eq(type(w), 'userdata')
		check_eq(getmetatable(w), reg['_CDWorld.mt'])
		o = coldet.new_circle(w, vec2(10, 10), 4)
		check_eq(getmetatable(o), reg['_CDObj.mt'])
		local _, again = coldet.cast_segment(w, vec2(0, 10), vec2(40, 10))
		check(again ~= o, 'each hand-over makes a new value')
		check_eq(cdobj.pos(again)[1], 10)
	)LUA");
	// The world value is the record itself; an object value, a pointer into it.
	CDWorld* w = world("w");
	EXPECT_EQ(w->cell_size, 32.0f);
	EXPECT_FALSE(w->wrap_x || w->wrap_y);
	// One small circle has been added, so one cell is in use.
	EXPECT_EQ(w->occupied, 1u);
	// A width of 640 with height 0 wraps the x axis alone; a zero extent means that axis is open.
	CDWorld* ring = world("ring");
	EXPECT_TRUE(ring->wrap_x);
	EXPECT_FALSE(ring->wrap_y);
	EXPECT_EQ(ring->width, 640.0f);
	lua_getglobal(L, "o");
	// The extra dereference is needed because the userdata of an object holds a pointer to it,
	// unlike that of a world.
	CDObj* o = *(CDObj**)lua_touserdata(L, -1);
	lua_pop(L, 1);
	EXPECT_EQ(coldet_query_circle(w, vec2(10, 10), 1, ~0u, NULL), 1u);
	EXPECT_EQ(o->pos.x, 10.0f);
	// For a circle, size.x holds the radius.
	EXPECT_EQ(o->size.x, 4.0f);
	EXPECT_LUA("coldet.close(w) coldet.close(ring)");
}

// Covers the optional trailing arguments. An omitted mask reads back as -1, all bits set, so such
// an object matches whatever mask a query uses; omitted userdata reads back as nil.
TEST_F(ColdetScript, ArgumentForms) {
	// The area holds five of the six objects, as ct sits far off at x = 200. Mask 1 finds two, c1
	// and b, since 4 and 6 lack that bit. The casts run along y = 8: from the left the hit is at 8
	// - 4 = 4, from the right with mask 4 at 20 + 4 = 24. A miss and a segment of no length give
	// one value. After the move, c1 and c4 have centres 8 apart and radii 4 + 4, so circles that
	// just touch count as a pair.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local t = {}
		local c1 = coldet.new_circle(w, vec2(8, 8), 4)
		local c4 = coldet.new_circle(w, vec2(20, 8), 4, 4)
		local ct = coldet.new_circle(w, vec2(200, 8), 4, 4, t)
		check_eq(cdobj.mask(c1), -1)
		check_eq(cdobj.userdata(c1), nil)
		check_eq(cdobj.mask(c4), 4)
		check_eq(cdobj.userdata(c4), nil)
		check_eq(cdobj.userdata(ct), t)
		local b = coldet.new_aabb(w, rect(0, 20, 10, 30))
		local b4 = coldet.new_aabb(w, rect(12, 20, 22, 30), 4)
		local bt = coldet.new_aabb(w, rect(24, 20, 30, 30), 6, t)
		check_eq(cdobj.mask(b), -1)
		check_eq(cdobj.mask(b4), 4)
		check_eq(cdobj.userdata(b4), nil)
		check_eq(cdobj.mask(bt), 6)
		check_eq(cdobj.userdata(bt), t)

		-- Queries: an optional mask, an optional callback, in that order.
		local area = rect(0, 0, 40, 40)
		local calls
		local function count(o) calls = calls + 1 end
		local forms = {
			{'query_aabb', {area}, 5, 0},
			{'query_aabb', {area, 1}, 2, 0},
			{'query_aabb', {area, count}, 5, 5},
			{'query_aabb', {area, 1, count}, 2, 2},
			{'query_circle', {vec2(14, 14), 14}, 5, 0},
			{'query_circle', {vec2(14, 14), 14, 1}, 2, 0},
			{'query_circle', {vec2(14, 14), 14, count}, 5, 5},
			{'query_circle', {vec2(14, 14), 14, 1, count}, 2, 2},
		}
		for i, f in ipairs(forms) do
			calls = 0
			check_eq(coldet[f[1]](w, unpack(f[2])), f[3], 'form ' .. i)
			check_eq(calls, f[4], 'calls of form ' .. i)
		end

		-- A cast gives the hit point and the object hit, or one value.
		local p, hit = coldet.cast_segment(w, vec2(-10, 8), vec2(100, 8))
		check_eq(cdobj.pos(hit)[1], 8)
		check_near(p[1], 4, 1e-3)
		check_eq(getmetatable(p), debug.getregistry()['_vec2.mt'])
		p, hit = coldet.cast_segment(w, vec2(100, 8), vec2(-10, 8), 4)
		check_eq(cdobj.pos(hit)[1], 20)
		check_near(p[1], 24, 1e-3)
		check_eq(select('#', coldet.cast_segment(w, vec2(-10, 100), vec2(100, 100))), 1)
		check_eq(select('#', coldet.cast_segment(w, vec2(8, 8), vec2(8, 8))), 1)

		-- process: moves apply with or without a callback; pairs come with one.
		cdobj.move(c4, vec2(-4, 0))
		coldet.process(w)
		check_eq(cdobj.pos(c4)[1], 16)
		local pairs_seen = 0
		coldet.process(w, function(a, b)
			pairs_seen = pairs_seen + 1
			check(a ~= b)
		end)
		check(pairs_seen > 0)
		coldet.close(w)
	)LUA");
}

// Two kinds of refusal are told apart: a wrong number or combination of arguments gets the
// module's own "bad args" text, while a userdata or number of the wrong type gets the
// interpreter's error naming the expected tag.
TEST_F(ColdetScript, Errors) {
	// Each entry is the expected message, the function and its arguments; unpack(k, 2) skips the
	// message. coldet.init takes a cell size alone or with both width and height, so one extra
	// number is refused as well as three. The world is closed at the end, having stayed usable
	// through the failed calls.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local o = coldet.new_circle(w, vec2(8, 8), 4)
		local c, r, f = vec2(1, 1), rect(0, 0, 1, 1), function() end
		local cases = {
			{'bad args to coldet.init', coldet.init},
			{'bad args to coldet.init', coldet.init, 8, 1},
			{'bad args to coldet.init', coldet.init, 8, 1, 2, 3},
			{'bad args to coldet.new_circle', coldet.new_circle, w, c},
			{'bad args to coldet.new_circle', coldet.new_circle, w, c, 1, 1, 1, 1},
			{'bad args to coldet.new_circle', coldet.new_circle, w, {1}, 1},
			{'bad args to coldet.new_aabb', coldet.new_aabb, w},
			{'bad args to coldet.new_aabb', coldet.new_aabb, w, c},
			{'bad args to coldet.new_aabb', coldet.new_aabb, w, r, 1, 1, 1},
			{'bad args to coldet.query_circle', coldet.query_circle, w, c},
			{'bad args to coldet.query_circle', coldet.query_circle, w, r, 1},
			{'bad args to coldet.query_circle', coldet.query_circle, w, c, 1, 1, f, 1},
			{'bad args to coldet.query_aabb', coldet.query_aabb, w},
			{'bad args to coldet.query_aabb', coldet.query_aabb, w, c},
			{'bad args to coldet.query_aabb', coldet.query_aabb, w, r, 1, f, 1},
			{'bad args to coldet.cast_segment', coldet.cast_segment, w, c},
			{'bad args to coldet.cast_segment', coldet.cast_segment, w, c, 'x'},
			{'bad args to coldet.cast_segment', coldet.cast_segment, w, c, c, 1, 1},
			{'bad args to coldet.process', coldet.process},
			{'bad args to coldet.process', coldet.process, w, f, 1},
			{'bad second arg to cdobj.set_pos', cdobj.set_pos, o, 5},
			{'bad second arg to cdobj.move', cdobj.move, o, r},
			{'bad args to cdobj.set_size', cdobj.set_size, o},
			{'bad args to cdobj.set_size', cdobj.set_size, o, 1, 2, 3},
		}
		for i, k in ipairs(cases) do
			check_error(k[1], unpack(k, 2))
		end
		-- A value of the wrong kind: the interpreter's own error, naming the tag.
		check_error_match("bad argument #1 to '.-' %(_CDWorld.mt expected, got userdata%)", coldet.process, o)
		check_error_match("bad argument #1 to '.-' %(_CDWorld.mt expected, got table%)", coldet.close, {})
		check_error_match("bad argument #2 to '.-' %(_CDObj.mt expected, got userdata%)", coldet.remove, w, w)
		check_error_match("bad argument #1 to '.-' %(_CDObj.mt expected, got no value%)", cdobj.pos)
		check_error_match("bad argument #3 to '.-' %(number expected, got string%)", coldet.new_circle, w, c, 'x')
		check_error_match("bad argument #2 to '.-' %(number expected, got table%)", cdobj.set_mask, o, {})
		coldet.close(w)
	)LUA");
}

// Shows which setters act at once and which wait for coldet.process. set_pos changes the stored
// position immediately, but the object stays filed in its old cells, so queries at the new place
// miss it until a pass has run; move leaves the position alone until then.
TEST_F(ColdetScript, ObjectAccessors) {
	// Two moves of 1 before a pass take the box from 40 to 41, not 42: the later offset replaces
	// the earlier one, and the pass clears it, so the second pass changes nothing. A single number
	// to set_size alters a box's width and keeps its height, 10,6 becoming 5,6. Mask 6 is binary
	// 110 and shares no bit with 1, so the query with mask 1 misses the circle.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local c = coldet.new_circle(w, vec2(0, 0), 10)
		local b = coldet.new_aabb(w, rect(40, 40, 50, 46))
		check(cdobj.is_circle(c) and not cdobj.is_aabb(c))
		check(cdobj.is_aabb(b) and not cdobj.is_circle(b))
		check_eq(select('#', cdobj.size(c)), 1)
		check_eq(cdobj.size(c), 10)
		local bw, bh = cdobj.size(b)
		check_eq(bw, 10)
		check_eq(bh, 6)

		-- A circle's rect spans half its radius.
		local rc, rb = cdobj.rect(c), cdobj.rect(b)
		check_eq(table.concat(rc, ','), '-5,-5,5,5')
		check_eq(table.concat(rb, ','), '40,40,50,46')
		check_eq(getmetatable(rc), debug.getregistry()['_rect.mt'])

		-- One width for a box, both with two numbers.
		cdobj.set_size(b, 5)
		bw, bh = cdobj.size(b)
		check_eq(bw .. ',' .. bh, '5,6')
		cdobj.set_size(b, 7, 8)
		bw, bh = cdobj.size(b)
		check_eq(bw .. ',' .. bh, '7,8')

		-- The last offset before a pass counts, once.
		cdobj.move(b, vec2(1, 0))
		cdobj.move(b, vec2(1, 0))
		coldet.process(w)
		check_eq(cdobj.pos(b)[1], 41)
		coldet.process(w)
		check_eq(cdobj.pos(b)[1], 41)

		-- set_pos files the object again at the next pass.
		cdobj.set_pos(c, vec2(100, 100))
		check_eq(cdobj.pos(c)[1], 100)
		check_eq(coldet.query_circle(w, vec2(100, 100), 1), 0, 'still filed in its old cell')
		coldet.process(w)
		check_eq(coldet.query_circle(w, vec2(100, 100), 1), 1)
		check_eq(coldet.query_circle(w, vec2(0, 0), 1), 0)

		cdobj.set_mask(c, 6)
		check_eq(cdobj.mask(c), 6)
		check_eq(coldet.query_circle(w, vec2(100, 100), 1, 1), 0)
		cdobj.set_mask(c, -1)
		check_eq(cdobj.mask(c), -1)

		local t = {}
		cdobj.set_userdata(c, t)
		check_eq(cdobj.userdata(c), t)
		cdobj.set_userdata(c, 'again')
		check_eq(cdobj.userdata(c), 'again')
		cdobj.set_userdata(c, nil)
		check_eq(cdobj.userdata(c), nil)
		coldet.close(w)
	)LUA");
}

// The module must hold an attached value for as long as its object exists and no longer. Letting
// go early would leave cdobj.userdata without its value; letting go late would leak.
TEST_F(ColdetScript, RemoveAndCloseReleaseAttachedValues) {
	// The table has weak keys, so after a full collection an entry is left only if something else
	// holds its value, here the module. Four values are attached and one is replaced, leaving 3;
	// remove drops that of a, leaving 2; close drops those of b and c. The object values are still
	// in scope at that point, so it is the removal and not their collection that frees the
	// attachments.
	EXPECT_LUA(R"LUA(
		local held = setmetatable({}, {__mode = 'k'})
		local function attached()
			local t = {}
			held[t] = true
			return t
		end
		local function count()
			collectgarbage('collect')
			local n = 0
			for _ in pairs(held) do n = n + 1 end
			return n
		end
		local w = coldet.init(16)
		local a = coldet.new_circle(w, vec2(0, 0), 4, 1, attached())
		local b = coldet.new_aabb(w, rect(0, 0, 4, 4), 1, attached())
		local c = coldet.new_circle(w, vec2(50, 0), 4)
		cdobj.set_userdata(c, attached())
		cdobj.set_userdata(c, attached())  -- the first one is let go
		check_eq(count(), 3)
		coldet.remove(w, a)
		check_eq(count(), 2)
		coldet.close(w)
		check_eq(count(), 0)
	)LUA");
}

// Changes made inside a callback are split: a removal takes effect for further reports straight
// away, while a new object can be used at once but is not found by queries until the walk ends.
// Starting a pass on the same world or closing it would pull the structure away from the running
// walk, so both are refused.
TEST_F(ColdetScript, CallbacksChangeTheWorldWhenTheWalkEnds) {
	// Ten circles of radius 3 stand 6 apart, so neighbours just touch. Each report removes one
	// bullet and adds one spark, hence the final 10 - #sparks; the counts are relative because the
	// order of the pairs is not fixed. In the query at the end, the inner query removes all the
	// bullets during the first call, so the outer one has nothing more to report and returns 1.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local other = coldet.init(16)
		local bullets = {}
		for i = 0, 9 do
			local o = coldet.new_circle(w, vec2(i * 6, 0), 3, 1, 'bullet')
			bullets[#bullets + 1] = o
		end
		local removed, reported_after = {}, 0
		local sparks = {}
		coldet.process(w, function(a, b)
			local ua, ub = cdobj.userdata(a), cdobj.userdata(b)
			if ua == nil or ub == nil then reported_after = reported_after + 1 end
			coldet.remove(w, b)
			-- A spark where they met: handed back now, filed when the pass ends.
			local s = coldet.new_circle(w, vec2(cdobj.pos(a)[1], 100), 1, 2)
			sparks[#sparks + 1] = s
			check_eq(coldet.query_circle(w, vec2(cdobj.pos(a)[1], 100), 1), 0)
			-- Other worlds are free to use.
			coldet.process(other)
			check_error('cannot call coldet.process from a callback of the same world', coldet.process, w)
			check_error('cannot call coldet.close from a callback of the same world', coldet.close, w)
		end)
		check_eq(reported_after, 0, 'a removed object is not reported again')
		check(#sparks > 0)
		check_eq(coldet.query_circle(w, vec2(-100, 100), 1000, 2), #sparks)
		check_eq(coldet.query_circle(w, vec2(-100, 0), 1000, 1), 10 - #sparks)

		-- In a query: the first object found removes the rest.
		local n = coldet.query_circle(w, vec2(0, 0), 1000, 1, function(o)
			coldet.query_aabb(w, rect(-1000, -1000, 1000, 1000), 1, function(x) coldet.remove(w, x) end)
		end)
		check_eq(n, 1)
		check_eq(coldet.query_circle(w, vec2(0, 0), 1000, 1), 0)
		coldet.close(w)
		coldet.close(other)
	)LUA");
}

// An error raised in a callback jumps out of the middle of a pass. The world must then undo the
// temporary state of that pass and still carry out the changes queued during it, or later calls
// would work on half-finished data.
TEST_F(ColdetScript, CallbackErrorLeavesTheWorldWhole) {
	// After its move, b spans 97.5 to 101.5, which across the seam is -2.5 to 1.5 and overlaps a.
	// To compare them, one box is shifted by the ring's width, so the position checks show the
	// shift was taken back. The mover goes from x = 35 to 45, into the next cell of size 10, and
	// must be found there despite the error. The later counts of 1 are that same seam pair, seen
	// once. Level 0 in error('boom', 0) adds no source position, so the text matches exactly; the
	// inner error carries one, hence the pattern.
	ASSERT_LUA(R"LUA(
		-- Two boxes meeting across the seam of a ring 100 wide: one of them
		-- is seen from the other side when the callback fails.
		w = coldet.init(10, 100, 0)
		local a = coldet.new_aabb(w, rect(0, 1, 4, 3))
		local b = coldet.new_aabb(w, rect(97, 1, 101, 3))
		local victim = coldet.new_circle(w, vec2(55, 55), 2)
		cdobj.move(b, vec2(0.5, 0))
		local mover = coldet.new_circle(w, vec2(35, 35), 2)
		cdobj.move(mover, vec2(10, 0))   -- changes cells in the failing pass
		check_error('boom', coldet.process, w, function()
			coldet.remove(w, victim)
			coldet.new_circle(w, vec2(75, 75), 2)
			error('boom', 0)
		end)
		check_eq(table.concat(cdobj.pos(a), ','), '0,1')
		check_eq(table.concat(cdobj.pos(b), ','), '97.5,1')
		check_eq(coldet.query_circle(w, vec2(55, 55), 1), 0, 'removed')
		check_eq(coldet.query_circle(w, vec2(75, 75), 1), 1, 'added')
		check_eq(coldet.query_circle(w, vec2(45, 35), 1), 1, 'moved')
		local n = 0
		coldet.process(w, function() n = n + 1 end)
		check_eq(n, 1)

		-- An error in a query inside the pass, with a message position.
		local ok, err = pcall(coldet.process, w, function()
			coldet.query_circle(w, vec2(50, 50), 100, function() error('inner') end)
		end)
		check(not ok)
		check(err:find('inner$') ~= nil, err)
		check_eq(coldet.query_aabb(w, rect(30, 30, 80, 80)), 2)
		check_error('boom', coldet.query_aabb, w, rect(30, 30, 80, 80), function(o)
			coldet.remove(w, o)
			error('boom', 0)
		end)
		check_eq(coldet.query_aabb(w, rect(30, 30, 80, 80)), 1)
		n = 0
		coldet.process(w, function() n = n + 1 end)
		check_eq(n, 1)
	)LUA");
	CDWorld* w = world("w");
	// No walk is left open and no object waits to be filed. A walk still counted would make the
	// world go on treating calls as coming from a callback, deferring changes and refusing to
	// close.
	EXPECT_EQ(w->walks, 0u);
	EXPECT_TRUE(list_empty(&w->reinsert));
	EXPECT_TRUE(list_empty(&w->added));
	EXPECT_LUA("coldet.close(w)");
}

// A removed object, an object of a closed world and a closed world are
// refused by every call; no block goes back to the pool twice.
TEST_F(ColdetScript, StaleValuesAreRefused) {
	// b and c are created after the failed second removal: had the block been pooled twice, both
	// values could share it, and moving b to 100 would move c too. The lists then call each
	// function with arguments that would be valid for a live object or world, so the refusal can
	// come only from the stale value. An object handed to the wrong world is refused as well and
	// stays in its own, as the query on it shows.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local a = coldet.new_circle(w, vec2(8, 8), 4, 1, 'a')
		coldet.remove(w, a)
		check_error('bad argument provided to coldet.remove', coldet.remove, w, a)
		-- The block went back once: two new objects are two objects.
		local b = coldet.new_circle(w, vec2(8, 8), 4)
		local c = coldet.new_circle(w, vec2(8, 8), 4)
		cdobj.set_pos(b, vec2(100, 100))
		check_eq(cdobj.pos(c)[1], 8)
		local uses = {
			{'is_circle'}, {'is_aabb'}, {'pos'}, {'set_pos', vec2(1, 1)}, {'move', vec2(1, 1)},
			{'size'}, {'set_size', 3}, {'rect'}, {'userdata'}, {'set_userdata', 5},
			{'mask'}, {'set_mask', 3},
		}
		for _, u in ipairs(uses) do
			check_error('bad argument provided to cdobj.' .. u[1], cdobj[u[1]], a, u[2])
		end
		-- Another world's object.
		local other = coldet.init(16)
		local o = coldet.new_aabb(other, rect(0, 0, 4, 4))
		check_error('bad argument provided to coldet.remove', coldet.remove, w, o)
		check_eq(coldet.query_aabb(other, rect(0, 0, 4, 4)), 1)

		-- A closed world and its objects.
		coldet.close(other)
		for _, u in ipairs(uses) do
			check_error('bad argument provided to cdobj.' .. u[1], cdobj[u[1]], o, u[2])
		end
		local world_uses = {
			{'close'}, {'new_circle', vec2(0, 0), 1}, {'new_aabb', rect(0, 0, 1, 1)}, {'remove', o},
			{'query_circle', vec2(0, 0), 1}, {'query_aabb', rect(0, 0, 1, 1)},
			{'cast_segment', vec2(0, 0), vec2(1, 1)}, {'process'},
		}
		for _, u in ipairs(world_uses) do
			check_error('bad argument provided to coldet.' .. u[1], coldet[u[1]], other, unpack(u, 2))
		end
		coldet.close(w)
		check_error('bad argument provided to cdobj.pos', cdobj.pos, b)
	)LUA");
}

// In a pass one object may meet several others and be removed for each;
// it is freed once, when the pass ends, and refused from then on.
TEST_F(ColdetScript, RemovalInsideCallbacksIsDeferred) {
	// The hub overlaps three small circles and could be reported up to three times. The first
	// report removes it, the remaining ones are dropped, and its value is refused already inside
	// the callback. h is false for pairs without the hub. In the second pass the three circles
	// lose one for each of two reported pairs, leaving 1. The two new circles at the end check
	// that the doubled removal returned each block once: moving x must leave y at 0.
	EXPECT_LUA(R"LUA(
		local w = coldet.init(16)
		local hub = coldet.new_circle(w, vec2(20, 20), 4, 1, 'hub')
		for i = 1, 3 do coldet.new_circle(w, vec2(20 + i, 20), 1, 1) end
		local removals, refused = 0, 0
		coldet.process(w, function(a, b)
			local h = cdobj.userdata(a) == 'hub' and a or cdobj.userdata(b) == 'hub' and b
			if h then
				coldet.remove(w, h)
				removals = removals + 1
				if not pcall(cdobj.pos, h) then refused = refused + 1 end
			end
		end)
		check_eq(removals, 1, 'the removed hub is reported no more')
		check_eq(refused, 1)
		-- Removed twice within one pass: harmless.
		coldet.process(w, function(a, b)
			coldet.remove(w, a)
			coldet.remove(w, a)
		end)
		check_error('bad argument provided to coldet.remove', coldet.remove, w, hub)
		check_eq(coldet.query_circle(w, vec2(20, 20), 10), 1)
		local x, y = coldet.new_circle(w, vec2(0, 0), 1), coldet.new_circle(w, vec2(0, 0), 1)
		cdobj.set_pos(x, vec2(5, 5))
		check_eq(cdobj.pos(y)[1], 0)
		coldet.close(w)
	)LUA");
}

// An object value keeps its world's record: a closed world whose value the
// script dropped still refuses the object instead of being read freed.
TEST_F(ColdetScript, ObjectValuesOutliveTheirWorldValue) {
	// The do block ends the scope of w, so after the collections o is the one value left that can
	// keep the world's record in memory. The call has to read that record to learn the world is
	// closed, and then refuses.
	EXPECT_LUA(R"LUA(
		local o
		do
			local w = coldet.init(8)
			o = coldet.new_circle(w, vec2(0, 0), 1)
			coldet.close(w)
		end
		collectgarbage('collect')
		collectgarbage('collect')
		check_error('bad argument provided to cdobj.pos', cdobj.pos, o)
	)LUA");
}

// Cell sizes must be positive and finite. 0 / 0 gives a NaN, which fails every ordered comparison,
// so a plain test for s <= 0 would let it through; the infinities need refusing on their own
// account too.
TEST_F(ColdetScript, BadCellSizesAndExactBoxQueries) {
	// The circle reaches down to 1.99 on both axes, so its bounding box overlaps the corner of the
	// queried box at 2,2. The corner is 0.49 * 1.414 = 0.69 away from its centre, though, beyond
	// the radius 0.5. With cells of size 1 the query visits the cell it is filed in, so the exact
	// shape test has to reject it.
	EXPECT_LUA(R"LUA(
		for _, s in ipairs({0, -1, 0 / 0, 1 / 0, -1 / 0}) do
			check_error('bad args to coldet.init', coldet.init, s)
			check_error('bad args to coldet.init', coldet.init, s, 100, 0)
		end
		-- A circle that lies wholly outside a box, filed in one of its inner cells.
		local w = coldet.init(1)
		coldet.new_circle(w, vec2(2.49, 2.49), 0.5)
		check_eq(coldet.query_aabb(w, rect(0.5, 0.5, 2, 2)), 0)
		coldet.close(w)
	)LUA");
}

// cdobj.slide in the host: a 10 x 8 map of 16-pixel cells with a solid
// column 4 and lava (kind 1) in column 7; boxes of the world in between.
class SlideScript : public ColdetScript {
protected:
	TempDir dir;
	void SetUp() override {
		BtmBuild b;
		b.tile_w = b.tile_h = 16;
		// Column 4 covers x from 64 to 80 and column 7 from 112 to 128, the numbers behind the
		// stopping places in the tests. Both are solid; the kinds below are what sets lava apart.
		for (uint32_t y = 0; y < b.height; ++y) {
			b.set_solid(4, y);
			b.set_solid(7, y);
		}
		// A reference, so the appends below build the extension inside b, and bytes() writes it
		// out with the map.
		std::string& e = b.extension;
		e = "BTMX";
		BtmBuild::u32(e, 1);
		BtmBuild::u32(e, 0);
		BtmBuild::u32(e, 0);
		BtmBuild::u32(e, 1);
		BtmBuild::text(e, "lava");
		// One byte for each of the 10 * 8 cells, row by row, so cell x, y is at x + 10 * y. The
		// value 1 refers to the name lava stored above, and 0 leaves a cell without a named kind.
		std::vector<uint8_t> cells(80, 0);
		for (uint32_t y = 0; y < 8; ++y) cells[7 + 10 * y] = 1;
		BtmBuild::block(e, cells);
		write_file(dir.file("s.btm"), b.bytes());
		// The interpreter is needed for the script below; the map file is already on disk by then.
		ColdetScript::SetUp();
		// Kept as globals so that each test's script and TearDown can reach them.
		ASSERT_LUA("map = tilemap.load('" + dir.file("s.btm") + "')\nw = coldet.init(32)");
	}
	void TearDown() override {
		// Run before the base class takes the interpreter down, since both values belong to it.
		EXPECT_LUA("coldet.close(w); tilemap.free(map)");
		ColdetScript::TearDown();
	}
};

// Stopping places are compared with a tolerance of 0.02, because a blocked move may end a hair
// short of the obstacle; a move that meets nothing ends exactly at its target, as in the last
// check.
TEST_F(SlideScript, PositionsAndContacts) {
	// The hero is 10 wide and the crate's left side is at 40, so x stops at 30 while y keeps its
	// full 10. Contact comes after 20 of the 40 units, halfway, so the contact position has y = 30
	// + 5 = 35. Under the crate, whose lower edge is 60, the box at y 70 to 80 runs to the wall at
	// 64 and stops at 54. It lies within row 4, y 64 to 80, so just one cell is reported: merely
	// touching row 5 doesn't count.
	EXPECT_LUA(R"LUA(
		local crate = coldet.new_aabb(w, rect(40, 20, 50, 60), 1, 'crate')
		local o = coldet.new_aabb(w, rect(10, 30, 20, 40), 1, 'hero')
		-- Against the crate, no map: slides down its side.
		local pos, contacts = cdobj.slide(o, vec2(40, 10))
		check_eq(getmetatable(pos), debug.getregistry()['_vec2.mt'])
		check_near(pos[1], 30, 0.02); check_near(pos[2], 40, 0.02)
		check_eq(#contacts, 1)
		local c = contacts[1]
		check_eq(cdobj.userdata(c.obj), 'crate')
		check_eq(c.cell, nil); check_eq(c.kind, nil)
		check_eq(c.normal[1], -1); check_eq(c.normal[2], 0)
		check_near(c.pos[1], 30, 0.02); check_near(c.pos[2], 35, 0.02)
		check_eq(c.response, 'slide')
		check_eq(cdobj.pos(o)[1], pos[1])
		-- Found where it is now, before any coldet.process.
		check_eq(coldet.query_aabb(w, rect(31, 45, 32, 46)), 1)

		-- Under the crate, on to the wall of the map.
		cdobj.set_pos(o, vec2(10, 70))
		pos, contacts = cdobj.slide(o, vec2(200, 0), map)
		check_near(pos[1], 54, 0.02)
		check_eq(#contacts, 1)
		check_eq(contacts[1].obj, nil)
		check_eq(contacts[1].cell[1], 4); check_eq(contacts[1].cell[2], 4)
		check_eq(contacts[1].kind, 'solid')
		-- A mask that shares no bit: the crate is no obstacle.
		cdobj.set_pos(o, vec2(10, 30))
		cdobj.set_mask(o, 2)
		pos = cdobj.slide(o, vec2(40, 0))
		check_eq(pos[1], 50)
	)LUA");
}

// A filter picks a response for each obstacle, either from a table keyed by kind or by a function
// called with the object, or with the kind and cell. Kinds missing from the table keep the default
// slide, while nil from a function lets the mover through without a contact.
TEST_F(SlideScript, FiltersAndResponses) {
	// The box spans y 10 to 20, so it meets lava in rows 0 and 1 at once; their order is left
	// open. The border at 160 stops it at 150. Going back by 30, it reaches the lava's edge at 128
	// after 22 and bounces the remaining 8, to 136. Cells outside the map count as solid, hence
	// cell -1. An error or unknown response leaves the object unmoved. When the filter removes the
	// mover, the result is its start, 10, not the wall at 54.
	EXPECT_LUA(R"LUA(
		local o = coldet.new_aabb(w, rect(84, 10, 94, 20), 1, 'hero')
		-- A table by kind: lava crossed, the border still stops it.
		local pos, contacts = cdobj.slide(o, vec2(200, 0), map, {lava = 'cross'})
		check_near(pos[1], 150, 0.02)
		check_eq(#contacts, 3, 'the box spans two rows of lava')
		check_eq(contacts[1].kind, 'lava'); check_eq(contacts[1].response, 'cross')
		check_eq(contacts[2].kind, 'lava'); check_eq(contacts[2].cell[2], contacts[1].cell[2] == 0 and 1 or 0)
		check_eq(contacts[3].kind, 'solid'); check_eq(contacts[3].response, 'slide')
		-- Back: bounce off lava.
		pos, contacts = cdobj.slide(o, vec2(-30, 0), map, {lava = 'bounce'})
		check_near(pos[1], 136, 0.04)
		check_eq(contacts[1].response, 'bounce')
		check_eq(contacts[1].normal[1], 1)

		-- A function: objects by their value, cells by kind and cell; nil passes.
		local crate = coldet.new_aabb(w, rect(140, 40, 150, 50), 1, 'crate')
		cdobj.set_pos(o, vec2(130, 42))
		local seen = {}
		pos, contacts = cdobj.slide(o, vec2(-200, 0), map, function(other, kind, cell)
			if other then seen[#seen + 1] = cdobj.userdata(other) return 'touch' end
			seen[#seen + 1] = kind .. ' ' .. cell[1] .. ',' .. cell[2]
			if cell[1] < 0 then return 'slide' end
			return nil
		end)
		check_eq(table.concat(seen, ';'), 'lava 7,2;lava 7,3;solid 4,2;solid 4,3;solid -1,2')
		check_near(pos[1], 0, 0.02, 'every cell passed, stopped by nothing but the border')
		check_eq(#contacts, 1)
		check_eq(contacts[1].kind, 'solid'); check_eq(contacts[1].cell[1], -1)
		pos, contacts = cdobj.slide(o, vec2(200, 0), nil, function(other) return 'touch' end)
		check_near(pos[1], 130, 0.02)
		check_eq(cdobj.userdata(contacts[1].obj), 'crate')
		check_eq(contacts[1].response, 'touch')

		-- A filter's error leaves the object where it was.
		cdobj.set_pos(o, vec2(10, 10))
		check_error_match('boom', cdobj.slide, o, vec2(100, 0), map, function() error('boom') end)
		check_eq(cdobj.pos(o)[1], 10)
		check_error('bad response to cdobj.slide', cdobj.slide, o, vec2(100, 0), map, function() return 'stick' end)
		check_error('bad response to cdobj.slide', cdobj.slide, o, vec2(100, 0), map, {solid = 3})
		check_eq(cdobj.pos(o)[1], 10)
		-- A filter may remove the moving object: the move ends.
		pos = cdobj.slide(o, vec2(100, 0), map, function() coldet.remove(w, o) return 'slide' end)
		check_near(pos[1], 10, 0.02)
		check_error('bad argument provided to cdobj.pos', cdobj.pos, o)

		local b = coldet.new_aabb(w, rect(10, 10, 20, 20))
		check_error('bad args to cdobj.slide', cdobj.slide, b)
		check_error('bad args to cdobj.slide', cdobj.slide, b, 5)
		check_error('bad args to cdobj.slide', cdobj.slide, b, vec2(1, 0), map, 'slide')
		check_error('bad args to cdobj.slide', cdobj.slide, b, vec2(1, 0), map, nil, 1)
		check_error_match('_TilemapHandle.mt expected', cdobj.slide, b, vec2(1, 0), w)
	)LUA");
}

}  // namespace
