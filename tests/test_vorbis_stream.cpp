// vorbis_stream: the decoder behind streamed sounds, on streams made by
// oggenc: any block size gives the same values, a rewind gives them again,
// chained files play through in the first part's channels, cut streams end
// early and broken ones are refused without leaving anything behind.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "memory.h"
#include "sound_capture.h"
#include "test_support.h"
#include "vorbis_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
#ifdef UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// libvorbisfile 1.3.7 loses its list of serial numbers (8 bytes a link) when
// a later link of a chained file has broken headers; the open then fails.
// The library is stripped, so no suppression can name the function: the
// opens of that one input are left out of leak checking instead. The
// engine's own blocks are still counted by the fixture.
struct UpstreamLeak {
	bool on;
	explicit UpstreamLeak(bool known) : on(known) {
#ifdef UNDER_ASAN
		if (on) __lsan_disable();
#endif
	}
	~UpstreamLeak() {
#ifdef UNDER_ASAN
		if (on) __lsan_enable();
#endif
	}
};

struct StreamClose {
	void operator()(VorbisStream* vs) const { vorbis_stream_close(vs); }
};
using Stream = std::unique_ptr<VorbisStream, StreamClose>;

// Every value up to the first short block; far more than any fixture holds
// counts as a stream that never ends.
std::vector<int16_t> decode_all(const Stream& vs, uint32_t block) {
	std::vector<int16_t> out, buf(block);
	while (out.size() < 10000000) {
		uint32_t n = vorbis_stream_decode(vs.get(), buf.data(), block);
		out.insert(out.end(), buf.begin(), buf.begin() + n);
		if (n < block) return out;
	}
	ADD_FAILURE() << "the stream never ended";
	return out;
}

double rms(const std::vector<int16_t>& v, size_t a, size_t b) {
	double sum = 0.0;
	for (size_t i = a; i < b; ++i) sum += (double)v[i] * v[i];
	return b > a ? sqrt(sum / (double)(b - a)) / 32768.0 : 0.0;
}

class VorbisStreamTest : public ::testing::Test {
protected:
	TempDir dir;
	MemStats before;
	void SetUp() override { mem_stats(&before); }
	void TearDown() override {
		MemStats after;
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
	}
};

TEST_F(VorbisStreamTest, AnyBlockSizeGivesTheSameValuesAndRewindGivesThemAgain) {
	struct Case {
		const char* name;
		uint32_t rate, channels, out_channels;
	} cases[] = {
		{"mono", 22050, 1, 1},
		{"stereo", 44100, 2, 2},
		{"six channels", 44100, 6, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string ogg = encode_ogg(dir, c.name, wav16(c.rate, c.channels, 0.5, 0.1, 0.8));
		Stream vs(vorbis_stream_open_file(ogg.c_str()));
		ASSERT_NE(vs, nullptr);
		EXPECT_EQ(vorbis_stream_channels(vs.get()), c.channels);
		EXPECT_EQ(vorbis_stream_sample_rate(vs.get()), c.rate);

		// Exactly the encoded frames, however many packets a block spans.
		std::vector<int16_t> whole = decode_all(vs, 16384);
		EXPECT_EQ(whole.size(), (size_t)lround(0.5 * c.rate) * c.out_channels);
		EXPECT_LT(rms(whole, 0, whole.size() / 10) * 3, rms(whole, whole.size() * 9 / 10, whole.size()));
		ASSERT_TRUE(vorbis_stream_rewind(vs.get()));
		EXPECT_EQ(decode_all(vs, 1000), whole);
		// Rewinding mid-stream as well as at the end.
		int16_t block[16384];
		ASSERT_TRUE(vorbis_stream_rewind(vs.get()));
		ASSERT_EQ(vorbis_stream_decode(vs.get(), block, 4096), 4096u);
		ASSERT_TRUE(vorbis_stream_rewind(vs.get()));
		ASSERT_EQ(vorbis_stream_decode(vs.get(), block, 8192), 8192u);
		EXPECT_EQ(std::vector<int16_t>(block, block + 8192), std::vector<int16_t>(whole.begin(), whole.begin() + 8192));

		// The same bytes from memory.
		std::string bytes = read_file(ogg);
		vs.reset(vorbis_stream_open_memory(bytes.data(), bytes.size()));
		ASSERT_NE(vs, nullptr);
		EXPECT_EQ(decode_all(vs, 16384), whole);
	}
}

// A chained file's values do not depend on how its parts were numbered:
// parts that share a serial number (two encoder runs can pick the same
// one) decode exactly as parts that do not.
TEST_F(VorbisStreamTest, ChainedFilePlaysThroughInTheFirstPartsChannels) {
	// Parts of several pages each: libvorbisfile 1.3.7 starts a chain whose
	// first part is a single page at its second part.
	std::string wav_mono = wav16(44100, 1, 4.0, 0.2, 0.6), wav_stereo = wav16(44100, 2, 4.0, 0.2, 0.6);
	struct Serials {
		uint32_t first, second;
	} numbering[] = {{1, 2}, {2, 1}, {7, 7}, {0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0}};
	std::vector<int16_t> reference[2];
	for (const Serials& n : numbering) {
		std::string name = std::to_string(n.first) + "-" + std::to_string(n.second);
		std::string mono1 = read_file(encode_ogg(dir, "m" + name, wav_mono, n.first));
		std::string stereo1 = read_file(encode_ogg(dir, "s" + name, wav_stereo, n.first));
		std::string mono2 = read_file(encode_ogg(dir, "m2" + name, wav_mono, n.second));
		std::string stereo2 = read_file(encode_ogg(dir, "s2" + name, wav_stereo, n.second));
		struct Case {
			const char* name;
			std::string bytes;
			uint32_t out_channels;
		} cases[] = {
			{"mono, then stereo", mono1 + stereo2, 1},
			{"stereo, then mono", stereo1 + mono2, 2},
		};
		for (int k = 0; k < 2; ++k) {
			const Case& c = cases[k];
			SCOPED_TRACE(std::string(c.name) + ", serial numbers " + name);
			Stream vs(vorbis_stream_open_memory(c.bytes.data(), c.bytes.size()));
			ASSERT_NE(vs, nullptr);
			EXPECT_EQ(vorbis_stream_channels(vs.get()), c.out_channels);
			std::vector<int16_t> all = decode_all(vs, 16384);
			size_t part = 4 * 44100 * c.out_channels;
			ASSERT_EQ(all.size(), 2 * part);
			// The second part at the level of the first: mixed, not dropped or doubled.
			EXPECT_NEAR(rms(all, part, 2 * part) / rms(all, 0, part), 1.0, 0.05);
			// The same values whatever the numbering.
			if (reference[k].empty()) reference[k] = all;
			EXPECT_TRUE(all == reference[k]);
			// A rewind goes back to the first part.
			ASSERT_TRUE(vorbis_stream_rewind(vs.get()));
			int16_t block[4096];
			ASSERT_EQ(vorbis_stream_decode(vs.get(), block, 4096), 4096u);
			EXPECT_EQ(std::vector<int16_t>(block, block + 4096), std::vector<int16_t>(all.begin(), all.begin() + 4096));
			// A file reads as the same bytes in memory do.
			std::string path = dir.file("chain.ogg");
			write_file(path, c.bytes);
			Stream from_file(vorbis_stream_open_file(path.c_str()));
			ASSERT_NE(from_file, nullptr);
			EXPECT_TRUE(decode_all(from_file, 16384) == all);
		}
	}
}

// Three parts with one serial number, and data after the last whole page:
// the renumbering finds each link.
TEST_F(VorbisStreamTest, ChainOfOneSerialNumberPlaysEveryPart) {
	// Parts of several pages (see above).
	std::string part = read_file(encode_ogg(dir, "p", wav16(44100, 1, 4.0, 0.2, 0.6), 42));
	std::string three = part + part + part;
	Stream vs(vorbis_stream_open_memory(three.data(), three.size()));
	ASSERT_NE(vs, nullptr);
	EXPECT_EQ(decode_all(vs, 16384).size(), 12u * 44100);
	// Trailing bytes that are not a page: the parts before still play.
	std::string tail = three + std::string("OggS\0garbage", 12);
	Stream vt(vorbis_stream_open_memory(tail.data(), tail.size()));
	ASSERT_NE(vt, nullptr);
	EXPECT_EQ(decode_all(vt, 16384).size(), 12u * 44100);
}

TEST_F(VorbisStreamTest, CutStreamEndsWithWhatItHolds) {
	std::string bytes = read_file(encode_ogg(dir, "s", wav16(44100, 2, 6.0, 0.2, 0.6)));
	for (double keep : {0.6, 0.9}) {
		SCOPED_TRACE(keep);
		std::string cut = bytes.substr(0, (size_t)(bytes.size() * keep));
		Stream vs(vorbis_stream_open_memory(cut.data(), cut.size()));
		ASSERT_NE(vs, nullptr);
		std::vector<int16_t> all = decode_all(vs, 16384);
		EXPECT_GT(all.size(), 2 * 44100 * 6.0 * (keep - 0.25));
		EXPECT_LT(all.size(), 2 * 44100 * 6.0 * keep);
		// Looping a cut stream: the rewind still finds the start.
		EXPECT_TRUE(vorbis_stream_rewind(vs.get()));
		EXPECT_EQ(decode_all(vs, 16384), all);
	}
	// Headers and part of a page: it opens, and a loop of it only ever
	// yields empty blocks.
	size_t audio = bytes.find("OggS", bytes.find("OggS", 4) + 4);  // the third page
	ASSERT_NE(audio, std::string::npos);
	std::string headers = bytes.substr(0, audio + 100);
	Stream vs(vorbis_stream_open_memory(headers.data(), headers.size()));
	ASSERT_NE(vs, nullptr);
	int16_t block[16384];
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ(vorbis_stream_decode(vs.get(), block, 16384), 0u);
		vorbis_stream_rewind(vs.get());
	}
}

TEST_F(VorbisStreamTest, BrokenStreamsAreRefused) {
	std::string good = read_file(encode_ogg(dir, "s", wav16(44100, 2, 0.2, 0.5, 0.5)));
	std::string corpus = std::string(PRENNET_SOURCE_DIR) + "/fuzz/corpus/ogg/";
	struct Case {
		const char* name;
		std::string bytes;
		bool upstream_leak = false;
	} cases[] = {
		{"empty", ""},
		{"a WAV file", wav16(8000, 1, 0.05)},
		{"headers only", good.substr(0, 200)},
		{"page marks and nothing else", "OggSOggSOggSOggS"},
		{"comment length 0xFFFFFFFF", read_file(corpus + "regress-comment-length-ffffffff.ogg")},
		{"comment length 0x80000000", read_file(corpus + "regress-comment-length-80000000.ogg")},
		{"comment count 0x7FFFFFFF", read_file(corpus + "regress-comment-count.ogg")},
		{"setup asking for a gigabyte", read_file(corpus + "regress-huge-setup.ogg")},
		{"broken headers in the second part", read_file(corpus + "regress-broken-second-link.ogg"), true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		UpstreamLeak known(c.upstream_leak);
		EXPECT_EQ(vorbis_stream_open_memory(c.bytes.data(), c.bytes.size()), nullptr);
		write_file(dir.file("bad.ogg"), c.bytes);
		EXPECT_EQ(vorbis_stream_open_file(dir.file("bad.ogg").c_str()), nullptr);
	}
	EXPECT_EQ(vorbis_stream_open_file(dir.file("missing.ogg").c_str()), nullptr);
	vorbis_stream_close(NULL);
}

}  // namespace
