// The script profiler: call counts, outermost-activation time and heap
// change per script function, and the three top-20 tables at close.
#include <gtest/gtest.h>

#include <time.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lua_harness.h"
#include "memory.h"
#include "profiler.h"

namespace {

// One printed table line split into its three columns. All three stay text, so tests compare
// counts as strings and convert only where they check a bound.
struct Row {
	std::string location, name, value;
};

// The printed report: table title -> rows in printed order.
std::map<std::string, std::vector<Row>> parse_report(const std::string& out) {
	std::map<std::string, std::vector<Row>> tables;
	std::istringstream in(out);
	std::string line, current;
	while (std::getline(in, line)) {
		if (line.rfind("Top 20 ", 0) == 0) {
			current = line;
			// The bare lookup creates the entry, so a heading with no rows under it still counts
			// towards the three tables the tests expect.
			tables[current];
		} else if (line == "-----") {
			// With no current table, lines are skipped until the next heading. This lets the
			// parser take a whole game's output, not only the report.
			current.clear();
		} else if (!current.empty()) {
			// For "test:3 spin \t\t 3" the first space is at 6 and the separator at 11, so the
			// name is the 4 characters from 7 and the value starts at 15, after the separator's 4
			// characters.
			size_t tab = line.find(" \t\t ");
			size_t sp = line.find(' ');
			// A line without a name column has its first space inside the separator, so sp equals
			// tab. Rejecting it also keeps the length tab - sp - 1 from wrapping below zero.
			if (tab == std::string::npos || sp >= tab) {
				ADD_FAILURE() << "bad report line: " << line;
				continue;
			}
			tables[current].push_back({line.substr(0, sp), line.substr(sp + 1, tab - sp - 1), line.substr(tab + 4)});
		}
	}
	return tables;
}

// Returns the first match in printed order, or null. The pointer aims into the given vector, so
// the tables must outlive it.
const Row* find_row(const std::vector<Row>& rows, const std::string& name) {
	for (const Row& r : rows)
		if (r.name == name) return &r;
	return nullptr;
}

int now_ms(lua_State* l) {
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	lua_pushnumber(l, ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6);
	return 1;
}

class Profiler : public LuaTest {
protected:
	void SetUp() override {
		LuaTest::SetUp();
		lua_register(L, "now_ms", now_ms);
		// The baseline is taken before profiler_init, so whatever the profiler allocates from then
		// on has to be released by profiler_close for the totals to match.
		mem_stats(&before);
		profiler_init(L);
	}
	MemStats before;
	// After close_and_parse this is a second close, so profiler_close must tolerate being called
	// twice. It runs before the base class tears down, and the capture keeps the tables of a test
	// that stopped early out of the test output.
	void TearDown() override {
		testing::internal::CaptureStdout();
		profiler_close();
		testing::internal::GetCapturedStdout();
		LuaTest::TearDown();
	}
	std::map<std::string, std::vector<Row>> close_and_parse() {
		testing::internal::CaptureStdout();
		profiler_close();
		std::string out = testing::internal::GetCapturedStdout();
		MemStats after;
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated) << "records, names and keys are freed";
		auto tables = parse_report(out);
		// Not an ASSERT, because gtest's fatal assertions only work in functions returning void.
		EXPECT_EQ(tables.size(), 3u) << out;
		return tables;
	}
};

TEST_F(Profiler, RecursionCountsEveryCallButTimesTheOutermostOnly) {
	ASSERT_LUA(R"(
		-- 20 ms of wall time per level, before going one level deeper
		function spin(n)
			local t = now_ms()
			while now_ms() - t < 20 do end
			if n > 1 then spin(n - 1) end
		end
		local t0 = now_ms()
		spin(3)
		outer_ms = now_ms() - t0
		function grow() keep = {} for i = 1, 40000 do keep[i] = i end end
		grow()
	)");
	auto tables = close_and_parse();

	const Row* calls = find_row(tables["Top 20 calls:"], "spin");
	ASSERT_NE(calls, nullptr);
	EXPECT_EQ(calls->value, "3");
	EXPECT_EQ(calls->location, "test:3");

	const Row* time = find_row(tables["Top 20 time:"], "spin");
	ASSERT_NE(time, nullptr);
	ASSERT_EQ(time->value.substr(time->value.size() - 2), "ms");
	// Nested activations would add 40 + 20 ms to the outermost 60.
	double ms = std::stod(time->value);
	lua_getglobal(L, "outer_ms");
	double outer = lua_tonumber(L, -1);
	lua_pop(L, 1);
	// The lower bound leaves 1 ms of slack below the three 20 ms waits. The upper bound is the
	// script's own measurement around the call, so a slow machine raises both sides together.
	EXPECT_GE(ms, 59.0);
	EXPECT_LE(ms, outer) << "nested activations were timed too";

	// The array part of 40000 numbers is well over 300 KB.
	const Row* mem = find_row(tables["Top 20 mem:"], "grow");
	ASSERT_NE(mem, nullptr);
	EXPECT_GT(std::stoi(mem->value), 300);
}

TEST_F(Profiler, NativeFunctionsAndMainChunksNeverAppear) {
	ASSERT_LUA(R"(
		local function a() return string.rep('x', 3) end
		local function b() return a() .. tostring(1) end
		c = function() local s = b() ; return s end
		d = {e = function() return 1 end}
		function f() return 2 end
		c(); d.e(); f(); f()
	)");
	auto tables = close_and_parse();
	// Five script functions: each table lists exactly them.
	for (const auto& t : tables) {
		EXPECT_EQ(t.second.size(), 5u) << t.first;
		for (const Row& r : t.second) {
			EXPECT_EQ(r.location.rfind("test:", 0), 0u) << t.first << " " << r.location;
			EXPECT_NE(r.location, "test:0");
		}
	}
	const auto& calls = tables["Top 20 calls:"];
	ASSERT_EQ(calls.size(), 5u);
	// Only f is called twice, so its first place is certain. The other four tie at one call, and
	// no order among them is checked.
	EXPECT_EQ(calls[0].name, "f");
	EXPECT_EQ(calls[0].value, "2");
	EXPECT_NE(find_row(calls, "e"), nullptr);
}

// Function i is called i times, so the counts 25 down to 6 are printed and the five smallest drop
// out. The "=" before each chunk name makes Lua show the rest as it is, giving locations such as
// gen25:1.
TEST_F(Profiler, TablesShowTheTwentyLargestLargestFirst) {
	ASSERT_LUA(R"(
		for i = 1, 25 do
			local f = loadstring(('return function() return %d end'):format(i), '=gen' .. i)()
			_G['f' .. i] = f
			for _ = 1, i do _G['f' .. i]() end
		end
	)");
	auto tables = close_and_parse();
	const auto& calls = tables["Top 20 calls:"];
	ASSERT_EQ(calls.size(), 20u);
	for (int i = 0; i < 20; ++i) {
		EXPECT_EQ(calls[i].value, std::to_string(25 - i));
		EXPECT_EQ(calls[i].location, "gen" + std::to_string(25 - i) + ":1");
		EXPECT_EQ(calls[i].name, "?") << "called through a table field of _G";
	}
	EXPECT_EQ(tables["Top 20 time:"].size(), 20u);
	EXPECT_EQ(tables["Top 20 mem:"].size(), 20u);
}

// Ticks times numerator over denominator gives microseconds. The whole ratio is rounded down:
// 3579545 / 1000000 gives 3, and for the slow clock 1000000 / 32768 = 30.5 gives 30.
TEST(ProfilerClock, MicrosecondConversion) {
	struct Case {
		uint64_t frequency;
		uint32_t numerator;
		double denominator;
	} cases[] = {
		{3579545, 1, 3.0},           // one reported microsecond is three ticks
		{1000000000, 1, 1000.0},     // the monotonic clock in nanoseconds
		{1000000, 1, 1.0},
		{32768, 30, 1.0},            // slower than a microsecond
	};
	for (const Case& c : cases) {
		uint32_t num = 0;
		double den = 0.0;
		profiler_clock_conversion(c.frequency, &num, &den);
		EXPECT_EQ(num, c.numerator) << c.frequency;
		EXPECT_EQ(den, c.denominator) << c.frequency;
	}
}

TEST(ProfilerGame, ProfileSwitchPrintsTheTablesAtExit) {
	const char* main_lua =
	    "function work(n) if n > 0 then return 1 + work(n - 1) end return 0 end\n"
	    "function game_init() work(4) end\n";
	GameRun plain = run_game(main_lua);
	EXPECT_EQ(plain.exit_code, 0) << plain.err;
	EXPECT_EQ(plain.out.find("Top 20"), std::string::npos) << plain.out;

	GameRun profiled = run_game(main_lua, {"-profile"});
	EXPECT_EQ(profiled.exit_code, 0) << profiled.err;
	auto tables = parse_report(profiled.out);
	ASSERT_EQ(tables.size(), 3u) << profiled.out;
	const Row* work = find_row(tables["Top 20 calls:"], "work");
	ASSERT_NE(work, nullptr) << profiled.out;
	// work(4) calls itself down to work(0), which makes five activations.
	EXPECT_EQ(work->value, "5");
	EXPECT_EQ(work->location, "tumo_scripts/main.lua:1");
	// game_init is called from the engine, where it has no name.
	const Row* init = find_row(tables["Top 20 calls:"], "?");
	ASSERT_NE(init, nullptr) << profiled.out;
	EXPECT_EQ(init->location, "tumo_scripts/main.lua:2");
	EXPECT_EQ(init->value, "1");
	// Order of the tables.
	size_t t = profiled.out.find("Top 20 time:\n"), m = profiled.out.find("Top 20 mem:\n"),
	       c = profiled.out.find("Top 20 calls:\n");
	// The parsed map sorts its titles, so the printed order has to be read from the raw output.
	EXPECT_LT(t, m);
	EXPECT_LT(m, c);
}

}  // namespace
