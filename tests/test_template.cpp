// tools/prennet-new: the game folder it makes runs at once, and its usage
// errors say what is wrong with the exit status a script can test.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

ProcessResult prennet_new(const std::vector<std::string>& args, const std::string& cwd) {
	std::vector<std::string> argv = {PRENNET_NEW_EXE};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_process(argv, cwd);
}

TEST(PrennetNew, MadeGameStartsPlaysAndEndsCleanly) {
	TempDir dir;
	ProcessResult made = prennet_new({"mygame"}, dir.path);
	ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
	const std::string game = dir.file("mygame");
	for (const char* f : {"tumo_scripts/main.lua", "tumo_scripts/title.lua", "tumo_scripts/play.lua",
	                      "gui/gui.png", "gui/nova.bft", "gui/nova.png", "images/hero.png",
	                      "sounds/coin.wav"})
		EXPECT_TRUE(file_present(game + "/" + f)) << f;

	// The title starts the play state half-way, the play state ends the run.
	// No audio device on a test machine: the game runs muted.
	ProcessResult r =
	    run_process({PRENNET_EXE, game, "-frames", "40"}, dir.path, {"ALSOFT_DRIVERS=no-such-backend"});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
	EXPECT_EQ(r.out.find("An error occured"), std::string::npos) << r.out;
	std::string log = read_file(game + "/prennet.log");
	EXPECT_NE(log.find("INFO: Game ended: state play: update returned a false value\n"), std::string::npos)
	    << log;
	EXPECT_NE(log.find("Loaded texture from file images/hero.png"), std::string::npos) << log;
	EXPECT_NE(log.find("Loading sound from file sounds/coin.wav"), std::string::npos) << log;
	// Everything the template loads it frees.
	EXPECT_EQ(r.err.find("Bytes still allocted"), std::string::npos) << r.err;
	EXPECT_FALSE(file_present(game + "/memory.txt"));
}

TEST(PrennetNew, UsageErrors) {
	TempDir dir;
	write_file(dir.file("taken/keep.txt"), "mine");
	struct Case {
		std::vector<std::string> args;
		int status;
		const char* message;
	};
	const Case cases[] = {
	    {{}, 2, "usage: prennet-new DIR"},
	    {{"a", "b"}, 2, "usage: prennet-new DIR"},
	    {{"taken"}, 1, "prennet-new: taken already exists"},
	    {{"no/such/parent/game"}, 1, "prennet-new: the folder no/such/parent does not exist"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.message);
		ProcessResult r = prennet_new(c.args, dir.path);
		EXPECT_EQ(r.exit_code, c.status);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	}
	// The existing folder was left as it was.
	EXPECT_EQ(read_file(dir.file("taken/keep.txt")), "mine");
	EXPECT_FALSE(file_present(dir.file("a")));
}

}  // namespace
