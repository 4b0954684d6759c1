// The engine log captured in a file of its own while a test runs, so that a
// test can count the lines a call wrote.
#pragma once

#include <string>

#include "test_support.h"

class LogCapture {
public:
	LogCapture();
	// Puts the log back on standard error.
	~LogCapture();
	LogCapture(const LogCapture&) = delete;
	LogCapture& operator=(const LogCapture&) = delete;

	// Everything logged so far.
	std::string text() const;
	// How many whole lines equal `line` (without its newline).
	int count(const std::string& line) const;

private:
	TempDir dir_;
	std::string path_;
};
