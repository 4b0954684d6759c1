// Live reload as a developer meets it: the engine runs a small game under
// -live in a child process while the test writes the game's files the way
// editors, exporters and version control do, half-way and wrong included.
// The game must never end on them, keep what it had, say why, and take the
// finished file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "live.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void pause_ms(int ms) {
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Longer than the settle time: a write before it is applied on its own.
const int APPLIED_MS = LIVE_SETTLE_MS + 250;

class LiveGame : public testing::Test {
protected:
	TempDir dir;

	void put(const std::string& name, const std::string& bytes) {
		std::string path = dir.file(name);
		fs::create_directories(fs::path(path).parent_path());
		write_file(path, bytes);
	}
	std::string png(uint32_t side, Color c) {
		std::vector<Color> px(side * side, c);
		std::string tmp = dir.file("png.tmp");
		image_write_png(tmp.c_str(), side, side, px.data());
		std::string bytes = read_file(tmp);
		fs::remove(tmp);
		return bytes;
	}
	// Writes bytes in the steps given, the file kept open between them.
	void write_in_steps(const std::string& name, const std::vector<std::string>& steps, int pause) {
		int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		for (const std::string& s : steps) {
			ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
			pause_ms(pause);
		}
		close(fd);
	}
	Child start() {
		return start_process({PRENNET_EXE, dir.path, "-live"}, "/", {"ALSOFT_DRIVERS=no-such-backend"});
	}
	// Lets the game see `stop` and end; what it printed and logged.
	ProcessResult stop(Child& game, std::string* log) {
		put("stop", "");
		ProcessResult r = finish_process(game, 30000);
		*log = read_file(dir.file("prennet.log"));
		return r;
	}
};

// The game draws a texture and a sprite of its sheet every frame, prints
// their sizes when a reload batch names them, and ends when `stop` appears.
const char* const GAME = R"(
function game_init()
	video.init(64, 64, 'live game')
	t = tex.load('a.png')
	sprsheet.init('s.mml')
	hero = sprsheet.get_handle('hero')
	states.register('play', {
		update = function() return not file.exists('stop') end,
		render = function()
			video.draw_rect(t, 0, rect(0, 0, 32, 32))
			sprsheet.draw(hero, 0, rect(32, 0, 64, 32))
			return true
		end,
	})
	states.push('play')
end
function game_close()
	print('texture ' .. tostring(tex.size(t)))
	sprsheet.close()
	tex.free(t)
end
)";

const std::string SHEET_A = "( sprsheet _ ( img hero ( tex a.png ) ( src 0,0,4,4 ) ) )";
const std::string SHEET_B = "( sprsheet _ ( img hero ( tex b.png ) ( src 0,0,4,4 ) ) )";

TEST_F(LiveGame, HostileWritesOfATextureAndASheetNeverEndTheGame) {
	const std::string red = png(4, COLOR_RGBA(255, 0, 0, 255));
	put("a.png", red);
	put("b.png", png(4, COLOR_RGBA(0, 255, 0, 255)));
	put("s.mml", SHEET_A);
	put("tumo_scripts/main.lua", GAME);
	Child game = start();
	pause_ms(1500);  // the window is up and the game plays

	const std::string bigger = png(8, COLOR_RGBA(0, 0, 255, 255));
	struct Case {
		const char* what;
		const char* file;
		std::string bytes;
	};
	std::string garbage(1000, '\0');
	for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (char)(i * 7919 % 251);
	const Case cases[] = {
	    {"an empty texture", "a.png", ""},
	    {"a texture shorter than a header", "a.png", red.substr(0, 5)},
	    {"half a texture", "a.png", bigger.substr(0, bigger.size() / 2)},
	    {"garbage for a texture", "a.png", garbage},
	    {"a texture that starts like a VOK image", "a.png", "VO" + garbage},
	    {"an empty sheet", "s.mml", ""},
	    {"half a sheet", "s.mml", SHEET_B.substr(0, SHEET_B.size() / 2)},
	    {"garbage for a sheet", "s.mml", garbage},
	    {"a sheet naming a texture not saved yet", "s.mml",
	     "( sprsheet _ ( img hero ( tex later.png ) ( src 0,0,4,4 ) ) )"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		put(c.file, c.bytes);
		pause_ms(APPLIED_MS);
	}
	// Removed for a moment, as a branch switch does.
	fs::remove(dir.file("s.mml"));
	fs::remove(dir.file("a.png"));
	pause_ms(APPLIED_MS);
	// ImageMagick's way: made empty and closed, then opened again and
	// written slowly.
	write_in_steps("a.png", {}, 0);
	pause_ms(50);
	write_in_steps("a.png", {bigger.substr(0, 40), bigger.substr(40)}, 80);
	put("s.mml", SHEET_B);
	pause_ms(APPLIED_MS + 200);

	// The log is on disk line by line while the game still runs.
	EXPECT_NE(read_file(dir.file("prennet.log")).find("WARNING: a.png not reloaded"), std::string::npos);

	std::string log;
	ProcessResult r = stop(game, &log);
	EXPECT_EQ(r.exit_code, 0) << r.err << log;
	// The finished files were taken.
	EXPECT_NE(r.out.find("texture vec2(8, 8)"), std::string::npos) << r.out << log;
	EXPECT_NE(log.find("INFO: Reloaded sprite sheet s.mml"), std::string::npos) << log;
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
	// Each refusal named the file and why, in the log and on the terminal.
	for (const char* expected :
	     {"WARNING: a.png not reloaded, the texture keeps its old pixels: the file ends early",
	      "WARNING: a.png not reloaded, the texture keeps its old pixels: unable to decode the image",
	      "WARNING: a.png not reloaded, the texture keeps its old pixels: unknown vok pixel format",
	      "WARNING: s.mml not reloaded: Unable to parse sprsheet desc s.mml",
	      "WARNING: s.mml not reloaded: texture later.png of s.mml: unable to open the file"}) {
		EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
		EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
	}
}

// An engine error raised inside a script's call under -live shows on the
// error screen like a script error, and the game goes on once a fix is
// saved: an unknown sprite name, a missing texture, an effect before
// mfx.init.
TEST_F(LiveGame, EngineErrorsInAScriptsCallAreFixedLive) {
	put("a.png", png(4, COLOR_RGBA(255, 0, 0, 255)));
	put("s.mml", SHEET_A);
	auto game = [](const std::string& slip) {
		return "function game_init()\n"
		       "  video.init(64, 64, 'live game') sprsheet.init('s.mml')\n"
		       "  states.register('play', {update = play_update, render = function() return true end})\n"
		       "  states.push('play')\n"
		       "end\n"
		       "function play_update()\n"
		       "  frames = (frames or 0) + 1\n"
		       "  if frames > 5 then " + slip + " end\n"
		       "  return not file.exists('stop')\n"
		       "end\n"
		       "function game_close() sprsheet.close() end\n";
	};
	const char* const slips[] = {"sprsheet.get_handle('nobody')", "tex.load('missing.png')", "mfx.trigger('boom')"};
	put("tumo_scripts/main.lua", game(slips[0]));
	Child g = start();
	pause_ms(2500);
	for (size_t i = 1; i < sizeof(slips) / sizeof(slips[0]); ++i) {
		put("tumo_scripts/main.lua", game(slips[i]));
		pause_ms(APPLIED_MS + 800);
	}
	put("tumo_scripts/main.lua", game("local fixed = true"));
	pause_ms(APPLIED_MS + 800);
	std::string log;
	ProcessResult r = stop(g, &log);
	EXPECT_EQ(r.exit_code, 0) << r.err << log;
	for (const char* expected : {"ERROR: Sprite nobody does not exist", "ERROR: Unable to open file missing.png",
	                             "tumo_scripts/main.lua:8: in function"}) {
		EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
	}
	EXPECT_NE(log.find("Game ended: state play: update returned a false value"), std::string::npos) << log;
}

// A state function that forgot its result ends the game as false does, and
// the terminal says which and what keeps the game running.
TEST_F(LiveGame, AnUpdateReturningNothingSaysWhatKeepsTheGameRunning) {
	put("tumo_scripts/main.lua", "states.register('play', {update = function() end}) states.push('play')");
	ProcessResult r = run_process({PRENNET_EXE, dir.path}, "/", {"ALSOFT_DRIVERS=no-such-backend"});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	const std::string warning =
	    "WARNING: State play: update returned nothing, which ends the game; return true from it to keep the game "
	    "running";
	EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
	EXPECT_NE(read_file(dir.file("prennet.log")).find(warning), std::string::npos);
}

}  // namespace
