// Helpers shared by the test programs: temporary folders, whole-file reads
// and writes, and running a child process with its output captured.
#pragma once

#include <string>
#include <vector>

// A fresh folder under /tmp, removed with everything in it on destruction.
struct TempDir {
	std::string path;
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	std::string file(const std::string& name) const { return path + "/" + name; }
};

// Writes a file, creating its parent folders.
void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_present(const std::string& path);

struct ProcessResult {
	int exit_code = -1;  // -1 when killed by a signal
	std::string out;
	std::string err;
};

// Runs argv[0] with the given arguments in `cwd`, capturing both streams.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env = {});

// The same in two steps, for a test that acts on the program while it runs.
struct Child {
	int pid = -1;
	int out_fd = -1, err_fd = -1;
};
Child start_process(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& env = {});
// Waits for the child to end; after timeout_ms (when not negative) it is
// killed, and exit_code is -1.
ProcessResult finish_process(Child& child, int timeout_ms = 60000);
