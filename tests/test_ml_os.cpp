// The desktop stand-ins for device services: the stubs' results, file moves
// with and without a folder, removal of a missing file, and no gamecenter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "lua_harness.h"
#include "test_support.h"

namespace {

class DeviceStubs : public LuaTest {
protected:
	TempDir dir;
	// The base SetUp comes first because the lines after it use L.
	void SetUp() override {
		LuaTest::SetUp();
		lua_pushstring(L, dir.path.c_str());
		lua_setglobal(L, "dir");
	}
};

// Each stub is called twice: select('#') counts its results, then the second call captures the
// first result. The count separates a stub that returns nothing (n = 0) from one that returns
// false (n = 1).
TEST_F(DeviceStubs, ServicesAreAbsentAndCallsDoNothing) {
	EXPECT_LUA(R"(
		-- name, arguments, expected results (packed)
		local cases = {
		  {'open', {'http://example.org'}, {n = 0}},
		  {'alert', {'title', 'text', 'ok'}, {n = 0}},
		  {'has_twitter', {}, {n = 1, false}},
		  {'tweet', {'hi', 3, {}}, {n = 0}},
		  {'has_facebook', {1}, {n = 1, false}},
		  {'facebook_post', {nil, true}, {n = 0}},
		  {'has_mail', {}, {n = 1, false}},
		  {'mail', {'to', 'subject', 'body', print}, {n = 0}},
		}
		for _, c in ipairs(cases) do
		  local got = {n = select('#', os[c[1]](unpack(c[2]))), os[c[1]](unpack(c[2]))}
		  check_eq(got.n, c[3].n, c[1])
		  check_eq(got[1], c[3][1], c[1])
		end
		check_eq(gamecenter, nil)
		check(os.time ~= nil and os.clock ~= nil, 'the standard functions stay')
	)");
}

// A bare new name lands in the source's folder: moving saves/a.dat to b.dat gives saves/b.dat, not
// a b.dat beside saves. Moving or removing a missing file raises no error.
TEST_F(DeviceStubs, MovesAndRemovesFiles) {
	write_file(dir.file("saves/a.dat"), "save data");
	EXPECT_LUA(R"(
		check_eq(select('#', os.move(dir .. '/saves/a.dat', 'b.dat')), 0)
		check_eq(select('#', os.remove(dir .. '/saves/missing.dat')), 0)
		check_eq(select('#', os.move(dir .. '/saves/missing.dat', 'c.dat')), 0)
		check_error_match('bad argument #2 to .*string expected', os.move, 'a')
		check_error_match('bad argument #1 to .*string expected', os.remove)
	)");
	EXPECT_FALSE(file_present(dir.file("saves/a.dat")));
	EXPECT_EQ(read_file(dir.file("saves/b.dat")), "save data");
	EXPECT_FALSE(file_present(dir.file("b.dat")));
	EXPECT_FALSE(file_present(dir.file("saves/c.dat")));

	// A path without a folder stays in the working folder.
	char* cwd = getcwd(nullptr, 0);
	ASSERT_EQ(chdir(dir.path.c_str()), 0);
	write_file(dir.file("bare.dat"), "x");
	// The error text is kept and checked after the working folder is restored, so a failing script
	// doesn't leave later tests running inside a temporary folder.
	std::string err = lua_run("os.move('bare.dat', 'moved.dat') os.remove('saves/b.dat')");
	EXPECT_EQ(chdir(cwd), 0);
	// getcwd was given no buffer and allocated this one, so it has to be freed here.
	free(cwd);
	EXPECT_EQ(err, "");
	EXPECT_EQ(read_file(dir.file("moved.dat")), "x");
	EXPECT_FALSE(file_present(dir.file("bare.dat")));
	EXPECT_FALSE(file_present(dir.file("saves/b.dat")));
}

}  // namespace
