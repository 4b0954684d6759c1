// Game archives a player can trust: the real executable started on crafted
// archives (tests/support/gamezip_fixtures.py writes them), each within a
// time and a memory bound, and the archive reader's member streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gamezip.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
const bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif
#else
const bool SANITIZED = false;
#endif

// The sanitizer's shadow memory needs far more address space than 2 GiB,
// and its checks slow the program down: there only the time bound holds,
// a looser one.
const int TIME_BOUND_MS = SANITIZED ? 40000 : 10000;
const char* MEMORY_BOUND_KB = "2097152";

void make_fixtures(const std::string& folder, bool big = false) {
	std::vector<std::string> argv = {"/usr/bin/python3",
	                                 std::string(PRENNET_SOURCE_DIR) + "/tests/support/gamezip_fixtures.py", folder};
	if (big) argv.push_back("--big");
	ProcessResult r = run_process(argv, "/");
	ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Runs argv under the bounds; exit_code is -1 when it had to be killed.
ProcessResult run_bounded(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env, double* seconds) {
	std::vector<std::string> wrapped = argv;
	if (!SANITIZED) {
		wrapped = {"/bin/sh", "-c", std::string("ulimit -v ") + MEMORY_BOUND_KB + " && exec \"$0\" \"$@\""};
		wrapped.insert(wrapped.end(), argv.begin(), argv.end());
	}
	auto start = std::chrono::steady_clock::now();
	Child child = start_process(wrapped, cwd, env);
	ProcessResult r = finish_process(child, TIME_BOUND_MS);
	*seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	return r;
}

std::string cut_executable(const std::string& place) {
	// A fused game whose appended archive lost its last byte.
	TempDir game;
	write_file(game.file("tumo_scripts/main.lua"), "print('fused game')\n");
	std::string zip = place + "/fused.zip";
	EXPECT_EQ(run_process({"/usr/bin/zip", "-q", "-r", zip, "."}, game.path).exit_code, 0);
	std::string fused = read_file(PRENNET_EXE) + read_file(zip);
	fs::remove(zip);
	std::string path = place + "/cutgame";
	write_file(path, fused.substr(0, fused.size() - 1));
	fs::permissions(path, fs::perms::owner_all);
	return path;
}

// Every crafted archive ends within the bounds, with status 1 and one
// message naming the archive and the member, or runs its game cleanly with
// its save folder where it belongs. The working folder holds another game
// and its log: none of them may run it or write there.
TEST(GameArchiveTrust, EachCraftedArchiveIsRefusedByNameOrRuns) {
	TempDir place, data, cwd;
	make_fixtures(place.path, true);
	ASSERT_EQ(mkfifo(place.file("f.zip").c_str(), 0600), 0);
	std::string cut = cut_executable(place.path);
	write_file(cwd.file("tumo_scripts/main.lua"), "print('working folder game')\n");
	write_file(cwd.file("prennet.log"), "the working folder's own log\n");

	const std::string refused = "Refused game archive " + place.path + "/";
	const std::string damaged = "Damaged game archive " + place.path + "/";
	struct Case {
		const char* fixture;
		int status;
		std::string message;  // on standard error for status 1, the game's output for 0
	};
	// A game that runs saves in the folder its identity names, or else its archive's name.
	auto save_folder = [](const std::string& fixture) -> std::string {
		if (fixture == "identity.zip") return "hop-1.x_Y";
		if (fixture == "identity_top.zip") return "top-id";
		return fixture.substr(0, fixture.size() - 4);
	};
	const Case cases[] = {
	    {"good.zip", 0, "archive ok\n"},
	    {"dot_segments.zip", 0, "archive ok\n"},
	    {"many_100000.zip", 0, "archive ok\n"},
	    {"identity.zip", 0, "archive ok\n"},
	    {"identity_top.zip", 0, "archive ok\n"},
	    {"symlink_zip64.zip", 1, refused + "symlink_zip64.zip: it is a symbolic link: tumo_scripts\n"},
	    {"locator_mismatch.zip", 1,
	     refused + "locator_mismatch.zip: its name leads outside the game: ../../../evil.lua\n"},
	    {"huge_deflated.zip", 1,
	     refused + "huge_deflated.zip: it declares 4294967296 bytes, past the cap of 1 GiB a member: data/big.bin\n"},
	    {"stored_fffffff0.zip", 1,
	     damaged + "stored_fffffff0.zip: it declares 4294967280 bytes of data, more than the archive's 265: "
	               "data/big.bin\n"},
	    {"zip64_comp_size.zip", 1,
	     damaged + "zip64_comp_size.zip: it declares 18446744073709551615 bytes of data, more than the "
	               "archive's 307: data/big.bin\n"},
	    {"deep_name.zip", 1, refused + "deep_name.zip: its name is longer than the cap of 1024 bytes: a/a/a/"},
	    {"deep_short_name.zip", 1,
	     refused + "deep_short_name.zip: its name is deeper than the cap of 32 folders: a/a/a/"},
	    {"long_name.zip", 1, refused + "long_name.zip: its name is longer than the cap of 1024 bytes: nnn"},
	    {"many_100001.zip", 1,
	     refused + "many_100001.zip: it holds 100001 members, past the cap of 100000: d99/f99999.txt\n"},
	    {"encrypted_main.zip", 1, refused + "encrypted_main.zip: it is encrypted: tumo_scripts/main.lua\n"},
	    {"unknown_method.zip", 1,
	     refused + "unknown_method.zip: it is compressed with method 12 (only stored and deflated members are "
	               "read): data/a.bz2\n"},
	    {"duplicate.zip", 1, refused + "duplicate.zip: its name is listed twice: tumo_scripts/main.lua\n"},
	    {"duplicate_normalised.zip", 1,
	     refused + "duplicate_normalised.zip: its name is listed twice: tumo_scripts/./main.lua\n"},
	    {"file_and_folder.zip", 1, refused + "file_and_folder.zip: it is a file and a folder at once: data\n"},
	    {"dotdot.zip", 1, refused + "dotdot.zip: its name leads outside the game: ../../../evil.lua\n"},
	    {"absolute.zip", 1, refused + "absolute.zip: its name leads outside the game: /etc/evil\n"},
	    {"backslash.zip", 1, refused + "backslash.zip: its name holds a backslash: tumo_scripts\\evil.lua\n"},
	    {"bad_crc_main.zip", 1, damaged + "bad_crc_main.zip: its data fails its checksum: tumo_scripts/main.lua\n"},
	    {"short_deflated_main.zip", 1,
	     damaged + "short_deflated_main.zip: its data is shorter than its declared size: tumo_scripts/main.lua\n"},
	    {"empty.zip", 1,
	     "The game archive " + place.path + "/empty.zip is empty: it holds no game files and no tumo_scripts folder\n"},
	    {"no_scripts.zip", 1, "The game archive " + place.path + "/no_scripts.zip holds no tumo_scripts folder"},
	    {"identity_bad.zip", 1, "Bad game identity in " + place.path + "/identity_bad.zip\n"},
	    {"identity_dot.zip", 1, "Bad game identity in " + place.path + "/identity_dot.zip\n"},
	    {"identity_two_lines.zip", 1, "Bad game identity in " + place.path + "/identity_two_lines.zip\n"},
	    {"identity_long.zip", 1, "Bad game identity in " + place.path + "/identity_long.zip\n"},
	    {"identity_empty.zip", 1, "Bad game identity in " + place.path + "/identity_empty.zip\n"},
	    {"f.zip", 1, "Unable to open the game archive " + place.path + "/f.zip: not a regular file\n"},
	    {"cutgame", 1, damaged + "cutgame: "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.fixture);
		std::string archive = place.file(c.fixture);
		std::vector<std::string> argv = {PRENNET_EXE, archive};
		if (archive == cut) argv = {cut};
		double seconds = 0;
		ProcessResult r = run_bounded(argv, cwd.path, {"XDG_DATA_HOME=" + data.path}, &seconds);
		ASSERT_NE(r.exit_code, -1) << "still running after " << TIME_BOUND_MS << " ms";
		EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
		if (c.status == 0) {
			EXPECT_EQ(r.out, c.message) << r.err;
			std::string save = save_folder(c.fixture);
			std::string log = read_file(data.path + "/prennet/" + save + "/prennet.log");
			bool named = save + ".zip" != c.fixture;
			EXPECT_NE(log.find(named ? "INFO: The game identity " + save + " (from prennet.id) names the save folder\n"
			                         : "INFO: No game identity (prennet.id): the save folder is named after the archive\n"),
			          std::string::npos)
			    << log;
		} else {
			EXPECT_NE(r.err.find("ERROR: " + c.message), std::string::npos) << r.err;
			EXPECT_EQ(r.err.find("ERROR: ", r.err.find("ERROR: ") + 1), std::string::npos) << r.err;
			EXPECT_EQ(r.out, "");
		}
		EXPECT_EQ(read_file(cwd.file("prennet.log")), "the working folder's own log\n");
	}
	// Archives refused at mount made no save folder; those whose member data
	// proved damaged while the game read it had theirs made.
	std::vector<std::string> folders;
	for (const auto& e : fs::directory_iterator(data.path + "/prennet")) folders.push_back(e.path().filename());
	std::sort(folders.begin(), folders.end());
	EXPECT_EQ(folders, (std::vector<std::string>{"bad_crc_main", "dot_segments", "good", "hop-1.x_Y", "many_100000",
	                                             "short_deflated_main", "top-id"}));
}

// Bytes after the engine that neither begin as a zip nor end with a zip's
// end record are not an archive: the engine starts as a plain one.
TEST(GameArchiveTrust, StrayBytesAfterTheEngineAreNoArchive) {
	TempDir place, cwd, data;
	std::string exe = place.file("engine");
	write_file(exe, read_file(PRENNET_EXE) + "stray bytes, not a zip\n");
	fs::permissions(exe, fs::perms::owner_all);
	write_file(cwd.file("tumo_scripts/main.lua"), "print('working folder game')\n");
	ProcessResult r = run_process({exe}, cwd.path, {"XDG_DATA_HOME=" + data.path});
	EXPECT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(r.out, "working folder game\n");
}

// ---------------------------------------------------------------------------
// Member streams

struct OpenArchive {
	std::string bytes;
	GamezipArchive* archive = nullptr;
	GamezipError error;
	explicit OpenArchive(const std::string& path) : bytes(read_file(path)) {
		archive = gamezip_open_memory(bytes.data(), bytes.size(), &error);
	}
	~OpenArchive() { gamezip_close(archive); }
};

std::string read_at(GamezipMember* m, uint64_t at, size_t n) {
	std::string out(n, '\0');
	gamezip_member_seek(m, at);
	GamezipError error;
	size_t got = 0;
	while (got < n) {
		int64_t r = gamezip_member_read(m, out.data() + got, n - got, &error);
		EXPECT_GE(r, 0) << error.reason << ": " << error.member;
		if (r <= 0) break;
		got += (size_t)r;
	}
	out.resize(got);
	return out;
}

// Forward and backward seeks land on the right bytes in stored and deflated
// members alike, and past the end a read finds nothing.
TEST(GameArchiveMembers, SeeksAnywhereInStoredAndDeflatedMembers) {
	TempDir src, place;
	std::string text;
	for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
	write_file(src.file("deflated.txt"), text);
	write_file(src.file("stored.txt"), text);
	std::string zip = place.file("g.zip");
	ASSERT_EQ(run_process({"/usr/bin/zip", "-q", "-9", zip, "deflated.txt"}, src.path).exit_code, 0);
	ASSERT_EQ(run_process({"/usr/bin/zip", "-q", "-0", zip, "stored.txt"}, src.path).exit_code, 0);
	OpenArchive a(zip);
	ASSERT_TRUE(a.archive) << a.error.reason;

	const uint64_t size = text.size();
	const uint64_t seeks[][2] = {{0, 100},          {size - 10, 10},      {1000, 5000},     {10, 10},
	                             {size / 2, 65536}, {size / 2 - 3, 7},    {size, 0},        {size + 100, 0},
	                             {5, 1},            {size - 65536, 65536}};
	for (const char* name : {"deflated.txt", "stored.txt"}) {
		SCOPED_TRACE(name);
		GamezipError error;
		GamezipMember* m = gamezip_member_open(a.archive, gamezip_find(a.archive, name), &error);
		ASSERT_TRUE(m) << error.reason;
		EXPECT_EQ(gamezip_member_size(m), size);
		for (const auto& s : seeks) {
			SCOPED_TRACE(s[0]);
			// A few bytes more than the span: reads stop at the member's end.
			std::string expected = s[0] < size ? text.substr(s[0], s[1] + 3) : "";
			EXPECT_EQ(read_at(m, s[0], s[1] + 3), expected);
		}
		gamezip_member_close(m);
	}
}

// A deflated member whose data ends before its declared size fails every
// read that needs the missing part, at once and by name, however it is
// reached: never an endless seek, never a short string taken for the file.
TEST(GameArchiveMembers, ShortDataFailsByNameWhereverItIsRead) {
	TempDir place;
	make_fixtures(place.path);
	OpenArchive a(place.file("short_deflated_main.zip"));
	ASSERT_TRUE(a.archive) << a.error.reason;
	int64_t index = gamezip_find(a.archive, "tumo_scripts/main.lua");
	const uint64_t starts[] = {0, 15, 500, 1015};
	for (uint64_t start : starts) {
		SCOPED_TRACE(start);
		GamezipError error;
		GamezipMember* m = gamezip_member_open(a.archive, index, &error);
		ASSERT_TRUE(m);
		gamezip_member_seek(m, start);
		char buf[4096];
		int64_t n = 0;
		while ((n = gamezip_member_read(m, buf, sizeof(buf), &error)) > 0) {
		}
		EXPECT_EQ(n, -1);
		EXPECT_EQ(error.status, GAMEZIP_DAMAGED);
		EXPECT_STREQ(error.reason, "its data is shorter than its declared size");
		EXPECT_STREQ(error.member, "tumo_scripts/main.lua");
		gamezip_member_close(m);
	}
}

// Look-ups: members by their normalised names, folders listed or implied.
TEST(GameArchiveMembers, FindsMembersAndFolders) {
	TempDir place;
	make_fixtures(place.path);
	OpenArchive a(place.file("identity_top.zip"));
	ASSERT_TRUE(a.archive) << a.error.reason;
	EXPECT_GE(gamezip_find(a.archive, "g/tumo_scripts/main.lua"), 0);
	EXPECT_GE(gamezip_find(a.archive, "g/prennet.id"), 0);
	for (const char* none : {"g", "g/tumo_scripts", "g/tumo_scripts/main", "tumo_scripts/main.lua", ""})
		EXPECT_EQ(gamezip_find(a.archive, none), -1) << none;
	for (const char* folder : {"", "g", "g/tumo_scripts"}) EXPECT_TRUE(gamezip_is_folder(a.archive, folder)) << folder;
	for (const char* not_folder : {"g/prennet.id", "g/tumo", "h", "g/tumo_scripts/main.lua"})
		EXPECT_FALSE(gamezip_is_folder(a.archive, not_folder)) << not_folder;
}

}  // namespace
