// Sound fixtures shared by the test programs: WAV files built in memory,
// and openal-soft's wave backend capturing what was played to a WAV file
// that the tests measure.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

// ---------------------------------------------------------------------------
// Building WAV files

std::string le16(uint32_t v);
std::string le32(uint32_t v);
std::string chunk(const std::string& id, const std::string& body);
std::string riff(const std::string& chunks);
std::string fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits);
std::string fmt16(uint32_t channels, uint32_t rate, uint32_t bits);
// A 440 Hz sine whose amplitude (fraction of full scale) goes linearly from
// amp0 to amp1; the same value on every channel.
std::string tone16(uint32_t rate, uint32_t channels, double seconds, double amp0, double amp1);
std::string wav16(uint32_t rate, uint32_t channels, double seconds, double amp0 = 0.5, double amp1 = 0.5);
// Encodes a WAV file's bytes with oggenc (vorbis-tools) into dir/name.ogg
// and returns its path. Channels of more than two are in WAV order (front
// left, front right, centre, LFE, rear left, rear right); oggenc reorders
// them into Vorbis order. The stream's serial number is fixed (oggenc picks
// a random one otherwise), so a fixture is the same bytes on every run.
std::string encode_ogg(const TempDir& dir, const std::string& name, const std::string& wav,
                       uint32_t serial = 0x5EED);

// ---------------------------------------------------------------------------
// The capture device: one configuration per process, since openal-soft
// reads it once. Children of death tests inherit it through the environment.
// A test program installs it with
//   const auto* const env = ::testing::AddGlobalTestEnvironment(new CaptureEnv);

class CaptureEnv : public ::testing::Environment {
public:
	~CaptureEnv() override;
	void SetUp() override;
	void TearDown() override;

private:
	std::unique_ptr<TempDir> dir_;
	int owner_ = 0;  // the process that made the folder
};

// The folder holding the capture "out.wav".
std::string capture_dir();

// What the device played, as floats of full scale; levels are measured on
// the left channel unless a call says otherwise.
struct Capture {
	uint32_t rate = 0;
	std::vector<float> left;
	std::vector<float> right;

	double seconds() const { return rate ? (double)left.size() / rate : 0.0; }
	double rms(double t0, double t1) const { return rms(left, t0, t1); }
	double rms(const std::vector<float>& channel, double t0, double t1) const;
	// RMS over the part of a stretch from fraction f0 to f1 of its length.
	double rms_in(std::pair<double, double> run, double f0, double f1) const;
	// Stretches (start, end in seconds) whose 10 ms windows are above the
	// threshold; gaps shorter than a window do not split a stretch.
	std::vector<std::pair<double, double>> loud(double threshold = 0.02) const;
};

Capture read_capture(const std::string& path);

// One device session: time runs from the device open, the capture is read
// after the close. Where the capture starts against this clock depends on
// the mixer thread, so the tests measure lengths and levels within the
// capture, not positions on the clock.
class Session {
public:
	Session();
	~Session();
	Session(const Session&) = delete;
	Session& operator=(const Session&) = delete;

	double now() const;
	// Keeps the streams fed until the session clock reaches t.
	void until(double t);
	Capture finish();

private:
	std::chrono::steady_clock::time_point t0_;
	bool open_ = true;
};
