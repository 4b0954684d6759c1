// The demo game, as the build makes it, played by itself for a few seconds
// in a copy of its folder: it must start, play, print its summary, log no
// error and free everything it loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(Demo, AutoplayRunsCleanlyAndPrintsItsSummary) {
	TempDir dir;
	fs::copy(std::string(PRENNET_BUILD_DIR) + "/demo", dir.path, fs::copy_options::recursive);
	// No audio device on a test machine: the demo runs muted.
	ProcessResult r = run_process({PRENNET_EXE, dir.path, "-autoplay", "3"}, "/", {"ALSOFT_DRIVERS=no-such-backend"});
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

	std::smatch m;
	ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(autoplay: frames (\d+), mean frame ([0-9.]+) ms, score (\d+))")))
	    << r.out;
	// Frames run slowly on a loaded software renderer; some must have played.
	EXPECT_GT(std::stoi(m[1]), 5) << "the play state hardly ran";

	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
	EXPECT_NE(log.find("WARNING: Unable to open audio device, sound is muted"), std::string::npos);
	EXPECT_FALSE(file_present(dir.file("memory.txt"))) << r.err;
	EXPECT_EQ(r.err.find("Bytes still allocted"), std::string::npos) << r.err;
	// The settings and the best score were stored.
	EXPECT_TRUE(file_present(dir.file("demo.kv")));
	// Autoplay is not a development run: no base language file.
	EXPECT_FALSE(file_present(dir.file("base.loc")));
}

// Packed for players: the fused executable plays from an empty folder
// elsewhere, keeps its settings in its save folder and writes nothing beside
// itself; the archive runs the same game.
TEST(Demo, PackedDemoPlaysFusedAndFromItsArchive) {
	TempDir out, player, data;
	ProcessResult r = run_process({"/bin/sh", std::string(PRENNET_BUILD_DIR) + "/prennet-pack",
	                               std::string(PRENNET_BUILD_DIR) + "/demo", out.path},
	                              "/");
	ASSERT_EQ(r.exit_code, 0) << r.err;
	fs::copy(out.file("demo"), player.file("demo"));
	std::vector<std::string> env = {"ALSOFT_DRIVERS=no-such-backend", "XDG_DATA_HOME=" + data.path};
	const std::regex summary(R"(autoplay: frames (\d+), mean frame ([0-9.]+) ms, score (\d+))");

	r = run_process({player.file("demo"), "-autoplay", "3"}, player.path, env);
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	std::smatch m;
	ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out << r.err;
	EXPECT_GT(std::stoi(m[1]), 5) << "the play state hardly ran";

	std::string save = data.path + "/prennet/demo";
	std::string log = read_file(save + "/prennet.log");
	EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
	EXPECT_TRUE(file_present(save + "/demo.kv"));
	EXPECT_FALSE(file_present(save + "/memory.txt"));
	EXPECT_EQ(r.err.find("Bytes still allocted"), std::string::npos) << r.err;
	std::vector<std::string> beside;
	for (const auto& e : fs::directory_iterator(player.path)) beside.push_back(e.path().filename().string());
	EXPECT_EQ(beside, std::vector<std::string>{"demo"});

	r = run_process({PRENNET_EXE, out.file("demo.zip"), "-autoplay", "2"}, player.path, env);
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_TRUE(std::regex_search(r.out, m, summary)) << r.out << r.err;
}

}  // namespace
