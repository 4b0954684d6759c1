// Sound fixtures shared by the test programs.
#include "sound_capture.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "sys_snd_sdl.h"

// ---------------------------------------------------------------------------
// Building WAV files

std::string le16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The size field holds the body length without the pad byte: a 3-byte body gives size 3 and 8 + 3
// + 1 = 12 bytes in all. read_capture skips the same pad when it steps over a chunk.
std::string chunk(const std::string& id, const std::string& body) {
	std::string c = id + le32((uint32_t)body.size()) + body;
	if (body.size() & 1) c += '\0';
	return c;
}

// The RIFF size also counts the 4 bytes of "WAVE", but not the 8 bytes before it.
std::string riff(const std::string& chunks) { return "RIFF" + le32((uint32_t)(4 + chunks.size())) + "WAVE" + chunks; }

std::string fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits) {
	// Bytes per frame over all channels: 2 channels of 16 bits give 4, so at 44100 Hz the byte
	// rate is 176400.
	uint32_t align = channels * bits / 8;
	return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string fmt16(uint32_t channels, uint32_t rate, uint32_t bits) {
	return chunk("fmt ", fmt_body(1, channels, rate, bits));
}

std::string tone16(uint32_t rate, uint32_t channels, double seconds, double amp0, double amp1) {
	uint32_t frames = (uint32_t)lround(seconds * rate);
	std::string pcm;
	pcm.reserve((size_t)frames * channels * 2);
	for (uint32_t i = 0; i < frames; ++i) {
		// i stops at frames - 1, so the ramp ends one step short of amp1. The double operands come
		// first, so i / frames is never an integer division.
		double amp = amp0 + (amp1 - amp0) * i / frames;
		int16_t v = (int16_t)lround(32767.0 * amp * sin(2.0 * M_PI * 440.0 * i / rate));
		for (uint32_t c = 0; c < channels; ++c) pcm += le16((uint16_t)v);
	}
	return pcm;
}

std::string wav16(uint32_t rate, uint32_t channels, double seconds, double amp0, double amp1) {
	return riff(fmt16(channels, rate, 16) + chunk("data", tone16(rate, channels, seconds, amp0, amp1)));
}

std::string encode_ogg(const TempDir& dir, const std::string& name, const std::string& wav, uint32_t serial) {
	std::string wav_path = dir.file(name + ".wav"), ogg = dir.file(name + ".ogg");
	write_file(wav_path, wav);
	ProcessResult r = run_process(
		{"/usr/bin/oggenc", "-Q", "-q", "6", "-s", std::to_string(serial), "-o", ogg, wav_path}, dir.path);
	// A failed check does not stop the function: the path is returned even when no file was made
	// there.
	EXPECT_EQ(r.exit_code, 0) << "oggenc (package vorbis-tools) is needed: " << r.err;
	return ogg;
}

// ---------------------------------------------------------------------------
// Capture

static const char* const CAPTURE_ENV = "PRENNET_SOUND_CAPTURE";

// A forked death-test child exits through the static destructors, which
// delete the environments: the folder must outlive it in the parent.
CaptureEnv::~CaptureEnv() {
	if (getpid() != owner_) (void)dir_.release();
}

void CaptureEnv::SetUp() {
	// A process that inherits the variable keeps its parent's folder and configuration, and dir_
	// stays empty.
	if (getenv(CAPTURE_ENV)) return;
	owner_ = getpid();
	dir_ = std::make_unique<TempDir>();
	write_file(dir_->file("alsoft.conf"),
		"[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
		"sample-type = int16\nperiod_size = 512\n[wave]\nfile = " + dir_->file("out.wav") + "\n");
	setenv("ALSOFT_CONF", dir_->file("alsoft.conf").c_str(), 1);
	setenv("ALSOFT_DRIVERS", "wave", 1);
	setenv(CAPTURE_ENV, dir_->path.c_str(), 1);
}

// Removes the folder here, so the destructor finds dir_ empty in the process that made it.
void CaptureEnv::TearDown() { dir_.reset(); }

// Needs the variable set by CaptureEnv::SetUp, here or in a parent process.
std::string capture_dir() { return getenv(CAPTURE_ENV); }

double Capture::rms(const std::vector<float>& channel, double t0, double t1) const {
	// The range is cut to the samples present; an empty or reversed one measures 0.
	size_t a = (size_t)fmax(0.0, t0 * rate), b = (size_t)fmin((double)channel.size(), t1 * rate);
	if (b <= a) return 0.0;
	double sum = 0.0;
	for (size_t i = a; i < b; ++i) sum += (double)channel[i] * channel[i];
	return sqrt(sum / (double)(b - a));
}

double Capture::rms_in(std::pair<double, double> run, double f0, double f1) const {
	double len = run.second - run.first;
	return rms(run.first + f0 * len, run.first + f1 * len);
}

std::vector<std::pair<double, double>> Capture::loud(double threshold) const {
	std::vector<std::pair<double, double>> runs;
	const double w = 0.01;
	bool in = false;
	// Only whole windows are measured, so a tail shorter than 10 ms is left out.
	for (double t = 0.0; t + w <= seconds(); t += w) {
		bool on = rms(t, t + w) > threshold;
		if (on && !in) runs.push_back({t, t + w});
		// Extends the run just opened or still going: loud windows at 0.02 and 0.03 s give one
		// stretch from 0.02 to 0.04.
		if (on) runs.back().second = t + w;
		in = on;
	}
	return runs;
}

// The "fmt " chunk must come before "data", since its channel count divides the data size. A file
// that cannot be read gives an empty capture with rate 0.
Capture read_capture(const std::string& path) {
	std::string f = read_file(path);
	Capture c;
	uint32_t channels = 0;
	// The first 12 bytes are "RIFF", its size and "WAVE".
	for (size_t pos = 12; pos + 8 <= f.size();) {
		uint32_t size = (uint8_t)f[pos + 4] | (uint8_t)f[pos + 5] << 8 | (uint8_t)f[pos + 6] << 16 |
			(uint32_t)(uint8_t)f[pos + 7] << 24;
		std::string id = f.substr(pos, 4);
		pos += 8;
		if (id == "fmt ") {
			channels = (uint8_t)f[pos + 2];
			c.rate = (uint8_t)f[pos + 4] | (uint8_t)f[pos + 5] << 8 | (uint8_t)f[pos + 6] << 16;
		} else if (id == "data") {
			// The declared size is capped by the bytes really there, and a partial last frame is
			// dropped.
			size_t n = std::min<size_t>(size, f.size() - pos) / (2 * channels);
			for (size_t i = 0; i < n; ++i) {
				int16_t l, r;
				memcpy(&l, &f[pos + i * 2 * channels], 2);
				// Mono reads the same sample for both sides. In stereo, frame 3 has left at byte
				// 12 and right at byte 14.
				memcpy(&r, &f[pos + (i * channels + (channels > 1)) * 2], 2);
				c.left.push_back((float)l / 32768.0f);
				c.right.push_back((float)r / 32768.0f);
			}
			break;
		}
		pos += size + (size & 1);
	}
	return c;
}

Session::Session() {
	sound_init();
	t0_ = std::chrono::steady_clock::now();
}

Session::~Session() {
	// After finish() the sound is already closed and must not be closed again.
	if (open_) sound_close();
}

double Session::now() const {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
}

void Session::until(double t) {
	while (now() < t) {
		sound_update();
		usleep(16000);
	}
}

Capture Session::finish() {
	// Closing comes before reading, because the wave backend fills in the header's sizes when
	// playback stops.
	sound_close();
	open_ = false;
	return read_capture(capture_dir() + "/out.wav");
}
