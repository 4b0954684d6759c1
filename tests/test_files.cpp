// Binary and text files with their fatal errors, the "-fsdev" fallback,
// path editing and string copies.
#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "memory.h"
#include "test_support.h"
#include "utils.h"

namespace {

// Runs the test body from another working directory, restoring it after.
struct ScopedCwd {
	// Taken before the change of folder; the destructor needs it to get back.
	char old[PATH_MAX];
	// The working directory belongs to the whole process, so relative names such as "a.png"
	// resolve against `dir` for as long as this object lives, in the test and in the engine code
	// it calls.
	explicit ScopedCwd(const std::string& dir) {
		EXPECT_NE(getcwd(old, sizeof(old)), nullptr);
		EXPECT_EQ(chdir(dir.c_str()), 0);
	}
	// Declared after the TempDir it points into, this object is destroyed first, so the process
	// has left the folder by the time the TempDir's own destructor runs.
	~ScopedCwd() { EXPECT_EQ(chdir(old), 0); }
};

// Switches the global fs_devmode for one scope. The destructor sets it to false and does not
// restore an earlier value, so two of these must not overlap: the inner one would end the mode for
// the outer one.
struct DevMode {
	explicit DevMode(bool on) { fs_devmode = on; }
	~DevMode() { fs_devmode = false; }
};

// A tracked string returned by the engine, or null.
struct Str {
	// Owned: the destructor hands it back with mem_free, so it must come from the engine's
	// allocator and must not be freed by the test as well.
	char* p;
	explicit Str(char* s) : p(s) {}
	~Str() { if (p) mem_free(p); }
	// A copy would hold the same pointer and free it a second time.
	Str(const Str&) = delete;
	Str& operator=(const Str&) = delete;
	// Null becomes the text "<null>", so the path tables can compare a missing answer like any
	// other string and print it when it differs.
	std::string get() const { return p ? std::string(p) : std::string("<null>"); }
};

// The values lie without padding: the byte at 0, the uint16 at 1, the uint32 at 3, the float at 7
// and the three raw bytes at 11, 14 bytes in all. The seeks further down rely on these offsets.
TEST(Files, BinaryValuesRoundTripLittleEndian) {
	TempDir dir;
	std::string path = dir.file("values.bin");

	FILE* f = file_create(path.c_str());
	file_write_byte(f, 0xA5);
	file_write_uint16(f, 0x1234);
	file_write_uint32(f, 0xDEADBEEF);
	file_write_float(f, -1.5f);
	file_write(f, "xyz", 3);
	file_close(f);

	std::string raw = read_file(path);
	// Lowest byte first: 0x1234 is stored as 34 12, and -1.5f, whose bits are 0xBFC00000, as 00 00
	// C0 BF.
	const unsigned char expected[] = {0xA5, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0xC0, 0xBF, 'x', 'y', 'z'};
	ASSERT_EQ(raw.size(), sizeof(expected));
	EXPECT_EQ(memcmp(raw.data(), expected, sizeof(expected)), 0);

	f = file_open(path.c_str());
	file_seek(f, 3);
	EXPECT_EQ(file_size(f), sizeof(expected));
	// file_size keeps the position.
	EXPECT_EQ(file_read_uint32(f), 0xDEADBEEFu);
	file_seek(f, 0);
	EXPECT_EQ(file_read_byte(f), 0xA5);
	EXPECT_EQ(file_read_uint16(f), 0x1234);
	file_seek(f, 7);
	EXPECT_EQ(file_read_float(f), -1.5f);
	// Four zeroed bytes for a read of three, so the last one ends the string for the comparison.
	char buf[4] = {};
	file_read(f, buf, 3);
	EXPECT_STREQ(buf, "xyz");
	file_close(f);
}

TEST(Files, ExistsAndTextFiles) {
	TempDir dir;
	std::string path = dir.file("t.txt");
	EXPECT_FALSE(file_exists(path.c_str()));

	txtfile_write(path.c_str(), "line one\r\nline two\n");
	EXPECT_TRUE(file_exists(path.c_str()));
	char* text = txtfile_read(path.c_str());
	EXPECT_STREQ(text, "line one\r\nline two\n");  // line endings stay as stored
	mem_free(text);

	// An empty file must give an allocated empty string; a null pointer would fail the comparison
	// with "".
	write_file(dir.file("empty.txt"), "");
	text = txtfile_read(dir.file("empty.txt").c_str());
	EXPECT_STREQ(text, "");
	mem_free(text);
}

TEST(Files, RemoveAndMoveWithinTheFolder) {
	TempDir dir;
	write_file(dir.file("sub/old.txt"), "payload");
	// The second argument is a name inside the first one's folder, not a path from the working
	// directory: sub/old.txt with new.txt becomes sub/new.txt.
	EXPECT_TRUE(file_move(dir.file("sub/old.txt").c_str(), "new.txt"));
	EXPECT_FALSE(file_present(dir.file("sub/old.txt")));
	EXPECT_EQ(read_file(dir.file("sub/new.txt")), "payload");

	// A bare file name stays in the working directory.
	{
		ScopedCwd cwd(dir.path);
		write_file(dir.file("bare.txt"), "b");
		EXPECT_TRUE(file_move("bare.txt", "moved.txt"));
		EXPECT_EQ(read_file(dir.file("moved.txt")), "b");
	}

	EXPECT_TRUE(file_remove(dir.file("sub/new.txt").c_str()));
	EXPECT_FALSE(file_present(dir.file("sub/new.txt")));
	// Removing or moving what is not there returns false and lets the process go on, unlike a
	// failed open, which ends it.
	EXPECT_FALSE(file_remove(dir.file("sub/new.txt").c_str()));
	EXPECT_FALSE(file_move(dir.file("sub/missing").c_str(), "x"));
}

// Sorted because a directory iterator gives entries in no fixed order, while the tests compare
// whole lists.
std::vector<std::string> names_in(const std::string& folder) {
	std::vector<std::string> names;
	for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

// A save replaces the file whole, keeps its permissions and leaves nothing
// beside it; a save that cannot be made says which step failed, keeps errno
// and leaves the old file and the folder as they were.
TEST(Files, SavesReplaceTheFileWholeOrNotAtAll) {
	TempDir dir;
	std::string file = dir.file("save.txt");
	write_file(file, "old contents");
	// A mode that a newly created file would not normally get, so finding it again after the save
	// shows that it was carried over from the old file.
	chmod(file.c_str(), 0640);
	EXPECT_EQ(file_write_atomic(file.c_str(), "new", 3), FILE_SAVED);
	EXPECT_EQ(read_file(file), "new");
	struct stat st;
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	// The mask drops the file type bits and keeps the permissions with the setuid, setgid and
	// sticky bits.
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"save.txt"});
	// An empty save is a save too.
	EXPECT_EQ(file_write_atomic(file.c_str(), "", 0), FILE_SAVED);
	EXPECT_EQ(read_file(file), "");

	write_file(dir.file("folder/inside"), "x");
	struct Case {
		const char* what;
		std::string path;
		FileSaveStatus status;
		int error;
	};
	// The first two paths fail when the file is opened for writing. The name of an existing folder
	// gets past that step and fails later, hence the other status; the folder listings after the
	// loop check that this late failure leaves nothing behind either.
	const Case cases[] = {
	    {"missing folder", dir.file("none/save.txt"), FILE_SAVE_UNOPENED, ENOENT},
	    {"a folder's name", dir.file("folder/"), FILE_SAVE_UNOPENED, EISDIR},
	    {"over a folder", dir.file("folder"), FILE_SAVE_UNWRITTEN, EISDIR},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared so that a value left by the previous case cannot pass for this one's.
		errno = 0;
		EXPECT_EQ(file_write_atomic(c.path.c_str(), "data", 4), c.status);
		EXPECT_EQ(errno, c.error);
	}
	EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"folder", "save.txt"}));
	EXPECT_EQ(names_in(dir.file("folder")), std::vector<std::string>{"inside"});
	char message[128];
	file_save_message(FILE_SAVE_UNOPENED, "a/b.txt", message, sizeof(message));
	EXPECT_STREQ(message, "Unable to open file a/b.txt for writing");
	file_save_message(FILE_SAVE_UNWRITTEN, "a/b.txt", message, sizeof(message));
	EXPECT_STREQ(message, "File writing error");
}

// A full disk (a file-size limit, its signal ignored, in a child process):
// the save fails, the old file stays whole and no temporary file is left.
TEST(Files, ASaveOnAFullDiskKeepsTheOldFile) {
	TempDir dir;
	std::string file = dir.file("save.txt");
	write_file(file, "old contents");
	// The size limit and the ignored signal stay in the child; the parent only collects its exit
	// status and then looks at the files.
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, which
		// the save can report.
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit limit = {4096, 4096};
		setrlimit(RLIMIT_FSIZE, &limit);
		// Far above the 4096 bytes allowed, so the data cannot be written in full.
		std::string big(100000, 'n');
		FileSaveStatus status = file_write_atomic(file.c_str(), big.data(), big.size());
		// _exit ends the child without running destructors or exit handlers, so the TempDir it
		// inherited does nothing here and the test program does not carry on twice.
		_exit(status == FILE_SAVE_UNWRITTEN && errno == EFBIG ? 0 : 1);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(read_file(file), "old contents");
	EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"save.txt"});
}

// Each EXPECT_EXIT runs its statement in a child process, so the exit does not end the test
// program. present.bin holds two bytes, fewer than the four of a uint32 or the three asked of
// file_read, so both reads meet the end of the file. The messages are regular expressions, hence
// the escaped question mark.
TEST(FilesDeathTest, FailuresEndTheProcessWithTheirMessage) {
	TempDir dir;
	std::string present = dir.file("present.bin");
	write_file(present, "ab");
	std::string unwritable = dir.file("no/such/folder/out.bin");

	EXPECT_EXIT(file_open("a.png"), testing::ExitedWithCode(1), "ERROR: Unable to open file a.png");
	EXPECT_EXIT(txtfile_read("a.png"), testing::ExitedWithCode(1), "ERROR: Unable to open file a.png");
	EXPECT_EXIT(file_create(unwritable.c_str()), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file .*out.bin for writing");
	EXPECT_EXIT(txtfile_write(unwritable.c_str(), "x"), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file .*out.bin for writing");
	EXPECT_EXIT(
	    {
		    FILE* f = file_open(present.c_str());
		    file_read_uint32(f);
	    },
	    testing::ExitedWithCode(1), "ERROR: File reading error. Unexpected EOF\\?");
	EXPECT_EXIT(
	    {
		    FILE* f = file_open(present.c_str());
		    char buf[3];
		    file_read(f, buf, 3);
	    },
	    testing::ExitedWithCode(1), "ERROR: File reading error. Unexpected EOF\\?");
	EXPECT_EXIT(
	    {
		    FILE* f = file_open(present.c_str());  // read-only stream
		    file_write_byte(f, 1);
	    },
	    testing::ExitedWithCode(1), "ERROR: File writing error");
}

TEST(FilesDeathTest, DeveloperLookupUsesThePrefixFolder) {
	// cwd = <tmp>/game/run, so "../../bin/" is <tmp>/bin.
	TempDir dir;
	write_file(dir.file("bin/a.png"), "dev copy");
	write_file(dir.file("game/run/local.txt"), "local");
	write_file(dir.file("bin/local.txt"), "dev");
	ScopedCwd cwd(dir.file("game/run"));

	EXPECT_FALSE(file_exists("a.png"));
	EXPECT_EXIT(file_open("a.png"), testing::ExitedWithCode(1), "ERROR: Unable to open file a.png");

	// Switched on only here, after the same name has been shown to be missing without it. From now
	// on a.png is found in the prefix folder, and b.png, which is in neither place, still ends the
	// process.
	DevMode dev(true);
	EXPECT_TRUE(file_exists("a.png"));
	FILE* f = file_open("a.png");
	char buf[9] = {};
	file_read(f, buf, 8);
	file_close(f);
	EXPECT_STREQ(buf, "dev copy");

	char* text = txtfile_read("local.txt");  // the own path comes first
	EXPECT_STREQ(text, "local");
	mem_free(text);
	EXPECT_FALSE(file_exists("b.png"));
	EXPECT_EXIT(file_open("b.png"), testing::ExitedWithCode(1), "ERROR: Unable to open file b.png");
}

TEST(Files, DeveloperPathsLongerThanTheBufferAreNotFound) {
	TempDir dir;
	// "../../bin/" (10) + a path of 249 characters just fits 260 bytes.
	std::string fits = "sub/" + std::string(245, 'm');
	// 255 characters do not fit; a file sits at the name truncation would give.
	std::string too_long = "sub/" + std::string(251, 'n');
	// 260 bytes hold 259 characters and the terminator; less the 10 of the prefix, 249 characters
	// of the path would survive a cut. A lookup that cut the name would find this file and wrongly
	// report the long path as present.
	std::string truncated = too_long.substr(0, 259 - 10);
	write_file(dir.file("bin/" + fits), "fits");
	write_file(dir.file("bin/" + truncated), "truncated");
	// Written only so that game/run exists to change into.
	write_file(dir.file("game/run/.keep"), "");
	ScopedCwd cwd(dir.file("game/run"));
	DevMode dev(true);

	EXPECT_TRUE(file_exists(fits.c_str()));
	EXPECT_FALSE(file_exists(too_long.c_str()));
}

// The last separator of either kind splits the path, and the folder keeps it. A separator at the
// very start does not count, so "/main.lua" gives "./" like a bare name, while "/usr/x" gives
// "/usr/". Without a file name after the separator there is no answer.
TEST(Paths, GetFolder) {
	struct Case {
		const char* path;
		const char* expected;  // null: no answer
	};
	const Case cases[] = {
		{"tumo_scripts/main.lua", "tumo_scripts/"},
		{"main.lua", "./"},
		{"/main.lua", "./"},
		{"a\\b\\c.txt", "a\\b\\"},
		{"a/b\\c", "a/b\\"},
		{"/usr/x", "/usr/"},
		{"..", "./"},
		{"tumo_scripts/", nullptr},
		{"a\\", nullptr},
		{"", nullptr},
		{".", nullptr},
	};
	for (const Case& c : cases) {
		Str r(path_get_folder(c.path));
		EXPECT_EQ(r.get(), c.expected ? c.expected : "<null>") << c.path;
	}
}

// Only the last dot of the file name starts an extension: "a.tar.gz" becomes "a.tar.Z9", the dot
// in "dir.v2/file" is left alone, and a leading dot as in ".config" belongs to the name. An empty
// extension removes the old one with its dot; one holding a dot or a space is refused, as is a
// path without a file name.
TEST(Paths, ChangeExt) {
	struct Case {
		const char* path;
		const char* ext;
		const char* expected;
	};
	const Case cases[] = {
		{"tumo_scripts/main.lua", "lc", "tumo_scripts/main.lc"},
		{"data/readme", "lc", "data/readme.lc"},
		{".config", "lc", ".config.lc"},
		{"dir/.config", "lc", "dir/.config.lc"},
		{"dir.v2/file", "txt", "dir.v2/file.txt"},
		{"a.tar.gz", "Z9", "a.tar.Z9"},
		{"name.", "png", "name.png"},
		{"w\\x.y", "z", "w\\x.z"},
		{"main.lua", "", "main"},
		{"readme", "", "readme"},
		{"main.lua", "l.c", nullptr},
		{"main.lua", ".lc", nullptr},
		{"main.lua", "l c", nullptr},
		{"", "lc", nullptr},
		{"dir/", "lc", nullptr},
		{".", "lc", nullptr},
	};
	for (const Case& c : cases) {
		Str r(path_change_ext(c.path, c.ext));
		EXPECT_EQ(r.get(), c.expected ? c.expected : "<null>") << c.path << " + " << c.ext;
	}
}

// The result is an address inside the argument, so it is not freed and lasts only as long as the
// path does. "tumo_scripts/" is 13 characters long, hence p + 13. A separator at the start is not
// split off, so "/main.lua" comes back whole.
TEST(Paths, GetFilePointsIntoThePath) {
	const char* p = "tumo_scripts/main.lua";
	EXPECT_EQ(path_get_file(p), p + 13);
	const char* q = "a\\b/c";
	EXPECT_EQ(path_get_file(q), q + 4);
	const char* bare = "main.lua";
	EXPECT_EQ(path_get_file(bare), bare);
	const char* rooted = "/main.lua";
	EXPECT_EQ(path_get_file(rooted), rooted);
	const char* slash = "/";
	EXPECT_EQ(path_get_file(slash), slash);
	EXPECT_EQ(path_get_file("dir/"), nullptr);
}

TEST(Strings, ClonesAreTrackedCopies) {
	MemStats before;
	mem_stats(&before);
	const char* s = "tumo";
	char* a = strclone(s);
	char* b = strclone_untracked(s);
	Str res(path_to_resource("x/y.png"));
	EXPECT_STREQ(a, s);
	EXPECT_STREQ(b, s);
	EXPECT_NE(a, s);
	EXPECT_EQ(res.get(), "x/y.png");
	MemStats during;
	mem_stats(&during);
	// Each size includes the terminator: 4 + 1 for both copies of "tumo" and 7 + 1 for "x/y.png",
	// 18 bytes together. The copy from strclone_untracked counts too, and is released with
	// mem_free like the other.
	EXPECT_EQ(during.bytes_allocated - before.bytes_allocated, 5u + 5u + 8u);
	mem_free(a);
	mem_free(b);
}

}  // namespace
