// The demo game, as the build makes it, played by itself for a few seconds
// in a copy of its folder: it must start, play, print its summary, log no
// error and free everything it loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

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
	EXPECT_GT(std::stoi(m[1]), 30) << "the play state ran too few frames";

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

}  // namespace
