// The game state stack and the main loop, driven from scripts inside the
// real host: callback order, transitions and their progress values, the
// three ways the loop ends, state time, the "SSV0" save file and the limits
// of the fixed tables.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "lua_harness.h"
#include "memory.h"
#include "ml_states.h"
#include "sorvo.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"
#include "utils.h"

namespace {

// Script states that record every callback as "name.callback" (render with
// its argument) in `trace`; `take()` returns and clears the trace. A state's
// `ret` table overrides what update and render return, per call number.
const char* const trace_prelude = R"LUA(
trace = {}
function tr(s) trace[#trace + 1] = s end
function take() local s = table.concat(trace, ' '); trace = {}; return s end
function make_state(name)
  local st = {calls = {update = 0, render = 0}, ret = {}}
  for _, cb in ipairs({'init', 'close', 'preenter', 'enter', 'leave', 'postleave'}) do
    st[cb] = function() tr(name .. '.' .. cb) end
  end
  local function result(kind)
    local n = st.calls[kind] + 1
    st.calls[kind] = n
    local r = st.ret[kind]
    if type(r) == 'function' then return r(n) end
    return true
  end
  st.update = function() tr(name .. '.update'); return result('update') end
  st.render = function(p) tr(string.format('%s.render(%g)', name, p)); return result('render') end
  states.register(name, st)
  return st
end
)LUA";

// Fixture for the script-driven tests. SetUp runs the prelude in the host that LuaTest starts, so
// make_state() and the Lua take() exist before a test body runs.
class States : public LuaTest {
protected:
	// The base SetUp comes first because the prelude calls states.register, which needs a running
	// host.
	void SetUp() override {
		LuaTest::SetUp();
		ASSERT_LUA(trace_prelude);
	}
	// Reading the trace also clears it, so an expectation covers just the callbacks since the
	// previous take(). A second call with nothing in between returns an empty string.
	std::string take() { return lua_eval("take()"); }
};

// ---------------------------------------------------------------------------
// Stack operations outside the loop

TEST_F(States, OperationsCallLeaveAndPreenterInOrder) {
	ASSERT_LUA("A = make_state('A'); B = make_state('B'); C = make_state('C')");
	EXPECT_LUA("states.push('A')");
	EXPECT_EQ(take(), "A.preenter");
	EXPECT_LUA("states.push('B')");
	EXPECT_EQ(take(), "A.leave B.preenter");
	EXPECT_LUA(R"(
		check_eq(states.size(), 2); check_eq(states.top(), 'B')
		check_eq(states.at(0), 'B'); check_eq(states.at(1), 'A')
	)");
	// Popping B leaves it and then calls preenter on A, the state it uncovers, so a state can get
	// preenter more than once while it stays on the stack.
	EXPECT_LUA("states.pop()");
	EXPECT_EQ(take(), "B.leave A.preenter");
	// The size stays 1: A is left and dropped, and C takes its slot.
	EXPECT_LUA("states.replace('C')");
	EXPECT_EQ(take(), "A.leave C.preenter");
	EXPECT_LUA("check_eq(states.top(), 'C'); check_eq(states.size(), 1)");
	// Only the last of several pushed states hears of it.
	EXPECT_LUA("states.push_multi({'A', 'B'})");
	// The stack is now C, A, B from the bottom up. at() counts from the top, so at(0) is B and
	// at(2) is C. A sits in the middle without having received any callback.
	EXPECT_EQ(take(), "C.leave B.preenter");
	EXPECT_LUA("check_eq(states.size(), 3); check_eq(states.at(1), 'A'); check_eq(states.at(2), 'C')");

	// The third pop removes the last state and prints a warning, so stderr is captured around all
	// three. C.leave has no preenter after it because nothing lies underneath.
	testing::internal::CaptureStderr();
	EXPECT_LUA("states.pop(); states.pop(); states.pop()");
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(take(), "B.leave A.preenter A.leave C.preenter C.leave");
	EXPECT_NE(err.find("WARNING: Stack was just emptied\n"), std::string::npos) << err;

	// On an empty stack push_multi calls nobody.
	EXPECT_LUA("states.push_multi({'A', 'B', 'C'})");
	EXPECT_EQ(take(), "");
	EXPECT_LUA("check_eq(states.size(), 3); check_eq(states.top(), 'C')");
}

// Registering a name twice is not an error. The second table replaces the first one whole:
// callbacks that it lacks, such as enter, are not inherited from the old table.
TEST_F(States, RegisteringANameAgainKeepsTheFirstEntryAndTheNewestTable) {
	ASSERT_LUA("make_state('A'); make_state('B')");
	ASSERT_LUA("states.register('A', {preenter = function() tr('A2.preenter') end})");
	EXPECT_LUA("states.push('A')");
	EXPECT_EQ(take(), "A2.preenter");
	EXPECT_LUA("check(states.storage.A.preenter ~= nil and states.storage.A.enter == nil)");
}

// Each call raises a Lua error that a script can catch, and the size checks show that a refused
// call leaves the stack as it was. For push_multi this means that the names are tested before
// anything is pushed: {'A', 'nope'} starts with a valid name, yet the size is still 0. Calling
// prerender_callback with no argument is an error, unlike passing an explicit nil, which removes
// the callback.
TEST_F(States, ScriptErrors) {
	ASSERT_LUA("make_state('A')");
	EXPECT_LUA(R"(
		check_error('No such state!', states.push, 'nope')
		-- the name is tested before the stack
		check_error('No such state!', states.replace, 'nope')
		check_error('Trying to replace the top of empty stack!', states.replace, 'A')
		check_error('States stack is already empty!', states.pop)
		check_error('States stack is empty!', states.top)
		check_error('States stack is empty!', states.time)
		check_error('Bad state stack index!', states.at, 0)
		check_error('bad args to states.time', states.time, 'A', 'A')
		check_error('wrong callback type', states.prerender_callback)
		check_error('wrong callback type', states.prerender_callback, 5)
		check_error('No such state!', states.push_multi, {'A', 'nope'})
		check_error('No such state!', states.push_multi, {'A', 5})
		check_eq(states.size(), 0)
		states.push('A')
		check_error('Bad state stack index!', states.at, 1)
		check_error('Bad state stack index!', states.at, -1)
		check_error('No such state!', states.time, 'nope')
		check_eq(states.size(), 1)
	)");
}

// Pins four limits at their edges: names of 15 characters, 32 registered states, 16 stack entries
// and 8 names in one push_multi. The first name plus s2 to s32 make 32 states, so s33 is refused.
// Pushing s2 to s17 fills the 16 entries. After two pops there are 14, so three more are refused
// as a whole (17) while two fit. The list of nine is refused on an empty stack, which shows that
// this limit belongs to the list and not to the free room.
TEST_F(States, FixedTablesNeverOverflow) {
	EXPECT_LUA(R"(
		check_error('State name is too long!', states.register, 'sixteen_chars_xx', {})
		states.register('fifteen_chars_x', {})
		for i = 2, 32 do states.register('s' .. i, {}) end
		check_error('Too many states registered!', states.register, 's33', {})
		check_error('No such state!', states.push, 's33')

		for i = 2, 17 do states.push('s' .. i) end
		check_eq(states.size(), 16)
		check_error('States stack is full!', states.push, 's2')
		check_eq(states.size(), 16); check_eq(states.top(), 's17')
		states.pop(); states.pop()
		check_error('States stack is full!', states.push_multi, {'s2', 's3', 's4'})
		check_eq(states.size(), 14)
		states.push_multi({'s2', 's3'})
		check_eq(states.size(), 16)
		check_error('States stack is full!', states.push, 'fifteen_chars_x')
		states.replace('fifteen_chars_x')   -- a replace needs no room
		check_eq(states.top(), 'fifteen_chars_x')
		for i = 1, 16 do states.pop() end
		check_error('Too many states in push_multi!', states.push_multi,
		            {'s2', 's3', 's4', 's5', 's6', 's7', 's8', 's9', 's10'})
		states.push_multi({'s2', 's3', 's4', 's5', 's6', 's7', 's8', 's9'})
		check_eq(states.size(), 8)
	)");
}

// Callbacks may change the stack while an operation or the loop is working on it, so the engine
// has to look at the stack again after calling one. The flag popping stops A.leave from recursing:
// the first call pops, and that pop calls A.leave a second time, which just logs.
TEST_F(States, CallbacksThatEmptyTheStackUnderAnOperation) {
	// A "leave" that pops its own state: push_multi of nothing is then left
	// without a top, and the loop's end finds nothing to leave.
	ASSERT_LUA(R"(
		A = make_state('A')
		A.leave = function() tr('A.leave'); if not popping then popping = true; states.pop() end end
		states.push('A')
	)");
	// The nested pop empties the stack and warns. The captured text is dropped, but it still has
	// to be fetched, because gtest allows one stderr capture at a time and another starts below.
	testing::internal::CaptureStderr();
	EXPECT_LUA("states.push_multi({}); check_eq(states.size(), 0)");
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(take(), "A.preenter A.leave A.leave");

	// B is registered but never pushed. Its init still runs when the loop starts, and there it
	// pops A before A has been entered.
	ASSERT_LUA("popping = false; B = make_state('B'); B.init = function() tr('B.init'); states.pop() end");
	ASSERT_LUA("states.push('A'); take()");
	testing::internal::CaptureStderr();
	ml_states_run();
	testing::internal::GetCapturedStderr();
	// A.leave appears twice because the pop in B.init calls it and it pops again from inside. With
	// the stack empty there is no preenter, enter or update, but both registered states are still
	// closed.
	EXPECT_EQ(take(), "A.init B.init A.leave A.leave A.close B.close");
}

// The name stays registered after its table is removed from states.storage, so the push gets past
// the name check and fails when it looks for the callback. That ends the process with code 1
// instead of raising a Lua error. The push runs in a child process, so this one goes on.
TEST_F(States, StateFunctionOfAMissingTableIsFatal) {
	ASSERT_LUA("states.register('A', {}); states.storage.A = nil");
	EXPECT_EXIT(lua_run("states.push('A')"), testing::ExitedWithCode(1),
	            "ERROR: Unable to call state func A.preenter! No such state.");
}

// An error raised in a callback is not turned into an engine error. When the push comes from C++
// there is no protected call around it, so Lua panics.
TEST_F(States, ErrorsInsideCallbacksEndTheProcess) {
	ASSERT_LUA("states.register('A', {preenter = function() error('boom') end})");
	// Callbacks are unprotected even when the caller runs protected code:
	// lua_run's pcall sees the error, the engine's direct call does not.
	EXPECT_DEATH(sorvo_states_push("A"), "PANIC: unprotected error in call to Lua API .*boom");
}

// ---------------------------------------------------------------------------
// The main loop

TEST_F(States, LoopEndsWhenUpdateReturnsNothing) {
	// The update function gives true for calls 1 and 2 and nothing for call 3. The third update
	// therefore has no render after it, and the loop goes straight to leave, postleave and close.
	ASSERT_LUA(R"(
		A = make_state('A'); make_state('B')
		A.ret.update = function(n) if n < 3 then return true end end
		states.push('A')
	)");
	uint32_t frames = video_get_frame();
	// A gets preenter twice, once from the push and once when the loop starts, after the init
	// calls. B was never pushed but still gets init and close, in order of registration.
	ml_states_run();
	EXPECT_EQ(take(),
	          "A.preenter A.init B.init A.preenter A.enter "
	          "A.update A.render(0) A.update A.render(0) A.update "
	          "A.leave A.postleave A.close B.close");
	// Headless presenting is a no-op: no frame was counted.
	EXPECT_EQ(video_get_frame(), frames);
}

// A false from render ends the loop as a missing value from update does. Here n < 2 holds for the
// first render and fails for the second, so both frames are complete before A is left.
TEST_F(States, LoopEndsWhenRenderReturnsNothing) {
	ASSERT_LUA(R"(
		A = make_state('A')
		A.ret.render = function(n) return n < 2 end
		states.push('A')
	)");
	ml_states_run();
	EXPECT_EQ(take(),
	          "A.preenter A.init A.preenter A.enter A.update A.render(0) A.update A.render(0) "
	          "A.leave A.postleave A.close");
}

// With nothing on the stack the loop skips init but still calls close, so a close callback can run
// for a state that was never initialised.
TEST_F(States, LoopWithAnEmptyStackPumpsOnceAndClosesEveryState) {
	ASSERT_LUA("make_state('A'); make_state('B')");
	float before = time_s();
	testing::internal::CaptureStderr();
	ml_states_run();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(take(), "A.close B.close");
	EXPECT_NE(err.find("WARNING: Entering main loop with empty state stack\n"), std::string::npos) << err;
	EXPECT_GT(time_s(), before) << "one system_update advances the clock";
}

// The pop happens inside the second update. Since the stack is then empty, that frame has no
// render even though update returned true, and there is no postleave either: leave is followed
// directly by close.
TEST_F(States, PoppingTheLastStateEndsTheLoopAfterThatFrame) {
	ASSERT_LUA(R"(
		A = make_state('A')
		A.ret.update = function(n) if n == 2 then states.pop() end return true end
		states.push('A')
	)");
	testing::internal::CaptureStderr();
	ml_states_run();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(take(),
	          "A.preenter A.init A.preenter A.enter A.update A.render(0) A.update A.leave A.close");
	EXPECT_NE(err.find("WARNING: Stack was just emptied\n"), std::string::npos);
	EXPECT_EQ(err.find("non-empty stack"), std::string::npos);
}

// The stack goes A, then A B, then A C, then A again. The frame that completes a change calls
// postleave on the old state and enter on the new one, with no update or render. A's second update
// falls through its if and returns nothing, which ends the loop.
TEST_F(States, InstantTransitionsOnlyCallPostleaveAndEnter) {
	// transition_len 0: the frame after each operation finishes it. The
	// state that ran update renders in its frame even when it changed the
	// stack.
	ASSERT_LUA(R"(
		A = make_state('A'); B = make_state('B'); C = make_state('C')
		A.ret.update = function(n) if n == 1 then states.push('B') return true end end
		B.ret.update = function(n) states.replace('C') return true end
		C.ret.update = function(n) states.pop() return true end
		states.push('A')
	)");
	ml_states_run();
	EXPECT_EQ(take(),
	          "A.preenter A.init B.init C.init A.preenter A.enter "
	          "A.update A.leave B.preenter A.render(0) "
	          "A.postleave B.enter "
	          "B.update B.leave C.preenter B.render(0) "
	          "B.postleave C.enter "
	          "C.update C.leave A.preenter C.render(0) "
	          "C.postleave A.enter "
	          "A.update A.leave A.postleave A.close B.close C.close");
}

// Engine states whose callbacks log to `events`, with the game clock and
// the progress value of every render.
struct Render {
	// One record per render call, with the clock read inside the callback so that it can be
	// compared with leave_time.
	std::string state;
	float now, p;
};
// The callbacks below are free functions and get no context, so they report through these globals.
// The fixture clears events, renders and x_updates before each test, since they would otherwise
// carry over from the one before.
std::vector<std::string> events;
std::vector<Render> renders;
// Clock at the moment X is left, which is when Y is pushed and the transition starts. It is
// written before the test reads it, so it needs no reset.
float leave_time;
// Counts X's updates; the second one pushes Y.
int x_updates;

void x_leave() { events.push_back("X.leave"); leave_time = time_s(); }
void x_postleave() { events.push_back("X.postleave"); }
bool x_update() {
	events.push_back("X.update");
	// The push comes from inside update, so X.leave and Y.preenter are logged before this function
	// returns, and X still renders in the same frame.
	if (++x_updates == 2) sorvo_states_push("Y");
	return true;
}
bool x_render(float p) { renders.push_back({"X", time_s(), p}); events.push_back("X.render"); return true; }
void y_preenter() { events.push_back("Y.preenter"); }
void y_enter() { events.push_back("Y.enter"); }
// Returning false ends the loop on Y's first update. Y therefore renders during the transition and
// not after it.
bool y_update() { events.push_back("Y.update"); return false; }
bool y_render(float p) { renders.push_back({"Y", time_s(), p}); events.push_back("Y.render"); return true; }

// Adds two states made of C++ callbacks to the script fixture. X runs two frames and pushes Y; Y
// stops the loop as soon as it is updated.
class EngineStates : public States {
protected:
	void SetUp() override {
		States::SetUp();
		events.clear();
		renders.clear();
		x_updates = 0;
		// Starting from {} leaves the callbacks that are not set below empty. X has no init or
		// enter and Y has no leave, and the engine passes over such gaps, so they do not show up
		// in events.
		StateDesc x = {}, y = {};
		x.leave = x_leave;
		x.postleave = x_postleave;
		x.update = x_update;
		x.render = x_render;
		y.preenter = y_preenter;
		y.enter = y_enter;
		y.update = y_update;
		y.render = y_render;
		sorvo_states_register("X", x);
		sorvo_states_register("Y", y);
	}
	// Joins the log with single spaces and none at the start, so that a whole run compares as one
	// string.
	std::string joined() {
		std::string s;
		for (const std::string& e : events) s += (s.empty() ? "" : " ") + e;
		return s;
	}
};

// Checks the transition value frame by frame. With a length of 0.5, a frame 0.1 seconds after the
// push gives X 0.2 and Y -0.8: the outgoing state runs from 0 towards 1 while the incoming one
// runs from -1 towards 0.
TEST_F(EngineStates, TransitionProgressValues) {
	const float len = 0.5f;
	sorvo_states_set_transition_len(len);
	EXPECT_EQ(sorvo_states_transition_len(), len);
	sorvo_states_push("X");
	ml_states_run();

	// Two frames of X, then both states render until the transition ends.
	ASSERT_GE(renders.size(), 2u + 2 * 2) << joined();
	// The first two records are X alone and the rest come in pairs, X then Y. The division drops a
	// remainder, so the next line checks that the count is even before the pairs are indexed.
	size_t frames = (renders.size() - 2) / 2;
	ASSERT_EQ(renders.size(), 2 + 2 * frames) << joined();
	float last_p = 0.0f;
	for (size_t i = 0; i < frames; ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		const Render& from = renders[2 + 2 * i];
		const Render& to = renders[3 + 2 * i];
		ASSERT_EQ(from.state, "X");
		ASSERT_EQ(to.state, "Y");
		// Rising strictly inside (0, 1) for the outgoing state, the same
		// value less one for the incoming state.
		EXPECT_GT(from.p, last_p);
		EXPECT_LT(from.p, 1.0f);
		// Compared exactly: the incoming value is the outgoing one minus 1 in float arithmetic.
		EXPECT_EQ(to.p, from.p - 1.0f);
		EXPECT_EQ(from.now, to.now);
		// The share of the length that has passed since the push.
		float elapsed = (from.now - leave_time) / len;
		// Close to either end the value is held just to the strict bounds checked above, since a
		// frame at elapsed 0 must still give more than 0. The exact share is compared between
		// those margins.
		if (elapsed > 0.01f && elapsed < 0.99f) {
			EXPECT_NEAR(from.p, elapsed, 1e-5f);
		}
		// A frame at or past the full length does not render the transition; it calls X.postleave
		// and Y.enter instead.
		EXPECT_LT(from.now, leave_time + len);
		last_p = from.p;
	}
	// The push happened inside X's update, in the same tick, then X still
	// rendered that frame with 0.
	EXPECT_EQ(renders[1].p, 0.0f);

	// The whole sequence of callbacks, event by event.
	std::string expected = "X.update X.render X.update X.leave Y.preenter X.render";
	// Repeats the pair once for each measured frame, because the number of frames in half a second
	// depends on the clock.
	for (size_t i = 0; i < frames; ++i) expected += " X.render Y.render";
	expected += " X.postleave Y.enter Y.update";
	EXPECT_EQ(joined(), expected);
}

TEST_F(EngineStates, LongTransitionsFinishOnTheFirstFrame) {
	sorvo_states_set_transition_len(2.0f);  // more than a second: over at once
	sorvo_states_push("X");
	ml_states_run();
	// Unlike the half-second case, no frame renders X and Y together: the frame after the push
	// already finishes the change.
	EXPECT_EQ(joined(),
	          "X.update X.render X.update X.leave Y.preenter X.render "
	          "X.postleave Y.enter Y.update");
}

// X has neither a save nor a load callback. Its entry is still written, with a data length of 0,
// and the load accepts it.
TEST_F(EngineStates, SaveIsSkippedAndLoadGetsNoData) {
	TempDir dir;
	std::string path = dir.file("states.db");
	sorvo_states_push("X");
	testing::internal::CaptureStderr();
	sorvo_states_save(path.c_str());
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("WARNING: Skipped save\n"), std::string::npos);
	// The length has to be given because the text holds zero bytes and would otherwise end at the
	// first one. The 17 bytes are 4 of magic, 4 for the count, 4 for the name length, 1 for the
	// name and 4 for the data length.
	EXPECT_EQ(read_file(path), std::string("SSV0\1\0\0\0\1\0\0\0X\0\0\0\0", 17));
	EXPECT_TRUE(sorvo_states_load(path.c_str()));
	// The load pushes a second X on top of the one that was saved.
	EXPECT_EQ(sorvo_states_size(), 2u);
}

// Drives the loop by hand with start, step and end, so that script can look at the trace between
// frames and change settings during a transition.
TEST_F(States, ScriptTransitionRendersBothStates) {
	ASSERT_LUA(R"(
		A = make_state('A'); B = make_state('B')
		states.prerender_callback(function() tr('pre') end)
		states.push('A')
	)");
	// Starting calls init, preenter and enter; the take() after it discards them so that the next
	// trace holds one frame.
	sorvo_states_start();
	take();
	ASSERT_TRUE(sorvo_states_step());
	// The prerender callback runs after the state has rendered, once in a frame that draws.
	EXPECT_EQ(take(), "A.update A.render(0) pre");

	// Pushed between frames: the next frame reads the same clock, so the
	// progress is the lowest value.
	ASSERT_LUA("states.transition_len = 0.5; states.push('B')");
	EXPECT_EQ(take(), "A.leave B.preenter");
	// The outgoing state's progress, just above 0 and then rising; the
	// incoming state's is the same less one.
	ASSERT_LUA(R"(
		function progress()
			local p, q = take():match('^A%.render%(([%d.e-]+)%) B%.render%(([%d.e-]+)%) pre$')
			p, q = tonumber(p), tonumber(q)
			check(p and q, 'both states render')
			check_near(q, p - 1, 1e-5)
			return p
		end
	)");
	// progress() reads the numbers back from the trace. They were printed with %g, which may use
	// an exponent for very small values, so its pattern also accepts e and a minus sign. The
	// printing rounds, hence the tolerance of 1e-5 there.
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_LUA(R"(
		first = progress()
		check(first > 0 and first < 0.001, 'progress at once: ' .. first)
	)");
	// The clock has moved on by one frame since the step before, so the value must have grown. A
	// single short frame out of 0.5 seconds keeps it below 0.2.
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_LUA(R"(
		local p = progress()
		check(p > first and p > 0.01 and p < 0.2, 'progress after one frame: ' .. p)
	)");

	// A new callback replaces the old one; nil removes it.
	ASSERT_LUA("states.transition_len = 0; states.prerender_callback(function() tr('pre2') end)");
	// Setting the length to 0 in the middle of a transition finishes it on the next step. That
	// step renders nothing, so the callback is not called either.
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_EQ(take(), "A.postleave B.enter");
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_EQ(take(), "B.update B.render(0) pre2");
	ASSERT_LUA("states.prerender_callback(nil)");
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_EQ(take(), "B.update B.render(0)");
	sorvo_states_end();
	// Ending leaves just the top state. A is still on the stack below B, but it gets close without
	// another leave.
	EXPECT_EQ(take(), "B.leave B.postleave A.close B.close");
}

// The stack becomes A, B, C, and the transition runs from the old top A to the new top C. B is
// covered from the start and gets neither preenter nor enter.
TEST_F(States, PushMultiTransitionGoesToTheLastState) {
	ASSERT_LUA("make_state('A'); make_state('B'); make_state('C'); states.push('A')");
	sorvo_states_start();
	take();
	ASSERT_LUA("states.push_multi({'B', 'C'})");
	EXPECT_EQ(take(), "A.leave C.preenter");
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_EQ(take(), "A.postleave C.enter");
	ASSERT_TRUE(sorvo_states_step());
	EXPECT_EQ(take(), "C.update C.render(0)");
}

// A state's time adds up the spans in which it was on top. A's first span is t0 to t1 and its
// second starts at t4; B's is t2 to t3. The time between t1 and t4 must not count for A.
TEST_F(States, StateTimeExcludesCoveredTime) {
	ASSERT_LUA("make_state('A'); make_state('B'); states.push('A')");
	sorvo_states_start();
	float t0 = time_s();
	for (int i = 0; i < 4; ++i) ASSERT_TRUE(sorvo_states_step());
	float t1 = time_s();
	// Pushing B stops A's time at t1, and the steps that follow must not add to it.
	ASSERT_LUA("states.push('B')");
	float t2 = time_s();
	ASSERT_TRUE(sorvo_states_step());  // B entered at t2
	for (int i = 0; i < 8; ++i) ASSERT_TRUE(sorvo_states_step());
	float covered_until = time_s();
	// Without a clear gap the checks below would also pass for a clock that kept running while A
	// was covered.
	ASSERT_GT(covered_until - t1, 0.1f) << "A was covered long enough to matter";

	EXPECT_FLOAT_EQ((float)std::stod(lua_eval("states.time('A')")), t1 - t0);
	// With no name the call answers for the state on top, which is B here.
	EXPECT_FLOAT_EQ((float)std::stod(lua_eval("states.time()")), covered_until - t2);
	EXPECT_EQ(lua_eval("states.time('B')"), lua_eval("states.time()"));

	float t3 = time_s();
	ASSERT_LUA("states.pop()");
	float t4 = time_s();
	ASSERT_TRUE(sorvo_states_step());  // A entered again at t4
	for (int i = 0; i < 3; ++i) ASSERT_TRUE(sorvo_states_step());
	float now = time_s();
	// The second visit continues from the earlier total instead of starting again at 0.
	EXPECT_FLOAT_EQ((float)std::stod(lua_eval("states.time('A')")), (now - t4) + (t1 - t0));
	EXPECT_FLOAT_EQ((float)std::stod(lua_eval("states.time()")), (now - t4) + (t1 - t0));
	// B is no longer on the stack, but its total can still be asked for and stays at t3 - t2.
	EXPECT_FLOAT_EQ((float)std::stod(lua_eval("states.time('B')")), t3 - t2);
	EXPECT_FLOAT_EQ(sorvo_state_time("B"), t3 - t2);
	EXPECT_FLOAT_EQ(sorvo_state_time(nullptr), (now - t4) + (t1 - t0));
	// Counted from t0, A's time falls short of the whole span by the covered part, checked above
	// to be more than 0.1.
	EXPECT_LT(sorvo_state_time("A"), now - t0 - 0.1f);
	sorvo_states_end();
}

// Lua function that posts the event SDL sends when the application is asked to quit. SDL copies
// the event into its queue, so a local variable is enough, and 0 tells Lua that there are no
// results.
int push_quit(lua_State*) {
	SDL_Event quit = {};
	quit.type = SDL_QUIT;
	SDL_PushEvent(&quit);
	return 0;
}

// Here update and render return true throughout, so the quit event is what ends the loop. It is
// posted in the third update, and that frame is still rendered and presented, which gives 3 frames
// in all.
TEST_F(States, QuitEventEndsTheLoopAndFramesArePresented) {
	// video_init retries a refused X connection itself; an SDL_Init of our
	// own before it would let SDL fall back to a text-mode driver instead.
	video_init(160, 120, "states");
	lua_register(L, "push_quit", push_quit);
	ASSERT_LUA(R"(
		A = make_state('A')
		A.ret.update = function(n) if n == 3 then push_quit() end return true end
		states.push('A')
	)");
	uint32_t frames = video_get_frame();
	ml_states_run();
	EXPECT_EQ(take(),
	          "A.preenter A.init A.preenter A.enter A.update A.render(0) A.update A.render(0) "
	          "A.update A.render(0) A.leave A.postleave A.close");
	EXPECT_EQ(video_get_frame() - frames, 3u);
	video_close();
}

// ---------------------------------------------------------------------------
// Saving and loading the stack

std::string u32(uint32_t v) {
	// Writes the lowest byte first by shifting, so the result does not depend on the byte order of
	// the machine. For example, 300 becomes the bytes 44, 1, 0, 0.
	std::string s(4, '\0');
	for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (8 * i));
	return s;
}

// One stack entry as the file stores it: both strings carry their length in front and have no
// terminator. entry("title", "abc") is 4 + 5 + 4 + 3 = 16 bytes.
std::string entry(const std::string& name, const std::string& data) {
	return u32((uint32_t)name.size()) + name + u32((uint32_t)data.size()) + data;
}

// A save callback returns what the global table saved holds under its name. Without that table, or
// without an entry in it, the result is nil and the file gets empty data. The load callback logs
// the text it was given.
const char* const save_states = R"(
	for _, name in ipairs({'title', 'level', 'menu'}) do
		local st = make_state(name)
		st.save = function() tr(name .. '.save'); return saved and saved[name] end
		st.load = function(data) tr(name .. '.load(' .. data .. ')') end
	end
)";

// Fixture for the save file tests: three states that can save and load, and one file path in a
// temporary folder, known to C++ and to scripts as path.
class SaveLoad : public States {
protected:
	TempDir dir;
	std::string path;
	void SetUp() override {
		States::SetUp();
		ASSERT_LUA(save_states);
		path = dir.file("stack.sav");
		lua_pushstring(L, path.c_str());
		lua_setglobal(L, "path");
	}
};

TEST_F(SaveLoad, FileLayoutAndRoundTrip) {
	ASSERT_LUA("saved = {title = 'abc'}; states.push('title'); states.push('level'); take()");
	EXPECT_LUA("states.save(path)");
	// Entries are written from the bottom of the stack to the top, so loading can push them in
	// file order and end with the same state on top.
	EXPECT_EQ(take(), "title.save level.save");
	EXPECT_EQ(read_file(path), "SSV0" + u32(2) + entry("title", "abc") + entry("level", ""));
	// The temporary file used while saving must be gone once the save is complete.
	EXPECT_FALSE(file_present(path + ".tmp"));

	// A fresh host reads it back: pushed without preenter or enter.
	lua_harness_stop();
	// The old Lua state is gone, so L has to point to the new one before the Lua macros are used
	// again. The prelude, the states and the path variable went with it and are set up once more.
	L = lua_harness_start();
	ASSERT_LUA(trace_prelude);
	ASSERT_LUA(save_states);
	lua_pushstring(L, path.c_str());
	lua_setglobal(L, "path");
	EXPECT_LUA("check_eq(states.load(path), true)");
	EXPECT_EQ(take(), "title.load(abc) level.load()");
	EXPECT_LUA("check_eq(states.size(), 2); check_eq(states.top(), 'level'); check_eq(states.at(1), 'title')");

	// Loading pushes on top of what is there.
	EXPECT_LUA("check_eq(states.load(path), true); check_eq(states.size(), 4)");
}

// The old file is 100 bytes and the new one 21, so any bytes left over from the old contents would
// show in the comparison.
TEST_F(SaveLoad, SavingOverAnOldFileReplacesItWhole) {
	write_file(path, std::string(100, 'x'));
	ASSERT_LUA("saved = {menu = 'm'}; states.push('menu'); states.save(path)");
	EXPECT_EQ(read_file(path), "SSV0" + u32(1) + entry("menu", "m"));
}

int crash(lua_State*) {
	// _exit ends the process at once, without exit handlers or flushing of open streams, much as a
	// crash would. Code 3 tells it apart from the engine's fatal errors, which exit with 1.
	_exit(3);
}

// title is saved before level crashes, so the save is cut off halfway. The crash happens in a
// child process, but the folder is shared, so the parent can read what was left there.
TEST_F(SaveLoad, ACrashDuringASaveLeavesTheOldFile) {
	std::string old = "SSV0" + u32(1) + entry("title", "old");
	write_file(path, old);
	lua_register(L, "crash", crash);
	ASSERT_LUA(R"(
		states.push('title'); states.push('level')
		states.storage.level.save = function() crash() end
	)");
	EXPECT_EXIT(lua_run("states.save(path)"), testing::ExitedWithCode(3), "");
	EXPECT_EQ(read_file(path), old);
}

TEST_F(SaveLoad, ASaveCallbackThatRaisesLeaksNoTrackedMemory) {
	// Under a protected call the error unwinds through states.save; the
	// temporary file name must not be left allocated.
	ASSERT_LUA("states.push('title'); states.storage.title.save = function() error('no save') end");
	// The push is done before this snapshot, so the two figures differ just by what the failed
	// save left behind.
	MemStats before, after;
	mem_stats(&before);
	EXPECT_NE(lua_run("states.save(path)").find("no save"), std::string::npos);
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
}

// Bad contents make the load return false, and entries read before the bad one stay on the stack.
// In the third case title is kept and ghost stops the load. In the last case 255 bytes of data are
// accepted and 256 are not, yet 2 entries remain, because level is pushed before its data is
// refused.
TEST_F(SaveLoad, LoadFailures) {
	struct Case {
		const char* what;
		std::string contents;
		uint32_t pushed;  // entries left on the stack
	} cases[] = {
		{"wrong magic", "SSV1" + u32(1) + entry("title", ""), 0},
		{"no states", "SSV0" + u32(0), 0},
		{"unregistered name", "SSV0" + u32(3) + entry("title", "") + entry("ghost", "") + entry("level", ""), 1},
		{"name too long", "SSV0" + u32(1) + u32(300) + std::string(300, 'n') + u32(0), 0},
		{"data too long", "SSV0" + u32(2) + entry("title", std::string(255, 'd')) + entry("level", std::string(256, 'd')), 2},
	};
	for (const Case& c : cases) {
		write_file(path, c.contents);
		// A load adds to the stack, so it is emptied first to make the count belong to this case
		// alone.
		ASSERT_LUA("while states.size() > 0 do states.pop() end");
		EXPECT_EQ(lua_eval("states.load(path)"), "false") << c.what;
		EXPECT_EQ(lua_eval("states.size()"), std::to_string(c.pushed)) << c.what;
	}
	EXPECT_EQ(lua_eval("states.load(path .. '.missing')"), "false");

	// A stack of 17 entries stops at the 16th.
	std::string many = "SSV0" + u32(17);
	// The same state may be on the stack several times, so one name is enough to fill it.
	for (int i = 0; i < 17; ++i) many += entry("menu", "");
	write_file(path, many);
	ASSERT_LUA("while states.size() > 0 do states.pop() end");
	EXPECT_EQ(lua_eval("states.load(path)"), "false");
	EXPECT_EQ(lua_eval("states.size()"), "16");
}

TEST_F(SaveLoad, MissingFileLeavesTheStackAlone) {
	ASSERT_LUA("states.push('menu'); take()");
	EXPECT_LUA("check_eq(states.load(path), false); check_eq(states.size(), 1)");
	EXPECT_EQ(take(), "");
}

// A file that ends too early is fatal, unlike the malformed files above that make load return
// false. The count says 2 but just one entry follows. A save whose target folder does not exist is
// fatal as well.
TEST_F(SaveLoad, FatalFileErrors) {
	write_file(path, "SSV0" + u32(2) + entry("title", "abc"));
	EXPECT_EXIT(lua_run("states.load(path)"), testing::ExitedWithCode(1),
	            "ERROR: File reading error. Unexpected EOF\\?");
	EXPECT_EXIT(lua_run("states.push('menu'); states.save('/nonexistent/dir/x.sav')"),
	            testing::ExitedWithCode(1), "ERROR: Unable to open file /nonexistent/dir/x.sav for writing");
}

// Suspending writes to a relative name in the current directory, so the test moves into its
// temporary folder. Both results are collected there and compared after moving back. With an empty
// stack no file is written.
TEST_F(SaveLoad, SuspendSavesANonEmptyStackToStatesDb) {
	char old_cwd[4096];
	ASSERT_NE(getcwd(old_cwd, sizeof(old_cwd)), nullptr);
	ASSERT_EQ(chdir(dir.path.c_str()), 0);
	sorvo_states_app_suspend();
	bool empty_saved = file_present("states.db");
	ASSERT_LUA("saved = {menu = 'x'}; states.push('menu')");
	sorvo_states_app_suspend();
	std::string db = file_present("states.db") ? read_file("states.db") : "";
	ASSERT_EQ(chdir(old_cwd), 0);
	EXPECT_FALSE(empty_saved);
	EXPECT_EQ(db, "SSV0" + u32(1) + entry("menu", "x"));
}

// states.storage is nil until a state is registered. A transition length that is not a number
// reads as 0 instead of raising an error.
TEST_F(States, ModuleDefaultsAndClosingWithStatesLeft) {
	EXPECT_LUA("check_eq(states.transition_len, 0); check_eq(states.storage, nil)");
	ASSERT_LUA("states.transition_len = 'soon'");
	EXPECT_EQ(sorvo_states_transition_len(), 0.0f);
	ASSERT_LUA("make_state('A'); states.push('A')");
	testing::internal::CaptureStderr();
	// Stopping the host while A is still on the stack makes the states module warn as it closes.
	lua_harness_stop();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("WARNING: Closing states subsystem with non-empty stack.\n"), std::string::npos);
}

// Runs the script in the real executable instead of the test host. The fifth update returns false,
// so frames is 5 when game_close prints it, and leave has already been written by then.
TEST(StatesGame, TheExecutableRunsTheStatesOfItsMainScript) {
	GameRun run = run_game(R"(
		local frames = 0
		states.register('title', {
			enter = function() io.write('enter ') end,
			update = function() frames = frames + 1; return frames < 5 end,
			render = function(t) return true end,
			leave = function() io.write('leave ') end,
		})
		function game_init() states.push('title') end
		function game_close() io.write('close after ', frames, ' frames\n') end
	)");
	EXPECT_EQ(run.exit_code, 0) << run.err;
	EXPECT_EQ(run.out, "enter leave close after 5 frames\n");
	// The loop ended with the state still on the stack.
	EXPECT_NE(run.log.find("WARNING: Closing states subsystem with non-empty stack.\n"), std::string::npos)
	    << run.log;
}

// Every way out of the main loop is logged once, saying which it was; none
// of them is a failure.
TEST(StatesGame, TheLogSaysWhyTheGameEnded) {
	struct Case {
		const char* script;
		const char* reason;
	};
	// The first three scripts end through update, render and an emptied stack, and the fourth
	// registers a state but pushes none. In the last one the shell started by os.execute has the
	// game as its parent, so $PPID names the game, and update returns true so that the signal
	// alone ends it.
	const Case cases[] = {
	    {"states.register('title', { update = function() end })\nstates.push('title')\n",
	     "state title: update returned a false value"},
	    {"states.register('title', { update = function() return true end, render = function() return false end })\n"
	     "states.push('title')\n",
	     "state title: render returned a false value"},
	    {"states.register('title', { update = function() states.pop(); return true end })\nstates.push('title')\n",
	     "the state stack is empty"},
	    {"states.register('title', {})\n", "the main loop started with an empty state stack"},
	    // SDL turns SIGTERM into the same quit event a closed window sends.
	    {"video.init(64, 64, 'quit')\nlocal n = 0\n"
	     "states.register('title', { update = function()\n"
	     "  n = n + 1\n  if n == 3 then os.execute('kill -TERM $PPID') end\n  return true\nend,\n"
	     "  render = function() return true end })\n"
	     "states.push('title')\nfunction game_close() video.close() end\n",
	     "the window was closed (quit event)"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.reason);
		GameRun run = run_game(c.script);
		EXPECT_EQ(run.exit_code, 0) << run.err;
		EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
		std::string line = std::string("INFO: Game ended: ") + c.reason + "\n";
		// The position of the expected line is kept so that the last check can search the rest of
		// the log and find no second reason.
		size_t at = run.log.find(line);
		EXPECT_NE(at, std::string::npos) << run.log;
		EXPECT_EQ(run.log.find("Game ended", at + line.size()), std::string::npos) << run.log;
	}
}

}  // namespace
