/*
 * Sends the engine log to a temporary file for the object's lifetime.
 */
#include "log_capture.h"

#include <sstream>

#include "utils.h"

LogCapture::LogCapture() : path_(dir_.file("prennet.log")) {
	log_init(path_.c_str(), LOG_LEVEL_INFO);
}

LogCapture::~LogCapture() {
	log_close();
}

std::string LogCapture::text() const {
	// Lines still buffered would be missing from the read below.
	fflush(log_file);
	return read_file(path_);
}

int LogCapture::count(const std::string& line) const {
	std::istringstream in(text());
	int n = 0;
	for (std::string l; std::getline(in, l);) n += l == line;
	return n;
}
