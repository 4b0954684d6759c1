// The real executable on a temporary game folder: arguments, package.path,
// the log file, the memory report and the exit status.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

ProcessResult run_game(const TempDir& dir, std::vector<std::string> args = {}) {
	args.insert(args.begin(), PRENNET_EXE);
	return run_process(args, dir.path);
}

TEST(Prennet, RunsMainScriptAndEntryPoints) {
	TempDir dir;
	write_file(dir.file("tumo_scripts/main.lua"),
	           "print('argv=' .. table.concat(argv, '|'))\n"
	           "print('path=' .. package.path)\n"
	           "function game_init() print('init') end\n"
	           "function game_close() print('close') end\n");
	ProcessResult r = run_game(dir, {"-fsdev", "x"});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(r.out, std::string("argv=") + PRENNET_EXE + "|-fsdev|x\n"
	                 "path=./tumo_scripts/?.lc;./tumo_scripts/?.lua\n"
	                 "init\nclose\n");

	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_EQ(log.rfind("INFO: Log initialized\n", 0), 0u) << log;
	EXPECT_NE(log.find("INFO: module_path = tumo_scripts/\n"), std::string::npos) << log;
	EXPECT_EQ(log.substr(log.size() - 17), "INFO: Log closed\n");
	// The memory report comes after the log is closed, so it is on stderr only.
	EXPECT_EQ(log.find("Memory usage stats"), std::string::npos);

	EXPECT_NE(r.err.find("INFO: Memory usage stats:\nINFO:  Total allocations: "), std::string::npos)
	    << r.err;
	EXPECT_NE(r.err.find("INFO:  Peak dynamic memory usage: "), std::string::npos);
	// Everything was freed: no leak lines and no dump.
	EXPECT_EQ(r.err.find("Bytes still allocted"), std::string::npos) << r.err;
	EXPECT_FALSE(file_present(dir.file("memory.txt")));
}

TEST(Prennet, MainScriptErrorIsReportedNotFatal) {
	TempDir dir;
	write_file(dir.file("tumo_scripts/main.lua"),
	           "function game_init() print('init still runs') end\n"
	           "local x = nil + 1\n");
	ProcessResult r = run_game(dir);
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("An error occured:\ntumo_scripts/main.lua:2:"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("init still runs\n"), std::string::npos);
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_NE(log.find("WARNING: error in lua script:\ntumo_scripts/main.lua:2:"), std::string::npos)
	    << log;
}

TEST(Prennet, MissingMainScriptIsReported) {
	TempDir dir;
	ProcessResult r = run_game(dir);
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("An error occured:\ncannot open tumo_scripts/main.lua"), std::string::npos)
	    << r.out;
}

TEST(Prennet, ErrorInGameInitPanicsWithFailureStatus) {
	TempDir dir;
	write_file(dir.file("tumo_scripts/main.lua"), "function game_init() error('oops') end\n");
	ProcessResult r = run_game(dir);
	EXPECT_NE(r.exit_code, 0);
	EXPECT_NE(r.err.find("PANIC: unprotected error in call to Lua API (tumo_scripts/main.lua:1: oops)"),
	          std::string::npos)
	    << r.err;
}

TEST(Prennet, DemoFolderRuns) {
	TempDir dir;
	ProcessResult r = run_process({PRENNET_EXE}, std::string(PRENNET_SOURCE_DIR) + "/demo");
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("demo: game_close"), std::string::npos) << r.out;
}

}  // namespace
