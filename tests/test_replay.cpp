// Recording and replaying games, and prennet-test: a recorded run replays
// frame for frame (with and without -fast), the recording's end, a game that
// ends early and a damaged or foreign recording are told apart, and
// prennet-test passes the template's and the demo's tests and fails, with a
// difference image, when a sprite moves by one pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Names a backend that OpenAL Soft does not have, so the games started here open no sound device
// and run the same on machines without one.
const std::vector<std::string> MUTED = {"ALSOFT_DRIVERS=no-such-backend"};

// A recording made from a written input script (tests/support/make_recording.py).
void make_recording(const std::string& script, const std::string& out) {
	TempDir tmp;
	write_file(tmp.file("input.txt"), script);
	ProcessResult r = run_process(
	    {"/usr/bin/python3", std::string(PRENNET_SOURCE_DIR) + "/tests/support/make_recording.py", tmp.file("input.txt"), out}, "/");
	// A fatal assertion leaves only this helper, and the calling test carries on after it.
	ASSERT_EQ(r.exit_code, 0) << r.err;
}

// A copy of the demo as built, without the tests it ships.
std::string copy_demo(const TempDir& dir, const std::string& name) {
	// Each run gets a copy of its own because the game writes its store and log into its
	// directory.
	std::string to = dir.file(name);
	fs::copy(std::string(PRENNET_BUILD_DIR) + "/demo", to, fs::copy_options::recursive);
	fs::remove_all(to + "/tests");
	return to;
}

std::string new_game(const TempDir& dir, const std::string& name) {
	// The tool is given a bare name and started in dir.path, which is why the game is then found
	// at dir.file(name).
	ProcessResult r = run_process({std::string(PRENNET_BUILD_DIR) + "/tools/prennet-new", name}, dir.path);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	return dir.file(name);
}

// Ten seconds of play: Start clicked, the hero walked about, zaps, a pause,
// frames of other lengths than the slot.
const char DEMO_INPUT[] = R"(
frames 625
1 seed 11
1 seed 12
20 move 300 200
40 click 400 276
80 hold left 60
100 hold up 40
150 tap z
160 hold right 90
200 tap z
260 hold down 50
300 tap p
360 tap p
400 hold left 80
410 hold down 30
500 hold right 100
ms 90 33
ms 91 17
ms 450 50
)";

// What one replay leaves behind: the frame sums, the demo's saved store and the engine log.
struct Replayed {
	std::string sums, store;
	std::string log;
};

// Runs in a fresh copy called name, so a test must give each of its replays another name. The
// process starts in "/", so rec has to be an absolute path.
Replayed replay_demo(const TempDir& dir, const std::string& name, const std::string& rec, bool fast) {
	std::string game = copy_demo(dir, name);
	std::vector<std::string> argv = {PRENNET_EXE, game, "-replay", rec, "-frame-sums", dir.file(name + ".sums")};
	if (fast) argv.push_back("-fast");
	ProcessResult r = run_process(argv, "/", MUTED);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	// The files are read only once the process has ended, when the sums, the store and the log are
	// complete.
	return {read_file(dir.file(name + ".sums")), read_file(game + "/demo.kv"), read_file(game + "/prennet.log")};
}

TEST(Replay, TheDemoReplaysFrameForFrameWithAndWithoutFast) {
	TempDir dir;
	std::string rec = dir.file("walk.rec");
	make_recording(DEMO_INPUT, rec);
	// The two fast runs show that a replay repeats itself, and the paced one that real waiting
	// between frames changes nothing.
	Replayed first = replay_demo(dir, "a", rec, true);
	Replayed second = replay_demo(dir, "b", rec, true);
	Replayed paced = replay_demo(dir, "c", rec, false);

	// Every frame drawn, one line each, the same in every run.
	size_t frames = std::count(first.sums.begin(), first.sums.end(), '\n');
	// The script asks for 625 frames. The looser bound proves that nearly all of them were drawn
	// without fixing the exact number of lines.
	EXPECT_GT(frames, 600u);
	EXPECT_EQ(first.sums, second.sums);
	EXPECT_EQ(first.sums, paced.sums);
	// Without this, three missing or empty stores would compare equal and prove nothing.
	EXPECT_FALSE(first.store.empty());
	EXPECT_EQ(first.store, second.store);
	EXPECT_EQ(first.store, paced.store);
	for (const Replayed* r : {&first, &second, &paced}) {
		EXPECT_NE(r->log.find("INFO: Game ended: the recording ended\n"), std::string::npos) << r->log;
		EXPECT_EQ(r->log.find("ERROR"), std::string::npos) << r->log;
	}
}

// A live run recorded (its seed from the wall clock, its frames as long as
// they took) shows the same frames when replayed.
TEST(Replay, ALiveRunReplaysAsItWasPlayed) {
	TempDir dir;
	std::string game = copy_demo(dir, "live");
	// The relative names run.rec and live.sums land in the temporary directory because the process
	// is started there.
	ProcessResult r = run_process({PRENNET_EXE, game, "-autoplay", "2", "-record", "run.rec", "-frame-sums",
	                               "live.sums"},
	                              dir.path, MUTED);
	ASSERT_EQ(r.exit_code, 0) << r.err;
	std::string summary = r.out.substr(r.out.find("autoplay:"));
	// The arguments come from the recording: -autoplay is not given again.
	Replayed again = replay_demo(dir, "again", dir.file("run.rec"), true);
	EXPECT_EQ(read_file(dir.file("live.sums")), again.sums);
	// The game ends by its own rule here, as the recorded autoplay argument makes it do, and not
	// because the recording ran out.
	EXPECT_NE(again.log.find("INFO: Game ended: state play: update returned a false value"), std::string::npos)
	    << again.log;
	EXPECT_NE(again.log.find("in autoplay"), std::string::npos);
}

TEST(Replay, TheRecordingsEndEndsTheGameOrHandsOverToLiveInput) {
	TempDir dir;
	std::string game = new_game(dir, "g");
	// The arg lines are command line arguments kept in the recording. The game would stop itself
	// after 80 frames, but the recording covers only 30, so the recording ends first.
	make_recording("arg -frames\narg 80\nframes 30\n1 seed 5\n", dir.file("short.rec"));

	ProcessResult r = run_process({PRENNET_EXE, game, "-replay", dir.file("short.rec"), "-fast"}, "/", MUTED);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	std::string log = read_file(game + "/prennet.log");
	EXPECT_NE(log.find("INFO: Game ended: the recording ended\n"), std::string::npos) << log;

	// -continue: live input after the last frame; the game then ends itself.
	r = run_process({PRENNET_EXE, game, "-replay", dir.file("short.rec"), "-fast", "-continue"}, "/", MUTED);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	log = read_file(game + "/prennet.log");
	EXPECT_NE(log.find("Replay: the recording ended at frame 31; live input takes over"), std::string::npos) << log;
	EXPECT_NE(log.find("INFO: Game ended: state play: update returned a false value"), std::string::npos) << log;
}

TEST(Replay, AGameThatEndsBeforeItsRecordingFailsTheReplay) {
	TempDir dir;
	std::string game = new_game(dir, "g");
	// The reverse of the short recording: the game stops itself after 20 frames while 50 are
	// recorded. The screenshot asked for at frame 45 lies in the part never reached, so it must be
	// reported as well.
	make_recording("arg -frames\narg 20\nframes 50\n1 seed 5\n", dir.file("long.rec"));
	ProcessResult r = run_process(
	    {PRENNET_EXE, game, "-replay", dir.file("long.rec"), "-fast", "-shot", "45:" + dir.file("s.png")}, "/", MUTED);
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("the game ended at frame 22, before its recording did (50 frames)"), std::string::npos)
	    << r.err;
	EXPECT_NE(r.err.find("No screenshot of frame 45"), std::string::npos) << r.err;
}

TEST(Replay, RecordingsThatCannotBeReadAreRefused) {
	TempDir dir;
	std::string game = new_game(dir, "g");
	struct Case {
		const char* name;
		std::string bytes;
		const char* message;
	};
	// The length is given because the text holds NUL bytes, and a string built from the bare
	// literal would stop at the first one. The same goes for the binary cases below.
	const std::string v1("PREC\x01\x00\x00", 7);
	const Case cases[] = {
	    {"other version", std::string("PREC\x02\x00\x00\x00", 8),
	     "was made with another version of the recording format (version 2; this engine reads version 1)"},
	    {"not a recording", "GIF89a and more", "is not a recording"},
	    {"cut short", v1 + std::string("\x01\x10\x02\x01", 4), "is cut short"},
	    {"unknown kind", v1 + std::string("\x01\x10\x01\x63\x00", 5),
	     "holds an input event this engine does not know (kind 99)"},
	    {"after the end", v1 + std::string("\x00\x02", 2), "has data after its end mark"},
	};
	// Each case overwrites the same file, and the trace adds the case's name to a failure message,
	// since the path alone would not tell them apart.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		write_file(dir.file("bad.rec"), c.bytes);
		ProcessResult r = run_process({PRENNET_EXE, game, "-replay", dir.file("bad.rec")}, "/", MUTED);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.err.find("ERROR: Recording " + dir.file("bad.rec") + " " + c.message), std::string::npos) << r.err;
	}
	// A -shot value needs a frame number and a colon before the file, as in 45:s.png, so a bare
	// file name is refused.
	ProcessResult r = run_process({PRENNET_EXE, game, "-shot", "x.png"}, "/", MUTED);
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("Bad -shot x.png"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// prennet-test

ProcessResult prennet_test(const std::vector<std::string>& args) {
	// Tests read the outcome from the exit code: 0 when all passed, 1 for a failure or for a game
	// without tests, 2 for wrong usage.
	std::vector<std::string> argv = {std::string(PRENNET_BUILD_DIR) + "/tools/prennet-test"};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_process(argv, "/", MUTED);
}

// The tool prints its totals last. Trailing line breaks are dropped first, as otherwise the text
// after the last break would be empty: "ok play\n1 passed, 0 failed\n" gives "1 passed, 0 failed".
std::string last_line(const std::string& out) {
	std::string s = out;
	while (!s.empty() && s.back() == '\n') s.pop_back();
	return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
}

TEST(PrennetTest, TheDemosTestsPass) {
	ProcessResult r = prennet_test({std::string(PRENNET_BUILD_DIR) + "/demo"});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_EQ(last_line(r.out), "3 passed, 0 failed") << r.out;
	for (const char* name : {"title_to_play", "pause", "game_over"})
		EXPECT_NE(r.out.find(std::string("ok ") + name + "\n"), std::string::npos) << r.out;
}

TEST(PrennetTest, ANewGamePassesAndFailsWithADifferenceImageWhenItsSpriteMovesOnePixel) {
	TempDir dir;
	std::string game = new_game(dir, "g");
	ProcessResult r = prennet_test({game});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_EQ(last_line(r.out), "1 passed, 0 failed") << r.out;

	std::string play = read_file(game + "/tumo_scripts/play.lua");
	const std::string at = "pos = vec2(WIDTH / 2, HEIGHT / 2)\nend";
	// regex_replace returns its input unchanged when nothing matches. This check makes a changed
	// template show up here, and not as a puzzling pass of the next run.
	ASSERT_NE(play.find(at), std::string::npos);
	write_file(game + "/tumo_scripts/play.lua",
	           std::regex_replace(play, std::regex(R"(pos = vec2\(WIDTH / 2, HEIGHT / 2\)\nend)"),
	                              "pos = vec2(WIDTH / 2 + 1, HEIGHT / 2)\nend"));
	r = prennet_test({game});
	EXPECT_EQ(r.exit_code, 1);
	// The number of differing pixels depends on the sprite, so any number is accepted.
	EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(FAIL play: frame 90: \d+ pixels differ)"))) << r.out;
	EXPECT_NE(r.out.find("see tests/play/frame-90.diff.png"), std::string::npos) << r.out;
	EXPECT_TRUE(file_present(game + "/tests/play/frame-90.diff.png"));
	EXPECT_TRUE(file_present(game + "/tests/play/frame-90.actual.png"));
	EXPECT_EQ(last_line(r.out), "0 passed, 1 failed") << r.out;

	// Accepted as the new expectation, it passes again.
	r = prennet_test({game, "--update"});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	EXPECT_NE(r.out.find("updated play (1 frame)"), std::string::npos) << r.out;
	r = prennet_test({game});
	EXPECT_EQ(r.exit_code, 0) << r.out;
	// The difference image of the earlier failure must be gone by now, or it would suggest that
	// the test still fails.
	EXPECT_FALSE(file_present(game + "/tests/play/frame-90.diff.png"));
}

TEST(PrennetTest, AReplayThatFailsIsAFailureWithItsMessage) {
	TempDir dir;
	std::string game = new_game(dir, "g");
	std::string play = read_file(game + "/tumo_scripts/play.lua");
	// Puts an error call first in play.update, so the replay breaks as soon as that function runs.
	write_file(game + "/tumo_scripts/play.lua",
	           std::regex_replace(play, std::regex("function play.update\\(\\)\n"),
	                              "function play.update()\n\terror('broken on purpose')\n"));
	ProcessResult r = prennet_test({game});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(FAIL play: ERROR: .*play\.lua:\d+: broken on purpose)")))
	    << r.out;
	EXPECT_EQ(last_line(r.out), "0 passed, 1 failed") << r.out;

	// A game that ends before its recording does.
	std::string other = new_game(dir, "h");
	// Adds a second test beside the one a new game brings, named short after its file. The game
	// stops itself after 10 frames and reports frame 12, just as a limit of 20 gives 22 in the
	// replay test above.
	make_recording("arg -frames\narg 10\nframes 40\n1 seed 1\n", other + "/tests/short.rec");
	r = prennet_test({other});
	EXPECT_EQ(r.exit_code, 1);
	// The failing recording must not keep the other test from running and being counted.
	EXPECT_NE(r.out.find("ok play\n"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("FAIL short: Replay of"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("the game ended at frame 12, before its recording did (40 frames)"), std::string::npos)
	    << r.out;
	EXPECT_EQ(last_line(r.out), "1 passed, 1 failed") << r.out;
}

TEST(PrennetTest, UsageAndAGameWithoutTests) {
	TempDir dir;
	ProcessResult r = prennet_test({});
	EXPECT_EQ(r.exit_code, 2);
	EXPECT_NE(r.err.find("usage: prennet-test GAME"), std::string::npos) << r.err;
	std::string game = new_game(dir, "g");
	fs::remove_all(game + "/tests");
	r = prennet_test({game});
	// Zero failures is not a success when nothing ran, so a game whose tests went missing cannot
	// pass unnoticed.
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(last_line(r.out), "0 passed, 0 failed") << r.out;
}

}  // namespace
