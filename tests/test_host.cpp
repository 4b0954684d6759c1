// The script host inside this process: arguments, package.path, the compiled
// twin, error reporting of the main script, entry points, sorvo_call and
// the pooled allocator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "sorvo.h"
#include "test_support.h"
#include "utils.h"

namespace {

// Runs the host in a temporary game folder; the working folder is restored after.
class Host : public testing::Test {
protected:
	// Destroyed only after TearDown has run, so the process has already gone back to the old
	// folder by then.
	TempDir dir;
	char old_cwd[4096] = {};
	// Writable arrays, since the argument vector holds char* and string literals could not be put
	// in it.
	char prog[16] = "prennet", fsdev[16] = "-fsdev", x[16] = "x";
	char* args[3] = {prog, fsdev, x};

	void SetUp() override {
		ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
		ASSERT_EQ(chdir(dir.path.c_str()), 0);
		// This global outlives a single test, and the test that passes -fsdev leaves it true, so
		// each test starts by clearing it.
		fs_devmode = false;
	}
	void TearDown() override {
		// Tests that start the host only inside an EXPECT_EXIT child have no state in this
		// process, so there may be nothing to close.
		if (sorvo_lua_state()) sorvo_close();
		// The host keeps the argv pointer; this fixture's array dies with it.
		sorvo_params(0, nullptr);
		ASSERT_EQ(chdir(old_cwd), 0);
	}

	lua_State* L() { return sorvo_lua_state(); }
	// Reads a global as text and leaves the Lua stack as it was. Numbers count as strings here,
	// while nil, tables and booleans give the marker text. The copy is made before the pop because
	// Lua's pointer is only good while the value is on the stack.
	std::string global_string(const char* name) {
		lua_getglobal(L(), name);
		std::string s = lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "<not a string>";
		lua_pop(L(), 1);
		return s;
	}
};

// The count of 3 shows that the script's argv starts at index 1 with the program name, so `#argv`
// equals the C argument count. package.path is built from the folder of the script given to
// sorvo_run_ex.
TEST_F(Host, PublishesArgvAndPackagePath) {
	write_file("tumo_scripts/main.lua",
	           "n_args = tostring(#argv)\n"
	           "args = table.concat(argv, ' ')\n"
	           "path = package.path\n");
	sorvo_init();
	sorvo_params(3, args);
	sorvo_run_ex("tumo_scripts/main.lua");
	EXPECT_EQ(global_string("n_args"), "3");
	EXPECT_EQ(global_string("args"), "prennet -fsdev x");
	EXPECT_EQ(global_string("path"), "./tumo_scripts/?.lc;./tumo_scripts/?.lua");
	EXPECT_TRUE(fs_devmode);
}

TEST_F(Host, RequireFindsModulesBesideTheMainScript) {
	write_file("tumo_scripts/helper.lua", "return { answer = 42 }\n");
	write_file("tumo_scripts/main.lua", "answer = tostring(require('helper').answer)\n");
	sorvo_init();
	sorvo_run_ex("tumo_scripts/main.lua");
	EXPECT_EQ(global_string("answer"), "42");
}

TEST_F(Host, ArgumentSwitchesMatchWholeStringsOnly) {
	// One letter too many, one too few, and a longer form of another switch: comparing only a
	// prefix, in either direction, would accept one of them.
	char near1[] = "-fsdevx", near2[] = "-fsde", near3[] = "-profile2";
	char* near_args[] = {prog, near1, near2, near3};
	write_file("main.lua", "path = package.path\n");
	sorvo_init();
	sorvo_params(4, near_args);
	sorvo_run_ex("main.lua");
	EXPECT_FALSE(fs_devmode);
	EXPECT_FALSE(sorvo_profiling());
	// A main script without a folder resolves modules against "./".
	EXPECT_EQ(global_string("path"), "././?.lc;././?.lua");
}

// Tells a missing argv from an empty table, for which the script would have seen 'table'.
TEST_F(Host, NoArgumentsMeansArgvIsNil) {
	write_file("main.lua", "kind = type(argv)\n");
	sorvo_init();
	sorvo_params(0, nullptr);
	sorvo_run_ex("main.lua");
	EXPECT_EQ(global_string("kind"), "nil");
}

// Writer callback for lua_dump, which may hand over the chunk in several pieces, so each one is
// appended. The explicit size keeps zero bytes in the bytecode, and returning 0 tells the dumper
// to go on.
static int _collect_chunk(lua_State*, const void* p, size_t sz, void* ud) {
	static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
	return 0;
}

TEST_F(Host, CompiledTwinRunsInsteadOfTheSource) {
	// Precompile a chunk with the library's own dumper.
	lua_State* c = luaL_newstate();
	// Only compiles the text: the function stays on top of the stack, where lua_dump looks for it,
	// and none of its assignments run in this state.
	ASSERT_EQ(luaL_loadstring(c, "which = 'compiled'; path = package.path"), 0);
	std::string bytecode;
	lua_dump(c, _collect_chunk, &bytecode);
	lua_close(c);

	// Both files set `which` to different values, so the global tells which one ran although the
	// .lua name was asked for.
	write_file("tumo_scripts/main.lua", "which = 'source'\n");
	write_file("tumo_scripts/main.lc", bytecode);
	sorvo_init();
	sorvo_run_ex("tumo_scripts/main.lua");
	EXPECT_EQ(global_string("which"), "compiled");
	EXPECT_EQ(global_string("path"), "./tumo_scripts/?.lc;./tumo_scripts/?.lua");
}

TEST_F(Host, MainScriptErrorsAreReportedAndTheGameGoesOn) {
	// A syntax error, so nothing of this first version runs. The rfind call with position 0 below
	// is a "starts with" test on the captured output.
	write_file("main.lua", "x = = 1\n");
	sorvo_init();
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	sorvo_states_init("main.lua");
	std::string out = testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(out.rfind("An error occured:\nmain.lua:1:", 0), 0u) << out;
	EXPECT_NE(err.find("WARNING: error in lua script:\nmain.lua:1:"), std::string::npos) << err;

	// A runtime error keeps what ran before it; game_init still runs.
	write_file("main.lua", "before = 'yes'\nfunction game_init() inited = 'yes' end\nerror('late')\n");
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	sorvo_states_init("main.lua");
	out = testing::internal::GetCapturedStdout();
	// The text is not needed, but fetching it ends the capture begun above.
	testing::internal::GetCapturedStderr();
	EXPECT_NE(out.find("main.lua:3: late"), std::string::npos);
	EXPECT_EQ(global_string("before"), "yes");
	EXPECT_EQ(global_string("inited"), "yes");
}

TEST_F(Host, EntryPointsRunOnceInOrderAndMayBeMissing) {
	write_file("main.lua",
	           "trace = 'main'\n"
	           "function game_init() trace = trace .. ',init' end\n"
	           "function game_close() trace = trace .. ',close' end\n");
	sorvo_init();
	sorvo_states_run("main.lua");
	EXPECT_EQ(global_string("trace"), "main,init,close");
	// The second half uses a new state, so the game_close defined above is gone: it covers a
	// missing entry point as well as one that is not a function.
	sorvo_close();

	write_file("main.lua", "game_init = 5\n");  // not a function: ignored
	sorvo_init();
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	sorvo_states_run("main.lua");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(testing::internal::GetCapturedStderr().find("error"), std::string::npos);
	// Ignoring the number in game_init must not leave it behind on the stack.
	EXPECT_EQ(lua_gettop(L()), 0);
}

// Each format letter says how the matching variadic argument is read, so the C types must agree:
// an int for d, a double for f, a string for s and an unsigned for u. The result is -1 + 2.5 =
// 1.5, and a function that returns something other than a number gives 0. The stack height must be
// the same after both calls.
TEST_F(Host, SorvoCallPassesTypedArgumentsAndReturnsANumber) {
	write_file("main.lua",
	           "function f(a, b, c, d)\n"
	           "  seen = type(a)..':'..a..' '..type(b)..':'..b..' '..c..' '..d\n"
	           "  return a + b\n"
	           "end\n"
	           "function g() return 'not a number' end\n");
	sorvo_init();
	sorvo_run_ex("main.lua");
	int top = lua_gettop(L());
	EXPECT_DOUBLE_EQ(sorvo_call("f", "dfsu", -1, 2.5, "str", 7u), 1.5);
	EXPECT_EQ(global_string("seen"), "number:-1 number:2.5 str 7");
	EXPECT_DOUBLE_EQ(sorvo_call("g", ""), 0.0);
	EXPECT_EQ(lua_gettop(L()), top);
}

// EXPECT_EXIT runs its block in a child process, so each block sets up its own host and the exit
// does not end the test run. In the second block the d argument is accepted before the unknown x
// is met.
TEST_F(Host, SorvoCallFatalErrors) {
	write_file("main.lua", "function f() end\n");
	EXPECT_EXIT(
	    {
		    sorvo_init();
		    sorvo_run_ex("main.lua");
		    sorvo_call("missing", "");
	    },
	    testing::ExitedWithCode(1), "ERROR: Unable to call missing - no such function");
	EXPECT_EXIT(
	    {
		    sorvo_init();
		    sorvo_run_ex("main.lua");
		    sorvo_call("f", "dx", 1, 2);
	    },
	    testing::ExitedWithCode(1), "ERROR: Unknown sorvo_call fmt type x");
}

// Errors in the main script's body are reported and survived, but one raised inside game_init ends
// the process. The brackets are escaped because the expected text is a regular expression.
TEST_F(Host, UnprotectedErrorsPanic) {
	write_file("main.lua", "function game_init() error('bad init') end\n");
	EXPECT_EXIT(
	    {
		    sorvo_init();
		    sorvo_states_init("main.lua");
	    },
	    testing::ExitedWithCode(1),
	    "PANIC: unprotected error in call to Lua API \\(main.lua:1: bad init\\)");
}

TEST_F(Host, PooledStateRunsScriptsAndGarbageCollects) {
	write_file("main.lua",
	           "local t = {}\n"
	           "for i = 1, 20000 do t[i] = { i, tostring(i), {x = i} } end\n"
	           "t = nil\n"
	           "total = 0\n"
	           "for i = 1, 1000 do total = total + #tostring(i) end\n");
	// Passing true selects the pooled allocator. The expected total is the number of digits in 1
	// to 1000: 9 * 1 + 90 * 2 + 900 * 3 + 4 = 2893.
	sorvo_init_ex(true);
	sorvo_run_ex("main.lua");
	EXPECT_EQ(global_string("total"), "2893");
	int before = lua_gc(L(), LUA_GCCOUNT, 0);
	sorvo_gc(50);
	sorvo_full_gc();
	EXPECT_LT(lua_gc(L(), LUA_GCCOUNT, 0), before);
}

TEST_F(Host, PooledBlocksLeaveTheirPoolWhenResized) {
	// sorvo_alloc takes Lua's allocator arguments: user data, block, old size, new size. A null
	// block asks for a new one and a new size of 0 frees.
	sorvo_init_ex(true);
	// 32 -> 40: the block moves to the heap and its pool slot is handed out next.
	char* a = static_cast<char*>(sorvo_alloc(nullptr, nullptr, 0, 32));
	memset(a, 'a', 32);
	char* grown = static_cast<char*>(sorvo_alloc(nullptr, a, 32, 40));
	EXPECT_NE(grown, a);
	EXPECT_EQ(std::string(grown, 32), std::string(32, 'a'));
	// Getting the same address back proves that the move returned the slot to its pool.
	EXPECT_EQ(sorvo_alloc(nullptr, nullptr, 0, 32), a);

	// 128 -> 64 also leaves the pool rather than moving to the 64-byte one.
	char* r = static_cast<char*>(sorvo_alloc(nullptr, nullptr, 0, 128));
	memset(r, 'r', 128);
	char* shrunk = static_cast<char*>(sorvo_alloc(nullptr, r, 128, 64));
	EXPECT_EQ(std::string(shrunk, 64), std::string(64, 'r'));
	char* v = static_cast<char*>(sorvo_alloc(nullptr, nullptr, 0, 64));
	EXPECT_NE(v, shrunk);
	EXPECT_EQ(sorvo_alloc(nullptr, nullptr, 0, 128), r);

	// A heap block of a pool size goes back to the heap, not into the pool.
	EXPECT_EQ(sorvo_alloc(nullptr, grown, 40, 0), nullptr);
	// shrunk and v are both released with size 64, yet only v was handed out as a new 64-byte
	// block, so the size alone cannot tell where a block belongs.
	EXPECT_EQ(sorvo_alloc(nullptr, shrunk, 64, 0), nullptr);
	EXPECT_EQ(sorvo_alloc(nullptr, v, 64, 0), nullptr);
	// a and r were given out a second time by the checks above, so these calls release those later
	// allocations and do not free anything twice.
	EXPECT_EQ(sorvo_alloc(nullptr, a, 32, 0), nullptr);
	EXPECT_EQ(sorvo_alloc(nullptr, r, 128, 0), nullptr);
}

}  // namespace
