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

TEST(Prennet, MissingMainScriptIsFatalAndSaysWhereItLooked) {
	TempDir dir;
	ProcessResult r = run_game(dir);
	EXPECT_EQ(r.exit_code, 1);
	std::string message = "No main script: neither tumo_scripts/main.lua nor tumo_scripts/main.lc in " +
	                      dir.path + ". Start a game from its folder";
	EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
	EXPECT_NE(read_file(dir.file("prennet.log")).find("ERROR: " + message), std::string::npos);
}

TEST(Prennet, FolderArgumentBecomesTheWorkingFolder) {
	TempDir game, elsewhere;
	write_file(game.file("tumo_scripts/main.lua"),
	           "print('argv=' .. table.concat(argv, '|'))\n"
	           "print('data=' .. io.open('data.txt'):read('*a'))\n");
	write_file(game.file("data.txt"), "here");
	ProcessResult r = run_process({PRENNET_EXE, game.path, "-fsdev"}, elsewhere.path);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(r.out, std::string("argv=") + PRENNET_EXE + "|" + game.path + "|-fsdev\ndata=here\n");
	EXPECT_TRUE(file_present(game.file("prennet.log")));
	EXPECT_FALSE(file_present(elsewhere.file("prennet.log")));

	// A first argument that is not a game folder is only an argument.
	write_file(elsewhere.file("tumo_scripts/main.lua"), "print('argv=' .. table.concat(argv, '|'))\n");
	r = run_process({PRENNET_EXE, "nothing-here"}, elsewhere.path);
	EXPECT_EQ(r.out, std::string("argv=") + PRENNET_EXE + "|nothing-here\n");
}

TEST(Prennet, ScriptErrorInEngineCallIsLoggedWithTracebackThenPanics) {
	struct Case {
		const char* where;
		const char* script;
		const char* message;
		const char* frame;  // a line the traceback must hold
	};
	const Case cases[] = {
	    {"game_init", "function game_init() error('oops') end\n", "tumo_scripts/main.lua:1: oops",
	     "tumo_scripts/main.lua:1: in function <tumo_scripts/main.lua:1>"},
	    {"state update",
	     "local function deep() local x = nil; return x.y end\n"
	     "states.register('s', { update = function() deep() end })\n"
	     "function game_init() states.push('s') end\n",
	     "tumo_scripts/main.lua:1: attempt to index local 'x' (a nil value)",
	     "tumo_scripts/main.lua:1: in function 'deep'"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.where);
		TempDir dir;
		write_file(dir.file("tumo_scripts/main.lua"), c.script);
		ProcessResult r = run_game(dir);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_NE(r.err.find(std::string("PANIC: unprotected error in call to Lua API (") + c.message + ")"),
		          std::string::npos)
		    << r.err;
		EXPECT_NE(r.err.find(std::string("ERROR: ") + c.message + "\nstack traceback:"), std::string::npos)
		    << r.err;
		std::string log = read_file(dir.file("prennet.log"));
		EXPECT_NE(log.find(std::string("ERROR: ") + c.message + "\nstack traceback:"), std::string::npos) << log;
		EXPECT_NE(log.find(c.frame), std::string::npos) << log;
		// The log was closed, so nothing written before the error is lost.
		EXPECT_EQ(log.substr(log.size() - 17), "INFO: Log closed\n") << log;
	}
}


}  // namespace
