// The binding fuzzer: every script function the host registers (the list the
// reference's coverage test checks) called again and again with argument
// lists drawn from hostile values - nil, booleans, odd numbers, empty and
// long strings, tables, vec2/rect/colour values with NaN fields, live, freed
// and wrong-kind handles, functions that raise. A call may return, raise a
// script error, or end the program through a fatal error (an "ERROR: " log
// line and exit status 1); anything else - a crash, a sanitizer report, a
// hang - is a finding.
//
// The calls run in forked children, a fresh host in each, so that a fatal
// call ends only its child and the run goes on with the next call. A
// function seen to end fatally once has its later calls tried first in a
// grandchild forked for the call, and made for real only when that one
// returned. Call k of a run is drawn from the seed and k alone, so a seed
// repeats its run. PRENNET_FUZZ_CALLS (calls per function, default 8) and
// PRENNET_FUZZ_SEED (default 1) choose the run; see README, "Fuzzing".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "lua_harness.h"
#include "test_support.h"

namespace {

// Scripts reach the network through these: never called here.
const std::set<std::string> never_called = {"http.get", "http.post"};

constexpr int MAX_FUNCS = 512;
constexpr int MAX_ARGS = 6;
constexpr uint64_t CALLS_PER_CHILD = 4000;
constexpr int HANG_SECONDS = 20;

// What children and grandchildren tell the parent.
struct Shared {
	uint64_t next;                       // the call the running child makes next
	uint32_t returned[MAX_FUNCS];
	uint32_t raised[MAX_FUNCS];
	uint32_t fatal[MAX_FUNCS];
	uint8_t probed[MAX_FUNCS];           // calls tried in a grandchild first
	int pool;                            // values in POOL, the same in every child
	int in_fixture;                      // the child is still making its handles
	char fixture_error[512];
};

// The values arguments are drawn from: POOL[1 ... n] in the child's host,
// with index 0 standing for nil. Handles are made by the fixture; "freed"
// ones are released right away.
const char* const fixture = R"LUA(
video.init(64, 64, 'fuzz')
sound.init()
local P = {}
local function add(v) P[#P + 1] = v end
for _, v in ipairs({true, false, 0, -1, 1, 2, 3, 4, 0.5, 7, 16, 255, 1 / 0, -1 / 0, 1e30, -1e30,
                    2 ^ 53, 2 ^ 31, -2 ^ 31 - 1, 2 ^ 32, 2 ^ 63}) do add(v) end
add(0 / 0)
for _, v in ipairs({'', 'x', 'a', '_up', 'fuzz', string.rep('a', 70000), 'nova.bft', 't.png', 's.wav',
                    'no/such/file', '\0', '%s%s%n'}) do add(v) end
add({}) add({1, 2, 3}) add({x = 1, 'y'})
add(setmetatable({}, {__index = function() error('index raised') end}))
add(vec2(0 / 0, 1)) add(vec2(1e30, -1e30)) add(vec2(3, 4)) add(vec2(1 / 0, 0))
add(rect(0 / 0, 0, 1, 1)) add(rect(0, 0, 16, 16)) add(rect(-1e30, -1e30, 1e30, 1e30)) add(rect(1 / 0, 0, 0, 1 / 0))
add(rgba(0 / 0, 1, 1, 1)) add(rgba(1, 0, 0, 1)) add(hsva(0 / 0, 1, 1, 1))
add(function() error('raised by a callback') end)
add(function() end)
add(print)
add(coroutine.create(function() end))
add(newproxy(true))

local t = tex.load('t.png') add(t)
local tf = tex.load('t2.png') tex.free(tf) add(tf)
local f = font.load('nova.bft') add(f)
local s = sound.load_sample('s.wav') add(s)
add(sound.play(s, true) or false)
local w = coldet.init(16) add(w)
add(coldet.new_circle(w, vec2(8, 8), 4))
add(coldet.new_aabb(w, rect(10, 10, 20, 20), 3, 'data'))
local gone = coldet.new_circle(w, vec2(30, 8), 4) coldet.remove(w, gone) add(gone)
local closed = coldet.init(8, 64, 64) add(closed)
add(coldet.new_circle(closed, vec2(1, 1), 1)) coldet.close(closed)
POOL = P
)LUA";

// Functions whose reference entry names a fatal error ("Fatal", "ends the
// game"): their calls are tried in a grandchild from the start.
std::set<std::string> documented_fatal() {
	std::set<std::string> names;
	std::string text = read_file(std::string(PRENNET_SOURCE_DIR) + "/docs/scripting.md");
	std::string current, line;
	size_t at = 0;
	while (at < text.size()) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) end = text.size();
		line = text.substr(at, end - at);
		at = end + 1;
		if (line.rfind("### `", 0) == 0) {
			size_t paren = line.find('(');
			current = line.substr(5, paren == std::string::npos ? std::string::npos : paren - 5);
		} else if (line.rfind("## ", 0) == 0) {
			current.clear();
		} else if (!current.empty() && (line.find("atal") != std::string::npos || line.find("ends the game") != std::string::npos)) {
			names.insert(current);
		}
	}
	return names;
}

uint64_t _env_u64(const char* name, uint64_t fallback) {
	const char* v = getenv(name);
	return v && *v ? strtoull(v, nullptr, 10) : fallback;
}

// Call k of a run: which function, and the pool index of each argument.
struct Call {
	int fn;
	int nargs;
	int args[MAX_ARGS];
};

Call draw_call(uint64_t seed, uint64_t k, int funcs, int pool) {
	std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull ^ (k + 1) * 0xD1B54A32D192ED03ull);
	Call c;
	c.fn = (int)(rng() % (uint64_t)funcs);
	c.nargs = (int)(rng() % (MAX_ARGS + 1));
	for (int i = 0; i < c.nargs; ++i) c.args[i] = (int)(rng() % (uint64_t)(pool + 1));
	return c;
}

// Pushes "name" or "table.name" from the globals.
void push_function(lua_State* l, const std::string& name) {
	size_t dot = name.find('.');
	if (dot == std::string::npos) {
		lua_getglobal(l, name.c_str());
		return;
	}
	lua_getglobal(l, name.substr(0, dot).c_str());
	lua_getfield(l, -1, name.substr(dot + 1).c_str());
	lua_remove(l, -2);
}

// True when the call returned, false when it raised a script error.
bool make_call(lua_State* l, const std::string& name, const Call& c) {
	lua_settop(l, 0);
	push_function(l, name);
	lua_getglobal(l, "POOL");
	for (int i = 0; i < c.nargs; ++i) {
		if (c.args[i] == 0)
			lua_pushnil(l);
		else
			lua_rawgeti(l, 1 + 1, c.args[i]);
	}
	lua_remove(l, 2);
	bool ok = lua_pcall(l, c.nargs, 0, 0) == 0;
	lua_settop(l, 0);
	return ok;
}

// How a child or grandchild ended, from its status and what it wrote.
enum Outcome { ENDED_WELL, ENDED_FATAL, FINDING };

Outcome judge(int status, const std::string& err) {
	bool sanitizer = err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
	if (sanitizer) return FINDING;
	if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ENDED_WELL;
	bool logged = err.rfind("ERROR: ", 0) == 0 || err.find("\nERROR: ") != std::string::npos;
	if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && logged) return ENDED_FATAL;
	return FINDING;
}

std::string tail(const std::string& s, size_t n = 1500) {
	return s.size() <= n ? s : s.substr(s.size() - n);
}

class Fuzzer {
public:
	Fuzzer(uint64_t seed, uint64_t per_function) : seed_(seed) {
		for (const std::string& n : engine_script_functions())
			if (!never_called.count(n)) names_.push_back(n);
		total_ = per_function * names_.size();
		shared_ = (Shared*)mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		memset(shared_, 0, sizeof(Shared));
		std::set<std::string> fatal = documented_fatal();
		for (size_t i = 0; i < names_.size(); ++i) shared_->probed[i] = fatal.count(names_[i]);
	}
	~Fuzzer() { munmap(shared_, sizeof(Shared)); }

	void run() {
		uint64_t k = 0;
		while (k < total_ && findings_.size() < 20) {
			uint64_t end = std::min(total_, k + CALLS_PER_CHILD);
			k = run_child(k, end);
		}
	}

	size_t function_count() const { return names_.size(); }
	uint64_t calls() const { return total_; }
	const std::vector<std::string>& findings() const { return findings_; }
	const Shared& shared() const { return *shared_; }
	const std::string& name(int i) const { return names_[i]; }

private:
	uint64_t seed_;
	uint64_t total_ = 0;
	std::vector<std::string> names_;
	std::vector<std::string> findings_;
	Shared* shared_;
	TempDir dir_;

	void write_assets() {
		std::vector<uint32_t> px(16 * 16, 0xFF3366CCu);
		image_write_png(dir_.file("t.png").c_str(), 16, 16, px.data());
		image_write_png(dir_.file("t2.png").c_str(), 16, 16, px.data());
		for (const char* f : {"nova.bft", "nova.png"})
			write_file(dir_.file(f), read_file(std::string(PRENNET_SOURCE_DIR) + "/assets/gui/" + f));
		// 8-bit mono PCM, a tenth of a second of a square wave.
		std::string pcm;
		for (int i = 0; i < 2205; ++i) pcm += (char)(i / 20 % 2 ? 0xC0 : 0x40);
		auto le = [](uint32_t v, int n) {
			std::string s;
			for (int i = 0; i < n; ++i) s += (char)(v >> (8 * i));
			return s;
		};
		std::string wav = "RIFF" + le(36 + (uint32_t)pcm.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
		                  le(22050, 4) + le(22050, 4) + le(1, 2) + le(8, 2) + "data" + le((uint32_t)pcm.size(), 4) + pcm;
		write_file(dir_.file("s.wav"), wav);
	}

	std::string err_file(const char* who) const { return dir_.file(std::string(who) + ".err"); }

	// Runs calls [from, end) in a child; returns where the next child starts.
	uint64_t run_child(uint64_t from, uint64_t end) {
		shared_->next = from;
		shared_->in_fixture = 1;
		// Calls of the last child may have written over them.
		write_assets();
		std::string err_path = err_file("child");
		// Else the child would write what is buffered once more.
		fflush(stdout);
		fflush(stderr);
		pid_t pid = fork();
		if (pid == 0) child(from, end, err_path);
		int status = 0;
		uint64_t seen = from;
		auto started = std::chrono::steady_clock::now();
		auto last = std::chrono::steady_clock::now();
		while (waitpid(pid, &status, WNOHANG) == 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			uint64_t now = __atomic_load_n(&shared_->next, __ATOMIC_RELAXED);
			if (now != seen) {
				seen = now;
				last = std::chrono::steady_clock::now();
			} else if (std::chrono::steady_clock::now() - last > std::chrono::seconds(HANG_SECONDS)) {
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
				report("hang", seen, "");
				return seen + 1;
			}
		}
		std::string err = file_present(err_path) ? read_file(err_path) : "";
		uint64_t at = shared_->next;
		if (getenv("PRENNET_FUZZ_VERBOSE"))
			fprintf(stdout, "child %llu..%llu ended at %llu, status %d, %.1f s\n", (unsigned long long)from,
			        (unsigned long long)end, (unsigned long long)at, status,
			        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
		if (shared_->in_fixture) {
			findings_.push_back("fixture: " + std::string(shared_->fixture_error) + "\n" + tail(err));
			return total_;
		}
		switch (judge(status, err)) {
		case ENDED_WELL: return end;
		case ENDED_FATAL: {
			// Its later calls are tried in a grandchild first.
			int fn = draw_call(seed_, at, (int)names_.size(), shared_->pool).fn;
			shared_->fatal[fn]++;
			shared_->probed[fn] = 1;
			return at + 1;
		}
		case FINDING: report(WIFSIGNALED(status) ? "signal" : "failure", at, err); return at + 1;
		}
		return at + 1;
	}

	void report(const char* what, uint64_t k, const std::string& err) {
		Call c = draw_call(seed_, k, (int)names_.size(), shared_->pool);
		std::string args;
		for (int i = 0; i < c.nargs; ++i) args += (i ? ", " : "") + std::string("POOL[") + std::to_string(c.args[i]) + "]";
		findings_.push_back(std::string(what) + " in or after call " + std::to_string(k) + " (seed " +
		                    std::to_string(seed_) + "): " + names_[c.fn] + "(" + args + ")\n" + tail(err));
	}

	[[noreturn]] void child(uint64_t from, uint64_t end, const std::string& err_path) {
		(void)!chdir(dir_.path.c_str());
		int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fd, 2);
		close(fd);
		lua_State* l = lua_harness_start();
		std::string e = lua_run(fixture, "=fixture");
		if (!e.empty()) {
			snprintf(shared_->fixture_error, sizeof(shared_->fixture_error), "%s", e.c_str());
			_exit(3);
		}
		int pool = shared_->pool = pool_size_in(l);
		shared_->in_fixture = 0;
		for (uint64_t k = from; k < end; ++k) {
			__atomic_store_n(&shared_->next, k, __ATOMIC_RELAXED);
			Call c = draw_call(seed_, k, (int)names_.size(), pool);
			const std::string& name = names_[c.fn];
			if (shared_->probed[c.fn] && !probe(l, name, c)) continue;
			if (make_call(l, name, c))
				shared_->returned[c.fn]++;
			else
				shared_->raised[c.fn]++;
			if (k % 64 == 0) lua_gc(l, LUA_GCSTEP, 0);
		}
		__atomic_store_n(&shared_->next, end, __ATOMIC_RELAXED);
		lua_harness_stop();
		exit(0);
	}

	static int pool_size_in(lua_State* l) {
		lua_getglobal(l, "POOL");
		int n = (int)lua_objlen(l, -1);
		lua_pop(l, 1);
		return n;
	}

	// Tries the call in a grandchild: true when it came back, so that the
	// child can make it for real. A fatal end is counted, anything else is
	// left for the child to meet, which reports it.
	bool probe(lua_State* l, const std::string& name, const Call& c) {
		std::string err_path = err_file("probe");
		fflush(stdout);
		fflush(stderr);
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(fd, 2);
			// The window system's connection is the child's: a request
			// sent from here would put it out of step. A call that needs
			// it fails here and is made by the child.
			for (int i = 3; i < 1024; ++i) close(i);
			make_call(l, name, c);
			_exit(0);
		}
		int status = 0;
		waitpid(pid, &status, 0);
		std::string err = file_present(err_path) ? read_file(err_path) : "";
		if (judge(status, err) != ENDED_FATAL) return true;
		shared_->fatal[c.fn]++;
		return false;
	}
};

TEST(BindingFuzz, SeededRunEndsWithoutFindings) {
	Fuzzer f(_env_u64("PRENNET_FUZZ_SEED", 1), _env_u64("PRENNET_FUZZ_CALLS", 8));
	f.run();
	const Shared& s = f.shared();
	uint64_t returned = 0, raised = 0, fatal = 0;
	size_t covered = 0;
	for (size_t i = 0; i < f.function_count(); ++i) {
		returned += s.returned[i];
		raised += s.raised[i];
		fatal += s.fatal[i];
		covered += s.returned[i] + s.raised[i] + s.fatal[i] > 0;
	}
	printf("binding fuzz: %llu calls drawn over %zu functions, %zu covered; %llu returned, %llu raised, %llu fatal\n",
	       (unsigned long long)f.calls(), f.function_count(), covered, (unsigned long long)returned,
	       (unsigned long long)raised, (unsigned long long)fatal);
	for (const std::string& finding : f.findings()) ADD_FAILURE() << finding;
	std::string missed;
	for (size_t i = 0; i < f.function_count(); ++i)
		if (s.returned[i] + s.raised[i] + s.fatal[i] == 0) missed += " " + f.name((int)i);
	EXPECT_EQ(covered, f.function_count()) << "never drawn:" << missed;
}

}  // namespace
