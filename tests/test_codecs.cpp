// LZ and base64 codecs, substring search and heap sorts.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lz_reference.h"
#include "memory.h"
#include "utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns a tracked buffer returned by the engine.
struct Tracked {
	void* p;
	explicit Tracked(void* ptr) : p(ptr) {}
	// A failed decompression hands over null, so the destructor has to let that pass without
	// calling mem_free.
	~Tracked() { if (p) mem_free(p); }
	// Copying is deleted because two owners of one pointer would each call mem_free on it.
	Tracked(const Tracked&) = delete;
	Tracked& operator=(const Tracked&) = delete;
};

// Tests read this count before and after a block of calls and compare the two, so what was already
// allocated does not matter.
uint32_t live_bytes() {
	MemStats s;
	mem_stats(&s);
	return s.bytes_allocated;
}

// The bytes are copied into the returned vector before `c` goes out of scope and frees the
// engine's buffer.
Bytes lz_compress_bytes(const Bytes& in) {
	size_t size = 0;
	Tracked c(lz_compress(in.data(), in.size(), &size));
	const uint8_t* b = (const uint8_t*)c.p;
	return Bytes(b, b + size);
}

// Decompresses; sets ok to whether a buffer came back.
Bytes lz_decompress_bytes(const Bytes& in, bool* ok) {
	// A nonzero start value lets the failure branch show that the decoder itself set the size to
	// 0.
	size_t size = 12345;
	Tracked d(lz_decompress(in.data(), in.size(), &size));
	*ok = d.p != nullptr;
	if (!d.p) {
		EXPECT_EQ(size, 0u);
		return {};
	}
	const uint8_t* b = (const uint8_t*)d.p;
	return Bytes(b, b + size);
}

// A seed repeats its bytes. A small alphabet makes repeats common, while 256 gives nearly
// incompressible data; it must not be 0, as it is the divisor.
Bytes random_bytes(size_t n, uint32_t seed, int alphabet) {
	std::mt19937 gen(seed);
	Bytes b(n);
	for (auto& x : b) x = (uint8_t)(gen() % alphabet);
	return b;
}

// Runs of repeated bytes and repeated phrases at various distances, so that
// matches of every length and offset, overlapping copies and ties occur.
Bytes repetitive_bytes(size_t n, uint32_t seed) {
	std::mt19937 gen(seed);
	Bytes b;
	b.reserve(n);
	while (b.size() < n) {
		switch (gen() % 3) {
		case 0: b.insert(b.end(), 1 + gen() % 80, (uint8_t)(gen() % 4)); break;
		case 1:
			if (!b.empty()) {
				// Distances run from 1 to 3000, past the 2048 that an 11-bit offset can express,
				// so some repeats lie out of the compressor's reach.
				size_t dist = 1 + gen() % std::min<size_t>(b.size(), 3000);
				size_t len = 1 + gen() % 60;
				// The source index is taken anew after each push, so a length above the distance
				// reads bytes just appended: "ab" with distance 2 and length 5 grows by "ababa".
				for (size_t i = 0; i < len; ++i) b.push_back(b[b.size() - dist]);
			}
			break;
		default: b.push_back((uint8_t)gen()); break;
		}
	}
	// The last run or phrase may overshoot n; the surplus is cut here.
	b.resize(n);
	return b;
}

TEST(Lz, TenEqualBytesGiveOneLiteralAndAnOverlappingReference) {
	Bytes in(10, 0xAB);
	// The first four bytes are the length 10, low byte first. In the flag byte 0x02, bit 0 is
	// clear for the literal 0xAB and bit 1 is set for the reference, whose offset 0 means one byte
	// back.
	Bytes expected = {10, 0, 0, 0, 0x02, 0xAB, 0x00, 0x30};  // v = (9 - 3) << 11 = 0x3000
	EXPECT_EQ(lz_compress_bytes(in), expected);

	bool ok;
	EXPECT_EQ(lz_decompress_bytes(expected, &ok), in);
	EXPECT_TRUE(ok);
}

TEST(Lz, EmptyInputIsTheHeaderAlone) {
	Bytes c = lz_compress_bytes({});
	EXPECT_EQ(c, (Bytes{0, 0, 0, 0}));
	bool ok;
	EXPECT_TRUE(lz_decompress_bytes(c, &ok).empty());
	EXPECT_TRUE(ok);
}

TEST(Lz, OutputMatchesThePlainWindowScanAndRoundTrips) {
	// With equal bytes, 35 is one literal plus the longest reference, 34. The sizes from 2047 to
	// 2050 straddle the reach of the 11-bit offset.
	const size_t sizes[] = {1, 2, 3, 4, 9, 35, 2047, 2048, 2049, 2050, 4200, 102400};
	for (size_t n : sizes) {
		for (int kind = 0; kind < 4; ++kind) {
			Bytes in = kind == 0   ? random_bytes(n, (uint32_t)n, 256)
			           : kind == 1 ? random_bytes(n, (uint32_t)n + 1, 3)
			           : kind == 2 ? Bytes(n, 7)
			                       : repetitive_bytes(n, (uint32_t)n);
			SCOPED_TRACE(testing::Message() << "size " << n << " kind " << kind);
			Bytes c = lz_compress_bytes(in);
			// The quadratic reference is too slow for the largest inputs.
			if (n <= 4200 || kind == 2) {
				EXPECT_EQ(c, lz_reference(in));
			}
			// The worst case is all literals: the header, n bytes and one flag byte per eight
			// items, so 9 bytes may take 4 + 9 + 2 = 15. A reference spends two bytes on at least
			// three, so it cannot exceed this.
			EXPECT_LE(c.size(), 4 + n + (n + 7) / 8);
			bool ok;
			EXPECT_EQ(lz_decompress_bytes(c, &ok), in);
			EXPECT_TRUE(ok);
		}
	}
}

TEST(Lz, LargeMixedInputMatchesReferenceOnASample) {
	// A window-sized slice compared whole keeps the reference affordable
	// while crossing the point where the window starts to slide.
	Bytes in = repetitive_bytes(6000, 99);
	EXPECT_EQ(lz_compress_bytes(in), lz_reference(in));
}

TEST(Lz, TileLayerMatchesReference) {
	// 32-bit tile indices: every fourth byte varies, so short matches abound
	// and long ones are rarer, the hard case for the chained search.
	std::mt19937 gen(8);
	Bytes in;
	while (in.size() < 65536) {
		// One draw in six takes an index from 0 to 299, the rest 1 to 3. Only indices above 255
		// set the second byte: 299 becomes 2B 01 00 00.
		uint32_t tile = gen() % 6 == 0 ? gen() % 300 : 1 + gen() % 3;
		for (int run = 1 + gen() % 12; run > 0 && in.size() < 65536; --run) {
			for (int k = 0; k < 4; ++k) in.push_back((uint8_t)(tile >> (8 * k)));
		}
	}
	Bytes c = lz_compress_bytes(in);
	EXPECT_EQ(c, lz_reference(in));
	bool ok;
	EXPECT_EQ(lz_decompress_bytes(c, &ok), in);
}

TEST(Lz, DecompressionStopsAtTheDeclaredLengthInsideAGroup) {
	// Declared 2 bytes, but the group holds three literals.
	Bytes c = {2, 0, 0, 0, 0x00, 'a', 'b', 'c'};
	bool ok;
	EXPECT_EQ(lz_decompress_bytes(c, &ok), (Bytes{'a', 'b'}));
	EXPECT_TRUE(ok);
	// A reference longer than what is left is cut at the declared length.
	Bytes r = {5, 0, 0, 0, 0x02, 'z', 0x00, 0xF8};  // length 34 at offset 0
	EXPECT_EQ(lz_decompress_bytes(r, &ok), Bytes(5, 'z'));
}

TEST(Lz, MalformedInputIsRejectedWithoutLeaks) {
	Bytes valid = lz_compress_bytes(repetitive_bytes(3000, 5));
	uint32_t before = live_bytes();
	bool ok;

	// Every truncation of a valid stream.
	for (size_t len = 0; len < valid.size(); ++len) {
		lz_decompress_bytes(Bytes(valid.begin(), valid.begin() + len), &ok);
		ASSERT_FALSE(ok) << "truncated to " << len;
	}

	struct Case {
		const char* what;
		Bytes data;
	};
	// The third case has offset 1, two bytes back, with one byte written. In the last, a flag byte
	// with eight references yields at most 8 * 34 = 272 bytes from 17, far short of the declared
	// size for three payload bytes.
	const Case cases[] = {
		{"short header", {1, 0}},
		{"reference before any output", {4, 0, 0, 0, 0x01, 0x00, 0x00}},
		{"reference to a byte not produced yet", {4, 0, 0, 0, 0x02, 'a', 0x01, 0x00}},
		{"group ends inside a reference", {4, 0, 0, 0, 0x02, 'a', 0x00}},
		{"flag byte missing", {4, 0, 0, 0}},
		{"size no payload can produce", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF8}},
	};
	for (const Case& c : cases) {
		lz_decompress_bytes(c.data, &ok);
		EXPECT_FALSE(ok) << c.what;
	}
	EXPECT_EQ(live_bytes(), before);
}

TEST(Lz, GarbageNeverDecodesPastItsBounds) {
	// Any outcome is fine except touching memory outside the buffers, which
	// the sanitizer builds catch; successful decodes have the declared size.
	std::mt19937 gen(42);
	for (int i = 0; i < 2000; ++i) {
		// At least five bytes leave room for the four-byte length and one byte of payload.
		Bytes b = random_bytes(5 + gen() % 60, gen(), 256);
		uint32_t declared = gen() % 200;
		// A random 32-bit length would nearly always be too large for so short a payload; one
		// below 200 lets decoding get further.
		memcpy(b.data(), &declared, 4);
		bool ok;
		Bytes out = lz_decompress_bytes(b, &ok);
		if (ok) {
			EXPECT_EQ(out.size(), declared);
		}
	}
}

std::string b64(const Bytes& in) {
	size_t n = 0;
	Tracked e(base64_encode(in.data(), in.size(), &n));
	return std::string((const char*)e.p, n);
}

// The first character takes the low six bits: 0xFF gives 63, "/". Its two left-over bits become
// the low bits of the next, 3, "D". Standard base64 starts from the high bits, so its text
// differs.
TEST(Base64, EncodesFromTheLeastSignificantBits) {
	EXPECT_EQ(b64({0x01}), "BA==");
	EXPECT_EQ(b64({0xFF, 0x00}), "/DA=");
	EXPECT_EQ(b64({0x12, 0x34, 0x56}), "SQjV");
	EXPECT_EQ(b64({}), "");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
	Bytes all(256);
	for (int i = 0; i < 256; ++i) all[i] = (uint8_t)i;
	// Lengths go 0 to 10 one by one, then 51, 92 and so on in steps of 41, landing exactly on 256.
	for (size_t n = 0; n <= 256; n += (n < 10 ? 1 : 41)) {
		Bytes in(all.begin(), all.begin() + n);
		// Reversed, each nonempty input ends in a zero byte, which the decoder must still count.
		std::reverse(in.begin(), in.end());
		std::string text = b64(in);
		ASSERT_EQ(text.size(), 4 * ((n + 2) / 3));
		size_t out_n = 999;
		Tracked d(base64_decode(text.data(), text.size(), &out_n));
		// Empty text must also give a buffer, since null is how a rejection is told apart.
		ASSERT_NE(d.p, nullptr);
		ASSERT_EQ(out_n, n);
		if (n) {
			EXPECT_EQ(memcmp(d.p, in.data(), n), 0) << "length " << n;
		}
	}
}

TEST(Base64, RejectsTextItCannotSize) {
	uint32_t before = live_bytes();
	// These are lengths that are not a multiple of four, or more than two padding characters.
	const char* bad[] = {"BA=", "BA==B", "A===", "====", "SQjVS"};
	for (const char* t : bad) {
		size_t n = 7;
		void* d = base64_decode(t, strlen(t), &n);
		EXPECT_EQ(d, nullptr) << t;
		EXPECT_EQ(n, 0u) << t;
	}
	{
		// Characters outside the alphabet are not checked, but stay in bounds.
		size_t n = 0;
		Tracked d(base64_decode("!!!!", 4, &n));
		EXPECT_EQ(n, 3u);
	}
	// The block above has ended, so its buffer is already freed when the count is read.
	EXPECT_EQ(live_bytes(), before);
}

TEST(StrFind, FindsFirstOccurrence) {
	struct Case {
		const char* needle;
		const char* haystack;
		int expected;
	};
	// An empty needle is found at 0, even in an empty haystack. "aab" in "aaab" fails on its third
	// character at 0 and must be retried at 1, not after the part that matched.
	const Case cases[] = {
		{"play.", "play.run", 0}, {"x", "abc", -1},       {"", "abc", 0},
		{"", "", 0},              {"c", "abc", 2},        {"abc", "abc", 0},
		{"abd", "abc", -1},       {"abcd", "abc", -1},    {"run", "play.run", 5},
		{"aab", "aaab", 1},       {"abab", "abaabab", 3}, {"aaaa", "aaabaaaa", 4},
		{"ab", "aaaaaa", -1},     {"ba", "aaaaab", -1},   {"ana", "bananas", 1},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(strfind(c.needle, c.haystack), c.expected) << c.needle << " in " << c.haystack;
	}
}

TEST(StrFind, AgreesWithStdSearchOnRandomText) {
	std::mt19937 gen(3);
	for (int i = 0; i < 3000; ++i) {
		std::string hay, needle;
		// Two letters make partial matches frequent; the haystack may be empty or shorter than the
		// needle, where -1 is expected.
		for (int k = 0, n = gen() % 40; k < n; ++k) hay += (char)('a' + gen() % 2);
		for (int k = 0, n = 2 + gen() % 5; k < n; ++k) needle += (char)('a' + gen() % 2);
		size_t pos = hay.find(needle);
		int expected = pos == std::string::npos ? -1 : (int)pos;
		ASSERT_EQ(strfind(needle.c_str(), hay.c_str()), expected) << needle << " in " << hay;
	}
}

struct Rec7 {
	uint8_t key;
	uint8_t payload[6];
};
static_assert(sizeof(Rec7) == 7, "odd-sized record exercises the byte tail of the swap");

int compare_rec7(const void* a, const void* b) {
	// Subtracting as int keeps the sign: keys 3 and 5 give -2, where a byte would wrap to 254.
	return (int)((const Rec7*)a)->key - (int)((const Rec7*)b)->key;
}

TEST(HeapSort, SortsIntsAndOddSizedRecords) {
	std::mt19937 gen(11);
	for (size_t n : {0, 1, 2, 3, 5, 16, 17, 1000}) {
		std::vector<int> v(n);
		// Values from -25 to 24 bring in negatives and, in the longer arrays, many duplicates.
		for (int& x : v) x = (int)(gen() % 50) - 25;
		std::vector<int> expected = v;
		std::sort(expected.begin(), expected.end());
		sort_heapsort_int(v.data(), v.size());
		EXPECT_EQ(v, expected) << "n " << n;

		std::vector<Rec7> recs(n);
		for (Rec7& r : recs) {
			r.key = (uint8_t)(gen() % 20);
			// The payload follows from the key, so a swap that moved only part of a record shows
			// up below. Equal keys have equal payloads, so the order among ties is not tested.
			for (int k = 0; k < 6; ++k) r.payload[k] = (uint8_t)(r.key * 3 + k);
		}
		sort_heapsort(recs.data(), recs.size(), sizeof(Rec7), compare_rec7);
		for (size_t i = 0; i < n; ++i) {
			if (i) {
				EXPECT_LE(recs[i - 1].key, recs[i].key);
			}
			// Records move whole.
			for (int k = 0; k < 6; ++k) ASSERT_EQ(recs[i].payload[k], (uint8_t)(recs[i].key * 3 + k));
		}
	}
}

}  // namespace
