#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Folders this process made and has not removed yet. A test child that
// ends through exit() (a fatal error in a death test) never runs the
// destructors of its TempDirs, so they are removed at exit instead. Forked
// children inherit the list and remove only the folders they made.
struct LiveDir {
	pid_t owner;
	std::string path;
};

static std::vector<LiveDir>& _live_dirs() {
	static std::vector<LiveDir>* dirs = new std::vector<LiveDir>;  // outlives static destructors
	return *dirs;
}

static void _remove_live_dirs() {
	std::error_code ec;
	for (const LiveDir& d : _live_dirs())
		if (d.owner == getpid()) fs::remove_all(d.path, ec);
}

TempDir::TempDir() {
	char tmpl[] = "/tmp/prennet_test_XXXXXX";
	const char* p = mkdtemp(tmpl);
	path = p ? p : "/tmp";
	if (!p) return;
	static bool hooked = atexit(_remove_live_dirs) == 0;
	(void)hooked;
	_live_dirs().push_back({getpid(), path});
}

TempDir::~TempDir() {
	if (path == "/tmp") return;
	std::error_code ec;
	fs::remove_all(path, ec);
	std::vector<LiveDir>& dirs = _live_dirs();
	for (size_t i = 0; i < dirs.size(); ++i) {
		if (dirs[i].path == path) {
			dirs.erase(dirs.begin() + (long)i);
			break;
		}
	}
}

void write_file(const std::string& path, const std::string& contents) {
	fs::path p(path);
	if (p.has_parent_path()) fs::create_directories(p.parent_path());
	std::ofstream f(path, std::ios::binary);
	f << contents;
}

std::string read_file(const std::string& path) {
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

bool file_present(const std::string& path) {
	return fs::exists(path);
}

static std::string _slurp_fd(int fd) {
	std::string s;
	char buf[4096];
	lseek(fd, 0, SEEK_SET);
	for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) s.append(buf, (size_t)n);
	return s;
}

Child start_process(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& env) {
	// Output goes to unlinked temporary files, so a chatty child cannot fill a pipe.
	char out_name[] = "/tmp/prennet_out_XXXXXX";
	char err_name[] = "/tmp/prennet_err_XXXXXX";
	Child c;
	c.out_fd = mkstemp(out_name);
	c.err_fd = mkstemp(err_name);
	unlink(out_name);
	unlink(err_name);

	c.pid = fork();
	if (c.pid == 0) {
		dup2(c.out_fd, 1);
		dup2(c.err_fd, 2);
		if (chdir(cwd.c_str()) != 0) _exit(127);
		for (const std::string& e : env) putenv(strdup(e.c_str()));
		std::vector<char*> args;
		for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	return c;
}

ProcessResult finish_process(Child& c, int timeout_ms) {
	ProcessResult r;
	int status = 0;
	if (timeout_ms < 0) waitpid(c.pid, &status, 0);
	for (int waited = 0; timeout_ms >= 0 && waitpid(c.pid, &status, WNOHANG) == 0; waited += 10) {
		if (waited >= timeout_ms) {
			kill(c.pid, SIGKILL);
			waitpid(c.pid, &status, 0);
			break;
		}
		usleep(10000);
	}
	if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
	r.out = _slurp_fd(c.out_fd);
	r.err = _slurp_fd(c.err_fd);
	close(c.out_fd);
	close(c.err_fd);
	c = Child{};
	return r;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env) {
	Child c = start_process(argv, cwd, env);
	return finish_process(c, -1);
}
