// Sound: the WAV reader on crafted files, and playback through real OpenAL.
// openal-soft's wave backend writes what it mixed to a WAV file in real time;
// each scenario opens the device, drives sound_update on a 16 ms beat,
// closes it and measures the capture.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "memory.h"
#include "sound_capture.h"
#include "sys_snd_sdl.h"
#include "test_support.h"
#include "utils.h"
#include "vorbis_stream.h"
#include "wav.h"

namespace {

// ---------------------------------------------------------------------------
// WAV fmt chunks the shared builders do not make

std::string fmt18(uint32_t channels, uint32_t rate, uint32_t bits) {
	return chunk("fmt ", fmt_body(1, channels, rate, bits) + le16(0));
}

// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
std::string fmt40(uint32_t channels, uint32_t rate, uint32_t bits) {
	const char pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, (char)0x80, 0, 0, (char)0xAA, 0, 0x38, (char)0x9B, 0x71};
	return chunk("fmt ", fmt_body(0xFFFE, channels, rate, bits) + le16(22) + le16(bits) +
		le32(channels == 2 ? 3 : 4) + std::string(pcm_guid, 16));
}

const auto* const capture_env = ::testing::AddGlobalTestEnvironment(new CaptureEnv);

// Ogg Vorbis fixtures are encoded from tones with oggenc (vorbis-tools).
std::string make_ogg(const TempDir& dir, const std::string& name, uint32_t rate, uint32_t channels,
	double seconds, double amp0, double amp1) {
	return encode_ogg(dir, name, wav16(rate, channels, seconds, amp0, amp1));
}

// A 440 Hz tone in phase on every channel, in stretches of the given
// length; each stretch gives every channel (WAV order) its own amplitude.
std::string wav_by_channel(uint32_t rate, double seconds, const std::vector<std::vector<double>>& stretches) {
	uint32_t channels = (uint32_t)stretches[0].size(), frames = (uint32_t)lround(seconds * rate);
	std::string pcm;
	for (const std::vector<double>& amps : stretches) {
		for (uint32_t i = 0; i < frames; ++i) {
			double s = sin(2.0 * M_PI * 440.0 * i / rate);
			for (uint32_t c = 0; c < channels; ++c) pcm += le16((uint16_t)(int16_t)lround(32767.0 * amps[c] * s));
		}
	}
	return riff(fmt16(channels, rate, 16) + chunk("data", pcm));
}


// Death-test patterns are regular expressions; log messages are plain text.
std::string literal(const std::string& text) {
	std::string re;
	for (char c : text) {
		if (strchr(".?*+()[]{}|^$\\", c)) re += '\\';
		re += c;
	}
	return re;
}

std::string error_line(const std::string& message) { return "ERROR: " + literal(message); }

bool source_known(SourceHandle h) { return sound_get_volume_ex(h) != 0.0f; }

class Sound : public ::testing::Test {
protected:
	TempDir dir;
	void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
	std::string file(const std::string& name, const std::string& contents) {
		write_file(dir.file(name), contents);
		return dir.file(name);
	}
	// Plays a stream from 0.1 s into a fresh session until `stop` s and
	// returns what was heard.
	static Capture play_stream(const std::string& path, double stop) {
		Session ses;
		SoundHandle m = sound_load_stream(path.c_str());
		ses.until(0.1);
		sound_play(m);
		ses.until(stop);
		sound_stop(m);
		sound_free(m);
		return ses.finish();
	}
};

// Scenarios measured in a capture made in real time: a loaded machine can
// stretch them, so they carry the realtime label.
class SoundRealtime : public Sound {};

// ---------------------------------------------------------------------------
// WAV reader

TEST(WavReader, WalksChunksToFormatAndData) {
	const std::string mono = tone16(8000, 1, 0.01, 0.5, 0.5);
	const std::string stereo = tone16(11025, 2, 0.01, 0.5, 0.5);
	const std::string bytes8 = "\x80\x90\xA0\x70";
	struct Case {
		const char* name;
		std::string file;
		uint16_t channels, bits;
		uint32_t rate;
		std::string pcm;
	} cases[] = {
		{"plain 16-byte fmt", riff(fmt16(1, 8000, 16) + chunk("data", mono)), 1, 16, 8000, mono},
		{"LIST of odd size before fmt", riff(chunk("LIST", "INFOISFTprennet") + fmt16(1, 8000, 16) + chunk("data", mono)), 1, 16, 8000, mono},
		{"fact between fmt and data", riff(fmt18(1, 8000, 16) + chunk("fact", le32(80)) + chunk("data", mono)), 1, 16, 8000, mono},
		{"18-byte fmt", riff(fmt18(2, 11025, 16) + chunk("data", stereo)), 2, 16, 11025, stereo},
		{"40-byte extensible fmt", riff(fmt40(2, 11025, 16) + chunk("data", stereo)), 2, 16, 11025, stereo},
		{"8-bit, chunks after data", riff(fmt16(2, 22050, 8) + chunk("data", bytes8) + chunk("LIST", "x")), 2, 8, 22050, bytes8},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		WavData wav;
		ASSERT_EQ(wav_parse(c.file.data(), c.file.size(), &wav), nullptr);
		EXPECT_EQ(wav.channels, c.channels);
		EXPECT_EQ(wav.bits_per_sample, c.bits);
		EXPECT_EQ(wav.sample_rate, c.rate);
		ASSERT_EQ(wav.size, c.pcm.size());
		EXPECT_EQ(std::string((const char*)wav.data, wav.size), c.pcm);
		wav_free(&wav);
	}
}

TEST_F(Sound, WavReaderRejectsBadFilesFatally) {
	const std::string fmt = fmt16(1, 8000, 16);
	const std::string eof = "File reading error. Unexpected EOF?";
	struct Case {
		const char* name;
		std::string file;
		std::string message;
	} cases[] = {
		{"no RIFF", "RIFX" + riff(fmt + chunk("data", "ab")).substr(4), "Bad file type"},
		{"not WAVE", "RIFF" + le32(4) + "AVI " + fmt + chunk("data", "ab"), "Bad wave id"},
		{"data before fmt", riff(chunk("data", "ab") + fmt), "Not format chunk"},
		{"no fmt at all", riff(chunk("LIST", "INFO") + chunk("data", "ab")), "Not format chunk"},
		{"fmt of 14 bytes", riff(chunk("fmt ", fmt.substr(8, 14)) + chunk("data", "ab")), "Not format chunk"},
		{"empty data", riff(fmt + chunk("data", "")), "Data id is not 'data'"},
		{"data runs past the end", riff(fmt + "data" + le32(1000) + "abcdefgh"), eof},
		{"ends before data", riff(fmt + chunk("LIST", "INFO")), eof},
		{"chunk size near 4 GiB", riff(chunk("LIST", "") + fmt).replace(16, 4, le32(0xFFFFFFF0u)) + chunk("data", "ab"), eof},
		{"fmt cut short", riff("fmt " + le32(16) + "\x01\x00\x01\x00"), eof},
		{"shorter than the header", "RIFF" + le32(0), eof},
		{"short and not RIFF", "RIFX", "Bad file type"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		WavData wav;
		const char* message = wav_parse(c.file.data(), c.file.size(), &wav);
		ASSERT_NE(message, nullptr);
		EXPECT_EQ(std::string(message), c.message);
		EXPECT_EQ(wav.data, nullptr);

		std::string path = file("bad.wav", c.file);
		EXPECT_EXIT(wav_load(path.c_str(), &wav), ::testing::ExitedWithCode(1), error_line(c.message));
	}
}

TEST_F(Sound, WavLoadReadsTheFile) {
	std::string pcm = tone16(22050, 1, 0.05, 0.5, 0.5);
	std::string path = file("a.wav", riff(chunk("LIST", "INFO") + fmt16(1, 22050, 16) + chunk("data", pcm)));
	WavData wav;
	wav_load(path.c_str(), &wav);
	EXPECT_EQ(wav.sample_rate, 22050u);
	EXPECT_EQ(std::string((const char*)wav.data, wav.size), pcm);
	wav_free(&wav);
	EXPECT_EQ(wav.data, nullptr);
}

// ---------------------------------------------------------------------------
// Playback, measured in the capture

TEST_F(SoundRealtime, SamplePlaysOnceForItsLength) {
	std::string path = file("a.wav", wav16(22050, 1, 0.3));
	Session ses;
	SoundHandle snd = sound_load_sample(path.c_str());
	ses.until(0.1);
	SourceHandle src = sound_play(snd);
	EXPECT_NE(src, 0u);
	ses.until(0.25);
	EXPECT_GT(sound_get_pos_ex(src), 0.05f);
	EXPECT_LT(sound_get_pos_ex(src), 0.3f);
	EXPECT_EQ(sound_stats()->samples, 1u);
	EXPECT_EQ(sound_stats()->playing_samples, 1u);
	ses.until(0.6);

	// The ended instance was released by an update.
	EXPECT_FALSE(source_known(src));
	EXPECT_EQ(sound_get_pos_ex(src), 0.0f);
	sound_update();
	EXPECT_EQ(sound_stats()->playing_samples, 0u);
	sound_free(snd);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_NEAR(runs[0].second - runs[0].first, 0.3, 0.04);
}

TEST_F(SoundRealtime, LengthAndPosition) {
	std::string one_second = file("1s.wav", wav16(22050, 1, 1.0));
	std::string stereo8 = file("s8.wav", riff(fmt16(2, 22050, 8) + chunk("data", std::string(22050, '\x80'))));
	std::string ogg = make_ogg(dir, "m", 44100, 2, 0.5, 0.5, 0.5);
	Session ses;
	SoundHandle a = sound_load_sample(one_second.c_str());
	SoundHandle b = sound_load_sample(stereo8.c_str());
	SoundHandle m = sound_load_stream(ogg.c_str());
	EXPECT_FLOAT_EQ(sound_get_length(a), 1.0f);
	EXPECT_FLOAT_EQ(sound_get_length(b), 0.5f);
	EXPECT_EQ(sound_get_length(m), 0.0f);

	// Jumping half-way into the sample leaves half of it to hear.
	ses.until(0.1);
	double start = ses.now();
	SourceHandle src = sound_play(a);
	sound_set_pos_ex(src, 0.5f);
	ses.until(0.2);
	float pos = sound_get_pos_ex(src);
	EXPECT_GE(pos, 0.5f);
	EXPECT_LE(pos, 0.5 + (ses.now() - start) + 0.03);

	// Streams have no position.
	SourceHandle music = sound_play(m);
	sound_set_pos_ex(music, 0.3f);
	EXPECT_EQ(sound_get_pos_ex(music), 0.0f);
	sound_stop_ex(music);
	EXPECT_EQ(sound_get_pos_ex(12345), 0.0f);
	ses.until(0.8);
	for (SoundHandle s : {a, b, m}) sound_free(s);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_NEAR(runs[0].second - runs[0].first, 0.5, 0.05);
}

TEST_F(Sound, TrailingPartialFrameIsDropped) {
	struct Case {
		const char* name;
		uint32_t channels, bits;
		std::string pcm;
	} cases[] = {
		{"mono 16-bit + 1 byte", 1, 16, tone16(22050, 1, 0.5, 0.5, 0.5) + "x"},
		{"stereo 16-bit + 3 bytes", 2, 16, tone16(22050, 2, 0.5, 0.5, 0.5) + "xyz"},
		{"stereo 8-bit + 1 byte", 2, 8, std::string(22050, '\x80') + "x"},
	};
	Session ses;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = file("a.wav", riff(fmt16(c.channels, 22050, c.bits) + chunk("data", c.pcm)));
		SoundHandle s = sound_load_sample(path.c_str());
		EXPECT_FLOAT_EQ(sound_get_length(s), 0.5f);
		sound_free(s);
	}
	ses.finish();
}

TEST_F(SoundRealtime, TrailingPartialFrameIsNotHeard) {
	std::string played = file("p.wav", riff(fmt16(1, 22050, 16) + chunk("data", tone16(22050, 1, 0.3, 0.5, 0.5) + "x")));
	Session ses;
	SoundHandle s = sound_load_sample(played.c_str());
	ses.until(0.1);
	sound_play(s);
	ses.until(0.6);
	sound_free(s);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_NEAR(runs[0].second - runs[0].first, 0.3, 0.04);
}

TEST_F(SoundRealtime, PausedSourceIsSilentAndResumesWhereItStopped) {
	std::string path = file("a.wav", wav16(22050, 1, 0.4));
	Session ses;
	SoundHandle snd = sound_load_sample(path.c_str());
	ses.until(0.1);
	SourceHandle src = sound_play(snd);
	ses.until(0.25);
	sound_pause_ex(src);
	double paused_at = ses.now();
	float pos = sound_get_pos_ex(src);
	ses.until(0.5);
	// Still held by its source, not taken for ended.
	EXPECT_TRUE(source_known(src));
	EXPECT_EQ(sound_stats()->playing_samples, 1u);
	EXPECT_FLOAT_EQ(sound_get_pos_ex(src), pos);
	double resumed_at = ses.now();
	sound_resume_ex(src);
	ses.until(0.9);
	EXPECT_FALSE(source_known(src));
	sound_free(snd);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 2u);
	EXPECT_NEAR(runs[1].first - runs[0].second, resumed_at - paused_at, 0.05);
	double heard = (runs[0].second - runs[0].first) + (runs[1].second - runs[1].first);
	EXPECT_NEAR(heard, 0.4, 0.05);
}

TEST_F(SoundRealtime, StreamPlaysInOrderUntilItsDecoderRunsOut) {
	// 0.8 s of stereo is four full blocks and a bit: the first two are queued
	// at the start, the rest must come from refills.
	std::string ramp = make_ogg(dir, "ramp", 44100, 2, 0.8, 0.1, 0.8);
	std::string blip = make_ogg(dir, "blip", 44100, 1, 0.1, 0.5, 0.5);
	std::string tone = file("a.wav", wav16(22050, 1, 0.1, 0.0, 0.0));
	Session ses;
	SoundHandle m = sound_load_stream(ramp.c_str());
	SoundHandle b = sound_load_stream(blip.c_str());
	// The stream gets the OpenAL source a looping sample just left.
	SoundHandle s = sound_load_sample(tone.c_str());
	sound_stop_ex(sound_play_ex(s, true));
	sound_free(s);
	ses.until(0.1);
	SourceHandle src = sound_play_ex(m, false);
	ses.until(0.3);
	EXPECT_EQ(sound_stats()->streams, 2u);
	EXPECT_EQ(sound_stats()->playing_streams, 1u);
	ses.until(1.1);
	// The source was released when the decoder ran out; stopping it again does nothing.
	EXPECT_FALSE(source_known(src));
	sound_stop_ex(src);
	sound_update();
	EXPECT_EQ(sound_stats()->playing_streams, 0u);

	// Shorter than one block: the rest of both initial blocks is silence.
	SourceHandle short_src = sound_play_ex(b, false);
	ses.until(1.8);
	EXPECT_FALSE(source_known(short_src));
	sound_free(m);
	sound_free(b);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 2u);
	// Cut when the decoder runs out, so the block still queued is not heard.
	EXPECT_GT(runs[0].second - runs[0].first, 0.5);
	EXPECT_LT(runs[0].second - runs[0].first, 0.75);
	// Rising level throughout: every block came once and in order.
	for (double t = runs[0].first + 0.1; t + 0.2 < runs[0].second; t += 0.1)
		EXPECT_LT(cap.rms(t - 0.1, t), cap.rms(t, t + 0.1)) << "at " << t;

	EXPECT_NEAR(runs[1].second - runs[1].first, 0.1, 0.04);
	EXPECT_LT(cap.rms(runs[1].second + 0.02, cap.seconds()), 0.001);
}

TEST_F(SoundRealtime, StarvedStreamStartsAgainOnUpdate) {
	std::string music = make_ogg(dir, "m", 44100, 2, 1.5, 0.5, 0.5);
	Session ses;
	SoundHandle m = sound_load_stream(music.c_str());
	ses.until(0.1);
	SourceHandle src = sound_play(m);
	ses.until(0.3);
	// No updates for longer than the queued blocks last: OpenAL stops the source.
	usleep(600000);
	ses.until(1.2);
	EXPECT_TRUE(source_known(src));
	sound_stop(m);
	ses.until(1.3);
	sound_free(m);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 2u);
	EXPECT_GT(runs[1].first - runs[0].second, 0.1);
	EXPECT_GT(runs[1].second - runs[1].first, 0.2);
}

// The left channel of a sound as the engine hands it to OpenAL, in floats
// of full scale: the decoder's output for a stream, the PCM for a sample.
std::vector<float> decoded_left(const std::string& path, bool stream) {
	std::vector<int16_t> values;
	uint32_t channels;
	if (stream) {
		VorbisStream* vs = vorbis_stream_open_file(path.c_str());
		EXPECT_NE(vs, nullptr);
		if (!vs) return {};
		channels = vorbis_stream_channels(vs) == 1 ? 1 : 2;
		int16_t block[4096];
		for (uint32_t n; (n = vorbis_stream_decode(vs, block, 4096)) > 0;) values.insert(values.end(), block, block + n);
		vorbis_stream_close(vs);
	} else {
		WavData wav;
		std::string bytes = read_file(path);
		EXPECT_EQ(wav_parse(bytes.data(), bytes.size(), &wav), nullptr);
		channels = wav.channels;
		const int16_t* pcm = (const int16_t*)wav.data;
		values.assign(pcm, pcm + wav.size / 2);
		wav_free(&wav);
	}
	std::vector<float> left;
	for (size_t i = 0; i < values.size(); i += channels) left.push_back(values[i] / 32768.0f);
	return left;
}

// Where in the capture the first pass of `ref` starts: the offset that
// matches its first loud stretch best.
size_t align(const std::vector<float>& cap, const std::vector<float>& ref) {
	size_t first_cap = 0, first_ref = 0;
	while (first_cap < cap.size() && fabsf(cap[first_cap]) < 0.05f) ++first_cap;
	while (first_ref < ref.size() && fabsf(ref[first_ref]) < 0.05f) ++first_ref;
	size_t best = 0;
	double best_err = 1e30;
	for (long d = -40; d <= 40; ++d) {
		long o = (long)first_cap - (long)first_ref + d;
		if (o < 0) continue;
		double err = 0;
		for (size_t k = 0; k < 1000 && o + k < cap.size(); ++k) err += fabs(cap[o + k] - ref[k]);
		if (err < best_err) best_err = err, best = (size_t)o;
	}
	return best;
}

TEST_F(SoundRealtime, LoopsAreSampleExactAtTheSeam) {
	// A stream shorter than one block (several seams in one block), one of a
	// block and a bit (seams anywhere in a block), and a looping sample.
	struct Case {
		const char* name;
		double seconds;
		bool stream;
	} cases[] = {
		{"short stream", 0.07, true},
		{"stream", 0.31, true},
		{"sample", 0.23, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// A tone whose length is no whole number of periods: a sample lost or
		// repeated at a seam moves everything after it off the reference.
		std::string wav = wav16(44100, 2, c.seconds, 0.5, 0.5);
		std::string path = c.stream ? encode_ogg(dir, "tone", wav) : file("tone.wav", wav);
		std::vector<float> ref = decoded_left(path, c.stream);
		ASSERT_GT(ref.size(), 1000u);

		Session ses;
		SoundHandle snd = c.stream ? sound_load_stream(path.c_str()) : sound_load_sample(path.c_str());
		ses.until(0.1);
		sound_play_ex(snd, true);
		ses.until(1.0);
		sound_free(snd);
		Capture cap = ses.finish();

		size_t o = align(cap.left, ref);
		// Every sample of the passes heard so far matches the reference taken
		// round and round (within the mixer's rounding).
		size_t heard = (size_t)(0.7 * cap.rate);
		ASSERT_GT(cap.left.size(), o + heard);
		ASSERT_GT(heard, 2 * ref.size());
		size_t bad = 0, first_bad = 0;
		for (size_t k = 0; k < heard; ++k) {
			if (fabsf(cap.left[o + k] - ref[k % ref.size()]) > 0.002f && bad++ == 0) first_bad = k;
		}
		EXPECT_EQ(bad, 0u) << "first at pass " << first_bad / ref.size() << ", sample " << first_bad % ref.size();
	}
}

// Frequency of a tone from its upward zero crossings within [t0, t1).
double tone_hz(const Capture& cap, const std::vector<float>& ch, double t0, double t1) {
	size_t a = (size_t)(t0 * cap.rate), b = (size_t)(t1 * cap.rate);
	size_t first = 0, last = 0, n = 0;
	for (size_t i = a + 1; i < b && i < ch.size(); ++i) {
		if (ch[i - 1] < 0.0f && ch[i] >= 0.0f) {
			if (n++ == 0) first = i;
			last = i;
		}
	}
	return n > 1 ? (double)(n - 1) * cap.rate / (double)(last - first) : 0.0;
}

TEST_F(SoundRealtime, PitchAndPanAreHeard) {
	// A mono 440 Hz tone: pitch changes its frequency and length, pan moves
	// it between the two channels.
	std::string path = file("a.wav", wav16(44100, 1, 0.4));
	std::string stereo = file("s.wav", wav16(44100, 2, 0.4));
	struct Case {
		const char* name;
		bool stereo;
		float pitch, pan;
		double hz, seconds;
		int side;  // -1 left louder, 0 even, 1 right louder
	} cases[] = {
		{"octave up", false, 2.0f, 0.0f, 880, 0.2, 0},
		{"fifth down", false, 2.0f / 3.0f, 0.0f, 293.3, 0.6, 0},
		{"hard left", false, 1.0f, -1.0f, 440, 0.4, -1},
		{"hard right", false, 1.0f, 1.0f, 440, 0.4, 1},
		{"half right", false, 1.0f, 0.5f, 440, 0.4, 1},
		{"stereo hard left", true, 1.0f, -1.0f, 440, 0.4, -1},
		{"stereo hard right", true, 1.0f, 1.0f, 440, 0.4, 1},
	};
	Session ses;
	SoundHandle mono = sound_load_sample(path.c_str());
	SoundHandle two = sound_load_sample(stereo.c_str());
	double t = 0.1;
	for (const Case& c : cases) {
		ses.until(t);
		SourceHandle src = sound_play(c.stereo ? two : mono);
		sound_set_pitch_ex(src, c.pitch);
		sound_set_pan_ex(src, c.pan);
		EXPECT_EQ(sound_get_pitch_ex(src), c.pitch);
		EXPECT_EQ(sound_get_pan_ex(src), c.pan);
		t += 0.9;
	}
	ses.until(t);
	// Kept within their ranges; ended sources answer 0.
	SourceHandle src = sound_play(mono);
	sound_set_pan_ex(src, 3.0f);
	sound_set_pitch_ex(src, -1.0f);
	EXPECT_EQ(sound_get_pan_ex(src), 1.0f);
	EXPECT_EQ(sound_get_pitch_ex(src), SOUND_PITCH_MIN);
	sound_stop_ex(src);
	EXPECT_EQ(sound_get_pitch_ex(src), 0.0f);
	sound_free(mono);
	sound_free(two);
	Capture cap = ses.finish();

	// Stretches heard on either channel.
	Capture either = cap;
	for (size_t i = 0; i < either.left.size(); ++i)
		if (fabsf(cap.right[i]) > fabsf(cap.left[i])) either.left[i] = cap.right[i];
	auto runs = either.loud();
	ASSERT_EQ(runs.size(), sizeof(cases) / sizeof(cases[0]));
	for (size_t i = 0; i < runs.size(); ++i) {
		const Case& c = cases[i];
		SCOPED_TRACE(c.name);
		double a = runs[i].first, b = runs[i].second;
		EXPECT_NEAR(b - a, c.seconds, 0.03);
		const std::vector<float>& louder = c.side > 0 ? cap.right : cap.left;
		EXPECT_NEAR(tone_hz(cap, louder, a + 0.02, b - 0.02), c.hz, c.hz * 0.01);
		double l = cap.rms(cap.left, a + 0.02, b - 0.02), r = cap.rms(cap.right, a + 0.02, b - 0.02);
		if (c.side == 0) {
			EXPECT_NEAR(l / r, 1.0, 0.05);
		} else if (c.side < 0) {
			EXPECT_LT(r * 4, l);
		} else {
			EXPECT_LT(l * (c.pan == 1.0f ? 4 : 1.5), r);
		}
	}
}

TEST_F(SoundRealtime, StreamPlayStartsOverUnlessAnotherSourcePlaysIt) {
	std::string ramp = make_ogg(dir, "ramp", 44100, 2, 0.6, 0.1, 0.8);
	std::string flat = make_ogg(dir, "flat", 44100, 2, 1.5, 0.5, 0.5);
	Session ses;
	SoundHandle m = sound_load_stream(ramp.c_str());
	SoundHandle f = sound_load_stream(flat.c_str());

	// Played to its end, played again; then stopped early and played again.
	ses.until(0.1);
	sound_play_ex(m, false);
	ses.until(0.8);
	SourceHandle again = sound_play_ex(m, false);
	ses.until(1.5);
	EXPECT_FALSE(source_known(again));
	SourceHandle cut = sound_play_ex(m, false);
	ses.until(1.7);
	sound_stop_ex(cut);
	ses.until(1.9);
	sound_play_ex(m, false);
	ses.until(2.6);

	// A second play while the first runs takes the blocks after the first's,
	// so between them the stream runs out early instead of starting over.
	sound_play_ex(f, false);
	ses.until(3.0);
	sound_play_ex(f, false);
	ses.until(4.0);
	sound_free(m);
	sound_free(f);
	Capture cap = ses.finish();

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 5u);
	// Cut when the decoder runs out at the fourth block: about 0.39 s.
	double whole = runs[0].second - runs[0].first;
	EXPECT_GT(whole, 0.33);
	EXPECT_LT(whole, 0.5);
	for (size_t i : {0, 1, 3}) {
		SCOPED_TRACE(i);
		EXPECT_NEAR(runs[i].second - runs[i].first, whole, 0.05);
		// From the quiet beginning of the ramp.
		EXPECT_NEAR(cap.rms(runs[i].first, runs[i].first + 0.05) / cap.rms(runs[0].first, runs[0].first + 0.05), 1.0, 0.3);
		EXPECT_LT(cap.rms_in(runs[i], 0.0, 0.15) * 2, cap.rms_in(runs[i], 0.85, 1.0));
	}
	EXPECT_NEAR(runs[2].second - runs[2].first, 0.2, 0.04);
	EXPECT_LT(cap.rms_in(runs[2], 0.0, 0.15) * 2, cap.rms_in(runs[2], 0.85, 1.0));
	// Eight blocks shared by two sources: about 0.77 s, where starting over
	// would take about 1.15 s.
	EXPECT_GT(runs[4].second - runs[4].first, 0.6);
	EXPECT_LT(runs[4].second - runs[4].first, 0.95);
}

TEST_F(SoundRealtime, StreamOfThreeChannelsPlaysAsStereo) {
	Capture cap = play_stream(make_ogg(dir, "c3", 44100, 3, 1.0, 0.3, 0.3), 0.6);

	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 1u);
	EXPECT_GT(runs[0].second - runs[0].first, 0.3);
	// Still 440 Hz: two sign changes per period.
	size_t a = (size_t)((runs[0].first + 0.05) * cap.rate), b = (size_t)((runs[0].second - 0.05) * cap.rate);
	int crossings = 0;
	for (size_t i = a + 1; i < b; ++i) crossings += (cap.left[i - 1] < 0) != (cap.left[i] < 0);
	EXPECT_NEAR(crossings / ((double)(b - a) / cap.rate), 880.0, 20.0);
}

TEST_F(SoundRealtime, StreamOfSixChannelsMixesDownToStereo) {
	// First the same tone on all six channels, then only on front left,
	// rear right and LFE.
	std::string six = encode_ogg(dir, "c6", wav_by_channel(44100, 0.4, {
		{0.4, 0.4, 0.4, 0.4, 0.4, 0.4},
		{0.6, 0.0, 0.0, 0.6, 0.0, 0.6},
	}));
	Capture cap = play_stream(six, 1.0);

	auto runs = cap.loud();
	ASSERT_GE(runs.size(), 1u);
	ASSERT_GT(runs[0].second - runs[0].first, 0.75);
	double t = runs[0].first;
	const double g = sqrt(0.5), sum = 1.0 + 2.0 * g;  // the weights of either side
	// Each side is normalised: a tone on every channel keeps its level.
	EXPECT_NEAR(cap.rms(cap.left, t + 0.05, t + 0.35), 0.4 * g, 0.02);
	EXPECT_NEAR(cap.rms(cap.right, t + 0.05, t + 0.35), 0.4 * g, 0.02);
	// Front left whole into the left, rear right at 0.707 into the right,
	// the LFE nowhere (the encoder keeps little of a 440 Hz LFE anyway).
	EXPECT_NEAR(cap.rms(cap.left, t + 0.45, t + 0.75), 0.6 / sum * g, 0.006);
	EXPECT_NEAR(cap.rms(cap.right, t + 0.45, t + 0.75), 0.6 * g / sum * g, 0.006);
}

TEST_F(SoundRealtime, SampleVolumeAppliesToLaterPlaysStreamVolumeToPlayingOnes) {
	std::string tone = file("a.wav", wav16(22050, 1, 1.0));
	std::string music = make_ogg(dir, "m", 44100, 2, 1.2, 0.5, 0.5);
	Session ses;
	SoundHandle s = sound_load_sample(tone.c_str());
	SoundHandle m = sound_load_stream(music.c_str());

	// Three stretches split by silence: a sample instance whose sound's
	// volume changes half-way, a later instance, a stream changed half-way.
	ses.until(0.05);
	SourceHandle first = sound_play_ex(s, true);
	ses.until(0.3);
	sound_set_volume(s, 0.25f);
	EXPECT_FLOAT_EQ(sound_get_volume(s), 0.25f);
	EXPECT_FLOAT_EQ(sound_get_volume_ex(first), 1.0f);
	ses.until(0.55);
	sound_stop_ex(first);
	ses.until(0.65);
	SourceHandle second = sound_play_ex(s, true);
	EXPECT_FLOAT_EQ(sound_get_volume_ex(second), 0.25f);
	ses.until(0.9);
	sound_stop_ex(second);

	ses.until(1.0);
	SourceHandle playing = sound_play(m);
	ses.until(1.4);
	sound_set_volume(m, 0.25f);
	EXPECT_FLOAT_EQ(sound_get_volume_ex(playing), 0.25f);
	ses.until(1.8);
	sound_stop(m);
	ses.until(1.85);
	sound_free(s);
	sound_free(m);
	Capture cap = ses.finish();

	auto runs = cap.loud(0.01);
	ASSERT_EQ(runs.size(), 3u);
	double sample_level = cap.rms_in(runs[0], 0.1, 0.4);
	EXPECT_NEAR(cap.rms_in(runs[0], 0.6, 0.9) / sample_level, 1.0, 0.05);
	EXPECT_NEAR(cap.rms_in(runs[1], 0.1, 0.9) / sample_level, 0.25, 0.03);
	double stream_level = cap.rms_in(runs[2], 0.1, 0.4);
	EXPECT_NEAR(cap.rms_in(runs[2], 0.6, 0.9) / stream_level, 0.25, 0.03);
}

TEST_F(SoundRealtime, FreeingAPlayingSampleStopsEveryInstance) {
	std::string tone = file("a.wav", wav16(22050, 1, 1.0));
	Session ses;
	SoundHandle s = sound_load_sample(tone.c_str());
	SoundHandle other = sound_load_sample(tone.c_str());
	ses.until(0.05);
	SourceHandle a = sound_play_ex(s, true);
	SourceHandle b = sound_play_ex(s, true);
	SourceHandle c = sound_play_ex(other, true);
	ses.until(0.35);
	sound_stop(s);  // only streams stop this way
	EXPECT_TRUE(source_known(a));
	sound_free(s);
	EXPECT_FALSE(source_known(a));
	EXPECT_FALSE(source_known(b));
	EXPECT_TRUE(source_known(c));
	sound_update();
	EXPECT_EQ(sound_stats()->samples, 1u);
	EXPECT_EQ(sound_stats()->playing_samples, 1u);
	ses.until(0.65);
	sound_free(other);
	ses.until(0.75);
	Capture cap = ses.finish();

	// Three instances in phase for the first half, then only one.
	auto runs = cap.loud();
	ASSERT_EQ(runs.size(), 1u);
	double all = cap.rms_in(runs[0], 0.05, 0.4);
	EXPECT_NEAR(cap.rms_in(runs[0], 0.6, 0.95) / all, 1.0 / 3.0, 0.03);
	EXPECT_LT(cap.rms(runs[0].second + 0.02, cap.seconds()), 0.001);
}

TEST_F(SoundRealtime, NinthPlayIsSkipped) {
	std::string tone = file("a.wav", wav16(22050, 1, 0.5));
	std::string log = dir.file("log.txt");
	log_init(log.c_str(), LOG_LEVEL_INFO);
	Session ses;
	SoundHandle s = sound_load_sample(tone.c_str());
	std::vector<SourceHandle> playing;
	for (int i = 0; i < SOUND_MAX_SOURCES; ++i) playing.push_back(sound_play_ex(s, true));
	EXPECT_EQ(sound_play(s), 0u);
	sound_update();
	EXPECT_EQ(sound_stats()->playing_samples, 8u);
	for (uint32_t i = 0; i < playing.size(); ++i) {
		EXPECT_EQ(playing[i], i + 1) << "handles count up from 1";
		EXPECT_TRUE(source_known(playing[i]));
	}

	// A freed source takes the next play; handles are never reused.
	sound_stop_ex(playing[3]);
	EXPECT_EQ(sound_play(s), 9u);
	// The record moved into the freed slot kept its own OpenAL source:
	// pausing the new play leaves the moved one (handle 8) running.
	sound_pause_ex(9);
	float moved = sound_get_pos_ex(8), paused = sound_get_pos_ex(9);
	ses.until(ses.now() + 0.1);
	EXPECT_NE(sound_get_pos_ex(8), moved);
	EXPECT_EQ(sound_get_pos_ex(9), paused);
	sound_free(s);
	ses.finish();
	log_close();
	std::string text = read_file(log);
	EXPECT_NE(text.find("WARNING: Skipping sound\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The pool of 64 and fatal loads

TEST_F(Sound, PoolTakesFirstFreeSlotAndNeverRunsOut) {
	std::string tone = file("a.wav", wav16(8000, 1, 0.05));
	std::string ogg = make_ogg(dir, "m", 44100, 1, 0.1, 0.5, 0.5);
	Session ses;
	MemStats before;
	mem_stats(&before);

	std::vector<SoundHandle> handles;
	for (uint32_t i = 0; i < SOUND_MAX_SOUNDS; ++i) {
		handles.push_back(i % 2 ? sound_load_stream(ogg.c_str()) : sound_load_sample(tone.c_str()));
		EXPECT_EQ(handles.back(), i);
	}
	sound_update();
	EXPECT_EQ(sound_stats()->samples, 32u);
	EXPECT_EQ(sound_stats()->streams, 32u);
	sound_free(handles[20]);
	sound_free(handles[10]);
	EXPECT_EQ(sound_load_sample(tone.c_str()), 10u);
	EXPECT_EQ(sound_load_stream(ogg.c_str()), 20u);
	for (SoundHandle h : handles) sound_free(h);

	for (int i = 0; i < 200; ++i) {
		SoundHandle a = sound_load_sample(tone.c_str());
		SoundHandle b = sound_load_stream(ogg.c_str());
		sound_play(a);
		sound_play(b);
		sound_free(b);
		sound_free(a);
	}
	sound_update();
	EXPECT_EQ(sound_stats()->samples + sound_stats()->streams, 0u);
	MemStats after;
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
}

std::string corpus_ogg(const std::string& name) {
	return std::string(PRENNET_SOURCE_DIR) + "/fuzz/corpus/ogg/" + name + ".ogg";
}

TEST_F(Sound, FatalLoads) {
	std::string tone = file("a.wav", wav16(8000, 1, 0.05));
	std::string not_ogg = file("fake.ogg", wav16(8000, 1, 0.05));
	std::string missing_ogg = dir.file("missing.ogg");
	std::string bits24 = file("b24.wav", riff(fmt16(1, 8000, 24) + chunk("data", "abcdef")));
	std::string channels3 = file("c3.wav", riff(fmt16(3, 8000, 16) + chunk("data", "abcdef")));
	std::string bad_id = file("avi.wav", "RIFF" + le32(4) + "AVI " + fmt16(1, 8000, 16));
	// OpenAL takes no data at a rate of 0.
	std::string rate0 = file("r0.wav", riff(fmt16(1, 0, 16) + chunk("data", "abcd")));

	auto overflow = [&] {
		sound_init();
		for (int i = 0; i < SOUND_MAX_SOUNDS; ++i) sound_load_sample(tone.c_str());
		fprintf(stderr, "64 loaded\n");
		sound_load_sample(tone.c_str());
	};
	EXPECT_EXIT(overflow(), ::testing::ExitedWithCode(1), "64 loaded\nERROR: Sound pool overflow\n");

	struct Case {
		const char* name;
		bool stream;
		std::string path;
		std::string pattern;
	} cases[] = {
		{"24-bit", false, bits24, error_line("Bad sound format")},
		{"3 channels", false, channels3, error_line("Bad sound format")},
		{"not RIFF/WAVE", false, bad_id, error_line("Bad wave id")},
		{"sample rate 0", false, rate0, error_line("Unable to create sound buffer")},
		// The child makes its own folder: only the file name is known here.
		{"WAV as a stream", true, not_ogg, "ERROR: Unable to open ogg vorbis file /[^ ]*/fake\\.ogg\n"},
		{"missing stream", true, missing_ogg, "ERROR: Unable to open ogg vorbis file /[^ ]*/missing\\.ogg\n"},
		// Its headers ask the decoder for more than a gigabyte.
		{"stream whose setup asks for a gigabyte", true,
		 std::string(PRENNET_SOURCE_DIR) + "/fuzz/corpus/ogg/regress-huge-setup.ogg",
		 "ERROR: Unable to open ogg vorbis file /[^ ]*/regress-huge-setup\\.ogg\n"},
		// A comment length of 0xFFFFFFFF or 0x80000000, a comment count of
		// 0x7FFFFFFF, a chained second part whose headers are broken.
		{"comment length 0xFFFFFFFF", true, corpus_ogg("regress-comment-length-ffffffff"),
		 "ERROR: Unable to open ogg vorbis file /[^ ]*/regress-comment-length-ffffffff\\.ogg\n"},
		{"comment length 0x80000000", true, corpus_ogg("regress-comment-length-80000000"),
		 "ERROR: Unable to open ogg vorbis file /[^ ]*/regress-comment-length-80000000\\.ogg\n"},
		{"comment count 0x7FFFFFFF", true, corpus_ogg("regress-comment-count"),
		 "ERROR: Unable to open ogg vorbis file /[^ ]*/regress-comment-count\\.ogg\n"},
		{"broken second link", true, corpus_ogg("regress-broken-second-link"),
		 "ERROR: Unable to open ogg vorbis file /[^ ]*/regress-broken-second-link\\.ogg\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto load = [&] {
			sound_init();
			if (c.stream)
				sound_load_stream(c.path.c_str());
			else
				sound_load_sample(c.path.c_str());
		};
		EXPECT_EXIT(load(), ::testing::ExitedWithCode(1), c.pattern);
	}
}

TEST_F(Sound, NoDeviceRunsMuted) {
	TempDir dir;
	std::string wav = dir.file("beep.wav");
	std::string broken = dir.file("broken.wav");
	write_file(broken, "RIFF....WAVEjunk");
	write_file(wav, wav16(22050, 1, 0.1));
	auto run = [&](const std::string& sample) {
		setenv("ALSOFT_DRIVERS", "no-such-backend", 1);
		log_init(NULL, LOG_LEVEL_INFO);
		sound_init();
		SoundHandle s = sound_load_sample(sample.c_str());
		bool silent = sound_play(s) == 0 && sound_play_ex(s, true) == 0;
		sound_update();
		sound_free(s);
		sound_close();
		log_close();
		exit(silent ? 0 : 2);
	};
	EXPECT_EXIT(run(wav), ::testing::ExitedWithCode(0), "WARNING: Unable to open audio device, sound is muted\n");
	// Muted or not, a bad file is still fatal.
	EXPECT_EXIT(run(broken), ::testing::ExitedWithCode(1), "ERROR: ");
}

}  // namespace
