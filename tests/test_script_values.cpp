// Script value types: vec2, rect, rgba and hsva values built and combined
// from scripts, their string forms, named access, geometry helpers and
// argument errors.
#include <gtest/gtest.h>

#include "lua_harness.h"
#include "ml_kernel.h"
#include "ml_utils.h"

namespace {

using Values = LuaTest;

// Lua falls back to the right operand's metamethod when the left has none but keeps the operand
// order, so in 2 * vec2(1, 2) the number arrives as argument #1 and the error names that one. a[1]
// still being 1 after a + a shows that an operator leaves its operands alone. Numbers print with
// 14 significant digits, which is why 1/3 is spelled out at that length.
TEST_F(Values, Vec2ArithmeticAndStringForm) {
	EXPECT_LUA(R"(
		check_eq(tostring(vec2(1, 2) + vec2(3, 4)), 'vec2(4, 6)')
		check_eq(tostring(vec2(1, 2) - vec2(3, 5)), 'vec2(-2, -3)')
		check_eq(tostring(vec2(1, 2) * 2), 'vec2(2, 4)')
		check_eq(tostring(vec2(1, 2) / 4), 'vec2(0.25, 0.5)')
		check_eq(tostring(-vec2(1, -2)), 'vec2(-1, 2)')
		check_eq(tostring(vec2(1, 2.5)), 'vec2(1, 2.5)')
		check_eq(tostring(vec2(1/3, 0)), 'vec2(0.33333333333333, 0)')
		-- results are new values with the metatable
		local a = vec2(1, 1); local b = a + a
		check(rawequal(getmetatable(b), debug.getregistry()['_vec2.mt']))
		check_eq(a[1], 1)
		-- the scalar must be on the right
		check_error_match('bad argument #1', function() return 2 * vec2(1, 2) end)
		check_error_match('bad argument #2', function() return vec2(1, 2) * vec2(1, 2) end)
		check_error_match('bad argument #2', function() return vec2(1, 2) + 1 end)
	)");
}

// A single argument has to be a table, of which the first two elements are taken: {7, 8, 9} gives
// (7, 8), and a vec2 is copied the same way. A lone 5 therefore fails on its type, while three
// numbers fail on their count.
TEST_F(Values, Vec2ConstructorForms) {
	EXPECT_LUA(R"(
		check_eq(tostring(vec2()), 'vec2(0, 0)')
		check_eq(tostring(vec2({7, 8, 9})), 'vec2(7, 8)')
		check_eq(tostring(vec2(vec2(3, 4))), 'vec2(3, 4)')
		check_error('wrong number of arguments provided to vec2', vec2, 1, 2, 3)
		check_error_match('bad argument #1', vec2, 5)
		check_error_match('bad argument #2', vec2, 1, 'x')
		check_eq(tostring(vec2_from_str('1.5,-2')), 'vec2(1.5, -2)')
		-- numbers that are not there read as 0
		check_eq(tostring(vec2_from_str('7')), 'vec2(7, 0)')
		check_eq(tostring(vec2_from_str('')), 'vec2(0, 0)')
	)");
}

// Only the first letter of a key picks the element, so xylophone reads x and yes reads y. Writes
// to other keys are dropped without an error. rawget bypasses the metatable, so its nil proves
// that nothing was stored, not merely that reading hides it.
TEST_F(Values, Vec2NamedAccess) {
	EXPECT_LUA(R"(
		local v = vec2(1, 2)
		v.x = 5
		check_eq(v[1], 5)
		v.y = 6
		check_eq(v[2], 6)
		v.z = 9
		check_eq(v.z, nil); check_eq(rawget(v, 'z'), nil)
		check_eq(v.xylophone, 5)
		check_eq(v.yes, 6)
		check_eq(v[''], nil); check_eq(v[3], nil)
		v[3] = 1
		check_eq(rawget(v, 3), nil)
	)");
}

// NaN is the one value that differs from itself, hence z.x ~= z.x. A caller of normalize that may
// pass a zero vector has to test for it first. A positive angle turns +x towards +y, and the
// rotated result is compared with check_near because math.pi / 2 is not exact in floating point.
TEST_F(Values, Vec2Helpers) {
	EXPECT_LUA(R"(
		check_eq(dot(vec2(1, 2), vec2(3, 4)), 11)
		check_eq(dot({1, 2}, {3, 4}), 11)           -- any table of the shape
		check_eq(length(vec2(3, 4)), 5)
		check_eq(length_sq(vec2(3, 4)), 25)
		local n = normalize(vec2(3, 4))
		check_near(n.x, 0.6); check_near(n.y, 0.8)
		local z = normalize(vec2(0, 0))
		check(z.x ~= z.x and z.y ~= z.y, 'zero vector normalises to NaN')
		local r = rotate(vec2(1, 0), math.pi / 2)
		check_near(r.x, 0); check_near(r.y, 1)
		check_error_match('bad argument #1', length, 5)
		check_error_match('bad argument #2', dot, vec2(), 3)
		check_error_match('bad argument #2', rotate, vec2(), 'a')
	)");
}

// The four elements are edges, not a position and a size: width is right - left, 13 - 1 = 12, and
// height is 24 - 2 = 22. The constructor takes no numbers, two, four or one table. The optional
// second argument of rect_from_str multiplies each number and counts as 1 when left out.
TEST_F(Values, RectFormsAndNamedAccess) {
	EXPECT_LUA(R"(
		check_eq(tostring(rect()), 'rect(0, 0, 0, 0)')
		check_eq(tostring(rect(10, 20)), 'rect(10, 20, 0, 0)')
		check_eq(tostring(rect(1, 2, 3, 4)), 'rect(1, 2, 3, 4)')
		check_eq(tostring(rect({5, 6, 7, 8})), 'rect(5, 6, 7, 8)')
		check_error('wrong number of arguments provided to rect', rect, 1, 2, 3)
		check_error('wrong number of arguments provided to rect', rect, 1, 2, 3, 4, 5)
		check_eq(tostring(rect_from_str('1,2,3,4', 2)), 'rect(2, 4, 6, 8)')
		check_eq(tostring(rect_from_str('1,2,3,4')), 'rect(1, 2, 3, 4)')
		check_eq(tostring(rect_from_str('1,2')), 'rect(1, 2, 0, 0)')
		check_error('wrong number of arguments provided to rect_from_str', rect_from_str)
		check_error('wrong number of arguments provided to rect_from_str', rect_from_str, '1', 2, 3)

		local r = rect(1, 2, 3, 4)
		check_eq(r.left, 1); check_eq(r.top, 2); check_eq(r.right, 3); check_eq(r.bottom, 4)
		r.right = 13; r.bottom = 24
		check_eq(r[3], 13); check_eq(r[4], 24)
		r.width = 100    -- no element starts with w: ignored
		check_eq(rawget(r, 'width'), nil); check_eq(r.width, nil)
		check_eq(width(r), 12); check_eq(height(r), 22)
		check_eq(width({0, 0, 4, 2}), 4)
		check_error_match('bad argument #1', width, 4)
		-- a rect has no arithmetic
		check_error_match('arithmetic', function() return rect() + rect() end)
	)");
}

// Touching counts as a collision. The circle at (14, 14) is about 5.66 from the corner (10, 10),
// so radius 5 misses although its bounding square overlaps the box. A raycast that misses returns
// the ray's end, and one that starts inside returns its start. In the sweep the second rect moves:
// its right edge goes from 10 to 15, so 5 of the 10 units are travelled. The sign of
// segment_to_point tells the side of the line.
TEST_F(Values, GeometryHelpers) {
	EXPECT_LUA(R"(
		local box = rect(0, 0, 10, 10)
		check_eq(rect_rect_collision(box, rect(10, 10, 20, 20)), true)   -- touching
		check_eq(rect_rect_collision(box, rect(11, 0, 20, 10)), false)
		check_eq(rect_point_collision(box, vec2(10, 0)), true)
		check_eq(rect_point_collision(box, vec2(10.5, 0)), false)
		check_eq(rect_circle_collision(box, vec2(13, 5), 3), true)
		check_eq(rect_circle_collision(box, vec2(14, 14), 5), false)
		check_eq(rect_tri_collision(box, vec2(5, 5), vec2(20, 5), vec2(20, 20)), true)
		check_eq(rect_tri_collision(box, vec2(20, 20), vec2(30, 20), vec2(30, 30)), false)

		check_eq(tostring(rect_raycast(box, vec2(-10, 5), vec2(20, 5))), 'vec2(0, 5)')
		check_eq(tostring(rect_raycast(box, vec2(-10, 20), vec2(20, 20))), 'vec2(20, 20)')
		check_eq(tostring(rect_raycast(box, vec2(5, 5), vec2(20, 5))), 'vec2(5, 5)')
		check_eq(tostring(rect_rect_sweep(rect(15, 0, 25, 10), box, vec2(10, 0))), 'vec2(5, 0)')

		check_eq(tostring(segment_intersect(vec2(0, 0), vec2(10, 10), vec2(0, 10), vec2(10, 0))), 'vec2(5, 5)')
		check_eq(segment_intersect(vec2(0, 0), vec2(10, 0), vec2(0, 1), vec2(10, 1)), nil)
		check_eq(segment_to_point(vec2(0, 0), vec2(10, 0), vec2(5, 3)), -3)
		check_eq(segment_to_point(vec2(0, 0), vec2(10, 0), vec2(5, -3)), 3)
		check_eq(segment_to_point(vec2(0, 0), vec2(10, 0), vec2(13, -4)), 5)   -- beyond p2
		check_error_match('bad argument #2', rect_point_collision, box, 7)
	)");
}

// Operators treat alpha like the other components and do not clamp: doubling the hsva gives value
// 1.2 and alpha 2. The hsva sum passes alpha 0 explicitly, since the default of 1 on both sides
// would add up to 2. A colour can be multiplied by a number or a colour, but divided only by a
// number.
TEST_F(Values, ColourConstructorsAndOperators) {
	EXPECT_LUA(R"(
		local c = rgba(1, 0.5, 0)
		check_eq(c.r, 1); check_eq(c.g, 0.5); check_eq(c.b, 0); check_eq(c.a, 1)
		check_eq(tostring(c), 'rgba(1, 0.5, 0, 1)')
		check_eq(tostring(hsva(0.5, 1, 1, 0.25)), 'hsva(0.5, 1, 1, 0.25)')
		check_error('wrong number of arguments provided to rgba', rgba, 1, 2)
		check_error('wrong number of arguments provided to rgba', rgba, 1, 2, 3, 4, 5)
		check_error('wrong number of arguments provided to hsva', hsva)
		check_error_match('bad argument #2', rgba, 1, 'x', 3)

		check_eq(tostring(rgba(1, 1, 1) * 0.5), 'rgba(0.5, 0.5, 0.5, 0.5)')
		check_eq(tostring(rgba(0.5, 1, 1, 1) * rgba(0.5, 0.5, 0, 1)), 'rgba(0.25, 0.5, 0, 1)')
		check_eq(tostring(rgba(0.5, 0.5, 0.5, 0.5) + rgba(0.25, 0, 0, 0.5)), 'rgba(0.75, 0.5, 0.5, 1)')
		check_eq(tostring(rgba(0.5, 0.5, 0.5, 0.5) - rgba(0.25, 0, 0, 0.5)), 'rgba(0.25, 0.5, 0.5, 0)')
		check_eq(tostring(rgba(1, 1, 1, 1) / 4), 'rgba(0.25, 0.25, 0.25, 0.25)')
		check_eq(tostring(hsva(0.2, 0.4, 0.6) + hsva(0.1, 0.1, 0.1, 0)), 'hsva(0.3, 0.5, 0.7, 1)')
		check_eq(tostring(hsva(0.2, 0.4, 0.6, 1) * 2), 'hsva(0.4, 0.8, 1.2, 2)')
		check(rawequal(getmetatable(hsva(0, 0, 0) * 2), debug.getregistry()['_color_hsva.mt']))
		check_error_match('bad argument #1', function() return 2 * rgba(1, 1, 1) end)
		check_error_match('bad argument #2', function() return rgba(1, 1, 1) + 1 end)
		check_error_match('bad argument #2', function() return rgba(1, 1, 1) / rgba(1, 1, 1) end)
	)");
}

// Hue is a fraction of a turn with sectors of 1/6. For rgba(1, 0, 0.5) red is the maximum, so the
// hue is (0 - 0.5) / 6 = -1/12, which wraps to 11/12. The way back does not wrap: hues 1.2 and
// -0.1 give black with alpha kept, so callers must bring a hue into 0..1 themselves.
TEST_F(Values, ColourConversions) {
	EXPECT_LUA(R"(
		check_eq(tostring(to_hsva(rgba(1, 0, 0))), 'hsva(0, 1, 1, 1)')
		check_eq(tostring(to_rgba(hsva(0.5, 1, 1, 0.5))), 'rgba(0, 1, 1, 0.5)')
		check_eq(tostring(to_rgba(hsva(0.3, 0, 0.4))), 'rgba(0.4, 0.4, 0.4, 1)')
		-- a grey has hue 0, not NaN
		check_eq(tostring(to_hsva(rgba(0.5, 0.5, 0.5, 0.2))), 'hsva(0, 0, 0.5, 0.2)')
		check_eq(tostring(to_hsva(rgba(0, 0, 0, 0.7))), 'hsva(0, 0, 0, 0.7)')
		-- one hue in each sector, and hues with no sector
		local cases = {
			{0, 'rgba(1, 0, 0, 1)'}, {1/6, 'rgba(1, 1, 0, 1)'}, {2/6, 'rgba(0, 1, 0, 1)'},
			{3/6, 'rgba(0, 1, 1, 1)'}, {4/6, 'rgba(0, 0, 1, 1)'}, {5/6, 'rgba(1, 0, 1, 1)'},
			{1, 'rgba(1, 0, 0, 1)'}, {1.2, 'rgba(0, 0, 0, 1)'}, {-0.1, 'rgba(0, 0, 0, 1)'},
		}
		for _, c in ipairs(cases) do
			check_eq(tostring(to_rgba(hsva(c[1], 1, 1))), c[2], 'hue ' .. c[1])
		end
		-- the first maximum wins; a negative hue wraps to the top of the turn
		check_near(to_hsva(rgba(0, 1, 0)).h, 1/3)
		check_near(to_hsva(rgba(0, 0, 1)).h, 2/3)
		check_near(to_hsva(rgba(1, 0, 0.5)).h, 11/12)
		check_near(to_hsva(rgba(1, 1, 0)).h, 1/6)
		-- plain tables of the right shape are read too
		check_eq(tostring(to_hsva({r = 0, g = 0, b = 1, a = 0.5})), 'hsva(0.66666666666667, 1, 1, 0.5)')
		check_error_match('bad argument #1', to_rgba, 3)
	)");
}

TEST_F(Values, ConstructorsForOtherBindings) {
	// Each constructor leaves its new value on top of the Lua stack, and lua_setglobal pops it
	// under a name the script below can read.
	_new_vec2(L, 1.5, -2);
	lua_setglobal(L, "v");
	_new_rect(L, 1, 2, 3, 4);
	lua_setglobal(L, "r");
	_new_rgba(L, 0.25, 0.5, 0.75, 1);
	lua_setglobal(L, "c");
	_new_hsva(L, 0.1, 0.2, 0.3, 0.4);
	lua_setglobal(L, "h");
	// An empty stack shows that each call pushed exactly one value; an extra one would pile up in
	// bindings that return these values.
	EXPECT_EQ(lua_gettop(L), 0);
	EXPECT_LUA(R"(
		check_eq(tostring(v), 'vec2(1.5, -2)'); check_eq(v.x, 1.5)
		check_eq(tostring(r), 'rect(1, 2, 3, 4)'); check_eq(r.bottom, 4)
		check_eq(tostring(c), 'rgba(0.25, 0.5, 0.75, 1)')
		check_eq(tostring(h), 'hsva(0.1, 0.2, 0.3, 0.4)')
		check_eq(#v, 2); check_eq(#r, 4)
	)");
}

}  // namespace
