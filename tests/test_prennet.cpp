// The real executable on a temporary game folder: arguments, package.path,
// the log file, the memory report and the exit status.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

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

// A dump left by an earlier run that leaked would read as this run's leak:
// a clean run removes it, in a game folder and in an archive game's save
// folder alike.
TEST(Prennet, ACleanRunRemovesAnEarlierMemoryDump) {
	const std::string stale = "Memory allocations dump:\n 1: src/x.cpp:1:\t16\t0x108\nTotal memory allocated: 16 bytes\n";
	TempDir game, data, place;
	write_file(game.file("tumo_scripts/main.lua"), "print('ran')\n");
	ProcessResult zipped = run_process({"/usr/bin/zip", "-q", "-r", place.file("g.zip"), "."}, game.path);
	ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
	struct Case {
		const char* what;
		std::vector<std::string> argv;
		std::string dump;
	};
	const Case cases[] = {
	    {"folder game", {PRENNET_EXE}, game.file("memory.txt")},
	    {"archive game", {PRENNET_EXE, place.file("g.zip")}, data.path + "/prennet/g/memory.txt"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		write_file(c.dump, stale);
		ProcessResult r = run_process(c.argv, game.path, {"XDG_DATA_HOME=" + data.path});
		EXPECT_EQ(r.exit_code, 0) << r.err;
		EXPECT_EQ(r.out, "ran\n");
		EXPECT_FALSE(file_present(c.dump));
	}
}

// A main script that fails is reported as before on standard output and in
// the log, the game still runs what it defined, and the failure reaches the
// terminal and the exit status.
TEST(Prennet, FailedMainScriptGoesOnButEndsWithStatusOne) {
	const std::string entries =
	    "function game_init() print('init still runs') end\n"
	    "function game_close() print('close still runs') end\n";
	struct Case {
		const char* what;
		const char* script;   // after the entry points, from line 3
		const char* message;  // the start of the error text
		const char* frame;    // a traceback line on stderr, or null
		const char* ran;      // what the entry points printed
	};
	const Case cases[] = {
	    // Nothing of a script that does not compile runs.
	    {"syntax error", "x = = 1\n", "tumo_scripts/main.lua:3: unexpected symbol near '='", nullptr, ""},
	    {"runtime error", "local x = nil + 1\n", "tumo_scripts/main.lua:3: attempt to perform arithmetic",
	     "tumo_scripts/main.lua:3: in main chunk", "init still runs\nclose still runs\n"},
	    {"failed require", "require('missing_module')\n",
	     "tumo_scripts/main.lua:3: module 'missing_module' not found:",
	     "\t[C]: in function 'require'\n\ttumo_scripts/main.lua:3: in main chunk",
	     "init still runs\nclose still runs\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir;
		write_file(dir.file("tumo_scripts/main.lua"), entries + c.script);
		ProcessResult r = run_game(dir);
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(r.out.rfind(std::string("An error occured:\n") + c.message, 0), 0u) << r.out;
		EXPECT_EQ(r.out.substr(r.out.size() - strlen(c.ran)), c.ran) << r.out;
		EXPECT_NE(r.err.find(std::string("Main script tumo_scripts/main.lua failed:\n") + c.message),
		          std::string::npos)
		    << r.err;
		if (c.frame) {
			EXPECT_NE(r.err.find(c.frame), std::string::npos) << r.err;
		}
		std::string log = read_file(dir.file("prennet.log"));
		EXPECT_NE(log.find(std::string("WARNING: error in lua script:\n") + c.message), std::string::npos)
		    << log;
	}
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

// A fatal error inside an engine function that a script called: the ERROR
// line reaches the terminal as well as the log, followed by the script's
// traceback down to the line that made the call.
TEST(Prennet, FatalErrorInAScriptsEngineCallNamesTheScriptLine) {
	struct Case {
		const char* where;
		const char* script;
		std::vector<std::pair<std::string, std::string>> files;
		const char* error;  // the fatal lines
		const char* frame;  // the script line in the traceback
	};
	const Case cases[] = {
	    {"main chunk", "local x = 1\ntex.load('hero.png')\n", {},
	     "ERROR: Textures need an initialized video\n",
	     "\ttumo_scripts/main.lua:2: in main chunk"},
	    {"module function from game_init",
	     "local level = require('level')\nfunction game_init() level.load() end\n",
	     {{"tumo_scripts/level.lua", "local M = {}\nfunction M.load()\n  return mml.read('missing.mml')\nend\nreturn M\n"}},
	     "ERROR: Unable to open file missing.mml\n",
	     "tumo_scripts/level.lua:3: in function 'load'\n\ttumo_scripts/main.lua:2:"},
	    {"state update",
	     "states.register('s', { update = function()\n  return sound.load_sample('sounds/x.wav')\nend })\n"
	     "function game_init() states.push('s') end\n",
	     {{"sounds/x.wav", "not a wave"}},
	     "ERROR: Bad file type\nERROR: Refused file sounds/x.wav\n",
	     "\ttumo_scripts/main.lua:2: in function <tumo_scripts/main.lua:1>"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.where);
		TempDir dir;
		write_file(dir.file("tumo_scripts/main.lua"), c.script);
		for (const auto& f : c.files) write_file(dir.file(f.first), f.second);
		ProcessResult r = run_game(dir);
		EXPECT_EQ(r.exit_code, 1);
		std::string log = read_file(dir.file("prennet.log"));
		for (const std::string& text : {r.err, log}) {
			size_t at = text.find(c.error);
			ASSERT_NE(at, std::string::npos) << text;
			size_t trace = text.find("stack traceback:\n\t[C]: in function", at);
			EXPECT_EQ(trace, at + strlen(c.error)) << text;
			EXPECT_NE(text.find(c.frame, at), std::string::npos) << text;
		}
		EXPECT_EQ(log.substr(log.size() - 17), "INFO: Log closed\n") << log;
		// Not a script error: no PANIC line.
		EXPECT_EQ(r.err.find("PANIC"), std::string::npos) << r.err;
	}
}

// A fatal error the engine meets on its own (here the main loop calling a
// state whose table was taken away) has no script line to show.
TEST(Prennet, FatalErrorOutsideAScriptCallHasNoTraceback) {
	TempDir dir;
	write_file(dir.file("tumo_scripts/main.lua"),
	           "states.register('s', { update = function() return true end })\n"
	           "function game_init() states.push('s'); states.storage.s = nil end\n");
	ProcessResult r = run_game(dir);
	EXPECT_EQ(r.exit_code, 1);
	const std::string line = "ERROR: Unable to call state func s.init! No such state.\n";
	EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("stack traceback"), std::string::npos) << r.err;
	std::string log = read_file(dir.file("prennet.log"));
	EXPECT_NE(log.find(line + "INFO: Log closed\n"), std::string::npos) << log;
}

// Fatal messages that do not name their file are followed by a line that
// does, in the log and on the terminal.
TEST(Prennet, RefusedFilesAreNamed) {
	// A 32-bit PCM WAV: valid, but not a sample format the sound module takes.
	auto le = [](uint32_t v, int n) {
		std::string s;
		for (int i = 0; i < n; ++i) s += (char)(v >> (8 * i));
		return s;
	};
	std::string wav32 = "RIFF" + le(36 + 8, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) +
	                    le(22050, 4) + le(22050 * 4, 4) + le(4, 2) + le(32, 2) + "data" + le(8, 4) +
	                    std::string(8, '\0');
	struct Case {
		const char* call;
		const char* file;
		std::string contents;
		const char* message;
	};
	const Case cases[] = {
	    {"sound.load_sample", "sounds/deep.wav", wav32, "Bad sound format"},
	    {"font.load", "fonts/junk.bft", "not a font", "Trying to load invalid font file"},
	    {"tilemap.load", "maps/junk.btm", "not a map", "Invalid btm file"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		TempDir dir;
		write_file(dir.file("tumo_scripts/main.lua"), std::string(c.call) + "('" + c.file + "')\n");
		write_file(dir.file(c.file), c.contents);
		ProcessResult r = run_game(dir);
		EXPECT_EQ(r.exit_code, 1);
		std::string lines = std::string("ERROR: ") + c.message + "\nERROR: Refused file " + c.file + "\n";
		EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
		EXPECT_NE(read_file(dir.file("prennet.log")).find(lines), std::string::npos);
	}
}

}  // namespace
