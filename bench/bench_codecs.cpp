// LZ compression and decompression of a 64 KB tile layer and of 1 MB of
// mixed data; the literal window scan is measured too, for comparison.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "lz_reference.h"
#include "memory.h"
#include "utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 128 x 128 tiles of 32-bit indices: ground with patches, a few structures
// repeated across the map and scattered decoration.
Bytes tile_layer() {
	// The fixed seed gives the same layer on every run, so compression figures from different runs
	// describe the same input.
	std::mt19937 gen(1);
	const int w = 128, h = 128;
	std::vector<uint32_t> tiles(w * h);
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			// Patches are 16 x 16 tiles with indices 1 to 3: at x = 20, y = 40 the patch is (1,
			// 2), the sum 3 leaves 0 and t is 1.
			uint32_t t = 1 + ((x / 16 + y / 16) % 3);         // ground patches
			if (y % 24 == 20) t = 40 + (x % 4);                // walls with a repeating pattern
			// Tested last, so decoration replaces ground and walls alike. The generator advances
			// only on these cells.
			if ((x * 7 + y * 13) % 53 == 0) t = 100 + gen() % 12;  // decoration
			tiles[y * w + x] = t;
		}
	}
	Bytes b(tiles.size() * 4);
	memcpy(b.data(), tiles.data(), b.size());
	return b;
}

// Text-like runs, copies of earlier stretches, byte runs and noise.
Bytes mixed_data(size_t n) {
	std::mt19937 gen(2);
	static const char* words[] = {"sprite ", "layer ", "tile ", "sound ", "font ", "= ", "{ ", "}\n", "0, ", "255, "};
	Bytes b;
	b.reserve(n);
	while (b.size() < n) {
		switch (gen() % 4) {
		case 0:
			for (int i = 0, k = 5 + gen() % 40; i < k; ++i) {
				const char* w = words[gen() % 10];
				b.insert(b.end(), w, w + strlen(w));
			}
			break;
		case 1:
			// With 100 bytes or fewer there is too little to copy; nothing is added and the outer
			// loop draws again.
			if (b.size() > 100) {
				size_t dist = 1 + gen() % std::min<size_t>(b.size(), 4000);
				// b.size() grows with each push, so the source moves along with the end. When dist
				// is shorter than len the copy reads its own output: dist 3 repeats the last three
				// bytes over and over.
				for (size_t i = 0, len = 10 + gen() % 200; i < len; ++i) b.push_back(b[b.size() - dist]);
			}
			break;
		case 2: b.insert(b.end(), 1 + gen() % 300, (uint8_t)gen()); break;
		default:
			for (int i = 0, k = 1 + gen() % 200; i < k; ++i) b.push_back((uint8_t)gen());
			break;
		}
	}
	// The last stretch may run past n, so the surplus is cut off.
	b.resize(n);
	return b;
}

void run_compress(benchmark::State& state, const Bytes& in) {
	size_t out_size = 0;
	for (auto _ : state) {
		void* c = lz_compress(in.data(), in.size(), &out_size);
		benchmark::DoNotOptimize(c);
		// Each call hands back a new block, so it is released inside the loop and its release
		// counts towards the time.
		mem_free(c);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
	state.counters["ratio"] = (double)out_size / (double)in.size();
}

void run_decompress(benchmark::State& state, const Bytes& in) {
	size_t c_size = 0, out_size = 0;
	// Compressed once before the loop, so only decompression is timed.
	void* c = lz_compress(in.data(), in.size(), &c_size);
	for (auto _ : state) {
		void* d = lz_decompress(c, c_size, &out_size);
		benchmark::DoNotOptimize(d);
		mem_free(d);
	}
	mem_free(c);
	// Counts uncompressed bytes, as run_compress does, which makes the two rates comparable.
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void BM_LzCompressTileLayer64K(benchmark::State& state) {
	// The input is built before the call and lives until it returns, so generating it stays out of
	// the timing.
	run_compress(state, tile_layer());
}
BENCHMARK(BM_LzCompressTileLayer64K)->Unit(benchmark::kMicrosecond);

void BM_LzDecompressTileLayer64K(benchmark::State& state) {
	run_decompress(state, tile_layer());
}
BENCHMARK(BM_LzDecompressTileLayer64K)->Unit(benchmark::kMicrosecond);

void BM_LzCompressMixed1M(benchmark::State& state) {
	run_compress(state, mixed_data(1 << 20));
}
BENCHMARK(BM_LzCompressMixed1M)->Unit(benchmark::kMillisecond);

void BM_LzDecompressMixed1M(benchmark::State& state) {
	run_decompress(state, mixed_data(1 << 20));
}
BENCHMARK(BM_LzDecompressMixed1M)->Unit(benchmark::kMillisecond);

void BM_LzPlainScanTileLayer64K(benchmark::State& state) {
	Bytes in = tile_layer();
	for (auto _ : state) benchmark::DoNotOptimize(lz_reference(in));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_LzPlainScanTileLayer64K)->Unit(benchmark::kMillisecond);

void BM_LzPlainScanMixed1M(benchmark::State& state) {
	Bytes in = mixed_data(1 << 20);
	for (auto _ : state) benchmark::DoNotOptimize(lz_reference(in));
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}
// A single pass is forced here, so the reported time is one sample and not an average.
BENCHMARK(BM_LzPlainScanMixed1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
