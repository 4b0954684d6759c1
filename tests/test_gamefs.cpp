// Games read from a zip archive: the engine's file layer over the archive
// and the save folder (in this process), the real executable started on
// an archive, a fused copy of itself and damaged or unsafe archives, and
// its saves: planted files and links, refused save folders, a full disk,
// a writer killed in the middle of a save and two copies of one game.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "datastruct.h"
#include "gamefs.h"
#include "keyval.h"
#include "memory.h"
#include "mml.h"
#include "test_support.h"
#include "utils.h"
#include "vorbis_stream.h"

namespace {

namespace fs = std::filesystem;

// Zips a folder's contents (its root becomes the archive's root).
std::string zip_folder(const std::string& folder, const std::string& zip) {
	ProcessResult r = run_process({"/usr/bin/zip", "-q", "-r", zip, "."}, folder);
	EXPECT_EQ(r.exit_code, 0) << r.err;
	return zip;
}

void put16(std::string& s, uint32_t v) {
	s += (char)(v & 0xFF);
	s += (char)((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v) {
	put16(s, v & 0xFFFF);
	put16(s, v >> 16);
}

// A zip of stored members with the names exactly as given (the zip tool
// would clean an unsafe name up).
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& members) {
	std::string out, dir;
	for (const auto& m : members) {
		uint32_t crc = (uint32_t)crc32(0, (const Bytef*)m.second.data(), (uInt)m.second.size());
		uint32_t offset = (uint32_t)out.size();
		std::string common;
		put16(common, 10);  // version needed
		put16(common, 0);   // flags
		put16(common, 0);   // stored
		put32(common, 0);   // time and date
		put32(common, crc);
		put32(common, (uint32_t)m.second.size());
		put32(common, (uint32_t)m.second.size());
		put16(common, (uint32_t)m.first.size());
		put16(common, 0);  // extra
		put32(out, 0x04034B50);
		out += common + m.first + m.second;
		put32(dir, 0x02014B50);
		put16(dir, 20);  // version made by
		dir += common;
		put16(dir, 0);  // comment
		put16(dir, 0);  // disk
		put16(dir, 0);  // internal attributes
		put32(dir, 0);  // external attributes
		put32(dir, offset);
		dir += m.first;
	}
	uint32_t dir_offset = (uint32_t)out.size();
	out += dir;
	put32(out, 0x06054B50);
	put32(out, 0);  // disks
	put16(out, (uint32_t)members.size());
	put16(out, (uint32_t)members.size());
	put32(out, (uint32_t)dir.size());
	put32(out, dir_offset);
	put16(out, 0);  // comment
	return out;
}

std::vector<std::string> folder_listing(const std::string& folder) {
	std::vector<std::string> names;
	for (const auto& e : fs::recursive_directory_iterator(folder))
		names.push_back(fs::relative(e.path(), folder).string());
	std::sort(names.begin(), names.end());
	return names;
}

// An archive game mounted in this process, its save folder in a temporary
// XDG_DATA_HOME. Each test runs in its own process, so the mount stays.
struct MountedGame {
	TempDir src, place, data;
	std::string zip;
	std::string save;
	explicit MountedGame(const std::vector<std::pair<std::string, std::string>>& files) {
		write_file(src.file("tumo_scripts/main.lua"), "-- main\n");
		for (const auto& f : files) write_file(src.file(f.first), f.second);
		zip = zip_folder(src.path, place.file("game.zip"));
		setenv("XDG_DATA_HOME", data.path.c_str(), 1);
		std::string arg0 = "prennet";
		char* argv[] = {arg0.data(), zip.data(), nullptr};
		EXPECT_TRUE(gamefs_start(2, argv));
		save = data.path + "/prennet/game";
	}
	~MountedGame() { gamefs_stop(); }
};

TEST(GameFiles, ArchiveReadsAndSaveFolderShadows) {
	MountedGame g({{"data/a.txt", "shipped"}, {"data/n.bin", std::string("\x01\x02\x03\x04\x05", 5)}});
	ASSERT_TRUE(gamefs_is_archive());
	EXPECT_EQ(gamefs_save_folder(), g.save);
	EXPECT_TRUE(fs::is_directory(g.save));

	// Paths are the game's, spelled as scripts spell them.
	EXPECT_TRUE(file_exists("data/a.txt"));
	EXPECT_TRUE(file_exists("./data//a.txt"));
	EXPECT_TRUE(file_exists("data\\a.txt"));
	EXPECT_FALSE(file_exists("data/none.txt"));
	EXPECT_FALSE(file_exists("data"));  // a folder is not a file

	char* text = txtfile_read("data/a.txt");
	EXPECT_STREQ(text, "shipped");
	MEM_FREE(text);

	// Binary reads, sizes and seeks work on an archive member.
	FILE* f = file_open("data/n.bin");
	EXPECT_EQ(file_size(f), 5u);
	file_seek(f, 1);
	EXPECT_EQ(file_read_uint32(f), 0x05040302u);
	file_close(f);

	// A write lands in the save folder (with the game's own folder made
	// there) and shadows the shipped file; removing it uncovers the file.
	txtfile_write("data/a.txt", "saved");
	EXPECT_EQ(read_file(g.save + "/data/a.txt"), "saved");
	text = txtfile_read("data/a.txt");
	EXPECT_STREQ(text, "saved");
	MEM_FREE(text);
	EXPECT_TRUE(file_move("data/a.txt", "b.txt"));
	EXPECT_TRUE(file_present(g.save + "/data/b.txt"));
	EXPECT_TRUE(file_remove("data/b.txt"));
	text = txtfile_read("data/a.txt");
	EXPECT_STREQ(text, "shipped");
	MEM_FREE(text);

	// Writes never leave the save folder: nothing beside the archive.
	EXPECT_EQ(folder_listing(g.place.path), std::vector<std::string>{"game.zip"});
	// A folder the game does not have is not made: the write fails as in a folder game.
	char real[4096];
	EXPECT_TRUE(gamefs_write_path("nowhere/x.txt", real, sizeof(real)));
	EXPECT_FALSE(fs::exists(g.save + "/nowhere"));
}

TEST(GameFiles, GameAtTheArchivesSingleTopFolder) {
	TempDir src, place, data;
	write_file(src.file("mygame/tumo_scripts/main.lua"), "-- main\n");
	write_file(src.file("mygame/data/a.txt"), "top");
	std::string zip = zip_folder(src.path, place.file("packed.zip"));
	setenv("XDG_DATA_HOME", data.path.c_str(), 1);
	std::string arg0 = "prennet";
	char* argv[] = {arg0.data(), zip.data(), nullptr};
	ASSERT_TRUE(gamefs_start(2, argv));
	EXPECT_TRUE(file_exists("tumo_scripts/main.lua"));
	char* text = txtfile_read("data/a.txt");
	EXPECT_STREQ(text, "top");
	MEM_FREE(text);
	EXPECT_EQ(gamefs_save_folder(), data.path + "/prennet/packed");
	gamefs_stop();
}

// Music streams from the archive member itself: the decoded samples equal
// those of the file on disk, and nothing is unpacked.
TEST(GameFiles, OggStreamsDecodeFromTheArchive) {
	std::string ogg = read_file(std::string(PRENNET_BUILD_DIR) + "/demo/sounds/music.ogg");
	ASSERT_FALSE(ogg.empty());
	// The reference is opened before the archive game starts: after that,
	// paths outside the game are refused.
	VorbisStream* from_disk = vorbis_stream_open_memory(ogg.data(), ogg.size());
	MountedGame g({{"sounds/music.ogg", ogg}});
	VorbisStream* from_zip = vorbis_stream_open_file("sounds/music.ogg");
	ASSERT_TRUE(from_zip);
	ASSERT_TRUE(from_disk);
	std::vector<int16_t> a(16384), b(16384);
	uint64_t total = 0;
	for (;;) {
		uint32_t na = vorbis_stream_decode(from_zip, a.data(), (uint32_t)a.size());
		uint32_t nb = vorbis_stream_decode(from_disk, b.data(), (uint32_t)b.size());
		ASSERT_EQ(na, nb);
		ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin())) << "at value " << total;
		total += na;
		if (na < a.size()) break;
	}
	EXPECT_GT(total, 44100u);
	// Seeking back (the loop of looped music) works on the member too.
	EXPECT_TRUE(vorbis_stream_rewind(from_zip));
	EXPECT_EQ(vorbis_stream_decode(from_zip, a.data(), 64), 64u);
	vorbis_stream_close(from_zip);
	vorbis_stream_close(from_disk);
	EXPECT_EQ(folder_listing(g.save), std::vector<std::string>{});
}

TEST(GameFilesDeathTest, PathsLeavingTheGameAreRefused) {
	MountedGame g({});
	const char* message = "ERROR: Refused path %s: it leads outside the game ";
	for (const char* path : {"../x.txt", "data/../../x.txt", "/etc/passwd", "\\x.txt"}) {
		SCOPED_TRACE(path);
		char expected[256];
		snprintf(expected, sizeof(expected), message, path);
		std::string pattern;
		for (const char* c = expected; *c; ++c) {
			if (strchr("\\.^$|()[]{}*+?", *c)) pattern += '\\';
			pattern += *c;
		}
		EXPECT_EXIT(file_exists(path), testing::ExitedWithCode(1), pattern);
		EXPECT_EXIT(txtfile_write(path, "x"), testing::ExitedWithCode(1), pattern);
	}
	EXPECT_FALSE(file_present(g.data.path + "/prennet/x.txt"));
	EXPECT_FALSE(file_present(g.place.path + "/x.txt"));
}

// ---------------------------------------------------------------------------
// The executable

// A script that touches every kind of file access a game has and prints
// what it saw; the output must not depend on where the game lies.
const char* PROBE_MAIN =
    "local m = require('helper')\n"
    "print('require', m.value)\n"
    "print('dofile', dofile('tumo_scripts/extra.lua'))\n"
    "print('exists', file.exists('data/a.txt'), file.exists('data/no.txt'))\n"
    "print('read', file.read('data/a.txt'))\n"
    "file.write('data/a.txt', 'saved')\n"
    "print('shadow', file.read('data/a.txt'))\n"
    "print('missing', pcall(require, 'nothing'))\n"
    "function game_init() print('init') end\n";

void write_probe_game(const TempDir& game) {
	write_file(game.file("tumo_scripts/main.lua"), PROBE_MAIN);
	write_file(game.file("tumo_scripts/helper.lua"), "return { value = 42 }\n");
	write_file(game.file("tumo_scripts/extra.lua"), "return 'extra'\n");
	write_file(game.file("data/a.txt"), "shipped");
}

TEST(GameArchive, RunsLikeItsFolderAndWritesToItsSaveFolder) {
	TempDir game, place, data, cwd;
	write_probe_game(game);
	std::string zip = zip_folder(game.path, place.file("probe.zip"));
	std::vector<std::string> env = {"XDG_DATA_HOME=" + data.path};

	ProcessResult from_folder = run_process({PRENNET_EXE, game.path}, cwd.path, env);
	ProcessResult from_zip = run_process({PRENNET_EXE, zip}, cwd.path, env);
	ASSERT_EQ(from_zip.exit_code, 0) << from_zip.out << from_zip.err;
	EXPECT_EQ(from_folder.exit_code, 0) << from_folder.err;
	EXPECT_NE(from_zip.out.find("require\t42\ndofile\textra\nexists\ttrue\tfalse\nread\tshipped\n"
	                            "shadow\tsaved\nmissing\tfalse\tmodule 'nothing' not found:"),
	          std::string::npos)
	    << from_zip.out;
	// Same output, the "no file" list of require included.
	EXPECT_EQ(from_zip.out, from_folder.out);

	std::string save = data.path + "/prennet/probe";
	EXPECT_EQ(folder_listing(save), (std::vector<std::string>{"data", "data/a.txt", "prennet.log"}));
	std::string log = read_file(save + "/prennet.log");
	EXPECT_EQ(log.rfind("INFO: Log initialized\nINFO: Game read from " + fs::canonical(zip).string() +
	                        "\nINFO: Game writes to " + save + "\n",
	                    0),
	          0u)
	    << log;
	EXPECT_EQ(folder_listing(place.path), std::vector<std::string>{"probe.zip"});
	EXPECT_EQ(folder_listing(cwd.path), std::vector<std::string>{});
	// The folder game wrote in its folder, as always.
	EXPECT_EQ(read_file(game.file("data/a.txt")), "saved");
}

TEST(GameArchive, FusedExecutableRunsTheAppendedGame) {
	TempDir game, place, data, cwd;
	write_probe_game(game);
	std::string zip = zip_folder(game.path, place.file("probe.zip"));
	std::string fused = place.file("mygame");
	write_file(fused, read_file(PRENNET_EXE) + read_file(zip));
	fs::permissions(fused, fs::perms::owner_all);
	fs::remove(zip);

	ProcessResult r = run_process({fused, "-x"}, cwd.path, {"XDG_DATA_HOME=" + data.path});
	ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("read\tshipped\nshadow\tsaved\n"), std::string::npos) << r.out;
	// Named after the executable; nothing beside it or in the working folder.
	EXPECT_TRUE(file_present(data.path + "/prennet/mygame/prennet.log"));
	EXPECT_EQ(folder_listing(place.path), std::vector<std::string>{"mygame"});
	EXPECT_EQ(folder_listing(cwd.path), std::vector<std::string>{});

	// A game folder named on the command line still wins over the appended game.
	write_file(cwd.file("g/tumo_scripts/main.lua"), "print('folder game')\n");
	r = run_process({fused, "g"}, cwd.path, {"XDG_DATA_HOME=" + data.path});
	EXPECT_EQ(r.out, "folder game\n") << r.err;
}

TEST(GameArchive, BadArchivesAndSaveFoldersAreFatalAndNamed) {
	TempDir game, bad, place, data, cwd;
	write_probe_game(game);
	std::string good = read_file(zip_folder(game.path, place.file("good.zip")));
	write_file(bad.file("readme.txt"), "no scripts");
	std::string no_scripts = read_file(zip_folder(bad.path, place.file("tmp.zip")));
	fs::remove(place.file("tmp.zip"));
	std::string file_as_data_home = place.file("plainfile");
	write_file(file_as_data_home, "");

	struct Case {
		const char* what;
		std::string name;
		std::string bytes;  // written to place/name unless empty
		std::string data_home;
		std::string message;
	};
	std::vector<Case> cases = {
	    {"truncated", "cut.zip", good.substr(0, good.size() / 2), data.path,
	     "Damaged game archive " + place.path + "/cut.zip: not a zip archive, or cut short"},
	    {"garbage", "junk.zip", std::string(300, 'J'), data.path,
	     "Damaged game archive " + place.path + "/junk.zip: not a zip archive, or cut short"},
	    {"no scripts", "empty.zip", no_scripts, data.path,
	     "The game archive " + place.path + "/empty.zip holds no tumo_scripts folder"},
	    {"member outside", "unsafe.zip",
	     stored_zip({{"tumo_scripts/main.lua", "print(1)"}, {"../evil.lua", "print(2)"}}), data.path,
	     "Refused game archive " + place.path + "/unsafe.zip: its name leads outside the game: ../evil.lua"},
	    {"absolute member", "abs.zip", stored_zip({{"tumo_scripts/main.lua", ""}, {"/tmp/evil.lua", ""}}),
	     data.path,
	     "Refused game archive " + place.path + "/abs.zip: its name leads outside the game: /tmp/evil.lua"},
	    {"missing", "gone.zip", "", data.path, "Unable to open the game archive " + place.path + "/gone.zip"},
	    {"save folder", "good.zip", good, file_as_data_home,
	     "Unable to create the save folder " + file_as_data_home + "/prennet/good"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		if (!c.bytes.empty()) write_file(place.file(c.name), c.bytes);
		ProcessResult r =
		    run_process({PRENNET_EXE, place.file(c.name)}, cwd.path, {"XDG_DATA_HOME=" + c.data_home});
		EXPECT_EQ(r.exit_code, 1) << r.out;
		EXPECT_NE(r.err.find("ERROR: " + c.message), std::string::npos) << r.err;
		EXPECT_EQ(r.out, "");
		// Nothing was written: no log beside the archive or in the working folder.
		EXPECT_FALSE(file_present(place.file("prennet.log")));
		EXPECT_FALSE(file_present(cwd.file("prennet.log")));
	}
}

// ---------------------------------------------------------------------------
// Saves

// An archive game g.zip built from its main script and other files, its
// save folder in a fresh data home.
struct SavingGame {
	TempDir src, place, data, cwd;
	std::string zip, save;
	explicit SavingGame(const std::string& main, const std::vector<std::pair<std::string, std::string>>& files = {}) {
		write_file(src.file("tumo_scripts/main.lua"), main);
		for (const auto& f : files) write_file(src.file(f.first), f.second);
		zip = zip_folder(src.path, place.file("g.zip"));
		save = data.path + "/prennet/g";
	}
	std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + data.path}; }
	std::vector<std::string> argv(const std::vector<std::string>& args = {}) const {
		std::vector<std::string> v = {PRENNET_EXE, zip};
		v.insert(v.end(), args.begin(), args.end());
		return v;
	}
	ProcessResult run(const std::vector<std::string>& args = {}) const { return run_process(argv(args), cwd.path, env()); }
	// Makes the save folder as a first run would.
	void make_save_folder() const {
		fs::create_directories(save);
		chmod((data.path + "/prennet").c_str(), 0700);
		chmod(save.c_str(), 0700);
	}
};

bool is_link(const std::string& path) {
	return fs::is_symlink(fs::symlink_status(path));
}

std::vector<std::string> temporary_files(const std::string& folder) {
	std::vector<std::string> names;
	for (const std::string& name : folder_listing(folder))
		if (name.find(".tmp.") != std::string::npos) names.push_back(name);
	return names;
}

// Another user, or a script of the game, planted scripts and links in the
// save folder: no planted script runs, no link is followed for a read, a
// write, the log or the store, and every file they point at stays as it was.
TEST(GameSaves, PlantedScriptsAndLinksInTheSaveFolderAreNotTrusted) {
	SavingGame g(
	    "print('helper', require('helper').value)\n"
	    "print('dofile', dofile('tumo_scripts/extra.lua'))\n"
	    "print('data', file.read('data/a.txt'))\n"
	    "file.write('linked.txt', 'new')\n"
	    "print('replaced', file.read('linked.txt'))\n"
	    "keyval.init('save.db')\n"
	    "keyval.set('k', 'v')\n"
	    "keyval.close()\n"
	    "function game_init() print('init') end\n",
	    {{"tumo_scripts/helper.lua", "return { value = 42 }\n"},
	     {"tumo_scripts/extra.lua", "return 'extra'\n"},
	     {"data/a.txt", "shipped"}});
	TempDir outside;
	write_file(outside.file("victim"), "victim");
	write_file(outside.file("data/a.txt"), "outside");
	g.make_save_folder();
	write_file(g.save + "/tumo_scripts/main.lua", "print('planted main')\n");
	write_file(g.save + "/tumo_scripts/helper.lua", "return { value = 'planted' }\n");
	write_file(g.save + "/tumo_scripts/extra.lua", "return 'planted extra'\n");
	for (const char* name : {"prennet.log", "linked.txt", "save.db"})
		fs::create_symlink(outside.file("victim"), g.save + "/" + name);
	fs::create_directory_symlink(outside.file("data"), g.save + "/data");

	ProcessResult r = g.run();
	EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
	EXPECT_EQ(r.out, "helper\t42\ndofile\textra\ndata\tshipped\nreplaced\tnew\ninit\n") << r.err;
	// The log would not open through the link: it went to the terminal.
	EXPECT_NE(r.err.find("WARNING: Unable to open log file " + g.save + "/prennet.log"), std::string::npos) << r.err;

	EXPECT_EQ(read_file(outside.file("victim")), "victim");
	EXPECT_EQ(folder_listing(outside.path), (std::vector<std::string>{"data", "data/a.txt", "victim"}));
	EXPECT_EQ(read_file(outside.file("data/a.txt")), "outside");
	// The saves replaced the links with files of their own.
	for (const char* name : {"linked.txt", "save.db"}) {
		SCOPED_TRACE(name);
		EXPECT_FALSE(is_link(g.save + "/" + name));
		EXPECT_TRUE(fs::is_regular_file(g.save + "/" + name));
	}
	EXPECT_TRUE(is_link(g.save + "/prennet.log"));
	EXPECT_EQ(temporary_files(g.save), std::vector<std::string>{});
}

// A write into a folder that is a link in the save folder fails there; it
// never lands in the folder the link names.
TEST(GameSaves, AWriteThroughALinkedFolderIsRefused) {
	SavingGame g("file.write('data/b.txt', 'new')\n", {{"data/a.txt", "shipped"}});
	TempDir outside;
	g.make_save_folder();
	fs::create_directory_symlink(outside.path, g.save + "/data");
	ProcessResult r = g.run();
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("ERROR: Unable to open file data/b.txt for writing"), std::string::npos) << r.err;
	EXPECT_EQ(folder_listing(outside.path), std::vector<std::string>{});
}

// A save folder, or its parent, that is not the player's alone is refused
// before the game runs.
TEST(GameSaves, SaveFoldersOfOtherUsersAreRefused) {
	struct Case {
		const char* what;
		std::function<void(const SavingGame&)> prepare;
		std::string message;  // after "ERROR: ", with <save> and <parent> replaced
	};
	const std::vector<Case> cases = {
	    {"owned by another user", [](const SavingGame& g) { chown(g.save.c_str(), 65534, 65534); },
	     "Refused the save folder <save>: it belongs to another user"},
	    {"parent owned by another user", [](const SavingGame& g) { chown((g.data.path + "/prennet").c_str(), 65534, 65534); },
	     "Refused the save folder <parent>: it belongs to another user"},
	    {"group can write", [](const SavingGame& g) { chmod(g.save.c_str(), 0770); },
	     "Refused the save folder <save>: other users can write to it"},
	    {"others can write to the parent", [](const SavingGame& g) { chmod((g.data.path + "/prennet").c_str(), 01777); },
	     "Refused the save folder <parent>: other users can write to it"},
	    {"a link", [](const SavingGame& g) {
		     fs::remove(g.save);
		     fs::create_directory(g.data.path + "/elsewhere");
		     fs::create_directory_symlink(g.data.path + "/elsewhere", g.save);
	     },
	     "Unable to open the save folder <save>: "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SavingGame g("print('ran')\n");
		g.make_save_folder();
		c.prepare(g);
		std::string message = c.message;
		message.replace(message.find('<'), message.find('>') - message.find('<') + 1,
		                message.find("<save>") != std::string::npos ? g.save : g.data.path + "/prennet");
		ProcessResult r = g.run();
		EXPECT_EQ(r.exit_code, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_NE(r.err.find("ERROR: " + message), std::string::npos) << r.err;
	}
}

// A save that cannot be written whole (the disk is full: here a file-size
// limit, with the signal it raises ignored) leaves the old file as it was,
// ends the game with the file layer's message and leaves no temporary file.
TEST(GameSaves, AFailedSaveKeepsTheOldFileWhole) {
	const char* main =
	    "local mode, size = argv[#argv - 1], tonumber(argv[#argv])\n"
	    "local text = string.rep('y', size)\n"
	    "if mode == 'file' then file.write('save.txt', text) end\n"
	    "if mode == 'mml' then mml.write({name = 'save', value = text}, 'save.txt') end\n"
	    "if mode == 'keyval' then\n"
	    "  keyval.init('save.txt')\n"
	    "  for i = 1, 32 do keyval.set('k' .. i, text) end\n"
	    "  keyval.close()\n"
	    "end\n"
	    "if mode == 'states' then\n"
	    "  states.register('s', {save = function() return text end})\n"
	    "  states.push('s')\n"
	    "  states.save('save.txt')\n"
	    "  states.pop()\n"
	    "end\n"
	    "print('saved')\n";
	struct Case {
		const char* mode;
		const char* message;
	};
	const Case cases[] = {
	    {"file", "ERROR: File writing error"},
	    {"mml", "ERROR: File writing error"},
	    {"keyval", "ERROR: Unable to write keyval file save.txt"},
	    {"states", "ERROR: File writing error"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.mode);
		SavingGame g(main);
		ProcessResult first = g.run({c.mode, "10"});
		ASSERT_EQ(first.exit_code, 0) << first.err;
		std::string old = read_file(g.save + "/save.txt");
		ASSERT_FALSE(old.empty());

		// 40 blocks of 512 bytes at most per file; the new save is 100 KB.
		std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 40; exec \"$@\"", "sh"};
		for (const std::string& a : g.argv({c.mode, "100000"})) limited.push_back(a);
		ProcessResult r = run_process(limited, g.cwd.path, g.env());
		EXPECT_EQ(r.exit_code, 1) << r.out;
		EXPECT_EQ(r.out.find("saved"), std::string::npos);
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		std::string log = read_file(g.save + "/prennet.log");
		EXPECT_NE(log.find("WARNING: Unable to save save.txt: File too large"), std::string::npos) << log;
		EXPECT_EQ(read_file(g.save + "/save.txt"), old);
		EXPECT_EQ(temporary_files(g.save), std::vector<std::string>{});
	}
}

// The text of the body written in round i of the save loop below.
const char* SAVE_LOOP_MAIN =
    "local i = 0\n"
    "while true do\n"
    "  i = i + 1\n"
    "  local body = string.rep(tostring(i % 10), 3000 + (i % 7) * 5000)\n"
    "  file.write('save.txt', body .. 'END')\n"
    "  mml.write({name = 'save', value = tostring(i),\n"
    "             childs = {{name = 'body', value = body}, {name = 'end', value = 'END'}}}, 'save.mml')\n"
    "end\n";

// What mml.read makes of the text: the document, or a failure.
::testing::AssertionResult whole_mml_save(const std::string& text) {
	MMLObject doc;
	if (!mml_deserialize(&doc, text.c_str())) return ::testing::AssertionFailure() << "refused: " << text.size() << " bytes";
	NodeIdx root = mml_root(&doc);
	bool whole = std::string(mml_get_name(&doc, root)) == "save" && mml_count_children(&doc, root) == 2 &&
	             std::string(mml_getval_str(&doc, mml_get_next(&doc, mml_get_first_child(&doc, root)))) == "END";
	mml_free(&doc);
	if (!whole) return ::testing::AssertionFailure() << "parsed but not whole";
	return ::testing::AssertionSuccess();
}

::testing::AssertionResult whole_text_save(const std::string& text) {
	if (text.size() < 3003 || text.compare(text.size() - 3, 3, "END") != 0 ||
	    text.find_first_not_of(text[0]) != text.size() - 3)
		return ::testing::AssertionFailure() << "partial: " << text.size() << " bytes";
	return ::testing::AssertionSuccess();
}

// A game killed at any instant of its saves leaves each file whole: the
// previous save or the new one.
TEST(GameSaves, AGameKilledWhileSavingLeavesWholeFiles) {
	SavingGame g(SAVE_LOOP_MAIN);
	std::mt19937 rng(32);
	for (int round = 0; round < 30; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		Child child = start_process(g.argv(), g.cwd.path, g.env());
		auto start = std::chrono::steady_clock::now();
		while (!file_present(g.save + "/save.mml") && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::this_thread::sleep_for(std::chrono::microseconds(rng() % 60000));
		kill(child.pid, SIGKILL);
		finish_process(child);
		ASSERT_TRUE(file_present(g.save + "/save.mml"));
		EXPECT_TRUE(whole_text_save(read_file(g.save + "/save.txt")));
		EXPECT_TRUE(whole_mml_save(read_file(g.save + "/save.mml")));
	}
}

// Two copies of one game at once share its save folder: both run to the
// end, and the store and the file are always one copy's whole save.
TEST(GameSaves, TwoCopiesOfOneGameSaveSideBySide) {
	SavingGame g(
	    "keyval.init('save.db')\n"
	    "for i = 1, 640 do keyval.set('k' .. (i % 50), string.rep('v', 100) .. i) end\n"
	    "for i = 1, 50 do file.write('save.txt', string.rep(tostring(i % 10), 1000) .. 'END') end\n"
	    "keyval.close()\n"
	    "print('done')\n");
	for (int round = 0; round < 3; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		Child a = start_process(g.argv(), g.cwd.path, g.env());
		Child b = start_process(g.argv(), g.cwd.path, g.env());
		ProcessResult ra = finish_process(a), rb = finish_process(b);
		EXPECT_EQ(ra.exit_code, 0) << ra.err;
		EXPECT_EQ(rb.exit_code, 0) << rb.err;
		EXPECT_EQ(ra.out, "done\n");
		EXPECT_EQ(rb.out, "done\n");

		std::string bytes = read_file(g.save + "/save.db");
		Dict dict;
		DArray strs;
		uint32_t base;
		ASSERT_EQ(keyval_parse(bytes.data(), bytes.size(), &dict, &strs, &base), KEYVAL_OK);
		EXPECT_EQ(dict.count, 50u);
		dict_free(&dict);
		darray_free(&strs);
		EXPECT_EQ(read_file(g.save + "/save.txt"), std::string(1000, '0') + "END");
		EXPECT_EQ(temporary_files(g.save), std::vector<std::string>{});
	}
}

// A main script whose data cannot be decoded (a deflated member with a
// broken stream) does not run as the empty script: the game ends with
// status 1 and names it.
TEST(GameSaves, AnUndecodableMainScriptEndsTheGame) {
	TempDir src, place, data, cwd;
	std::string main;
	for (int i = 0; i < 100; ++i) main += "print('line " + std::to_string(i) + "')\n";
	write_file(src.file("tumo_scripts/main.lua"), main);
	std::string zip = read_file(zip_folder(src.path, place.file("g.zip")));
	// The first local header is the only one with this name.
	size_t at = zip.find("tumo_scripts/main.lua");
	ASSERT_NE(at, std::string::npos);
	size_t header = at - 30;
	ASSERT_EQ(zip.compare(header, 4, "PK\x03\x04"), 0);
	ASSERT_EQ((uint8_t)zip[header + 8], 8) << "deflated";
	size_t name_len = (uint8_t)zip[header + 26] | (uint8_t)zip[header + 27] << 8;
	size_t extra_len = (uint8_t)zip[header + 28] | (uint8_t)zip[header + 29] << 8;
	// A final block of the reserved type: no decoder gets past it.
	zip[header + 30 + name_len + extra_len] = 0x07;
	write_file(place.file("g.zip"), zip);

	ProcessResult r = run_process({PRENNET_EXE, place.file("g.zip")}, cwd.path, {"XDG_DATA_HOME=" + data.path});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.out.find("line 0"), std::string::npos) << r.out;
	// The archive reader names the member it could not inflate.
	EXPECT_NE(r.err.find("ERROR: Damaged game archive " + place.file("g.zip")), std::string::npos) << r.err;
	EXPECT_NE(r.err.find(": tumo_scripts/main.lua"), std::string::npos) << r.err;
}

}  // namespace
