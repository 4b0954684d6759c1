// tools/prennet-pack on small game folders: what it writes, what it refuses
// and the exit status of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string PACK = std::string(PRENNET_BUILD_DIR) + "/prennet-pack";

ProcessResult pack(const std::vector<std::string>& args) {
	std::vector<std::string> argv = {"/bin/sh", PACK};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_process(argv, "/");
}

TEST(Pack, WritesArchiveFusedExecutableAndReadme) {
	TempDir game, out, data, cwd;
	write_file(game.file("tumo_scripts/main.lua"), "local m = require('mod')\nprint('packed ' .. m)\n");
	write_file(game.file("tumo_scripts/mod.lua"), "return debug.getinfo(1, 'S').source\n");
	write_file(game.file("prennet.log"), "a log of an earlier run");

	ProcessResult r = pack({game.path, out.path, "-n", "Hop", "-c"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	ProcessResult list = run_process({"/usr/bin/unzip", "-Z1", out.file("Hop.zip")}, "/");
	for (const char* member : {"tumo_scripts/main.lua", "tumo_scripts/main.lc", "tumo_scripts/mod.lc"})
		EXPECT_NE(list.out.find(std::string(member) + "\n"), std::string::npos) << member << list.out;
	// What a run wrote into the folder is not shipped.
	EXPECT_EQ(list.out.find("prennet.log"), std::string::npos) << list.out;

	// The compiled module wins; its messages name the script, not where it was compiled.
	r = run_process({out.file("Hop")}, cwd.path, {"XDG_DATA_HOME=" + data.path});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(r.out, "packed @tumo_scripts/mod.lua\n");
	EXPECT_TRUE(file_present(data.path + "/prennet/Hop/prennet.log"));

	std::string readme = read_file(out.file("README.txt"));
	EXPECT_NE(readme.find("./Hop"), std::string::npos) << readme;
	EXPECT_NE(readme.find("prennet Hop.zip"), std::string::npos) << readme;
	// The packages come from the engine's own libraries.
	for (const char* package : {"liblua5.1-0", "libzip4", "libsdl1.2debian", "libopenal1", "libc6"})
		EXPECT_NE(readme.find(package), std::string::npos) << package << "\n" << readme;
}

TEST(Pack, RefusesWhatIsNotAGameAndBadUsage) {
	TempDir empty, broken, out;
	write_file(broken.file("tumo_scripts/main.lua"), "print('fine')\n");
	write_file(broken.file("tumo_scripts/bad.lua"), "function (\n");
	struct Case {
		const char* what;
		std::vector<std::string> args;
		int status;
		std::string message;
	};
	const Case cases[] = {
	    {"no arguments", {}, 2, "usage: prennet-pack GAME_FOLDER OUT_FOLDER [-n NAME] [-c]"},
	    {"one argument", {empty.path}, 2, "usage: prennet-pack"},
	    {"unknown switch", {empty.path, out.path, "-z"}, 2, "unknown switch -z"},
	    {"name with a slash", {empty.path, out.path, "-n", "a/b"}, 2, "a name is a plain file name: a/b"},
	    {"not a folder", {empty.file("none"), out.path}, 1, empty.file("none") + " is not a folder"},
	    {"no main script", {empty.path, out.path}, 1, empty.path + " is not a game folder"},
	    {"script does not compile", {broken.path, out.path}, 1, "./tumo_scripts/bad.lua does not compile"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ProcessResult r = pack(c.args);
		EXPECT_EQ(r.exit_code, c.status) << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
	}
	// Nothing was written for a refused folder.
	EXPECT_TRUE(fs::is_empty(out.path));
}

}  // namespace
