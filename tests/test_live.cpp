// Live reload inside the real host: a game folder in a temporary directory,
// the host started there with -live, files changed on disk and the next
// frame's poll applying them. Scripts are swapped into the tables the game
// holds; textures (on a real window), sprite sheets, particles, effects and
// the language file reload in place; what cannot reload says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "btm_build.h"
#include "error_screen.h"
#include "frame_grab.h"
#include "image.h"
#include "input.h"
#include "live.h"
#include "ml_states.h"
#include "log_capture.h"
#include "lua_harness.h"
#include "sorvo.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"

namespace {

// The host started with `args` in a game folder holding `files`, its main
// script run; the working directory is the folder until the test ends.
class LiveHost : public testing::Test {
protected:
	TempDir dir;
	std::string home;
	LogCapture log;

	void start(const std::vector<std::pair<std::string, std::string>>& files,
	           std::vector<const char*> args = {"prennet", "-live"}) {
		for (const auto& [name, text] : files) put(name, text);
		char cwd[4096];
		ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
		home = cwd;
		ASSERT_EQ(chdir(dir.path.c_str()), 0);
		lua_harness_start();
		static std::vector<char*> argv;
		argv.clear();
		for (const char* a : args) argv.push_back(const_cast<char*>(a));
		sorvo_params((int)argv.size(), argv.data());
		sorvo_run_ex("tumo_scripts/main.lua");
	}
	void TearDown() override {
		lua_harness_stop();
		if (!home.empty()) {
			EXPECT_EQ(chdir(home.c_str()), 0);
		}
	}
	// The frames of the settle time after a save: what they applied.
	static uint32_t settled() {
		uint32_t swapped = live_frame();  // the events are noted
		usleep((LIVE_SETTLE_MS + 50) * 1000);
		return swapped + live_frame();
	}
	void put(const std::string& name, const std::string& text) {
		std::string path = dir.file(name);
		std::string folder = path.substr(0, path.rfind('/'));
		ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
		write_file(path, text);
	}
};

const char* const MAIN = R"(
local counter = require('counter')
inits = 0
score = 5
function game_init() inits = inits + 1 end
function label() return 'old ' .. score end
states.register('play', {update = function() return 'old update' end})
held = counter
)";

const char* const COUNTER = R"(
local M = {n = 0}
function M.bump() M.n = M.n + 1 return M.n end
return M
)";

TEST_F(LiveHost, ScriptsSwapInPlaceKeepingTheGamesTablesAndData) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER}});
	ASSERT_TRUE(live_on());
	ASSERT_LUA("game_init(); held.bump(); held.bump(); score = 7");

	put("tumo_scripts/main.lua", std::string(MAIN) + R"(
function label() return 'new ' .. score end
states.register('play', {update = function() return 'new update' end})
)");
	put("tumo_scripts/counter.lua", R"(
local M = {n = 0}
function M.bump() M.n = M.n + 10 return M.n end
return M
)");
	EXPECT_EQ(settled(), 2u);

	// Global functions replaced, the game's values kept, game_init not rerun.
	EXPECT_LUA("check_eq(label(), 'new 7')");
	EXPECT_LUA("check_eq(inits, 1)");
	// The registered state's table is the old one, with the new callback.
	EXPECT_LUA("check_eq(states.storage.play.update(), 'new update')");
	// The module's table kept its identity and its data: new code, old count.
	EXPECT_LUA("check(held == package.loaded.counter); check_eq(held.bump(), 12)");
	// Globals the new code writes land in the globals, not a leftover sandbox.
	EXPECT_LUA("function label2() end; check(rawget(_G, 'label2'))");
	EXPECT_NE(log.text().find("INFO: Reloaded script tumo_scripts/main.lua"), std::string::npos);
	EXPECT_NE(log.text().find("INFO: Reloaded script tumo_scripts/counter.lua"), std::string::npos);
	EXPECT_EQ(live_last_error(), nullptr);
}

TEST_F(LiveHost, AFailingChunkIsReportedAndTheOldCodeKeepsRunning) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER}});
	struct Case {
		const char* what;
		std::string text;
		const char* reported;
	};
	const Case cases[] = {
	    {"does not compile", "function label( return 1 end", "main.lua:1:"},
	    {"raises after defining", "function label() return 'half' end\nerror('boom')", "boom"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		put("tumo_scripts/main.lua", c.text);
		EXPECT_EQ(settled(), 0u);
		ASSERT_NE(live_last_error(), nullptr);
		EXPECT_NE(std::string(live_last_error()).find(c.reported), std::string::npos) << live_last_error();
		EXPECT_LUA("check_eq(label(), 'old 5')");
	}
	EXPECT_NE(log.text().find("WARNING: Live reload of tumo_scripts/main.lua failed"), std::string::npos);

	// Saving a good version again clears the failure.
	put("tumo_scripts/main.lua", MAIN);
	EXPECT_EQ(settled(), 1u);
	EXPECT_EQ(live_last_error(), nullptr);
}

// State a module keeps in its own locals outlives a reload: the new
// functions are pointed at the old tables by name, the data untouched; a
// state table local to the main script, registered in game_init, gets its
// new callbacks the same way.
TEST_F(LiveHost, PrivateTablesSurviveAndTheirFunctionsUpdate) {
	const char* main = R"(
local store = require('store')
local play = {}
local hero
function play.render() return 'render 1' end
function game_init() states.register('play', play) hero = {hp = 3} end
function hp() return hero.hp end
held = store
)";
	const char* store = R"(
local data = {n = 0}
local last
local STEP = 1
local M = {}
function M.bump() data.n = data.n + STEP last = data.n return data.n end
function M.peek() return data.n end
function M.last() return last end
return M
)";
	start({{"tumo_scripts/main.lua", main}, {"tumo_scripts/store.lua", store}});
	ASSERT_LUA("game_init() held.bump() held.bump()");
	std::string edited_store = store;
	edited_store.replace(edited_store.find("STEP = 1"), 8, "STEP = 10");
	std::string edited_main = main;
	edited_main.replace(edited_main.find("render 1"), 8, "render 2");
	put("tumo_scripts/store.lua", edited_store);
	put("tumo_scripts/main.lua", edited_main);
	EXPECT_EQ(settled(), 2u);
	// The table and the value the game set are kept; the edited constant is new.
	EXPECT_LUA("check_eq(held.peek(), 2); check_eq(held.last(), 2)");
	EXPECT_LUA("check_eq(held.bump(), 12); check_eq(held.peek(), 12)");
	EXPECT_LUA("check_eq(states.storage.play.render(), 'render 2')");
	// Declared, not set, by the new code: the game's table.
	EXPECT_LUA("check_eq(hp(), 3)");
}

// require keeps a module under the name it was given, slashes included.
TEST_F(LiveHost, AModuleRequiredWithSlashesReloads) {
	start({{"tumo_scripts/main.lua", "b = require('lib/b') c = require('lib.c')"},
	       {"tumo_scripts/lib/b.lua", "return {f = function() return 'b1' end}"},
	       {"tumo_scripts/lib/c.lua", "return {f = function() return 'c1' end}"}});
	put("tumo_scripts/lib/b.lua", "return {f = function() return 'b2' end}");
	put("tumo_scripts/lib/c.lua", "return {f = function() return 'c2' end}");
	EXPECT_EQ(settled(), 2u);
	EXPECT_LUA("check_eq(b.f(), 'b2'); check_eq(c.f(), 'c2')");
}

// A batch of applied files reaches the game's game_reloaded, so it can read
// its own data files again.
TEST_F(LiveHost, TheGameIsToldWhichFilesWereApplied) {
	start({{"tumo_scripts/main.lua", "function game_reloaded(paths) told = table.concat(paths, ',') end"},
	       {"data/level.txt", "1"}});
	put("data/level.txt", "2");
	settled();
	EXPECT_LUA("check_eq(told, 'data/level.txt')");
}

// A file is applied once it has been still for the settle time: a write in
// steps is read whole, once, however long it pauses under that time.
TEST_F(LiveHost, AScriptIsAppliedOnlyOnceItIsStill) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER}});
	put("tumo_scripts/counter.lua", "local M = {n = 0}\nfunction M.bump()");
	EXPECT_EQ(live_frame(), 0u);
	usleep(LIVE_SETTLE_MS / 2 * 1000);
	EXPECT_EQ(live_frame(), 0u);
	put("tumo_scripts/counter.lua", "local M = {n = 0}\nfunction M.bump() return 'whole' end\nreturn M");
	EXPECT_EQ(live_frame(), 0u);
	usleep(LIVE_SETTLE_MS / 2 * 1000);
	EXPECT_EQ(live_frame(), 0u);
	EXPECT_EQ(settled(), 1u);
	EXPECT_LUA("check_eq(held.bump(), 'whole')");
	EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
}

// Scripts are named one way wherever they appear.
TEST_F(LiveHost, ScriptsAreNamedWithoutADotSlash) {
	start({{"tumo_scripts/main.lua", "require('bad')"}, {"tumo_scripts/bad.lua", "function f() error('x') end"}});
	EXPECT_EQ(lua_eval("select(2, pcall(f))"), "tumo_scripts/bad.lua:1: x");
}

// Every script whose last save failed stays listed until it is fixed; a
// good save of another file does not hide it; the reload's own frames are
// not in the traceback.
TEST_F(LiveHost, FailedSavesStayListedUntilFixed) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER}});
	put("tumo_scripts/main.lua", "function label( return 1 end");
	put("tumo_scripts/counter.lua", "error('counter broke')");
	settled();
	ASSERT_NE(live_last_error(), nullptr);
	std::string both = live_last_error();
	EXPECT_NE(both.find("main.lua:1:"), std::string::npos) << both;
	EXPECT_NE(both.find("counter broke"), std::string::npos) << both;
	EXPECT_EQ(both.find("live:"), std::string::npos) << both;
	put("tumo_scripts/counter.lua", COUNTER);
	settled();
	ASSERT_NE(live_last_error(), nullptr);
	EXPECT_NE(std::string(live_last_error()).find("main.lua:1:"), std::string::npos);
	put("tumo_scripts/main.lua", MAIN);
	settled();
	EXPECT_EQ(live_last_error(), nullptr);
}

TEST_F(LiveHost, FilesTheGameDidNotLoadAreLeftAlone) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER},
	       {"tumo_scripts/unused.lua", "error('never run')"}});
	put("tumo_scripts/unused.lua", "error('still never run')");
	put("notes.txt", "hello");
	put("assets/new/folder.png", "not an image");
	EXPECT_EQ(settled(), 0u);
	EXPECT_EQ(live_last_error(), nullptr);
	EXPECT_EQ(log.text().find("Reloaded"), std::string::npos) << log.text();
}

TEST_F(LiveHost, WithoutTheSwitchNothingIsWatched) {
	start({{"tumo_scripts/main.lua", MAIN}, {"tumo_scripts/counter.lua", COUNTER}}, {"prennet"});
	EXPECT_FALSE(live_on());
	put("tumo_scripts/main.lua", "function label() return 'changed' end");
	EXPECT_EQ(settled(), 0u);
	EXPECT_LUA("check_eq(label(), 'old 5')");
}

TEST_F(LiveHost, TheLanguageFileIsSelectedAgain) {
	start({{"tumo_scripts/main.lua", "loc.init('.', true) loc.select('lang/lt.loc')"},
	       {"lang/lt.loc", "( lang lt ( Start Pradeti ) )"}});
	EXPECT_LUA("check_eq(loc.str('Start'), 'Pradeti')");
	put("lang/lt.loc", "( lang lt ( Start Pradėti ) )");
	settled();
	EXPECT_LUA("check_eq(loc.str('Start'), 'Pradėti')");
	// A file that does not parse leaves the selected language as it was.
	put("lang/lt.loc", "( lang lt ( Start ");
	settled();
	EXPECT_LUA("check_eq(loc.str('Start'), 'Pradėti')");
	EXPECT_NE(log.text().find("WARNING: lang/lt.loc not reloaded"), std::string::npos) << log.text();
	EXPECT_LUA("loc.close()");
}

// An animation description reloads when no instance points into it; while
// one runs the old description stays and a WARNING says why.
TEST_F(LiveHost, AnimationDescriptionsReloadWhenNoInstanceRuns) {
	auto desc = [](const char* frame) {
		return std::string("( anims _ ( anim hero ( fps 10 ) ( start_seq idle ) ( seq idle ( frames ") + frame +
		       " ) ( on_finish loop ) ) ) )";
	};
	start({{"tumo_scripts/main.lua", "anim.init('hero.anim') inst = anim.new('hero')"}, {"hero.anim", desc("0")}});
	put("hero.anim", desc("3"));
	settled();
	EXPECT_NE(log.text().find("WARNING: hero.anim not reloaded: 1 running animations point into it"),
	          std::string::npos)
	    << log.text();
	EXPECT_LUA("check_eq(anim.frame(inst), 0); anim.del(inst)");
	put("hero.anim", desc("5"));
	settled();
	EXPECT_NE(log.text().find("INFO: Reloaded animation description hero.anim"), std::string::npos) << log.text();
	EXPECT_LUA("inst = anim.new('hero') check_eq(anim.frame(inst), 5); anim.del(inst); anim.close()");
}

TEST_F(LiveHost, EffectDescriptionsReloadKeepingTheMasterVolume) {
	start({{"tumo_scripts/main.lua", "mfx.init('fx.mml') mfx.snd_set_volume(0.5)"},
	       {"fx.mml", "( mfx _ ( effects _ ( e a ) ) )"}});
	put("fx.mml", "( mfx _ ( effects _ ( e a ) ( e b ) ) )");
	settled();
	EXPECT_NE(log.text().find("INFO: Reloaded effect description fx.mml"), std::string::npos) << log.text();
	EXPECT_LUA("mfx.trigger('b') check_eq(mfx.snd_volume(), 0.5)");

	// A description the loader refuses keeps the one in use, effect b included.
	put("fx.mml", "( mfx _ ( effects _ ( e a ( bogus x ) ) ) )");
	settled();
	EXPECT_NE(log.text().find("WARNING: fx.mml not reloaded"), std::string::npos) << log.text();
	EXPECT_LUA("mfx.trigger('b') check_eq(mfx.snd_volume(), 0.5) mfx.close()");
}

// Textures, sprite sheets and particles need a window.
class LiveWindow : public LiveHost {
protected:
	static constexpr uint32_t W = 64, H = 64;
	void SetUp() override {
		video_clear_color(COLOR_RGBA(0, 0, 0, 255));
		video_init(W, H, "live");
	}
	void TearDown() override {
		LiveHost::TearDown();
		video_close();
	}
	void solid_png(const std::string& name, uint32_t side, Color c) {
		std::vector<Color> px(side * side, c);
		std::string path = dir.file(name);
		image_write_png((path + ".tmp").c_str(), side, side, px.data());
		// Moved in whole, as editors save.
		ASSERT_EQ(rename((path + ".tmp").c_str(), path.c_str()), 0);
	}
};

TEST_F(LiveWindow, ATextureGetsTheNewPixelsUnderTheSameHandle) {
	solid_png("red.png", 4, COLOR_RGBA(255, 0, 0, 255));
	start({{"tumo_scripts/main.lua", "t = tex.load('red.png')"}});
	auto draw = [] {
		EXPECT_LUA("video.draw_rect(t, 0, rect(0, 0, 64, 64)) video.present()");
		return grab_pixel(32, 32);
	};
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(255, 0, 0, 255)));

	solid_png("red.png", 8, COLOR_RGBA(0, 0, 255, 255));
	settled();
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(0, 0, 255, 255)));
	EXPECT_LUA("check_eq(tostring(tex.size(t)), tostring(vec2(8, 8)))");
	EXPECT_NE(log.text().find("INFO: Reloaded texture red.png"), std::string::npos);

	// Sides that are not powers of 2 reload too, at their own size.
	std::vector<Color> odd(3 * 3, COLOR_RGBA(0, 255, 0, 255));
	image_write_png(dir.file("red.png").c_str(), 3, 3, odd.data());
	settled();
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(0, 255, 0, 255)));
	EXPECT_LUA("check_eq(tostring(tex.size(t)), tostring(vec2(3, 3)))");

	// A file that decodes to nothing keeps the old pixels.
	write_file(dir.file("red.png"), "no longer an image");
	settled();
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(0, 255, 0, 255)));
	EXPECT_LUA("tex.free(t)");
}

TEST_F(LiveWindow, ASpriteSheetReloadsWhileItsHandlesStayValid) {
	solid_png("a.png", 16, COLOR_RGBA(255, 0, 0, 255));
	solid_png("b.png", 16, COLOR_RGBA(0, 255, 0, 255));
	const std::string first = "( sprsheet _ ( img hero ( tex a.png ) ( src 0,0,16,16 ) ) )";
	start({{"tumo_scripts/main.lua", "sprsheet.init('s.mml') hero = sprsheet.get_handle('hero')"},
	       {"s.mml", first}});
	auto draw = [] {
		EXPECT_LUA("sprsheet.draw(hero, 0, rect(0, 0, 64, 64)) video.present()");
		return grab_pixel(32, 32);
	};
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(255, 0, 0, 255)));

	// The same name on another texture, a new name after it: applied.
	put("s.mml", "( sprsheet _ ( img hero ( tex b.png ) ( src 0,0,16,16 ) ) ( img extra ( tex a.png ) ( src 0,0,8,8 ) ) )");
	settled();
	EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(0, 255, 0, 255)));
	EXPECT_NE(log.text().find("INFO: Reloaded sprite sheet s.mml"), std::string::npos) << log.text();

	// A new name in front would hand the held handle to another sprite, and
	// a broken description cannot be read: both leave the sheet as it was.
	for (const char* refused : {"( sprsheet _ ( img front ( tex a.png ) ( src 0,0,16,16 ) ) "
	                            "( img hero ( tex a.png ) ( src 0,0,16,16 ) ) )",
	                            "( sprsheet _ ( img hero ( tex a.png ) "}) {
		put("s.mml", refused);
		settled();
		EXPECT_TRUE(near_rgb(draw(), COLOR_RGBA(0, 255, 0, 255))) << refused;
	}
	EXPECT_NE(log.text().find("WARNING: s.mml not reloaded: s.mml would give extra another handle"), std::string::npos)
	    << log.text();
	EXPECT_NE(log.text().find("WARNING: s.mml not reloaded: Unable to parse sprsheet desc s.mml"), std::string::npos)
	    << log.text();
	EXPECT_LUA("sprsheet.close()");
}

TEST_F(LiveWindow, ParticleDescriptionsReloadAndABrokenOneIsRefused) {
	solid_png("spark.png", 4, COLOR_RGBA(255, 255, 255, 255));
	auto desc = [](const char* rate) {
		return std::string(R"(( particles _ ( psystem burst
			( texture spark.png ) ( tex_source 0,0,4,4 ) ( max_particles 8 ) ( duration 1 ) ( direction 0 )
			( emission_rate )") + rate + R"( )
			( min_lifetime 1 ) ( max_lifetime 1 ) ( min_start_dir 0 ) ( max_start_dir 360 )
			( min_start_speed 1 ) ( max_start_speed 2 ) ( min_end_dir -101 ) ( max_end_dir -101 )
			( min_end_speed 0 ) ( max_end_speed 0 ) ( min_start_size 1 ) ( max_start_size 1 )
			( min_end_size 1 ) ( max_end_size 1 ) ( min_start_angle 0 ) ( max_start_angle 0 )
			( min_end_angle -101 ) ( max_end_angle -101 )
			( min_start_color 255,255,255,255 ) ( max_start_color 255,255,255,255 )
			( min_end_color 0,0,0,0 ) ( max_end_color 0,0,0,0 ) ) ))";
	};
	start({{"tumo_scripts/main.lua", "particles.init('', 0) particles.spawn('burst', vec2(8, 8))"},
	       {"particles.mml", desc("10")}});
	put("particles.mml", desc("20"));
	settled();
	EXPECT_NE(log.text().find("INFO: Reloaded particle description particles.mml"), std::string::npos) << log.text();
	put("particles.mml", "( particles _ ( psystem burst ) )");
	settled();
	EXPECT_NE(log.text().find("WARNING: particles.mml not reloaded"), std::string::npos) << log.text();
	EXPECT_LUA("particles.spawn('burst', vec2(8, 8)) particles.close()");
}

// A script error in the frame step is a mode of the step, never a loop of
// its own: every step returns at once while the error screen shows, and
// once a fix is saved the failed call is made again at its newest version
// and the frame goes on from there. `v1` fails in one callback, `v2` is the
// fix; callbacks record "<name><version> <argument>".
TEST_F(LiveWindow, AScriptErrorStopsTheStepAndTheFixedCallGoesOn) {
	auto game = [](int version, const std::string& failing) {
		std::string v = std::to_string(version);
		auto fail = [&](const char* name) { return failing == name ? std::string(" error('broken ") + name + "')" : std::string(); };
		return "trace = trace or {}\n"
		       "function tr(s) trace[#trace + 1] = s end\n"
		       "states.transition_len = 0.5\n"
		       "states.register('A', {\n"
		       "  update = function() tr('A.update" + v + "')" + fail("A.update") +
		       "    if not pushed then pushed = true states.push('B') end return true end,\n"
		       "  render = function(t) tr('A.render" + v + " ' .. t)" + fail("A.render") + " return true end,\n"
		       "})\n"
		       "states.register('B', {\n"
		       "  render = function(t) tr('B.render" + v + " ' .. t)" + fail("B.render") + " return true end,\n"
		       "})\n"
		       "if not started then started = true states.push('A') end\n";
	};
	struct Case {
		const char* failing;
		// The trace to the failure, then what the fixed frame made of it.
		const char* before;
		const char* after;
	};
	const Case cases[] = {
	    // Updated again, then the rest of that frame.
	    {"A.update", "A.update1", "A.update2 A.render2 0"},
	    // Rendered again with the same argument; no second update.
	    {"A.render", "A.update1 A.render1 0", "A.render2 0"},
	    // A transition's incoming render, with the progress it failed at;
	    // the outgoing state does not render again in that frame.
	    {"B.render", "A.update1 A.render1 0 A.render1 P B.render1 P-1", "B.render2 P-1"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.failing);
		start({{"tumo_scripts/main.lua", game(1, c.failing)}});
		auto trace = [] { return lua_eval("table.concat(trace, ' ')"); };
		sorvo_states_start();
		for (int i = 0; i < 50 && !sorvo_error_mode(); ++i) ASSERT_TRUE(sorvo_states_step());
		ASSERT_TRUE(sorvo_error_mode());
		std::string failed = trace();

		// The transition's progress, as the failed render got it.
		std::string expected = c.before, fixed = c.after;
		size_t at = failed.rfind("B.render1 ");
		if (at != std::string::npos) {
			std::string to = failed.substr(at + 10);
			std::string from = failed.substr(failed.rfind("A.render1 ") + 10);
			from = from.substr(0, from.find(' '));
			for (std::string* text : {&expected, &fixed}) {
				size_t p1 = text->find("P-1");
				if (p1 != std::string::npos) text->replace(p1, 3, to);
				size_t p = text->find(" P ");
				if (p != std::string::npos) text->replace(p + 1, 1, from);
			}
			EXPECT_NEAR(std::stod(to), std::stod(from) - 1.0, 1e-6);
		}
		EXPECT_EQ(failed, expected);

		// The screen shows frame after frame; the game does not run.
		for (int i = 0; i < 3; ++i) {
			uint32_t t0 = time_ms_current();
			ASSERT_TRUE(sorvo_states_step());
			EXPECT_LT(time_ms_current() - t0, 1000u);
		}
		EXPECT_TRUE(near_rgb(grab_pixel(W - 2, H - 2), COLOR_RGBA(72, 12, 16, 255), 8));
		EXPECT_EQ(trace(), failed);

		put("tumo_scripts/main.lua", game(2, ""));
		for (int i = 0; i < 200 && sorvo_error_mode(); ++i) ASSERT_TRUE(sorvo_states_step());
		ASSERT_FALSE(sorvo_error_mode());
		EXPECT_EQ(trace(), failed + " " + fixed);
		EXPECT_LUA("trace = {}");
		// A slow machine may spend the transition's length on the error
		// screen: the frame that ends it calls no traced callback.
		for (int i = 0; i < 3 && trace().empty(); ++i) ASSERT_TRUE(sorvo_states_step());
		EXPECT_NE(trace().find("2"), std::string::npos) << trace();
		for (const char* old : {"update1", "render1"}) EXPECT_EQ(trace().find(old), std::string::npos) << trace();
		EXPECT_FALSE(sorvo_error_mode());
		sorvo_states_end();
		lua_harness_stop();
		EXPECT_EQ(chdir(home.c_str()), 0);
		home.clear();
	}
	EXPECT_NE(log.text().find("ERROR: tumo_scripts/main.lua"), std::string::npos) << log.text();
}

// An input callback that raises: once fixed, that event's callback is made
// again and the frame's later events follow, then the update.
TEST_F(LiveWindow, AFailedInputCallbackGoesOnWithTheFramesLaterEvents) {
	auto game = [](int version) {
		std::string v = std::to_string(version);
		return "trace = trace or {}\n"
		       "function tr(s) trace[#trace + 1] = s end\n"
		       "states.register('A', {\n"
		       "  keypressed = function(c, n) tr('kp" + v + " ' .. n)" +
		       (version == 1 ? " if n == 'b' then error('broken b') end" : "") + " end,\n"
		       "  update = function() if #trace > 0 then tr('update" + v + "') end return true end,\n"
		       "})\n"
		       "if not started then started = true states.push('A') end\n";
	};
	start({{"tumo_scripts/main.lua", game(1)}});
	auto trace = [] { return lua_eval("table.concat(trace, ' ')"); };
	sorvo_states_start();
	ASSERT_TRUE(sorvo_states_step());
	for (KeyCode k : {'a', 'b', 'c'}) {
		input_key_down(k);
		input_key_up(k);
	}
	for (int i = 0; i < 5 && !sorvo_error_mode(); ++i) ASSERT_TRUE(sorvo_states_step());
	ASSERT_TRUE(sorvo_error_mode());
	EXPECT_EQ(trace(), "kp1 a kp1 b");
	put("tumo_scripts/main.lua", game(2));
	for (int i = 0; i < 200 && sorvo_error_mode(); ++i) ASSERT_TRUE(sorvo_states_step());
	ASSERT_FALSE(sorvo_error_mode());
	EXPECT_EQ(trace(), "kp1 a kp1 b kp2 b kp2 c update2");
	sorvo_states_end();
}

// Outside the frame step (game_init here) there is no frame to return to:
// the platform runs the error screen's frames until the fix, and the call
// is made again in place at its newest version.
TEST_F(LiveWindow, AScriptErrorOutsideTheStepIsFixedInPlace) {
	auto game = [](const char* version, const char* body) {
		return std::string("trace = trace or {}\n"
		                   "function game_init() trace[#trace + 1] = 'init") + version + "' " + body + " end\n";
	};
	start({{"tumo_scripts/main.lua", game("1", "error('broken init')")}});
	// Saved before the call fails: the screen's first frame applies it.
	put("tumo_scripts/main.lua", game("2", ""));
	sorvo_states_postinit();
	EXPECT_FALSE(sorvo_error_mode());
	EXPECT_EQ(lua_eval("table.concat(trace, ' ')"), "init1 init2");
	EXPECT_NE(log.text().find("ERROR: tumo_scripts/main.lua:2: broken init"), std::string::npos) << log.text();
}

// Callbacks the engine holds are called at their newest version: an edit of
// the pre-render callback shows, and an error in it is fixed live.
TEST_F(LiveWindow, ThePreRenderCallbackIsCalledAtItsNewestVersion) {
	auto game = [](const char* body) {
		return std::string("function overlay() mark = '") + body + "' " +
		       (std::string(body) == "broken" ? "error('overlay broke')" : "") + " end\n"
		       "if not started then started = true\n"
		       "  states.register('play', {update = function() return true end})\n"
		       "  states.push('play') states.prerender_callback(overlay)\n"
		       "end\n";
	};
	start({{"tumo_scripts/main.lua", game("one")}});
	sorvo_states_start();
	auto steps_for = [](uint32_t ms) {
		uint32_t t0 = time_ms_current();
		while (time_ms_current() - t0 < ms) ASSERT_TRUE(sorvo_states_step());
	};
	steps_for(50);
	EXPECT_EQ(lua_eval("mark"), "one");
	put("tumo_scripts/main.lua", game("two"));
	steps_for(LIVE_SETTLE_MS + 150);
	EXPECT_EQ(lua_eval("mark"), "two");
	put("tumo_scripts/main.lua", game("broken"));
	steps_for(LIVE_SETTLE_MS + 150);
	EXPECT_TRUE(sorvo_error_mode());
	put("tumo_scripts/main.lua", game("three"));
	steps_for(LIVE_SETTLE_MS + 150);
	EXPECT_FALSE(sorvo_error_mode());
	steps_for(100);
	EXPECT_FALSE(sorvo_error_mode());
	EXPECT_EQ(lua_eval("mark"), "three");
	sorvo_states_end();
}

// A folder deleted and made again with its files (as an exporter does), or
// moved away and replaced, is followed: the texture loaded from it reloads.
TEST_F(LiveWindow, FoldersMadeAgainOrMovedAreFollowed) {
	ASSERT_EQ(system(("mkdir -p '" + dir.file("art") + "'").c_str()), 0);
	solid_png("art/a.png", 4, COLOR_RGBA(255, 0, 0, 255));
	start({{"tumo_scripts/main.lua", "t = tex.load('art/a.png')"}});
	auto size = [] { return lua_eval("tostring(tex.size(t))"); };

	ASSERT_EQ(system(("rm -rf '" + dir.file("art") + "' && mkdir '" + dir.file("art") + "'").c_str()), 0);
	solid_png("art/a.png", 8, COLOR_RGBA(0, 255, 0, 255));
	settled();
	EXPECT_EQ(size(), "vec2(8, 8)");

	ASSERT_EQ(rename(dir.file("art").c_str(), dir.file("old_art").c_str()), 0);
	ASSERT_EQ(system(("mkdir '" + dir.file("art") + "'").c_str()), 0);
	settled();
	solid_png("art/a.png", 16, COLOR_RGBA(0, 0, 255, 255));
	settled();
	EXPECT_EQ(size(), "vec2(16, 16)");
	// The moved folder's files are not the texture's.
	solid_png("old_art/a.png", 4, COLOR_RGBA(0, 0, 255, 255));
	settled();
	EXPECT_EQ(size(), "vec2(16, 16)");
	EXPECT_LUA("tex.free(t)");
}

// The error screen draws its text at whole pixels: with nearest filtering
// a glyph placed half a pixel down can lose its first row, an underscore
// all of it. Scaled three times, every run of lit rows of the message starts
// and ends on a virtual pixel's edge.
TEST(ErrorScreen, TextSitsOnWholePixelsWithNearestFiltering) {
	const uint32_t W = 960, H = 720, SCALE = 3;
	video_init_exr(W, H, W / SCALE, H / SCALE, "error screen", false);
	ASSERT_TRUE(error_screen_show("Hello_world ____"));
	error_screen_draw();
	video_present();
	Frame f = grab_frame(W, H);
	// The message's white over the dark red; the heading has little blue.
	std::vector<bool> lit(H, false);
	for (uint32_t y = 0; y < H; ++y)
		for (uint32_t x = 0; x < W && !lit[y]; ++x) lit[y] = color_b(f.at(x, y)) > 100;
	int runs = 0;
	for (uint32_t y = 0; y < H;) {
		if (!lit[y]) {
			++y;
			continue;
		}
		uint32_t end = y;
		while (end < H && lit[end]) ++end;
		EXPECT_EQ(y % SCALE, 0u) << "a run of lit rows starts at " << y;
		EXPECT_EQ(end % SCALE, 0u) << "a run of lit rows ends at " << end;
		++runs;
		y = end;
	}
	EXPECT_GT(runs, 0);
	error_screen_hide();
	video_close();
}

// A map loaded by path reloads under the same handle, tilesets included,
// keeping its camera; a half-written file leaves it as it was.
TEST_F(LiveWindow, AMapReloadsUnderTheSameHandle) {
	solid_png("tiles_a.png", 16, COLOR_RGBA(255, 0, 0, 255));
	solid_png("tiles_b.png", 32, COLOR_RGBA(0, 255, 0, 255));
	auto map = [](const char* texture, uint32_t solid_column) {
		BtmBuild b;
		b.tile_w = b.tile_h = 16;
		b.width = b.height = 8;
		b.tilesets = {{texture, {}}};
		b.layers = {{"ground", b.empty_layer()}};
		for (uint32_t y = 0; y < 8; ++y) b.set_solid(solid_column, y);
		return b.bytes();
	};
	put("level.btm", map("tiles_a.png", 3));
	start({{"tumo_scripts/main.lua", "m = tilemap.load('level.btm') tilemap.set_camera(m, vec2(40, 50), 2)"}});
	EXPECT_LUA("check(tilemap.collide(m, vec2(3 * 16 + 8, 8))) check(not tilemap.collide(m, vec2(5 * 16 + 8, 8)))");

	std::string second = map("tiles_b.png", 5);
	put("level.btm", second.substr(0, second.size() / 2));
	settled();
	EXPECT_NE(log.text().find("WARNING: level.btm not reloaded, the map stays as it was"), std::string::npos)
	    << log.text();
	EXPECT_LUA("check(tilemap.collide(m, vec2(3 * 16 + 8, 8)))");

	put("level.btm", second);
	settled();
	EXPECT_NE(log.text().find("INFO: Reloaded map level.btm"), std::string::npos) << log.text();
	EXPECT_LUA("check(not tilemap.collide(m, vec2(3 * 16 + 8, 8))) check(tilemap.collide(m, vec2(5 * 16 + 8, 8)))");
	EXPECT_LUA("local c, z = tilemap.camera(m) check_eq(c[1], 40) check_eq(z, 2)");
	EXPECT_LUA("tilemap.free(m)");
}

// A font loaded at a module's top level is not loaded again by each reload:
// the pool of fonts would overflow after a few saves.
TEST_F(LiveWindow, AFontLoadedAtTheTopOfAModuleSurvivesManyReloads) {
	for (const char* name : {"hud.bft", "hud.png"})
		put(std::string("fonts/") + name, read_file(std::string(PRENNET_BUILD_DIR) + "/demo/fonts/" + name));
	auto module = [](int version) {
		return "local f = font.load('fonts/hud.bft', 'fonts/')\n"
		       "return {f = f, version = " + std::to_string(version) + "}\n";
	};
	start({{"tumo_scripts/main.lua", "hud = require('hud')"}, {"tumo_scripts/hud.lua", module(0)}});
	for (int i = 1; i <= 6; ++i) {
		put("tumo_scripts/hud.lua", module(i));
		EXPECT_EQ(settled(), 1u) << "save " << i << ": " << (live_last_error() ? live_last_error() : "");
	}
	EXPECT_LUA("check(font.size(hud.f, 'x') > 0)");
}


// A local is pointed at a game's table by its name only when the name is
// sure: two locals of one name in different scopes, or a table the new code
// gives another role (a record where the game kept a list), keep the new
// code's table.
TEST_F(LiveHost, ANameNeverBindsATableOfAnotherRole) {
	const char* scopes = R"(
local M = {}
local items = {}
function M.add(x) items[#items + 1] = x return #items end
function M.items() return items end
local function labelled()
	local items = {name = 'box'}
	return function() return items.name end
end
M.label = labelled()
return M
)";
	const char* roles = R"(
local M = {}
local cache = {}
function M.fill() cache[#cache + 1] = 'x' end
function M.cache() return cache end
return M
)";
	start({{"tumo_scripts/main.lua", "scopes = require('scopes') roles = require('roles')"},
	       {"tumo_scripts/scopes.lua", scopes},
	       {"tumo_scripts/roles.lua", roles}});
	ASSERT_LUA("scopes.add('a') scopes.add('b') roles.fill() roles.fill()");
	put("tumo_scripts/scopes.lua", std::string(scopes) + "-- saved again\n");
	std::string record = roles;
	record.replace(record.find("local cache = {}"), 16, "local cache = {size = 0}");
	record.replace(record.find("cache[#cache + 1] = 'x'"), 23, "cache.size = cache.size + 1");
	put("tumo_scripts/roles.lua", record);
	EXPECT_EQ(settled(), 2u);
	EXPECT_LUA("check_eq(scopes.label(), 'box')");
	EXPECT_LUA("check_eq(scopes.items().name, nil) scopes.add('c') check_eq(scopes.items()[1] ~= nil, true)");
	EXPECT_LUA("check_eq(roles.cache().size, 0) roles.fill() check_eq(roles.cache().size, 1)");
}

// A reload writes the game's tables into the new functions' upvalues while
// the collector may be half-way through marking. Many modules swapped in one
// batch, the collector stepping all the time over a large heap, keep every
// private table whole, and the collector runs on afterwards.
TEST_F(LiveHost, PrivateTablesSurviveReloadsWhileTheCollectorRuns) {
	const int MODULES = 12, LOCALS = 40;
	auto module = [&](int version) {
		std::string text = "local M = {}\n";
		for (int i = 1; i <= LOCALS; ++i) {
			std::string n = std::to_string(i);
			text += "local t" + n + " = {id = " + n + "}\n";
			text += "function M.a" + n + "() return t" + n + " end\n";
			text += "function M.b" + n + "() return t" + n + " end\n";
		}
		return text + "M.version = " + std::to_string(version) + "\nreturn M\n";
	};
	std::vector<std::pair<std::string, std::string>> files = {{"tumo_scripts/main.lua", R"(
mods = {}
for k = 1, )" + std::to_string(MODULES) + R"( do mods[k] = require('m' .. k) end
heap = {}
for i = 1, 50000 do heap[i] = {i} end
collectgarbage('setpause', 100)
collectgarbage('setstepmul', 100)
)"}};
	for (int k = 1; k <= MODULES; ++k) files.push_back({"tumo_scripts/m" + std::to_string(k) + ".lua", module(0)});
	start(files);
	for (int round = 1; round <= 3; ++round) {
		for (int k = 1; k <= MODULES; ++k) put("tumo_scripts/m" + std::to_string(k) + ".lua", module(round));
		EXPECT_EQ(settled(), (uint32_t)MODULES);
		ASSERT_LUA("collectgarbage('collect') collectgarbage('collect') for i = 1, 20000 do local junk = {id = -1} end");
		ASSERT_LUA(R"(
for k, m in ipairs(mods) do
	for i = 1, )" + std::to_string(LOCALS) + R"( do
		local a, b = m['a' .. i](), m['b' .. i]()
		check(rawequal(a, b) and type(a) == 'table' and a.id == i, 'module ' .. k .. ' table ' .. i)
	end
end)");
	}
	ASSERT_LUA(R"(
local before = collectgarbage('count')
for i = 1, 200000 do local junk = {i} end
check(collectgarbage('count') < before + 4096, 'the collector runs')
)");
}

}  // namespace
