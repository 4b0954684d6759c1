// tools/prennet-pack on small game folders: what it writes, what it refuses
// and the exit status of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string PACK = std::string(PRENNET_BUILD_DIR) + "/prennet-pack";

ProcessResult pack(const std::vector<std::string>& args) {
	std::vector<std::string> argv = {"/bin/sh", PACK};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_process(argv, "/");
}

// The archive's member names, one a line.
std::string members(const std::string& zip) {
	return run_process({"/usr/bin/unzip", "-Z1", zip}, "/").out;
}

bool has_member(const std::string& list, const std::string& name) {
	return ("\n" + list).find("\n" + name + "\n") != std::string::npos;
}

// The one save folder a packed game made under XDG_DATA_HOME (its name is
// the engine's choice), checked against what its log says.
// Sanitizer builds link an instrumented libzip into the engine itself.
bool engine_links_zip_statically() {
	ProcessResult r = run_process({"/usr/bin/ldd", PRENNET_EXE}, "/");
	return r.out.find("libzip.so") == std::string::npos;
}

std::string only_save_folder(const std::string& data) {
	std::vector<std::string> found;
	for (const auto& e : fs::directory_iterator(data + "/prennet")) found.push_back(e.path().string());
	if (found.size() != 1) return "";
	std::string log = read_file(found[0] + "/prennet.log");
	return log.find("Game writes to " + found[0]) != std::string::npos ? found[0] : "";
}

// The least a game folder holds.
void make_game(const TempDir& game) {
	write_file(game.file("tumo_scripts/main.lua"), "print('ok')\n");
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
	EXPECT_NE(only_save_folder(data.path), "") << "one save folder, named in its log";

	std::string readme = read_file(out.file("README.txt"));
	EXPECT_NE(readme.find("./Hop"), std::string::npos) << readme;
	EXPECT_NE(readme.find("prennet Hop.zip"), std::string::npos) << readme;
	// The packages come from the engine's own libraries (a sanitizer build
	// links an instrumented libzip of its own, statically).
	std::vector<const char*> packages = {"liblua5.1-0", "libsdl1.2debian", "libopenal1", "libc6"};
	if (!engine_links_zip_statically()) packages.push_back("libzip4");
	for (const char* package : packages)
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

// The identity is made on the first pack, kept in the game folder, shipped
// at the archive's root and reused by every later pack.
TEST(Pack, IdentityIsMadeOnceKeptAndShipped) {
	TempDir game, out1, out2;
	make_game(game);
	ProcessResult r = pack({game.path, out1.path, "-n", ".Hop Game!"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	std::string id = read_file(game.file("prennet.id"));
	EXPECT_TRUE(std::regex_match(id, std::regex("HopGame-[0-9a-f]{16}\n"))) << id;
	EXPECT_NE(r.out.find("prennet-pack: wrote " + game.file("prennet.id") +
	                     ": keep it with the game so updates keep players' saves\n"),
	          std::string::npos) << r.out;
	std::string shipped = out1.file(".Hop Game!.zip");
	EXPECT_TRUE(has_member(members(shipped), "prennet.id")) << members(shipped);
	EXPECT_EQ(run_process({"/usr/bin/unzip", "-p", shipped, "prennet.id"}, "/").out, id);
	id.pop_back();
	EXPECT_NE(read_file(out1.file("README.txt")).find("prennet/" + id + "/"), std::string::npos);

	// An update: same identity, nothing said about it, whatever the name.
	r = pack({game.path, out2.path, "-n", "Other"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(read_file(game.file("prennet.id")), id + "\n");
	EXPECT_EQ(r.out.find("prennet.id"), std::string::npos) << r.out;
	EXPECT_EQ(run_process({"/usr/bin/unzip", "-p", out2.file("Other.zip"), "prennet.id"}, "/").out, id + "\n");

	// Two games never draw the same identity.
	TempDir other, out3;
	make_game(other);
	ASSERT_EQ(pack({other.path, out3.path, "-n", ".Hop Game!"}).exit_code, 0);
	EXPECT_NE(read_file(other.file("prennet.id")), id + "\n");
}

TEST(Pack, IdentityFilesAcceptedAndRefused) {
	struct Case {
		const char* what;
		std::string content;
		bool valid;
	} cases[] = {
	    {"plain", "Hop-0123456789abcdef\n", true},
	    {"no final line end", "hop_2.0", true},
	    {"128 characters", std::string(128, 'a') + "\n", true},
	    {"129 characters", std::string(129, 'a') + "\n", false},
	    {"empty", "", false},
	    {"empty line", "\n", false},
	    {"leading dot", ".hop\n", false},
	    {"dot dot", "..\n", false},
	    {"a blank", "hop game\n", false},
	    {"a slash", "hop/../x\n", false},
	    {"two lines", "hop\nother\n", false},
	    {"carriage return", "hop\r\n", false},
	    {"not ASCII", "h\xc3\xb6p\n", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir game, out;
		make_game(game);
		write_file(game.file("prennet.id"), c.content);
		ProcessResult r = pack({game.path, out.path});
		EXPECT_EQ(read_file(game.file("prennet.id")), c.content) << "the packer never rewrites it";
		if (c.valid) {
			EXPECT_EQ(r.exit_code, 0) << r.err;
			std::string line = c.content.back() == '\n' ? c.content : c.content + "\n";
			EXPECT_EQ(run_process({"/usr/bin/unzip", "-p", out.file(fs::path(game.path).filename().string() + ".zip"),
			                       "prennet.id"}, "/").out, line);
		} else {
			EXPECT_EQ(r.exit_code, 1);
			EXPECT_NE(r.err.find(game.file("prennet.id") + " is not a valid identity"), std::string::npos) << r.err;
			EXPECT_TRUE(fs::is_empty(out.path));
		}
	}
}

// Links out of the folder, to nothing, to folders and in loops are refused by
// name; a link to a file inside is shipped as that file, never as a link.
TEST(Pack, LinksThatLeaveOrLoopAreRefused) {
	TempDir outside;
	write_file(outside.file("secret.txt"), "not the game's");
	struct Case {
		const char* what;
		std::string link, target;
		std::string message;  // after "prennet-pack: ./<link>"
	} cases[] = {
	    {"absolute, out", "esc", "/etc/passwd", " points outside the game folder (to /etc/passwd)"},
	    {"relative, out", "data/up", "../../" + fs::path(outside.path).filename().string() + "/secret.txt",
	     " points outside the game folder"},
	    {"out of the folder to a folder", "data/out", outside.path, " points outside the game folder"},
	    {"the game folder itself", "loop", ".", " is a link loop"},
	    {"a folder above the link", "data/back", "..", " is a link loop"},
	    {"a cycle of links", "a", "b", " is a link loop"},
	    {"a folder inside", "dl", "data", " is a link to a folder"},
	    {"nothing", "dang", "missing.txt", " points to nothing"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TempDir game, out;
		make_game(game);
		write_file(game.file("data/a.txt"), "a");
		fs::create_symlink(c.target, game.file(c.link));
		if (c.link == "a") fs::create_symlink("a", game.file("b"));
		ProcessResult r = pack({game.path, out.path});
		EXPECT_EQ(r.exit_code, 1) << r.out;
		EXPECT_NE(r.err.find("prennet-pack: ./" + c.link + c.message), std::string::npos) << r.err;
		EXPECT_TRUE(fs::is_empty(out.path));
		EXPECT_FALSE(file_present(game.file("prennet.id"))) << "nothing written for a refused folder";
	}

	TempDir game, out;
	make_game(game);
	write_file(game.file("data/a.txt"), "the text");
	fs::create_symlink("data/a.txt", game.file("alias.txt"));
	fs::create_symlink("../tumo_scripts/main.lua", game.file("data/main_again.lua"));
	ProcessResult r = pack({game.path, out.path, "-n", "linked"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(run_process({"/usr/bin/unzip", "-p", out.file("linked.zip"), "alias.txt"}, "/").out, "the text");
	EXPECT_TRUE(has_member(members(out.file("linked.zip")), "data/main_again.lua"));
	// zipinfo's long form starts a link's line with its mode, "l".
	std::string listing = run_process({"/usr/bin/unzip", "-Z", out.file("linked.zip")}, "/").out;
	EXPECT_EQ(listing.find("\nl"), std::string::npos) << listing;
}

// A run's saves, logs and temporary files stay behind, each named; the game
// folder's ignore list adds its own.
TEST(Pack, SavesLogsAndIgnoredFilesAreLeftOut) {
	TempDir game, out;
	make_game(game);
	const char* left_out[] = {
	    "save.db", "sub/deep.db", "save.db.tmp", "save.db.tmp.4711", "states.db", "prennet.log", "memory.txt",
	    "mem.txt", "notes.tmp", "keys.txt.tmp.12", "best.kv", "saves/slot1", "saves/deeper/slot2",
	};
	const char* kept[] = {
	    "data/keep.txt", "data/db.txt", "data/prennet.log.md", "kv/best.kvx", "tumo_scripts/main.lua",
	};
	for (const char* f : left_out) write_file(game.file(f), "x");
	for (const char* f : kept) write_file(game.file(f), "print(1)\n");
	write_file(game.file(".prennet-pack-ignore"), "# the game's own saves\n*.kv\n\nsaves/*\n");

	ProcessResult r = pack({game.path, out.path, "-n", "kept"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	std::string list = members(out.file("kept.zip"));
	for (const char* f : left_out) {
		SCOPED_TRACE(f);
		EXPECT_FALSE(has_member(list, f)) << list;
		EXPECT_NE(r.out.find(std::string("prennet-pack: left out ") + f + "\n"), std::string::npos) << r.out;
	}
	for (const char* f : kept) EXPECT_TRUE(has_member(list, f)) << f << "\n" << list;
	EXPECT_FALSE(has_member(list, ".prennet-pack-ignore")) << list;
	EXPECT_EQ(r.out.find("left out data/"), std::string::npos) << r.out;

	// An ignore list that would leave the main script out is refused.
	TempDir out2;
	write_file(game.file(".prennet-pack-ignore"), "*.lua\n");
	r = pack({game.path, out2.path});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("leaves out tumo_scripts/main.lua"), std::string::npos) << r.err;
}

}  // namespace
