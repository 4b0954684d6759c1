// The sound, key, char, mouse, touch, orientation and callback script
// modules in the real host. Sound plays through openal-soft's wave backend;
// input arrives as X key events sent to the window and mouse events pushed
// into SDL's queue, with frames run by video.present.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <SDL/SDL.h>

#include "input_inject.h"
#include "lua_harness.h"
#include "ml_states.h"
#include "platform_sdl1_pads.h"
#include "sys_misc_sdl.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Sound

// openal-soft reads its configuration once per process: one wave device
// writing into a folder that lives as long as the program.
class WaveDevice : public ::testing::Environment {
public:
	// Runs before the first test, so both variables are in place when a test first opens a device.
	// The wave driver writes to a file, which lets the mixer run without audio hardware.
	void SetUp() override {
		dir_ = std::make_unique<TempDir>();
		write_file(dir_->file("alsoft.conf"), "[general]\ndrivers = wave\n[wave]\nfile = " + dir_->file("out.wav") + "\n");
		setenv("ALSOFT_CONF", dir_->file("alsoft.conf").c_str(), 1);
		setenv("ALSOFT_DRIVERS", "wave", 1);
	}
	void TearDown() override { dir_.reset(); }

private:
	std::unique_ptr<TempDir> dir_;
};

// This initializer runs before main, which registers the environment in time without a main
// function here. Googletest takes ownership of the object, so it must not be deleted through this
// pointer.
const auto* const wave_device = ::testing::AddGlobalTestEnvironment(new WaveDevice);

// Low byte first, as RIFF files require: 0x1234 becomes 0x34, 0x12. The brace list makes exactly
// two characters, so zero bytes are kept.
std::string le16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A 16-bit 440 Hz tone.
std::string tone_wav(uint32_t rate, uint32_t channels, double seconds) {
	// Rounding keeps a product that lands just below a whole number from losing a frame: 0.1 s at
	// 22050 Hz gives 2205 frames.
	uint32_t frames = (uint32_t)lround(seconds * rate);
	std::string pcm;
	for (uint32_t i = 0; i < frames; ++i) {
		// The peak of 12000 stays well inside the 16-bit limit of 32767, so the cast can't
		// overflow.
		int16_t v = (int16_t)lround(12000.0 * sin(2.0 * M_PI * 440.0 * i / rate));
		for (uint32_t c = 0; c < channels; ++c) pcm += le16((uint16_t)v);
	}
	uint32_t align = channels * 2;
	// Format tag 1 is plain PCM. For 22050 Hz mono the byte rate is 22050 * 2 = 44100. The fields
	// add up to 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes, the chunk length written below.
	std::string fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(16);
	std::string body = "WAVE" + std::string("fmt ") + le32(16) + fmt + "data" + le32((uint32_t)pcm.size()) + pcm;
	// The RIFF size leaves out the first 8 bytes. A 0.1 s mono file at 22050 Hz has 4410 bytes of
	// samples, so the size is 4 + 8 + 16 + 8 + 4410 = 4446.
	return "RIFF" + le32((uint32_t)body.size()) + body;
}

// sleep_ms(n): real time passes for the device's mixer.
int l_sleep_ms(lua_State* l) {
	usleep((useconds_t)(luaL_checknumber(l, 1) * 1000));
	return 0;
}

// The global reg lets scripts compare handle metatables. run_for rounds the beats up: 0.15 s is
// 150 / 16 = 9.375, so 10 beats and at least 160 ms.
const char* const sound_helpers = R"LUA(
reg = debug.getregistry()
-- Feeds streams on the 16 ms beat a game would use.
function run_for(seconds)
  for _ = 1, math.ceil(seconds * 1000 / 16) do
    sound.update()
    sleep_ms(16)
  end
end
)LUA";

class MlSound : public LuaTest {
protected:
	// DIR ends in a slash so that scripts can append a file name directly. The two samples differ
	// tenfold in length, so sound.length tells which one a handle reaches.
	void SetUp() override {
		LuaTest::SetUp();
		write_file(dir.file("beep.wav"), tone_wav(22050, 1, 0.1));
		write_file(dir.file("long.wav"), tone_wav(22050, 1, 1.0));
		lua_register(L, "sleep_ms", l_sleep_ms);
		lua_pushstring(L, (dir.path + "/").c_str());
		lua_setglobal(L, "DIR");
		ASSERT_LUA(sound_helpers);
	}
	void TearDown() override {
		// A test that stopped early would leave the device open. One that finished has closed it
		// already, and pcall swallows the 'sound not initialized' error. The call needs L, so it
		// precedes the base TearDown.
		lua_run("pcall(sound.close)");
		LuaTest::TearDown();
	}
	// Encoded from a tone with oggenc (vorbis-tools).
	void make_ogg(const std::string& name, double seconds) {
		std::string wav = dir.file(name + ".wav");
		write_file(wav, tone_wav(44100, 2, seconds));
		ProcessResult r = run_process({"/usr/bin/oggenc", "-Q", "-o", dir.file(name + ".ogg"), wav}, dir.path);
		// A failed ASSERT returns from make_ogg, not from the test that called it, which carries
		// on to its script.
		ASSERT_EQ(r.exit_code, 0) << "oggenc (package vorbis-tools) is needed: " << r.err;
	}
	TempDir dir;
};

// Scripts that let real time pass for the mixer and read where it got.
class MlSoundRealtime : public MlSound {};

// The second init and close show that closing puts the module back to its starting state, so the
// device can be opened again in the same process.
TEST_F(MlSound, InitAndCloseOnlyInTurn) {
	EXPECT_LUA(R"(
		check_error('sound not initialized', sound.close)
		sound.init()
		check_error('sound already initialized', sound.init)
		sound.close()
		check_error('sound not initialized', sound.close)
		sound.init()
		sound.close()
	)");
}

// The sample lasts 0.1 s, so run_for(0.4) lets the single play end while the loop goes on. A
// source starts with the volume its sound has at that moment, 0.25 here. Asking an ended or
// stopped source for its volume isn't an error but gives 0. The looping position starts over with
// the sample, hence the bound of 0.1.
TEST_F(MlSoundRealtime, SamplesPlayOnceOrLoop) {
	EXPECT_LUA(R"(
		sound.init()
		local s = sound.load_sample(DIR .. 'beep.wav')
		check_eq(getmetatable(s), reg['_SoundHandle.mt'])
		check_near(sound.length(s), 0.1, 1e-3)
		check_eq(sound.volume(s), 1)
		sound.set_volume(s, 0.25)
		check_eq(sound.volume(s), 0.25)

		local once = sound.play(s)
		local looped = sound.play(s, true)
		check_eq(getmetatable(once), reg['_SourceHandle.mt'])
		check_eq(sound.src_volume(once), 0.25)
		sound.set_src_volume(looped, 0.5)
		check_eq(sound.src_volume(looped), 0.5)
		run_for(0.4)
		-- The single play has ended: its handle is unknown and reads 0.
		check_eq(sound.src_volume(once), 0)
		check_eq(sound.pos(once), 0)
		check_eq(sound.src_volume(looped), 0.5)
		local p = sound.pos(looped)
		check(p >= 0 and p < 0.1, 'looping position ' .. p)
		sound.stop(looped)
		check_eq(sound.src_volume(looped), 0)
		sound.free(s)
		sound.close()
	)");
}

// Loading b right after freeing a gives b the chance to take over a's place, where a handle that
// was a mere index would reach the wrong sound. The length check shows that the second free(a)
// left b alone, since long.wav lasts 1 s and beep.wav 0.1 s. Source handles from before a close
// raise an error after the next init, unlike a source that merely ended, which reads 0.
TEST_F(MlSound, FreedSoundHandleIsRefusedEverywhere) {
	EXPECT_LUA(R"(
		sound.init()
		local a = sound.load_sample(DIR .. 'beep.wav')
		sound.free(a)
		local b = sound.load_sample(DIR .. 'long.wav')
		check_bad_args({
		  {'sound.volume', sound.volume, a},
		  {'sound.set_volume', sound.set_volume, a, 0.5},
		  {'sound.length', sound.length, a},
		  {'sound.play', sound.play, a},
		  {'sound.free', sound.free, a},
		})
		check(sound.length(b) > 0.5, 'b is still long.wav')
		local src = sound.play(b, true)
		check_eq(sound.src_volume(src), 1)

		-- Sounds and sources end with the device.
		sound.close()
		sound.init()
		check_error('bad argument provided to sound.length', sound.length, b)
		check_error('bad argument provided to sound.src_volume', sound.src_volume, src)
		check_error('bad argument provided to sound.stop', sound.stop, src)
		sound.close()
	)");
}

// The eight plays loop so that none ends by itself and frees a place during the test. A ninth play
// returns nil instead of raising an error, so scripts must check the result before using it.
TEST_F(MlSound, NinthPlayIsNil) {
	EXPECT_LUA(R"(
		sound.init()
		local s = sound.load_sample(DIR .. 'beep.wav')
		local sources = {}
		for i = 1, 8 do
		  sources[i] = sound.play(s, true)
		  check(sources[i] ~= nil, 'play ' .. i)
		end
		check_eq(sound.play(s), nil)
		check_eq(sound.play(s, true), nil)
		sound.stop(sources[3])
		check(sound.play(s) ~= nil, 'a stopped source is free again')
		sound.free(s)
		sound.close()
	)");
}

// About 0.32 s of the 1 s sound is played before the jump to 0.6, so the source is still alive for
// these checks. The paused position must stay exactly equal, while set_pos gets a margin of 0.1 s
// because the mixer keeps moving. Sound and source handles have different metatables, so one
// passed for the other is refused. The small wrapper functions supply a second argument, leaving
// the handle as the thing that is wrong.
TEST_F(MlSoundRealtime, PausePositionAndArguments) {
	EXPECT_LUA(R"(
		sound.init()
		local s = sound.load_sample(DIR .. 'long.wav')
		local src = sound.play(s)
		run_for(0.15)
		sound.pause(src)
		local paused_at = sound.pos(src)
		check(paused_at > 0, 'playing moved the position')
		run_for(0.15)
		check_eq(sound.pos(src), paused_at)
		sound.resume(src)
		run_for(0.15)
		check(sound.pos(src) > paused_at, 'resumed')
		sound.set_pos(src, 0.6)
		local p = sound.pos(src)
		check(p >= 0.6 and p < 0.7, 'set_pos ' .. p)

		check_error('wrong number of arguments provided to sound.play', sound.play)
		check_error('wrong number of arguments provided to sound.play', sound.play, s, true, 1)
		for _, f in ipairs({sound.pause, sound.resume, sound.stop, sound.pos, sound.src_volume,
		                    function(v) sound.set_src_volume(v, 1) end, function(v) sound.set_pos(v, 0) end}) do
		  check_error_match('_SourceHandle.mt expected', f, s)
		end
		for _, f in ipairs({sound.free, sound.volume, sound.length, sound.play,
		                    function(v) sound.set_volume(v, 1) end}) do
		  check_error_match('_SoundHandle.mt expected', f, src)
		end
		check_error_match('string expected', sound.load_sample, nil)
		sound.free(s)
		sound.close()
	)");
}

// The tune lasts 0.3 s, so a run of 1 s lets the single play end and the loop start over. Two
// sources play from one stream, and the end of one leaves the other running. A stream's length
// reads 0, so scripts can't time its end by it. Freeing the stream also ends the source that still
// loops.
TEST_F(MlSoundRealtime, StreamsPlayOnceUnlessLooped) {
	make_ogg("tune", 0.3);
	EXPECT_LUA(R"(
		sound.init()
		local m = sound.load_stream(DIR .. 'tune.ogg')
		check_eq(getmetatable(m), reg['_SoundHandle.mt'])
		check_eq(sound.length(m), 0)
		local once = sound.play(m)
		local looped = sound.play(m, true)
		sound.set_src_volume(once, 0.5)
		sound.set_src_volume(looped, 0.5)
		run_for(1.0)
		check_eq(sound.src_volume(once), 0)
		check_eq(sound.src_volume(looped), 0.5)
		sound.free(m)
		check_eq(sound.src_volume(looped), 0)
		sound.close()
	)");
}

// ---------------------------------------------------------------------------
// Device members and callbacks (no window)

class MlDevice : public LuaTest {};

// For an angle a the expected axes are x = (cos a, -sin a) and y = (sin a, cos a): portrait, at
// 4.712, gives (0, 1) and (-1, 0). did_change returns one nil, which select('#') tells apart from
// no result. A number that matches no orientation is an error, not a default.
TEST_F(MlDevice, OrientationOnTheDesktop) {
	EXPECT_LUA(R"(
		check_eq(orientation.current(), orientation.landscale_right)
		check_eq(select('#', orientation.did_change()), 1)
		check_eq(orientation.did_change(), nil)
		local cases = {
		  {orientation.landscape_left, 3.141592653, vec2(-1, 0), vec2(0, -1)},
		  {orientation.landscale_right, 0, vec2(1, 0), vec2(0, 1)},
		  {orientation.portrait, 4.7123889795, vec2(0, 1), vec2(-1, 0)},
		  {orientation.portrait_upside_down, 1.5707963265, vec2(0, -1), vec2(1, 0)},
		}
		local mt = debug.getregistry()['_vec2.mt']
		for _, c in ipairs(cases) do
		  check_eq(orientation.angle(c[1]), c[2])
		  local x, y = orientation.basis(c[1])
		  check_eq(getmetatable(x), mt)
		  check_eq(tostring(x), tostring(c[3]))
		  check_eq(tostring(y), tostring(c[4]))
		end
		for _, bad in ipairs({0, 3, 16, -1}) do
		  check_error('unknown orientation', orientation.angle, bad)
		  check_error('unknown orientation', orientation.basis, bad)
		end
		check_error_match('number expected', orientation.angle, 'left')
	)");
}

// give() makes a new closure that is kept by the setter alone, so after a full collection the weak
// table shows what the setter still holds. Replacing a callback must leave 1 entry, not 2. With a
// wrong type the old function is let go before the error is raised, so a failed call doesn't keep
// the previous callback.
TEST_F(MlDevice, CallbacksHoldOneReferenceEach) {
	// A callback is held through the registry until it is replaced, cleared,
	// or a bad value is given; a weak table shows when it was let go.
	EXPECT_LUA(R"(
		local setters = {runstate.background_callback, runstate.foreground_callback,
		                 acceleration.shake_callback}
		for i, set in ipairs(setters) do
		  local held = setmetatable({}, {__mode = 'k'})
		  local function give()
		    local f = function() end
		    held[f] = true
		    set(f)
		  end
		  local function still_held()
		    collectgarbage()
		    return next(held) ~= nil
		  end
		  give()
		  check(still_held(), 'setter ' .. i .. ' keeps its function')
		  give()
		  collectgarbage()
		  local n = 0 for _ in pairs(held) do n = n + 1 end
		  check_eq(n, 1, 'setter ' .. i .. ' released the replaced function')
		  set(nil)
		  check(not still_held(), 'setter ' .. i .. ' released on nil')
		  give()
		  check_error('wrong callback type', set, 5)
		  check(not still_held(), 'setter ' .. i .. ' released before the type error')
		  check_error('wrong callback type', set, 'f')
		  check_eq(select('#', set(nil)), 0)
		end
	)");
}

// A run-state callback set from a coroutine runs on the main state, not
// on the coroutine's (which may be gone by then).
TEST_F(MlDevice, RunStateCallbacksRunOnTheMainState) {
	// The coroutine stays suspended and held by the global co while the callbacks run. In Lua 5.1
	// coroutine.running() gives nil on the main state and a thread inside a coroutine; tostring
	// makes that a text C++ can compare.
	ASSERT_LUA(R"(
		ran = {}
		co = coroutine.create(function()
		  runstate.background_callback(function() ran.background = tostring(coroutine.running()) end)
		  runstate.foreground_callback(function() ran.foreground = tostring(coroutine.running()) end)
		  coroutine.yield()
		end)
		assert(coroutine.resume(co))
	)");
	for (bool fg : {false, true}) {
		RunStateCallback cb = _runstate_cb(fg);
		// ASSERT, because the next line calls through this pointer.
		ASSERT_NE(cb, nullptr);
		cb();
	}
	EXPECT_EQ(lua_eval("ran.background"), "nil");
	EXPECT_EQ(lua_eval("ran.foreground"), "nil");
	// Clears both callbacks while the Lua state that holds their functions still exists.
	EXPECT_LUA("runstate.background_callback(nil) runstate.foreground_callback(nil)");
}

// A setter that remembered the coroutine's own lua_State would use freed memory when it releases
// the old function. The strings of 1 to 400 characters are there to overwrite that memory and make
// such a use show. Reaching the end of the script without an error is the result.
TEST_F(MlDevice, CallbackSetInACoroutineOutlivesIt) {
	// The coroutine that set the callback is gone (its memory reused by
	// strings) when the next call lets go of the function.
	EXPECT_LUA(R"(
		for _, set in ipairs({runstate.background_callback, runstate.foreground_callback,
		                      acceleration.shake_callback}) do
		  local co = coroutine.create(function() set(function() end) end)
		  assert(coroutine.resume(co))
		  co = nil
		  collectgarbage()
		  collectgarbage()
		  local fill = {}
		  for n = 1, 400 do fill[n] = string.rep('x', n) end
		  set(function() end)
		  set(nil)
		end
	)");
}

// ---------------------------------------------------------------------------
// Input through a real window

// xkey(keysym, down): a key press or release sent to the window; Latin-1
// keysyms equal their character codes.
int l_xkey(lua_State* l) {
	inject_key((unsigned long)luaL_checkinteger(l, 1), lua_toboolean(l, 2) != 0);
	return 0;
}

// motion(x, y) and button(sdl_button, down): events in window pixels.
int l_motion(lua_State* l) {
	inject_motion((uint16_t)luaL_checkinteger(l, 1), (uint16_t)luaL_checkinteger(l, 2));
	return 0;
}

int l_button(lua_State* l) {
	// The numbers are SDL's, counted from 1. Pressing 4 or 5 turns the wheel, which scripts see as
	// 'wheel 0 1' and 'wheel 0 -1'.
	inject_button((uint8_t)luaL_checkinteger(l, 1), lua_toboolean(l, 2) != 0);
	return 0;
}

// start_states() and step(): the main loop's start and one frame of it.
int l_start_states(lua_State* l) {
	(void)l;
	sorvo_states_start();
	return 0;
}

int l_step(lua_State* l) {
	lua_pushboolean(l, sorvo_states_step());
	return 1;
}

// Joystick events as SDL reports them, by SDL's joystick number.
int l_joy_button(lua_State* l) {
	// The braces zero the event, so fields not set below are 0. Joysticks count from 0 here while
	// scripts count pads from 1: joy_button(0, ...) reaches pad 1 when that is the first one
	// plugged in.
	SDL_Event e{};
	bool down = lua_toboolean(l, 3) != 0;
	e.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
	e.jbutton.which = (uint8_t)luaL_checkinteger(l, 1);
	e.jbutton.button = (uint8_t)luaL_checkinteger(l, 2);
	e.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
	// SDL copies the event into its queue, so the local may go out of scope. Scripts see it after
	// a frame has pumped the queue.
	SDL_PushEvent(&e);
	return 0;
}

int l_joy_axis(lua_State* l) {
	SDL_Event e{};
	e.type = SDL_JOYAXISMOTION;
	e.jaxis.which = (uint8_t)luaL_checkinteger(l, 1);
	e.jaxis.axis = (uint8_t)luaL_checkinteger(l, 2);
	e.jaxis.value = (int16_t)luaL_checkinteger(l, 3);
	SDL_PushEvent(&e);
	return 0;
}

int l_joy_hat(lua_State* l) {
	SDL_Event e{};
	e.type = SDL_JOYHATMOTION;
	e.jhat.which = (uint8_t)luaL_checkinteger(l, 1);
	e.jhat.hat = 0;
	// A bit mask of directions: 1 is up and 8 is left, so 8 + 1 is up and left together.
	e.jhat.value = (uint8_t)luaL_checkinteger(l, 2);
	SDL_PushEvent(&e);
	return 0;
}

// The devices plugged in, as the platform's list reports them.
std::vector<std::string> fake_pads;
// Reports no change, so pads come and go when pads_plug asks for a rescan, which lets a test
// choose the frame.
bool fake_changed(void) { return false; }
int fake_count(void) { return (int)fake_pads.size(); }
// Points into fake_pads, so the text is good until pads_plug next changes the list.
const char* fake_name(int i) { return fake_pads[(size_t)i].c_str(); }
// The platform is handed this object's address, so it has to outlive the tests; at namespace scope
// it does.
const PadDeviceList fake_list = {fake_changed, fake_count, fake_name};

// pads_plug({name, ...}): the devices now plugged in, SDL's joystick
// numbers in list order; the platform rescans as on a change it noticed.
int l_pads_plug(lua_State* l) {
	luaL_checktype(l, 1, LUA_TTABLE);
	fake_pads.clear();
	for (int i = 1; i <= (int)lua_objlen(l, 1); ++i) {
		lua_rawgeti(l, 1, i);
		// The name is copied before the pop. Entries must be strings: lua_tostring gives a null
		// pointer for a table or a boolean.
		fake_pads.push_back(lua_tostring(l, -1));
		lua_pop(l, 1);
	}
	// Comes after the loop so that the platform compares against the complete list; a pad not
	// named again counts as unplugged.
	_platform_pads_rescan();
	return 0;
}

// A 200x100 window showing a 100x100 game: mouse x is halved.
class MlInput : public LuaTest {
protected:
	void SetUp() override {
		LuaTest::SetUp();
		lua_register(L, "xkey", l_xkey);
		lua_register(L, "motion", l_motion);
		lua_register(L, "button", l_button);
		lua_register(L, "start_states", l_start_states);
		lua_register(L, "step", l_step);
		lua_register(L, "joy_button", l_joy_button);
		lua_register(L, "joy_axis", l_joy_axis);
		lua_register(L, "joy_hat", l_joy_hat);
		lua_register(L, "pads_plug", l_pads_plug);
		ASSERT_LUA("video.init_ex(200, 100, 100, 100, 'input', false)");
		// Key events are sent to the window, so it has to exist before this call.
		ASSERT_TRUE(inject_attach());
		// The list outlives a test, so pads left by an earlier one are removed before the platform
		// is given the list.
		fake_pads.clear();
		_platform_pads_set_devices(&fake_list);
		// Drain window-system chatter and earlier edges.
		ASSERT_LUA("for _ = 1, 3 do video.present() end");
	}
	void TearDown() override {
		// TearDown also runs after a failed SetUp, so pcall covers a window that was not opened.
		_platform_pads_set_devices(nullptr);
		lua_run("pcall(video.close)");
		LuaTest::TearDown();
	}
};

// key.a is bound to the z key. pressed holds as long as the key is held, while down and up are
// true for the one frame in which the change arrives. For char, a string that reads as a number is
// a code: '5' is code 5 and '53' is the digit key. The code is cut to its low 8 bits, so 53 + 256
// = 309 is 53 again.
TEST_F(MlInput, KeysAndCharacters) {
	EXPECT_LUA(R"(
		local Z, A, FIVE = string.byte('z'), string.byte('a'), string.byte('5')
		xkey(Z, true)
		video.present()
		check(key.pressed(key.a)) check(key.down(key.a)) check(not key.up(key.a))
		check(not key.pressed(key.b))
		check(char.pressed('z')) check(char.pressed(Z)) check(char.down('z'))
		video.present()
		check(key.pressed(key.a)) check(not key.down(key.a))
		xkey(Z, false)
		video.present()
		check(not key.pressed(key.a)) check(key.up(key.a)) check(char.up('z'))

		xkey(A, true) xkey(FIVE, true)
		video.present()
		-- the letter and its code ask the same thing
		check(char.pressed('a')) check(char.pressed(97)) check(char.down('a'))
		-- a one-character numeric string is a code: '5' is code 5, not the digit key
		check(not char.pressed('5'))
		check(char.pressed(53)) check(char.pressed('53'))
		check(char.pressed(53 + 256), 'low 8 bits of the code')
		check(not char.pressed(''), 'the empty string is code 0')
		xkey(A, false) xkey(FIVE, false)
		video.present()
		check(char.up(97)) check(not char.pressed('a'))

		for _, f in ipairs({key.pressed, key.down, key.up}) do
		  check_error('bad key', f, 323)
		  check_error('bad key', f, 130)
		  check_error('bad key', f, -1)
		  check_error_match('number expected', f, 'a')
		end
		for _, f in ipairs({char.pressed, char.down, char.up}) do
		  check_error('bad char', f, 'ab')
		  check_error('bad argument', f, {})
		  check_error('bad argument', f, nil)
		end
	)");
}

// One key is held at a time and the other nineteen must read as not pressed, which catches two
// names sharing a code. key.code ignores case. 'A\0' must fail although a C string comparison
// would stop at the zero and find 'a'; 'f16' and 'world_96' lie one past names that exist. Game
// keys 0 to 7 share the number range with key codes: key.name(0) is 'up', yet key.code('up') is
// 273.
TEST_F(MlInput, EveryKeyByName) {
	// X keysyms of twenty keys and the names scripts know them by.
	EXPECT_LUA(R"(
		local keys = {
		  {0xff0d, 'return'}, {0x20, 'space'}, {0xff09, 'tab'}, {0xff08, 'backspace'},
		  {0xff1b, 'escape'}, {0xffe1, 'lshift'}, {0xffe4, 'rctrl'}, {0xffe9, 'lalt'},
		  {0xffbe, 'f1'}, {0xffc2, 'f5'}, {0xffc9, 'f12'}, {0xff52, 'up'}, {0xff51, 'left'},
		  {0xff50, 'home'}, {0xff56, 'pagedown'}, {0xffff, 'delete'}, {0xff8d, 'kp_enter'},
		  {0x61, 'a'}, {0x39, '9'}, {0x2c, ','},
		}
		for _, k in ipairs(keys) do
		  local sym, name = k[1], k[2]
		  local code = key.code(name)
		  check(code, name)
		  check_eq(key.name(code), name)
		  xkey(sym, true)
		  video.present()
		  check(key.pressed(code), name .. ' pressed') check(key.down(code), name .. ' down')
		  for _, other in ipairs(keys) do
		    if other[2] ~= name then check(not key.pressed(key.code(other[2])), other[2] .. ' with ' .. name) end
		  end
		  xkey(sym, false)
		  video.present()
		  check(key.up(code), name .. ' up') check(not key.pressed(code))
		end
		-- the codes are the ones char and the game keys already use
		check_eq(key.code('return'), 13) check_eq(key.code('a'), string.byte('a'))
		check_eq(key.code('up'), 273) check_eq(key.code('escape'), 27)
		check_eq(key.code('RETURN'), 13) check_eq(key.code('A'), 97)
		check_eq(key.code('f15'), 296) check_eq(key.code('world_95'), 255)
		for _, bad in ipairs({'', 'nope', 'f16', 'kp_enterx', string.rep('x', 40), 'A\0', '\225', ' ', 'world_96'}) do
		  check_eq(key.code(bad), nil, bad)
		end
		-- game keys name the key they are bound to; the constants stay
		local bound = {{'_up', 0, 'up'}, {'_down', 1, 'down'}, {'_left', 2, 'left'}, {'_right', 3, 'right'},
		               {'a', 4, 'z'}, {'b', 5, 'x'}, {'pause', 6, 'p'}, {'quit', 7, 'escape'}}
		for _, b in ipairs(bound) do
		  check_eq(key[b[1]], b[2]) check_eq(key.name(b[2]), b[3])
		end
		check_eq(key.name(130), nil) check_eq(key.name(323), nil) check_eq(key.name(-1), nil)
	)");
}

// SDL puts the middle button at 2 and the right one at 3, so they have to be mapped, not just
// shifted; the inner loop checks that exactly one script button reacts. The halved x drops its
// fraction, 101 / 2 = 50.5 giving 50, while y stays 51 because window and game are both 100 high.
TEST_F(MlInput, MouseButtonsAndPosition) {
	EXPECT_LUA(R"(
		-- SDL buttons: 1 left, 2 middle, 3 right
		local cases = {{1, mouse.primary}, {3, mouse.secondary}, {2, mouse.middle}}
		for _, c in ipairs(cases) do
		  button(c[1], true)
		  video.present()
		  for b = 0, 2 do
		    check_eq(mouse.pressed(b), b == c[2], 'pressed ' .. b)
		    check_eq(mouse.down(b), b == c[2], 'down ' .. b)
		  end
		  button(c[1], false)
		  video.present()
		  check(mouse.up(c[2])) check(not mouse.pressed(c[2]))
		end
		motion(101, 51)
		video.present()
		local p = mouse.pos()
		check_eq(getmetatable(p), debug.getregistry()['_vec2.mt'])
		check_eq(p.x, 50) check_eq(p.y, 51)
		for _, f in ipairs({mouse.pressed, mouse.down, mouse.up}) do
		  check_error('bad mouse button', f, 3)
		  check_error('bad mouse button', f, -1)
		end
	)");
}

// The held primary button is touch 0. hit_pos and hit_time are fixed at the press while pos
// follows the pointer: the move to window (60, 70) changes pos to (30, 70) and leaves hit_pos at
// (20, 30). hit_time is the clock as it stood before the frame that delivered the press, not after
// it. Indexes 1 and -1 give nil, not an error.
TEST_F(MlInput, TouchFollowsThePrimaryButton) {
	EXPECT_LUA(R"(
		check_eq(touch.count(), 0)
		check_eq(touch.get(0), nil)
		motion(40, 30)
		button(1, true)
		local pressed_at = time.s()
		video.present()
		check_eq(touch.count(), 1)
		local t = touch.get(0)
		check_near(t.hit_time, pressed_at, 1e-4)
		check(time.s() > t.hit_time + 0.01, 'the clock moved on after the press')
		check_eq(tostring(t.hit_pos), tostring(vec2(20, 30)))
		check_eq(tostring(t.pos), tostring(vec2(20, 30)))
		check_eq(getmetatable(t.pos), debug.getregistry()['_vec2.mt'])
		check_eq(touch.get(1), nil)
		check_eq(touch.get(-1), nil)

		motion(60, 70)
		video.present()
		t = touch.get(0)
		check_eq(tostring(t.pos), tostring(vec2(30, 70)))
		check_eq(tostring(t.hit_pos), tostring(vec2(20, 30)))
		check_near(t.hit_time, pressed_at, 1e-4)

		button(1, false)
		video.present()
		check_eq(touch.count(), 0)
		check_eq(touch.get(0), nil)
	)");
}

// frame() steps twice because events are pumped at the end of a step: the first update still sees
// the old input, then the callbacks run ahead of the second update. A tap within one frame still
// reads as pressed there, hence 'update true' although a was released. Mouse events carry the
// position of their own moment, so the right button goes down at 20 30 and up at 30 10. Releasing
// a wheel button reports nothing. Unplugging releases start before dpup, though dpup was pressed
// first.
TEST_F(MlInput, CallbacksComeBeforeUpdateInArrivalOrder) {
	EXPECT_LUA(R"(
		local log = {}
		local function rec(...)
		  local t = {}
		  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end
		  log[#log + 1] = table.concat(t, ' ')
		end
		states.register('play', {
		  keypressed = function(c, n, r) rec('kp', c, n, r) end,
		  keyreleased = function(c, n) rec('kr', c, n) end,
		  textinput = function(t) rec('text', t) end,
		  mousepressed = function(p, b) rec('mp', p.x, p.y, b, getmetatable(p) == debug.getregistry()['_vec2.mt']) end,
		  mousereleased = function(p, b) rec('mr', p.x, p.y, b) end,
		  wheelmoved = function(dx, dy) rec('wheel', dx, dy) end,
		  padpressed = function(i, b) rec('pp', i, b) end,
		  padreleased = function(i, b) rec('pr', i, b) end,
		  update = function() rec('update', key.pressed(key.code('a'))) return true end,
		  render = function() return true end,
		})
		states.push('play')
		start_states()
		step()
		local function frame(expected)
		  log = {}
		  step()  -- the pump at its end takes the events
		  step()  -- its update sees them
		  check_eq(table.concat(log, '; '), table.concat(expected, '; '))
		end
		-- taps inside one frame: each press and release, with the text typed
		xkey(97, true) xkey(97, false) xkey(0xff0d, true) xkey(0xff0d, false) xkey(0x31, true)
		frame({'update false', 'kp 97 a false', 'text a', 'kr 97 a', 'kp 13 return false', 'kr 13 return',
		       'kp 49 1 false', 'text 1', 'update true'})
		-- (keys come through the X server, pointer events straight into SDL's
		-- queue: each frame tests one source's order)
		xkey(0x31, false)
		frame({'update false', 'kr 49 1', 'update false'})
		motion(40, 30) button(1, true) button(1, false) button(4, true) button(4, false) button(3, true)
		motion(60, 10) button(3, false) button(5, true)
		frame({'update false', 'mp 20 30 0 true', 'mr 20 30 0', 'wheel 0 1', 'mp 20 30 1 true',
		       'mr 30 10 1', 'wheel 0 -1', 'update false'})
		pads_plug({'Microsoft X-Box 360 pad'})
		joy_button(0, 0, true) joy_button(0, 0, false) joy_hat(0, 1) joy_button(0, 7, true)
		frame({'update false', 'pp 1 a', 'pr 1 a', 'pp 1 dpup', 'pp 1 start', 'update false'})
		-- the pad going lets go of what it held
		pads_plug({})
		frame({'update false', 'pr 1 start', 'pr 1 dpup', 'update false'})
	)");
}

// A state without input callbacks gets the same timing by polling. The tap is pumped at the end of
// the first step, so the second update sees down and the third no longer does.
TEST_F(MlInput, StateWithoutCallbacksSeesTheSameInput) {
	EXPECT_LUA(R"(
		local seen = {}
		states.register('plain', {
		  update = function() seen[#seen + 1] = tostring(key.down(key.code('return'))) return true end,
		})
		states.push('plain')
		start_states()
		xkey(0xff0d, true) xkey(0xff0d, false)
		step() step() step()
		check_eq(table.concat(seen, ' '), 'false true false')
	)");
}

TEST_F(MlInput, PadsButtonsAxesAndHotPlug) {
	EXPECT_LUA(R"(
		local XBOX, DS4 = 'Microsoft X-Box 360 pad', 'Sony Interactive Entertainment Wireless Controller'
		check_eq(pad.count(), 0) check_eq(pad.name(1), nil) check(not pad.pressed(1, 'a'))
		pads_plug({XBOX, DS4})
		video.present()
		check_eq(pad.count(), 2) check_eq(pad.name(1), XBOX) check_eq(pad.name(2), DS4)
		check(pad.connected(2)) check(not pad.connected(3))

		-- each layout's raw buttons: the Xbox's 2 and 3 are X and Y, the
		-- DualShock's are triangle (y) and square (x)
		local layouts = {
		  {0, {[0] = 'a', 'b', 'x', 'y', 'leftshoulder', 'rightshoulder', 'back', 'start', 'guide', 'leftstick', 'rightstick'}},
		  {1, {[0] = 'a', 'b', 'y', 'x', 'leftshoulder', 'rightshoulder', false, false, 'back', 'start', 'guide', 'leftstick', 'rightstick'}},
		}
		for _, l in ipairs(layouts) do
		  local which, map = l[1], l[2]
		  for raw = 0, #map do
		    local name = map[raw]
		    joy_button(which, raw, true)
		    video.present()
		    if name then
		      check(pad.pressed(which + 1, name), name) check(pad.down(which + 1, name), name)
		    end
		    local held = 0
		    for _, b in ipairs({'a', 'b', 'x', 'y', 'back', 'guide', 'start', 'leftstick', 'rightstick',
		                        'leftshoulder', 'rightshoulder', 'dpup', 'dpdown', 'dpleft', 'dpright'}) do
		      if pad.pressed(which + 1, b) then held = held + 1 end
		    end
		    check_eq(held, name and 1 or 0, 'raw ' .. raw)
		    video.present()
		    if name then check(pad.pressed(which + 1, name)) check(not pad.down(which + 1, name)) end
		    joy_button(which, raw, false)
		    video.present()
		    if name then check(pad.up(which + 1, name)) check(not pad.pressed(which + 1, name)) end
		  end
		end

		-- a tap inside one frame still reads as held for that frame
		joy_button(0, 0, true) joy_button(0, 0, false)
		video.present()
		check(pad.down(1, 'a'))
		video.present()
		check(pad.up(1, 'a'))

		-- sticks have a dead zone and stretch the rest; triggers rest at the low end
		joy_axis(0, 0, 3000) joy_axis(0, 1, -32768) joy_axis(0, 3, 32767) joy_axis(0, 4, 16384)
		joy_axis(0, 2, -32768) joy_axis(0, 5, 32767)
		video.present()
		check_eq(pad.axis(1, 'leftx'), 0) check_near(pad.axis(1, 'lefty'), -1)
		check_near(pad.axis(1, 'rightx'), 1) check_near(pad.axis(1, 'righty'), (16384 / 32767 - 0.2) / 0.8, 1e-5)
		check_eq(pad.axis(1, 'triggerleft'), 0) check_near(pad.axis(1, 'triggerright'), 1)
		check_eq(pad.axis(2, 'leftx'), 0)
		-- the d-pad as a hat, and as the axis pair of the joystick interface
		joy_hat(1, 8 + 1) joy_axis(0, 7, 32767)
		video.present()
		check(pad.pressed(2, 'dpleft')) check(pad.pressed(2, 'dpup')) check(not pad.pressed(2, 'dpright'))
		check(pad.pressed(1, 'dpdown')) check(not pad.pressed(1, 'dpup'))
		joy_axis(0, 7, 0)
		video.present()
		check(pad.up(1, 'dpdown'))

		-- unplugged while a button is held: released, its slot empty, the
		-- other pad keeps its number though SDL now numbers it 0
		joy_button(0, 1, true)
		video.present()
		check(pad.pressed(1, 'b'))
		pads_plug({DS4})
		video.present()
		check(pad.up(1, 'b')) check(not pad.connected(1)) check_eq(pad.name(1), nil) check_eq(pad.axis(1, 'lefty'), 0)
		check_eq(pad.count(), 2) check(pad.pressed(2, 'dpup'))
		joy_button(0, 1, true)
		video.present()
		check(pad.pressed(2, 'b'))
		-- a new pad takes the free slot; an unknown one gets the generic layout
		pads_plug({DS4, 'Generic USB Joystick'})
		joy_button(1, 9, true) joy_axis(1, 2, 32767)
		video.present()
		check_eq(pad.name(1), 'Generic USB Joystick') check_eq(pad.count(), 2)
		check(pad.pressed(1, 'rightstick')) check_near(pad.axis(1, 'rightx'), 1)

		check_error('bad pad', pad.pressed, 0, 'a') check_error('bad pad', pad.name, 9)
		check_error('bad pad button', pad.down, 1, 'z') check_error('bad pad axis', pad.axis, 1, 'leftz')
		check(not pad.pressed(5, 'a')) check_eq(pad.axis(5, 'leftx'), 0)
	)");
}

// At scale 0 time.ms and the animation stand still while real_dt goes on and dt stays 16. After a
// change of scale one frame is run before the base time is read, so the measured frame lies wholly
// at the new scale: at 0.5 a real frame of 16 ms adds 8 ms. 0 / 0 is NaN, which a plain 'less than
// zero' test would let through.
TEST_F(MlInput, PausedClockStopsAnAnimation) {
	TempDir dir;
	// A frame every 10 ms: any frame of the game clock moves it on.
	write_file(dir.file("a.mml"), "( anims _ ( anim spin ( fps 100 ) ( start_seq s ) "
		"( seq s ( frames \"0 1 2 3 4 5 6 7 8 9\" ) ( on_finish loop ) ) ) )");
	lua_pushstring(L, dir.file("a.mml").c_str());
	lua_setglobal(L, "ANIMS");
	EXPECT_LUA(R"(
		anim.init(ANIMS)
		local a = anim.new('spin')
		check_eq(time.scale(), 1)
		video.present()
		local f0 = anim.frame(a)
		video.present()
		check(anim.frame(a) ~= f0, 'runs at scale 1')

		time.set_scale(0)
		check_eq(time.scale(), 0)
		video.present()
		local t, f = time.ms(), anim.frame(a)
		local real0 = time.ms_current()
		for _ = 1, 5 do
		  video.present()
		  check_eq(time.ms(), t) check_near(time.s(), t / 1000, 1e-6) check_eq(anim.frame(a), f)
		  check_eq(time.dt(), 16)
		  check(time.real_dt() >= 15 and time.real_dt() < 1000, 'real time goes on: ' .. time.real_dt())
		end
		check(time.ms_current() - real0 >= 5 * 15)

		time.set_scale(0.5)
		video.present()
		local t1 = time.ms()
		video.present()
		check_near(time.ms() - t1, time.real_dt() * 0.5, 1e-3)
		time.set_scale(1)
		video.present()
		local t2 = time.ms()
		video.present()
		check_near(time.ms() - t2, time.real_dt(), 1e-3)
		for _, bad in ipairs({-1, 0 / 0}) do check_error('bad time scale', time.set_scale, bad) end
		check_error_match('number expected', time.set_scale, 'x')
		anim.del(a)
		anim.close()
	)");
	// Runs even if the script stopped early, so that a scale of 0 or 0.5 isn't left set.
	lua_run("time.set_scale(1)");
}

}  // namespace
