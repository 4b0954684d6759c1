// prennet-test: runs a game's recorded tests.
//
//   prennet-test GAME [--update] [--tolerance N]
//
// Every GAME/tests/NAME.rec is replayed (-replay -fast) in a fresh copy of
// the game folder, left without what running it writes (as prennet-pack
// leaves it out), and the frames named by GAME/tests/NAME/frame-N.png are
// taken and compared with them, channel by channel, allowing a difference of
// N (default 8 of 255). A replay that fails (a script error, a game that
// ends before its recording does) fails its test with its message. A
// differing frame leaves frame-N.actual.png and frame-N.diff.png beside the
// expected one. --update writes the frames taken as the expected ones (a
// test without any gets its last frame). The last line is "N passed, M
// failed"; the status is 0 when none failed, 1 otherwise, 2 for bad usage.
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image.h"
#include "replay.h"
#include "tool_common.h"
#include "tool_image.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char USAGE[] =
    "usage: prennet-test GAME [--update] [--tolerance N]\n"
    "  runs GAME/tests/NAME.rec and compares the frames GAME/tests/NAME/frame-N.png\n"
    "  --update      writes the frames taken as the expected ones\n"
    "  --tolerance N allowed difference per channel (0..255, default 8)\n"
    "  the engine is $PRENNET, else prennet beside this tool or one folder up\n";

enum { REPLAY_TIMEOUT_S = 600 };

// What prennet-pack leaves out: files a run of the game writes.
const char* const RUN_OUTPUT[] = {"*.db", "*.db.tmp*", "states.db", "prennet.log", "memory.txt",
                                  "mem.txt", "*.tmp", "*.tmp.*"};

std::string read_text(const fs::path& p) {
	std::ifstream f(p);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

std::vector<std::string> ignore_patterns(const fs::path& game) {
	std::vector<std::string> patterns(std::begin(RUN_OUTPUT), std::end(RUN_OUTPUT));
	std::istringstream extra(read_text(game / ".prennet-pack-ignore"));
	std::string line;
	while (std::getline(extra, line)) {
		line.erase(0, line.find_first_not_of(" \t"));
		line.erase(line.find_last_not_of(" \t\r") + 1);
		if (!line.empty() && line[0] != '#') patterns.push_back(line);
	}
	return patterns;
}

// A glob without '/' matches a file's name, one with '/' its path.
bool ignored(const std::string& rel, const std::vector<std::string>& patterns) {
	std::string name = fs::path(rel).filename().string();
	for (const std::string& p : patterns) {
		const std::string& subject = p.find('/') == std::string::npos ? name : rel;
		if (fnmatch(p.c_str(), subject.c_str(), 0) == 0) return true;
	}
	return false;
}

// The game as shipped, without its tests and what runs wrote.
void copy_game(const fs::path& game, const fs::path& to) {
	std::vector<std::string> patterns = ignore_patterns(game);
	fs::create_directories(to);
	for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
		std::string rel = fs::relative(it->path(), game).string();
		if (it.depth() == 0 && (rel == "tests" || rel == ".git")) {
			it.disable_recursion_pending();
			continue;
		}
		if (it->is_directory()) {
			fs::create_directories(to / rel);
		} else if (!ignored(rel, patterns)) {
			fs::copy_file(it->path(), to / rel, fs::copy_options::overwrite_existing);
		}
	}
}

std::string engine_path(const char* self) {
	if (const char* e = getenv("PRENNET")) return e;
	fs::path here = fs::absolute(self).parent_path();
	for (const fs::path& p : {here / "prennet", here.parent_path() / "prennet"})
		if (access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p)) return p.string();
	return "prennet";
}

struct Run {
	int status;  // exit status, or -1 when it did not end in time
	std::string err;
};

// Runs the engine with its output to files; kills it after the timeout.
Run run_engine(const std::vector<std::string>& args, const fs::path& dir) {
	std::vector<char*> argv;
	for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);
	std::string out = (dir / "engine.out").string(), err = (dir / "engine.err").string();
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	pid_t pid;
	int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	if (rc != 0) return {127, std::string("cannot start ") + args[0] + ": " + strerror(rc)};
	int status = 0;
	time_t start = time(nullptr);
	for (;;) {
		pid_t done = waitpid(pid, &status, WNOHANG);
		if (done == pid) break;
		if (time(nullptr) - start > REPLAY_TIMEOUT_S) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return {-1, read_text(err)};
		}
		usleep(20000);
	}
	int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return {code, read_text(err)};
}

// The line of the engine's error output that says why it failed.
std::string failure_message(const Run& r) {
	if (r.status == -1) return "the replay did not end within " + std::to_string(REPLAY_TIMEOUT_S) + " s";
	std::istringstream in(r.err);
	std::string line, found;
	while (std::getline(in, line)) {
		bool why = line.rfind("ERROR: ", 0) == 0 || line.rfind("Replay of ", 0) == 0 ||
		           line.rfind("No screenshot of frame", 0) == 0 || line.rfind("Main script", 0) == 0;
		if (why && found.empty()) found = line;
	}
	if (found.empty()) found = "the engine ended with status " + std::to_string(r.status);
	return found;
}

struct Shot {
	uint32_t frame;
	fs::path expected;
};

std::vector<Shot> expected_shots(const fs::path& folder) {
	std::vector<Shot> shots;
	std::error_code ec;
	for (const auto& e : fs::directory_iterator(folder, ec)) {
		std::string name = e.path().filename().string();
		unsigned frame;
		char tail[8];
		if (sscanf(name.c_str(), "frame-%u%7s", &frame, tail) == 2 && strcmp(tail, ".png") == 0 && frame > 0 &&
		    name == "frame-" + std::to_string(frame) + ".png")
			shots.push_back({frame, e.path()});
	}
	std::sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
	return shots;
}

// Empty when the two images agree within the tolerance; else why, with the
// difference image written: differing pixels red, the rest a dim copy.
std::string compare(const fs::path& expected, const fs::path& actual, const fs::path& diff, int tolerance) {
	int ew = 0, eh = 0, aw = 0, ah = 0;
	std::vector<uint8_t> e, a;
	if (const char* why = tool_load_image(expected.string(), &ew, &eh, &e)) return expected.string() + ": " + why;
	if (const char* why = tool_load_image(actual.string(), &aw, &ah, &a)) return actual.string() + ": " + why;
	if (ew != aw || eh != ah) {
		char msg[128];
		snprintf(msg, sizeof(msg), "the frame is %dx%d, expected %dx%d", aw, ah, ew, eh);
		return msg;
	}
	std::vector<uint8_t> d(a.size());
	uint64_t differing = 0;
	int largest = 0;
	for (size_t p = 0; p < a.size(); p += 4) {
		int worst = 0;
		for (int c = 0; c < 3; ++c) worst = std::max(worst, abs((int)a[p + c] - (int)e[p + c]));
		largest = std::max(largest, worst);
		bool bad = worst > tolerance;
		differing += bad;
		for (int c = 0; c < 3; ++c) d[p + c] = bad ? (c == 0 ? 255 : 0) : (uint8_t)(a[p + c] / 4);
		d[p + 3] = 255;
	}
	if (!differing) return "";
	image_write_png(diff.c_str(), (uint32_t)aw, (uint32_t)ah, d.data());
	char msg[160];
	snprintf(msg, sizeof(msg), "%llu pixels differ (by up to %d)", (unsigned long long)differing, largest);
	return msg;
}

}  // namespace

int main(int argc, char** argv) {
	tool_name = "prennet-test";
	tool_usage = USAGE;
	tool_help(argc, argv);
	const char* game_arg = nullptr;
	bool update = false;
	int tolerance = 8;
	for (int i = 1; i < argc; ++i) {
		if (strcmp(argv[i], "--update") == 0) {
			update = true;
		} else if (strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) {
			char* end;
			long t = strtol(argv[++i], &end, 10);
			if (*end || t < 0 || t > 255) usage_error("a tolerance is 0 to 255: %s", argv[i]);
			tolerance = (int)t;
		} else if (argv[i][0] == '-' || game_arg) {
			usage_error("unexpected argument %s", argv[i]);
		} else {
			game_arg = argv[i];
		}
	}
	if (!game_arg) usage_error("name the game folder");
	fs::path game = fs::absolute(game_arg);
	if (!fs::is_directory(game / "tumo_scripts")) fail("%s is not a game folder (no tumo_scripts/)", game_arg);
	fs::path tests = game / "tests";
	std::vector<std::string> names;
	std::error_code ec;
	for (const auto& e : fs::directory_iterator(tests, ec))
		if (e.path().extension() == ".rec") names.push_back(e.path().stem().string());
	std::sort(names.begin(), names.end());
	if (names.empty()) {
		printf("no recordings in %s (record one: prennet %s -record tests/NAME.rec)\n", tests.c_str(), game_arg);
		printf("0 passed, 0 failed\n");
		return 1;
	}

	std::string engine = engine_path(argv[0]);
	char tmpl[] = "/tmp/prennet-test.XXXXXX";
	if (!mkdtemp(tmpl)) fail("cannot make a temporary folder: %s", strerror(errno));
	fs::path work = tmpl;
	int passed = 0, failed = 0;
	for (const std::string& name : names) {
		fs::path rec = tests / (name + ".rec");
		fs::path folder = tests / name;
		fs::path run_dir = work / name;
		fs::path copy = run_dir / "game";
		fs::path taken = run_dir / "frames";
		fs::create_directories(taken);
		copy_game(game, copy);

		std::vector<Shot> shots = expected_shots(folder);
		if (shots.empty() && update) {
			char why[512];
			int64_t frames = replay_count_frames(rec.c_str(), why, sizeof(why));
			if (frames > 0) shots.push_back({(uint32_t)frames, folder / ("frame-" + std::to_string(frames) + ".png")});
		}
		std::vector<std::string> args = {engine, copy.string(), "-replay", rec.string(), "-fast"};
		for (const Shot& s : shots) {
			args.push_back("-shot");
			args.push_back(std::to_string(s.frame) + ":" + (taken / s.expected.filename()).string());
		}
		Run r = run_engine(args, run_dir);
		std::vector<std::string> problems;
		if (r.status != 0) problems.push_back(failure_message(r));
		for (const Shot& s : shots) {
			fs::path actual = taken / s.expected.filename();
			std::string base = "frame-" + std::to_string(s.frame);
			fs::path kept_actual = folder / (base + ".actual.png"), diff = folder / (base + ".diff.png");
			fs::remove(kept_actual, ec);
			fs::remove(diff, ec);
			if (!fs::exists(actual)) continue;  // the replay's failure says why
			if (update) {
				fs::create_directories(folder);
				fs::copy_file(actual, s.expected, fs::copy_options::overwrite_existing);
				continue;
			}
			std::string why = compare(s.expected, actual, diff, tolerance);
			if (why.empty()) continue;
			fs::copy_file(actual, kept_actual, fs::copy_options::overwrite_existing);
			problems.push_back("frame " + std::to_string(s.frame) + ": " + why + "; see " +
			                   fs::relative(fs::exists(diff) ? diff : kept_actual, game).string());
		}
		if (problems.empty()) {
			++passed;
			if (update)
				printf("updated %s (%zu frame%s)\n", name.c_str(), shots.size(), shots.size() == 1 ? "" : "s");
			else
				printf("ok %s\n", name.c_str());
		} else {
			++failed;
			printf("FAIL %s: %s\n", name.c_str(), problems[0].c_str());
			for (size_t i = 1; i < problems.size(); ++i) printf("     %s\n", problems[i].c_str());
		}
		fflush(stdout);
	}
	fs::remove_all(work, ec);
	printf("%d passed, %d failed\n", passed, failed);
	return failed ? 1 : 0;
}
