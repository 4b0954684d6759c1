// The demo game, as the build makes it, played by itself for a few seconds
// in a copy of its folder: it must start, play, print its summary, log no
// error and free everything it loaded. With -live it is changed, broken and
// fixed while it runs.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "test_support.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;

// What every autoplay run shows: status 0, the summary with frames played,
// a log without errors, nothing left allocated and the settings stored.
// `folder` holds what the game writes.
void expect_clean_autoplay(const ProcessResult& r, const std::string& folder) {
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	std::smatch m;
	const std::regex summary(R"(autoplay: frames (\d+), mean frame ([0-9.]+) ms, score (\d+))");
	ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out << r.err;
	// Frames run slowly on a loaded software renderer; some must have played.
	EXPECT_GT(std::stoi(m[1]), 5) << "the play state hardly ran";

	std::string log = read_file(folder + "/prennet.log");
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
	EXPECT_FALSE(file_present(folder + "/memory.txt")) << r.err;
	EXPECT_EQ(r.err.find("Bytes still allocted"), std::string::npos) << r.err;
	EXPECT_TRUE(file_present(folder + "/demo.kv"));
}

TEST(DemoRealtime, AutoplayRunsCleanlyAndPrintsItsSummary) {
	TempDir dir;
	fs::copy(std::string(PRENNET_BUILD_DIR) + "/demo", dir.path, fs::copy_options::recursive);
	// No audio device on a test machine: the demo runs muted.
	ProcessResult r = run_process({PRENNET_EXE, dir.path, "-autoplay", "3"}, "/", {"ALSOFT_DRIVERS=no-such-backend"});
	{
		SCOPED_TRACE("from the folder");
		expect_clean_autoplay(r, dir.path);
	}
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_NE(log.find("WARNING: Unable to open audio device, sound is muted"), std::string::npos);
	// Autoplay is not a development run: no base language file.
	EXPECT_FALSE(file_present(dir.file("base.loc")));
}

// Packed for players: the fused executable plays from an empty folder
// elsewhere, keeps its settings in its save folder and writes nothing beside
// itself; the archive runs the same game.
TEST(DemoRealtime, PackedDemoPlaysFusedAndFromItsArchive) {
	TempDir out, player, data;
	ProcessResult r = run_process({"/bin/sh", std::string(PRENNET_BUILD_DIR) + "/prennet-pack",
	                               std::string(PRENNET_BUILD_DIR) + "/demo", out.path},
	                              "/");
	ASSERT_EQ(r.exit_code, 0) << r.err;
	fs::copy(out.file("demo"), player.file("demo"));
	std::vector<std::string> env = {"ALSOFT_DRIVERS=no-such-backend", "XDG_DATA_HOME=" + data.path};
	std::string save = data.path + "/prennet/demo";

	r = run_process({player.file("demo"), "-autoplay", "3"}, player.path, env);
	// One save folder, the one the log names (its name is the engine's choice:
	// the game's name or its identity).
	std::vector<std::string> saves;
	for (const auto& e : fs::directory_iterator(data.path + "/prennet")) saves.push_back(e.path().string());
	ASSERT_EQ(saves.size(), 1u);
	save = saves[0];
	EXPECT_NE(read_file(save + "/prennet.log").find("Game writes to " + save), std::string::npos);
	{
		SCOPED_TRACE("fused");
		expect_clean_autoplay(r, save);
	}
	std::vector<std::string> beside;
	for (const auto& e : fs::directory_iterator(player.path)) beside.push_back(e.path().filename().string());
	EXPECT_EQ(beside, std::vector<std::string>{"demo"});

	fs::remove(save + "/prennet.log");
	r = run_process({PRENNET_EXE, out.file("demo.zip"), "-autoplay", "2"}, player.path, env);
	{
		SCOPED_TRACE("from the archive");
		expect_clean_autoplay(r, save);
	}
}

// The developer's loop on the demo: started with -live, its title screen is
// changed, broken and fixed by saving scripts, and its texture replaced,
// while the test watches the window.
class DemoLive : public testing::Test {
protected:
	static constexpr uint32_t W = 800, H = 600;
	TempDir dir;
	XServer x;
	std::string title_lua;
	Frame last;  // what wait_for saw last, for the failure messages

	std::string seen() const {
		char text[64];
		snprintf(text, sizeof(text), "pixel (32, 32) was %08x", last.px.empty() ? 0u : last.at(32, 32));
		return text;
	}

	void SetUp() override {
		ASSERT_FALSE(x.display().empty()) << "no X server of the test's own";
		fs::copy(std::string(PRENNET_BUILD_DIR) + "/demo", dir.path, fs::copy_options::recursive);
		title_lua = read_file(dir.file("tumo_scripts/title.lua"));
	}
	Child start(const std::vector<std::string>& extra = {"-live"}) {
		std::vector<std::string> argv = {PRENNET_EXE, dir.path};
		argv.insert(argv.end(), extra.begin(), extra.end());
		return start_process(argv, "/", {"ALSOFT_DRIVERS=no-such-backend", "DISPLAY=" + x.display()});
	}
	// title.lua with `line` run first in the title's render.
	void save_title(const std::string& line) {
		std::string text = title_lua;
		const std::string at = "function title.render(t)\n";
		text.insert(text.find(at) + at.size(), "\t" + line + "\n");
		// Saved as editors do: written beside, then moved over the old file.
		write_file(dir.file("tumo_scripts/title.lua.new"), text);
		fs::rename(dir.file("tumo_scripts/title.lua.new"), dir.file("tumo_scripts/title.lua"));
	}
	// Waits until the window's frame satisfies `seen`.
	bool wait_for(XWindow& win, const std::function<bool(const Frame&)>& seen, int timeout_ms = 20000) {
		for (int waited = 0; waited < timeout_ms; waited += 100) {
			last = win.grab(W, H);
			if (seen(last)) return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		return false;
	}
	static std::function<bool(const Frame&)> marker(Color c) {
		return [c](const Frame& f) { return near_rgb(f.at(32, 32), c, 8); };
	}
	// The error screen: its background, and text in its message's rows.
	static bool error_screen(const Frame& f) {
		if (!near_rgb(f.at(W - 4, H - 4), COLOR_RGBA(72, 12, 16, 255), 8)) return false;
		int lit = 0;
		for (uint32_t y = 30; y < 80; ++y)
			for (uint32_t x = 0; x < W; ++x) lit += color_r(f.at(x, y)) > 200 && color_b(f.at(x, y)) > 200;
		return lit > 50;
	}
};

const Color MAGENTA = COLOR_RGBA(255, 0, 255, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);
const Color YELLOW = COLOR_RGBA(255, 255, 0, 255);
const std::string MARK = "video.draw_rect(assets.white, 9, rect(0, 0, 64, 64), ";
const std::string BROKEN = "error('broken on purpose')";
// The lines a fatal script error writes, as they are without -live.
const std::regex BROKEN_ERROR(R"(ERROR: (\./)?tumo_scripts/title\.lua:\d+: broken on purpose\nstack traceback:)");
const std::regex BROKEN_PANIC(
    R"(PANIC: unprotected error in call to Lua API \((\./)?tumo_scripts/title\.lua:\d+: broken on purpose\))");

TEST_F(DemoLive, ScriptChangesABreakAndItsFixAndATextureShowWithoutARestart) {
	Child game = start();
	XWindow win(x.display().c_str());
	ASSERT_TRUE(win.find("prennet demo", 20000)) << finish_process(game, 0).err;
	ASSERT_TRUE(wait_for(win, marker(COLOR_RGBA(20, 26, 31, 255)))) << "no title screen; " << seen();

	save_title(MARK + "rgba(1, 0, 1, 1))");
	EXPECT_TRUE(wait_for(win, marker(MAGENTA))) << "the changed script did not show; " << seen();

	save_title(BROKEN);
	EXPECT_TRUE(wait_for(win, error_screen)) << "no error screen";

	save_title(MARK + "rgba(1, 1, 1, 1))");
	EXPECT_TRUE(wait_for(win, marker(WHITE))) << "the game did not go on after the fix; " << seen();

	std::vector<Color> yellow(4 * 4, YELLOW);
	image_write_png(dir.file("white.png.new").c_str(), 4, 4, yellow.data());
	fs::rename(dir.file("white.png.new"), dir.file("white.png"));
	EXPECT_TRUE(wait_for(win, marker(YELLOW))) << "the texture did not change; " << seen();

	win.tap(XK_Escape);  // the title screen's quit
	ProcessResult r = finish_process(game, 20000);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_NE(log.find("INFO: Reloaded script tumo_scripts/title.lua"), std::string::npos) << log;
	EXPECT_NE(log.find("INFO: Reloaded texture white.png"), std::string::npos) << log;
	// The error was written as a fatal one is, and the game went on after it.
	EXPECT_TRUE(std::regex_search(log, BROKEN_ERROR)) << log;
	EXPECT_TRUE(std::regex_search(r.err, BROKEN_ERROR)) << r.err;
	EXPECT_TRUE(std::regex_search(r.err, BROKEN_PANIC)) << r.err;
}

TEST_F(DemoLive, EscapeOnTheErrorScreenEndsTheGameWithStatusOne) {
	Child game = start();
	XWindow win(x.display().c_str());
	ASSERT_TRUE(win.find("prennet demo", 20000)) << finish_process(game, 0).err;
	ASSERT_TRUE(wait_for(win, marker(COLOR_RGBA(20, 26, 31, 255)))) << "no title screen; " << seen();
	save_title(BROKEN);
	ASSERT_TRUE(wait_for(win, error_screen)) << "no error screen";
	win.tap(XK_Escape);
	ProcessResult r = finish_process(game, 20000);
	EXPECT_EQ(r.exit_code, 1) << r.err;
	EXPECT_TRUE(std::regex_search(r.err, BROKEN_ERROR)) << r.err;
	EXPECT_NE(r.err.find("stack traceback:"), std::string::npos) << r.err;
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_TRUE(std::regex_search(log, BROKEN_ERROR)) << log;
	EXPECT_EQ(log.substr(log.size() - 17), "INFO: Log closed\n") << log;
}

TEST_F(DemoLive, WithoutTheSwitchAnErrorEndsTheGameAtOnce) {
	save_title(BROKEN);
	Child game = start({});
	ProcessResult r = finish_process(game, 60000);
	EXPECT_EQ(r.exit_code, 1) << r.err;
	EXPECT_TRUE(std::regex_search(r.err, BROKEN_PANIC)) << r.err;
}

// The demo played from the keyboard: the title's menu has the focus, the
// pause screen stops the game clock (the animations under it hold still)
// and its menu leaves by keys too.
TEST_F(DemoLive, KeyboardPlaysAndPauseStopsTheClock) {
	Child game = start({});
	XWindow win(x.display().c_str());
	ASSERT_TRUE(win.find("prennet demo", 20000)) << finish_process(game, 0).err;
	const Color title_bg = COLOR_RGBA(20, 26, 31, 255);
	ASSERT_TRUE(wait_for(win, marker(title_bg))) << "no title screen; " << seen();
	auto sleep_ms = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
	sleep_ms(300);
	win.tap(XK_Return);  // the focused Start
	ASSERT_TRUE(wait_for(win, [&](const Frame& f) { return !near_rgb(f.at(32, 32), title_bg, 8); }))
		<< "Return did not start the game";
	sleep_ms(800);
	Frame a = win.grab(W, H);
	sleep_ms(500);
	EXPECT_NE(a.px, win.grab(W, H).px) << "the game stands still while it runs";

	win.tap(XK_p);
	sleep_ms(1000);  // the transition, then the menu's fade
	Frame paused = win.grab(W, H);
	EXPECT_NE(paused.px, a.px) << "no pause screen";
	for (int i = 0; i < 3; ++i) {
		sleep_ms(400);
		EXPECT_EQ(paused.px, win.grab(W, H).px) << "something moved under the pause screen";
	}
	// Resume is focused; down to Quit, back to the title, Escape leaves.
	win.tap(XK_Down);
	sleep_ms(100);
	win.tap(XK_Return);
	ASSERT_TRUE(wait_for(win, marker(title_bg))) << "Quit did not go back to the title; " << seen();
	sleep_ms(500);
	win.tap(XK_Escape);
	ProcessResult r = finish_process(game, 20000);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
