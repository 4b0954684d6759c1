// Containers and the tracker against their standard-library counterparts.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "darray.h"
#include "datastruct.h"
#include "memory.h"

namespace {

constexpr int KEY_COUNT = 100000;

// 100k short keys ("k" and up to six digits), and a shuffled lookup order.
struct Keys {
	// The tables store pointers to these strings as values, so the vector must not change once the
	// constructor is done.
	std::vector<std::string> text;
	std::vector<uint32_t> order;
	Keys() {
		std::mt19937 rng(1);
		// The last digit of i is appended to the random number: a draw of 482 at i = 17 gives
		// "k4827".
		for (int i = 0; i < KEY_COUNT; ++i) text.push_back("k" + std::to_string(rng() % 1000000) + std::to_string(i % 10));
		std::sort(text.begin(), text.end());
		// Removing duplicates leaves fewer than KEY_COUNT keys, and the loop below tops them up.
		// Its names carry the growing size and start with "x", so they clash neither with each
		// other nor with the "k" keys.
		text.erase(std::unique(text.begin(), text.end()), text.end());
		while ((int)text.size() < KEY_COUNT) text.push_back("x" + std::to_string(text.size()));
		for (uint32_t i = 0; i < text.size(); ++i) order.push_back(i);
		// Lookups in shuffled order do not walk the strings in the order they are stored.
		std::shuffle(order.begin(), order.end(), rng);
	}
};

// Built on the first call and then shared, so both sides of each comparison see the same keys in
// the same order. The benchmarks call it before their timed loops.
const Keys& keys() {
	static Keys k;
	return k;
}

void BM_DictGet(benchmark::State& state) {
	const Keys& k = keys();
	Dict d;
	dict_init(&d);
	for (const auto& s : k.text) dict_set(&d, s.c_str(), (void*)&s);
	for (auto _ : state) {
		for (uint32_t i : k.order) benchmark::DoNotOptimize(dict_get(&d, k.text[i].c_str()));
	}
	// One iteration is a full pass over the keys, so the item count is iterations times keys.
	state.SetItemsProcessed(state.iterations() * k.order.size());
	dict_free(&d);
}
BENCHMARK(BM_DictGet);

void BM_UnorderedMapGet(benchmark::State& state) {
	const Keys& k = keys();
	std::unordered_map<std::string, void*> m;
	for (const auto& s : k.text) m[s] = (void*)&s;
	for (auto _ : state) {
		// The result of find is dereferenced unchecked, which holds because every key was inserted
		// above.
		for (uint32_t i : k.order) benchmark::DoNotOptimize(m.find(k.text[i])->second);
	}
	state.SetItemsProcessed(state.iterations() * k.order.size());
}
BENCHMARK(BM_UnorderedMapGet);

// Building a table of 100k keys from empty.
void BM_DictSet(benchmark::State& state) {
	const Keys& k = keys();
	for (auto _ : state) {
		Dict d;
		dict_init(&d);
		for (uint32_t i : k.order) dict_set(&d, k.text[i].c_str(), (void*)&k.text[i]);
		benchmark::DoNotOptimize(d.buckets);
		// Setting up and freeing the table are part of the timed work, as the map's construction
		// and destruction are in BM_UnorderedMapSet.
		dict_free(&d);
	}
	state.SetItemsProcessed(state.iterations() * k.order.size());
}
BENCHMARK(BM_DictSet);

void BM_UnorderedMapSet(benchmark::State& state) {
	const Keys& k = keys();
	for (auto _ : state) {
		std::unordered_map<std::string, void*> m;
		for (uint32_t i : k.order) m[k.text[i]] = (void*)&k.text[i];
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(state.iterations() * k.order.size());
}
BENCHMARK(BM_UnorderedMapSet);

// Replacing values of present keys.
void BM_DictSetExisting(benchmark::State& state) {
	const Keys& k = keys();
	Dict d;
	dict_init(&d);
	// Every key goes in beforehand, so the timed loop only meets present keys.
	for (const auto& s : k.text) dict_set(&d, s.c_str(), nullptr);
	for (auto _ : state) {
		for (uint32_t i : k.order) dict_set(&d, k.text[i].c_str(), (void*)&k.text[i]);
	}
	state.SetItemsProcessed(state.iterations() * k.order.size());
	dict_free(&d);
}
BENCHMARK(BM_DictSetExisting);

void BM_UnorderedMapSetExisting(benchmark::State& state) {
	const Keys& k = keys();
	std::unordered_map<std::string, void*> m;
	for (const auto& s : k.text) m[s] = nullptr;
	for (auto _ : state) {
		for (uint32_t i : k.order) m[k.text[i]] = (void*)&k.text[i];
	}
	state.SetItemsProcessed(state.iterations() * k.order.size());
}
BENCHMARK(BM_UnorderedMapSetExisting);

// 64 blocks of mixed small sizes taken, then given back in another order.
constexpr int BLOCKS = 64;

void BM_MemAllocFree(benchmark::State& state) {
	void* p[BLOCKS];
	for (auto _ : state) {
		// Sizes stay between 16 and 255 bytes: i = 13 gives 481 % 240 = 1, so 17 bytes.
		for (int i = 0; i < BLOCKS; ++i) p[i] = MEM_ALLOC(16 + (i * 37) % 240);
		// 29 shares no factor with 64, so the walk 0, 29, 58, 23 and so on reaches each block
		// exactly once. If BLOCKS became a multiple of 29, some blocks would be freed twice and
		// others not at all.
		for (int i = 0; i < BLOCKS; ++i) MEM_FREE(p[(i * 29) % BLOCKS]);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(BM_MemAllocFree);

void BM_MallocFree(benchmark::State& state) {
	void* p[BLOCKS];
	for (auto _ : state) {
		for (int i = 0; i < BLOCKS; ++i) {
			p[i] = malloc(16 + (i * 37) % 240);
			// Keeps the compiler from dropping malloc and free pairs whose memory is otherwise
			// unused.
			benchmark::DoNotOptimize(p[i]);
		}
		for (int i = 0; i < BLOCKS; ++i) free(p[(i * 29) % BLOCKS]);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(BM_MallocFree);

// 100k 4-byte items appended to an empty array.
void BM_DArrayAppend(benchmark::State& state) {
	for (auto _ : state) {
		DArray a = darray_create(sizeof(uint32_t), 0);
		for (uint32_t i = 0; i < KEY_COUNT; ++i) darray_append(&a, &i);
		benchmark::DoNotOptimize(a.data);
		darray_free(&a);
	}
	state.SetItemsProcessed(state.iterations() * KEY_COUNT);
}
BENCHMARK(BM_DArrayAppend);

void BM_VectorPushBack(benchmark::State& state) {
	for (auto _ : state) {
		// No reserve, so regrowth is part of the measured cost, and so is the release at the end
		// of each iteration.
		std::vector<uint32_t> v;
		for (uint32_t i = 0; i < KEY_COUNT; ++i) v.push_back(i);
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * KEY_COUNT);
}
BENCHMARK(BM_VectorPushBack);

}  // namespace
