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
	EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
