// The check helpers every script test leans on: a helper that passes a wrong
// value hides the fault of every test that uses it.
#include <gtest/gtest.h>

#include <string>

#include "lua_harness.h"

namespace {

TEST_F(LuaTest, CheckNearRejectsNaNAndOtherInfinities) {
	struct Case {
		const char* call;
		const char* error;  // Lua pattern the failure must match; null: passes
	} cases[] = {
		{"check_near(5, 5)", nullptr},
		{"check_near(5 + 1e-7, 5)", nullptr},
		{"check_near(5 - 1e-7, 5)", nullptr},
		{"check_near(5.05, 5, 0.1)", nullptr},
		{"check_near(1/0, 1/0)", nullptr},
		{"check_near(-1/0, -1/0)", nullptr},
		{"check_near(5.1, 5)", "expected 5 %+%- 1e%-06, got 5%.1$"},
		{"check_near(4.8, 5, 0.1)", "expected 5 %+%- 0%.1, got 4%.8$"},
		{"check_near(0/0, 5)", "expected 5 %+%- 1e%-06, got %-?nan$"},
		{"check_near(0/0, 5, 1/0)", "got %-?nan$"},
		{"check_near(0/0, 0/0)", "got %-?nan$"},
		{"check_near(5, 0/0)", "got 5$"},
		{"check_near(1/0, 5)", "got inf$"},
		{"check_near(5, 1/0)", "got 5$"},
		{"check_near(1/0, -1/0)", "got inf$"},
		{"check_near(-1/0, -1e308)", "got %-inf$"},
		{"check_near('5', 5)", "got \"5\"$"},
		{"check_near(nil, 5)", "got nil$"},
		{"check_eq(0/0, 0/0)", "got %-?nan$"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		std::string chunk = std::string("local ok, err = pcall(function() ") + c.call + " end)\n";
		if (!c.error) {
			chunk += "check(ok, tostring(err))";
		} else {
			chunk += "check(not ok, 'passed')\n";
			chunk += "check(tostring(err):find(" + std::string("'") + c.error + "'), tostring(err))";
		}
		EXPECT_LUA(chunk);
	}
}

}  // namespace
