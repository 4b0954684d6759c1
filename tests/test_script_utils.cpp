// Script utility modules run from scripts: lerp, smoothstep, clamp, hash,
// rand, log and file, plus the harness that every script test relies on.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "datastruct.h"
#include "lua_harness.h"
#include "test_support.h"
#include "utils.h"

namespace {

using Utils = LuaTest;

// lua_run returns the error text, or an empty string on success, and the script tests rest on
// that. A harness that lost errors would let them all pass, so it is tested by making checks fail
// on purpose.
TEST_F(Utils, HarnessReportsFailuresWithTheirPosition) {
	std::string err = lua_run("\ncheck_eq(1, 2)");
	EXPECT_NE(err.find("test:2: expected 2, got 1"), std::string::npos) << err;
	err = lua_run("check_error('x', function() end)");
	EXPECT_NE(err.find("test:1: no error raised"), std::string::npos) << err;
	err = lua_run("check_error('x', error, 'y')");
	EXPECT_NE(err.find("expected error \"x\", got \"y\""), std::string::npos) << err;
	EXPECT_NE(lua_run("this is not lua"), "");
	EXPECT_EQ(lua_run("check(true)"), "");
	EXPECT_EQ(lua_eval("1 + 2"), "3");
	// Neither the failed nor the successful runs may leave values on the Lua stack.
	EXPECT_EQ(lua_gettop(L), 0);
}

// smoothstep limits t to 0..1 and then weights it by t * t * (3 - 2t). At t = 0.25 the last factor
// is 2.5, so 0 to 10 gives 10 * 0.0625 * 2.5 = 1.5625. lerp uses t as given, so t = 2 overshoots
// to 20.
TEST_F(Utils, InterpolationOfEachValueKind) {
	EXPECT_LUA(R"(
		check_eq(lerp(0, 10, 0.25), 2.5)
		check_eq(lerp(0, 10, 2), 20)          -- t is not clamped
		check_eq(lerp(0, 10, -1), -10)
		check_eq(lerp('0', '10', 0.5), 5)     -- numeric strings count as numbers
		check_eq(smoothstep(0, 10, 2), 10)
		check_eq(smoothstep(0, 10, 0.5), 5)
		check_eq(smoothstep(0, 10, 0.25), 10 * 0.25 * 0.25 * 2.5)
		check_eq(smoothstep(0, 10, -3), 0)
		check_eq(smoothstep(4, 10, 0/0), 4)   -- NaN counts as 0

		check_eq(tostring(lerp(vec2(0, 0), vec2(10, 20), 0.5)), 'vec2(5, 10)')
		check_eq(tostring(lerp({x = 0, y = 0}, vec2(10, 20), 0.5)), 'vec2(5, 10)')
		check_eq(tostring(lerp(rgba(0, 0, 0), rgba(1, 1, 1), 0.5)), 'rgba(0.5, 0.5, 0.5, 1)')
		check_eq(tostring(smoothstep(rgba(0, 0, 0, 0), rgba(1, 1, 1, 1), 2)), 'rgba(1, 1, 1, 1)')
		-- hue is a plain number: no wrap-around the short way
		check_eq(tostring(lerp(hsva(0.9, 1, 1), hsva(0.1, 1, 1), 0.5)), 'hsva(0.5, 1, 1, 1)')
		-- a present field that is not a number counts as 0
		check_eq(tostring(lerp({x = 'a', y = 2}, {x = 4, y = 4}, 0.5)), 'vec2(2, 3)')
		-- the first kind whose fields are all present wins
		check_eq(tostring(lerp({x = 0, y = 0, r = 0, g = 0, b = 0, a = 0}, {x = 2, y = 2, r = 1, g = 1, b = 1, a = 1}, 0.5)), 'vec2(1, 1)')

		local bad = 'bad arguments provided for lerp/smoothstep'
		check_error(bad, lerp, vec2(0, 0), rgba(1, 1, 1), 0.5)
		check_error(bad, lerp, 1, vec2(0, 0), 0.5)
		check_error(bad, smoothstep, {}, {}, 0.5)
		check_error(bad, lerp, rgba(0, 0, 0), {r = 1, g = 1, b = 1}, 0.5)  -- no alpha
		check_error(bad, lerp, 'a', 'b', 0.5)
		check_error_match('bad argument #3', lerp, 0, 1, 'x')
	)");
}

// The value comes last, after min and max. Equal bounds are refused just like reversed ones, so a
// script cannot use clamp to force a single value.
TEST_F(Utils, Clamp) {
	EXPECT_LUA(R"(
		check_eq(clamp(0, 1, 5), 1)
		check_eq(clamp(0, 1, -5), 0)
		check_eq(clamp(0, 1, 0.5), 0.5)
		check_eq(clamp(-2, 2, 2), 2)
		check_error('bad range provided for clamp', clamp, 1, 1, 5)
		check_error('bad range provided for clamp', clamp, 2, 1, 0)
		check_error_match('bad argument #3', clamp, 0, 1)
	)");
}

TEST_F(Utils, HashMatchesTheDictionaryKeyHash) {
	// Tails of 0 to 3 bytes, and enough keys that some hash above 2^31.
	const char* keys[] = {"", "a", "ab", "abc", "abcd", "hello", "state_name", "tumo_scripts/main.lua",
	                      "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8"};
	Dict d;
	dict_init(&d);
	int negatives = 0;
	for (const char* k : keys) {
		// The dictionary serves as the reference: each key is inserted and the hash stored in its
		// entry is read back.
		ASSERT_TRUE(dict_insert(&d, k, (void*)k));
		// The script function returns a signed number, so a stored hash of 2^31 or more is
		// expected as a negative one.
		int32_t expected = (int32_t)dict_entry(&d, k)->hash;
		negatives += expected < 0;
		// The key travels through a global, so it needs no quoting inside the evaluated
		// expression.
		lua_pushstring(L, k);
		lua_setglobal(L, "key");
		// The second argument is the seed. Script hashes equal the dictionary's only with 7, as a
		// call without a seed uses 0.
		EXPECT_EQ(lua_eval("hash(key, 7)"), std::to_string(expected)) << k;
	}
	dict_free(&d);
	EXPECT_GT(negatives, 0) << "no key exercised the signed result";

	EXPECT_LUA(R"(
		check_eq(hash(''), 0)
		check_eq(hash('abc'), hash('abc', 0))
		check(hash('abc', 1) ~= hash('abc'))
		check(hash('a\0b') ~= hash('a'), 'all bytes count, not up to a NUL')
		check_error('wrong number of arguments provided to hash', hash)
		check_error('wrong number of arguments provided to hash', hash, 'a', 1, 2)
	)");
	// The doubled backslash leaves the \0 escape for Lua to read, while the C++ side passes the
	// length 3 so that its NUL is counted too.
	EXPECT_EQ(lua_eval("hash('a\\0b')"), std::to_string((int32_t)hash_murmur("a\0b", 3, 0)));
}

TEST_F(Utils, RandIsReproducibleAndSharesTheEngineGenerator) {
	EXPECT_LUA(R"(
		local function draw()
			local t = {}
			for i = 1, 50 do t[#t + 1] = rand.int(0, 1000); t[#t + 1] = rand.float(); t[#t + 1] = rand.float(-3, 3) end
			return table.concat(t, ',')
		end
		rand.seed(42)
		local first = draw()
		rand.seed(42)
		check_eq(draw(), first)
		rand.seed(43)
		check(draw() ~= first)

		local seen = {}
		for i = 1, 300 do
			local v = rand.int(1, 7)
			check(v >= 1 and v < 7 and v == math.floor(v), 'rand.int out of range: ' .. v)
			seen[v] = true
		end
		for v = 1, 6 do check(seen[v], 'never drew ' .. v) end
		for i = 1, 300 do local f = rand.float(); check(f >= 0 and f < 1) end
		check_eq(rand.float(5, 5), 5)
		check_eq(rand.int(3, 4), 3)
		check_error('wrong number of arguments provided to rand.float', rand.float, 1)
		check_error('wrong number of arguments provided to rand.float', rand.float, 1, 2, 3)
		-- an empty range gives min, as the engine's rand_int does, and
		-- draws nothing from the shared sequence
		rand.seed(9); local f = rand.float()
		rand.seed(9)
		check_eq(rand.int(3, 3), 3)
		check_eq(rand.int(5, 1), 5)
		check_eq(rand.int(-2, -7), -2)
		check_eq(rand.float(), f)
	)");

	// One generator: the script's draws are the engine's draws.
	ASSERT_LUA("rand.seed(7); a = rand.float(); b = rand.int(10, 20); c = rand.float(2, 4)");
	// Repeats the script's draws from the same seed in the same order. Each script call must use
	// exactly one number of the sequence, or the later values would no longer line up.
	rand_init(7);
	uint32_t u1 = rand_uint();
	int i2 = rand_int(10, 20);
	uint32_t u3 = rand_uint();
	lua_getglobal(L, "a");
	// Dividing a 32-bit number by 2^32 is exact in a double and stays below 1, so plain equality
	// is right here.
	EXPECT_EQ(lua_tonumber(L, -1), u1 / 4294967296.0);
	lua_getglobal(L, "b");
	EXPECT_EQ(lua_tonumber(L, -1), i2);
	lua_getglobal(L, "c");
	// A range scales the same fraction: min + fraction * (max - min), here 2 + fraction * 2.
	EXPECT_EQ(lua_tonumber(L, -1), 2.0 + (u3 / 4294967296.0) * 2.0);
	lua_settop(L, 0);
}

// A message with %s or %d and no further arguments must come out unchanged, which holds only if it
// is never used as a format string.
TEST_F(Utils, LogWritesMessagesAsLiteralText) {
	TempDir dir;
	std::string path = dir.file("prennet.log");
	ASSERT_TRUE(log_init(path.c_str(), LOG_LEVEL_INFO));
	EXPECT_LUA("log.info('100% done %s %d'); log.warning('careful: 5%')");
	// The log is closed before it is read, so that everything written has reached the file.
	log_close();
	std::string log = read_file(path);
	EXPECT_NE(log.find("INFO: 100% done %s %d\n"), std::string::npos) << log;
	EXPECT_NE(log.find("WARNING: careful: 5%\n"), std::string::npos) << log;
	EXPECT_LUA("check_error_match('bad argument #1', log.info)");
}

TEST_F(Utils, LogErrorEndsTheProcess) {
	// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
	// program. The expected text is matched against the child's stderr.
	EXPECT_EXIT(lua_run("log.error('out of %s cheese')"), testing::ExitedWithCode(1),
	            "ERROR: out of %s cheese");
}

TEST_F(Utils, FileWriteReadAndExists) {
	TempDir dir;
	std::string path = dir.file("notes.txt");
	lua_pushstring(L, path.c_str());
	lua_setglobal(L, "path");
	lua_pushstring(L, dir.file("missing.txt").c_str());
	lua_setglobal(L, "missing");
	EXPECT_LUA(R"(
		check_eq(file.exists(missing), false)
		file.write(path, 'line 1\nline 2\n')
		check_eq(file.exists(path), true)
		check_eq(file.read(path), 'line 1\nline 2\n')
		file.write(path, 'short')          -- replaces, never appends
		check_eq(file.read(path), 'short')
	)");
	// Read once more without the script module, so that an error shared by file.write and
	// file.read could not hide itself.
	EXPECT_EQ(read_file(path), "short");

	// The text read ends at the file's first NUL.
	write_file(path, std::string("ab\0cd", 5));
	EXPECT_LUA("check_eq(file.read(path), 'ab')");
}

// A file that cannot be opened ends the process and raises no Lua error, so pcall cannot catch it.
// A script that can do without a file has to ask file.exists first.
TEST_F(Utils, FileFailuresAreFatal) {
	EXPECT_EXIT(lua_run("file.read('/nonexistent/missing.txt')"), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file /nonexistent/missing.txt");
	EXPECT_EXIT(lua_run("file.write('/nonexistent/dir/out.txt', 'x')"), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file /nonexistent/dir/out.txt for writing");
}

}  // namespace
