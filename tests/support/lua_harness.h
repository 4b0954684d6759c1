// Runs Lua chunks inside the real script host (every module opened by
// sorvo_init) and reports their failures as text, so that binding tests
// read as scripts.
//
// Chunks may use these globals, installed by lua_harness_start:
//   check(cond [, msg])             fails unless cond is true
//   check_eq(actual, expected [, msg])   == comparison, both shown on failure
//   check_near(actual, expected [, eps]) numbers within eps (1e-6); NaN
//                                   never passes, an infinity only
//                                   against the same infinity
//   check_error(msg, f, ...)        f(...) must raise exactly msg (a
//                                   "chunk:line: " position is ignored)
//   check_error_match(pat, f, ...)  the error must match the Lua pattern
//   check_bad_args(calls)           each {name, f, args...} must raise "bad
//                                   argument provided to <name>"
//   bytes(s)                        "68 C3 A9" style hex of a string
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sorvo_lua.h"

// Starts the host (sorvo_init) and installs the check helpers.
lua_State* lua_harness_start(void);
// Closes the host (sorvo_close) when it runs.
void lua_harness_stop(void);

// Every script function the host registers that a plain interpreter with
// the same standard libraries and `bit` lacks: "name" for a global
// function, "table.name" for one in a global table. Starts and closes a
// host of its own, so call it with none running.
std::set<std::string> engine_script_functions(void);

// Runs a chunk in protected mode: "" on success, else the error text with a
// traceback. `name` is the chunk name seen in messages.
std::string lua_run(const std::string& chunk, const char* name = "=test");
// Evaluates one expression and returns tostring() of its value, or
// "error: <message>".
std::string lua_eval(const std::string& expr);

// The host started for each test and closed after it.
class LuaTest : public testing::Test {
protected:
	lua_State* L = nullptr;
	void SetUp() override { L = lua_harness_start(); }
	void TearDown() override { lua_harness_stop(); }
};

#define EXPECT_LUA(chunk) EXPECT_EQ("", lua_run(chunk))
#define ASSERT_LUA(chunk) ASSERT_EQ("", lua_run(chunk))

// The real executable on a game folder: main_lua is written to
// "tumo_scripts/main.lua" (plus any extra files, name then contents) in a
// fresh folder, the program runs there with `args`.
struct GameRun {
	int exit_code = -1;
	std::string out, err;
	std::string log;  // "prennet.log" after the run
};
GameRun run_game(const std::string& main_lua, const std::vector<std::string>& args = {},
                 const std::vector<std::pair<std::string, std::string>>& files = {});
