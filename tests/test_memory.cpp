// Tracked allocation and block pools. The tracker's statistics are process
// wide, so every check works on differences.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memory.h"
#include "mempool.h"
#include "utils.h"

namespace {

std::vector<std::string> read_lines(const char* path) {
	std::vector<std::string> lines;
	FILE* f = fopen(path, "r");
	if (!f) return lines;
	char buf[1024];
	while (fgets(buf, sizeof(buf), f)) lines.push_back(buf);
	fclose(f);
	return lines;
}

void write_text(const char* path, const char* text) {
	FILE* f = fopen(path, "w");
	ASSERT_NE(f, nullptr) << path;
	fputs(text, f);
	fclose(f);
}

// The names in a folder, sorted.
std::vector<std::string> folder_entries(const char* path) {
	std::vector<std::string> names;
	DIR* d = opendir(path);
	if (!d) return names;
	while (struct dirent* e = readdir(d))
		if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
	closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

MemStats stats_now() {
	MemStats s;
	mem_stats(&s);
	return s;
}

uint32_t header_word(const void* p, int k) {
	uint32_t w;
	memcpy(&w, (const char*)p - 8 + 4 * k, sizeof(w));
	return w;
}

// Runs the test inside a fresh temporary folder (dumps land in the working folder).
class ScopedTempCwd {
public:
	ScopedTempCwd() {
		char tmpl[] = "/tmp/prennet_mem_XXXXXX";
		dir_ = mkdtemp(tmpl);
		EXPECT_NE(getcwd(old_, sizeof(old_)), nullptr);
		EXPECT_EQ(chdir(dir_.c_str()), 0);
	}
	~ScopedTempCwd() {
		EXPECT_EQ(chdir(old_), 0);
		std::string cmd = "rm -rf " + dir_;
		EXPECT_EQ(system(cmd.c_str()), 0);
	}

private:
	std::string dir_;
	char old_[4096];
};

// Live tracked blocks, read from a dump: header line, one line per block, total line.
uint32_t live_blocks() {
	ScopedTempCwd tmp;
	mem_dump("count.txt");
	return (uint32_t)read_lines("count.txt").size() - 2;
}

std::string dump_line(uint32_t number, const char* file, unsigned line, size_t size, const void* user_ptr) {
	char buf[512];
	snprintf(buf, sizeof(buf), " %u: %s:%u:\t%zu\t%p08\n", number, file, line, size,
	         (const void*)((const char*)user_ptr - 8));
	return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tracking allocator

TEST(Memory, FreeSwapsLastRecordIntoPlaceAndRewritesItsHeader) {
	ScopedTempCwd tmp;
	uint32_t base = live_blocks();

	void* a = MEM_ALLOC(16);
	void* b = MEM_ALLOC(32); const unsigned line_b = __LINE__;
	EXPECT_EQ(header_word(a, 0), base);
	EXPECT_EQ(header_word(a, 1), ~base);
	EXPECT_EQ(header_word(b, 0), base + 1);
	EXPECT_EQ(header_word(b, 1), ~(base + 1));

	MEM_FREE(a);
	EXPECT_EQ(header_word(b, 0), base);
	EXPECT_EQ(header_word(b, 1), ~base);

	mem_dump("dump.txt");
	std::vector<std::string> lines = read_lines("dump.txt");
	ASSERT_EQ(lines.size(), base + 3u);
	EXPECT_EQ(lines[0], "Memory allocations dump:\n");
	// B now sits in A's old slot: number base + 1, the address of its header.
	EXPECT_EQ(lines[base + 1], dump_line(base + 1, __FILE__, line_b, 32, b));
	char total[128];
	snprintf(total, sizeof(total), "Total memory allocated: %zu bytes\n", (size_t)stats_now().bytes_allocated);
	EXPECT_EQ(lines.back(), total);
	MEM_FREE(b);
}

TEST(Memory, StatisticsOfAllocCallocReallocAndFree) {
	ScopedTempCwd tmp;
	MemStats s0 = stats_now();

	char* p = (char*)MEM_ALLOC(10);
	memcpy(p, "0123456789", 10);
	MemStats s1 = stats_now();
	EXPECT_EQ(s1.n_allocations - s0.n_allocations, 1u);
	EXPECT_EQ(s1.bytes_allocated - s0.bytes_allocated, 10u);

	p = (char*)mem_realloc(p, 30, "src/resize.cpp", 77);
	MemStats s2 = stats_now();
	EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
	EXPECT_EQ(s2.bytes_allocated - s1.bytes_allocated, 20u);
	EXPECT_EQ(s2.n_allocations, s1.n_allocations);
	EXPECT_EQ(s2.n_deallocations, s1.n_deallocations);

	// The record names the resize's call site.
	mem_dump("dump.txt");
	std::vector<std::string> lines = read_lines("dump.txt");
	uint32_t i = header_word(p, 0);
	ASSERT_LT(i + 1, lines.size());
	EXPECT_EQ(lines[i + 1], dump_line(i + 1, "src/resize.cpp", 77, 30, p));

	uint8_t* z = (uint8_t*)MEM_CALLOC(7, 9);
	EXPECT_TRUE(std::all_of(z, z + 63, [](uint8_t v) { return v == 0; }));
	EXPECT_EQ(stats_now().bytes_allocated - s2.bytes_allocated, 63u);

	MemStats s3 = stats_now();
	MEM_FREE(nullptr);
	MemStats s4 = stats_now();
	EXPECT_EQ(memcmp(&s3, &s4, sizeof(MemStats)), 0);

	MEM_FREE(z);
	MEM_FREE(p);
	MemStats s5 = stats_now();
	EXPECT_EQ(s5.bytes_allocated, s0.bytes_allocated);
	EXPECT_EQ(s5.n_deallocations - s0.n_deallocations, 2u);
	EXPECT_EQ(s5.n_allocations - s0.n_allocations, 2u);
}

TEST(Memory, PeakFollowsTheLargestLiveTotal) {
	MemStats s0 = stats_now();
	uint32_t above = s0.peak_bytes_allocated - s0.bytes_allocated + 4096;
	void* p = MEM_ALLOC(above);
	MemStats s1 = stats_now();
	EXPECT_EQ(s1.peak_bytes_allocated, s1.bytes_allocated);
	p = MEM_REALLOC(p, above + 100);
	EXPECT_EQ(stats_now().peak_bytes_allocated, s1.bytes_allocated + 100);
	MEM_FREE(p);
	MemStats s2 = stats_now();
	EXPECT_EQ(s2.peak_bytes_allocated, s1.bytes_allocated + 100);
	EXPECT_EQ(s2.bytes_allocated, s0.bytes_allocated);
}

// In a folder the test can write to: a dump that made the missing folder, or
// fell back to another name, would leave something behind.
TEST(Memory, DumpToAnUncreatableFileWritesNothing) {
	ScopedTempCwd tmp;
	write_text("plain", "a file, not a folder\n");
	for (const char* path : {"missing/dump.txt", "missing/deeper/dump.txt", "plain/dump.txt"}) {
		SCOPED_TRACE(path);
		mem_dump(path);
		EXPECT_EQ(folder_entries("."), std::vector<std::string>{"plain"});
		EXPECT_EQ(read_lines("plain"), std::vector<std::string>{"a file, not a folder\n"});
	}
	// The same dump does land in a folder that exists.
	mem_dump("dump.txt");
	EXPECT_EQ(read_lines("dump.txt").at(0), "Memory allocations dump:\n");
}

// Filling the 8192-record table leaves "mem.txt" and grows the table; every
// block stays recorded and is freed correctly afterwards, in any order.
TEST(Memory, FullTableWritesMemTxtAndGrows) {
	ScopedTempCwd tmp;
	MemStats s0 = stats_now();
	uint32_t base = live_blocks();
	ASSERT_LT(base, 8192u);

	std::vector<uint32_t*> blocks;
	unsigned alloc_line = 0;
	auto alloc_one = [&] {
		uint32_t* p = (uint32_t*)MEM_ALLOC(sizeof(uint32_t)); alloc_line = __LINE__;
		*p = (uint32_t)blocks.size();
		blocks.push_back(p);
	};
	while (base + blocks.size() < 8192) alloc_one();
	EXPECT_NE(access("mem.txt", F_OK), 0) << "no dump before the table is full";

	alloc_one();
	std::vector<std::string> lines = read_lines("mem.txt");
	ASSERT_EQ(lines.size(), 8192u + 2);
	EXPECT_EQ(lines[0], "Memory allocations dump:\n");
	// The dump shows the full table: the last record is the block before this one.
	EXPECT_EQ(lines[8192], dump_line(8192, __FILE__, alloc_line, 4, blocks[blocks.size() - 2]));
	EXPECT_EQ(header_word(blocks.back(), 0), 8192u);

	// The grown table fills again at twice the size.
	EXPECT_EQ(unlink("mem.txt"), 0);
	while (base + blocks.size() < 16384) alloc_one();
	EXPECT_NE(access("mem.txt", F_OK), 0);
	alloc_one();
	EXPECT_EQ(read_lines("mem.txt").size(), 16384u + 2);

	MemStats s1 = stats_now();
	EXPECT_EQ(s1.bytes_allocated - s0.bytes_allocated, 4 * blocks.size());

	std::mt19937 rng(12345);
	std::vector<uint32_t> order(blocks.size());
	for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
	std::shuffle(order.begin(), order.end(), rng);
	for (uint32_t i : order) {
		ASSERT_EQ(*blocks[i], i);
		uint32_t index = header_word(blocks[i], 0);
		ASSERT_EQ(header_word(blocks[i], 1), ~index);
		MEM_FREE(blocks[i]);
	}
	MemStats s2 = stats_now();
	EXPECT_EQ(s2.bytes_allocated, s0.bytes_allocated);
	EXPECT_EQ(s2.n_allocations - s0.n_allocations, blocks.size());
	EXPECT_EQ(s2.n_deallocations - s0.n_deallocations, blocks.size());
	EXPECT_EQ(live_blocks(), base);
}

// Worker threads reach the tracker through their containers.
TEST(Memory, ConcurrentAllocReallocFreeKeepTheTableConsistent) {
	MemStats s0 = stats_now();
	const int threads = 4, ops = 20000;
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t) {
		workers.emplace_back([t] {
			std::mt19937 rng(100 + t);
			std::vector<std::pair<uint8_t*, uint32_t>> live;
			for (int i = 0; i < ops; ++i) {
				uint32_t r = rng() % 8;
				if (live.size() < 64 && r < 4) {
					uint32_t size = 1 + rng() % 64;
					uint8_t* p = (uint8_t*)MEM_ALLOC(size);
					memset(p, (uint8_t)size, size);
					live.push_back({p, size});
				} else if (!live.empty() && r < 6) {
					auto& b = live[rng() % live.size()];
					uint32_t size = 1 + rng() % 64;
					uint8_t* p = (uint8_t*)MEM_REALLOC(b.first, size);
					for (uint32_t k = 0; k < std::min(size, b.second); ++k) ASSERT_EQ(p[k], (uint8_t)b.second);
					memset(p, (uint8_t)size, size);
					b = {p, size};
				} else if (!live.empty()) {
					size_t k = rng() % live.size();
					for (uint32_t j = 0; j < live[k].second; ++j) ASSERT_EQ(live[k].first[j], (uint8_t)live[k].second);
					MEM_FREE(live[k].first);
					live[k] = live.back();
					live.pop_back();
				}
			}
			for (auto& b : live) MEM_FREE(b.first);
		});
	}
	for (auto& w : workers) w.join();
	MemStats s1 = stats_now();
	EXPECT_EQ(s1.bytes_allocated, s0.bytes_allocated);
	EXPECT_EQ(s1.n_allocations - s0.n_allocations, s1.n_deallocations - s0.n_deallocations);
}

// ---------------------------------------------------------------------------
// Block pools

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define PRENNET_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(PRENNET_TEST_SANITIZED)
constexpr bool ADDRESS_LIMIT_USABLE = false;  // the sanitizer's shadow needs the address space
#else
constexpr bool ADDRESS_LIMIT_USABLE = true;
#endif

// Limits this process to what it maps now and `more` bytes.
static void limit_address_space(size_t more) {
	unsigned long pages = 0;
	FILE* f = fopen("/proc/self/statm", "r");
	if (f) {
		if (fscanf(f, "%lu", &pages) != 1) pages = 0;
		fclose(f);
	}
	rlim_t bytes = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + more;
	struct rlimit limit = {bytes, bytes};
	setrlimit(RLIMIT_AS, &limit);
}

// Memory that cannot be had ends the process with the size and the call
// site (here under a limit of 1 GiB more than the process maps) instead of
// a write through null.
TEST(MemoryDeathTest, AllocationsThatCannotBeHadAreFatalAndNamed) {
	struct Case {
		const char* what;
		bool needs_limit;
		std::function<void()> call;
		const char* message;  // a regular expression
	};
	const Case cases[] = {
	    {"4 GiB", false, [] { mem_alloc((size_t)4 << 30, "src/x.cpp", 7); },
	     "ERROR: Out of memory: 4294967296 bytes asked for at src/x.cpp:7"},
	    {"just past the 32-bit record", false, [] { mem_alloc(0xFFFFFFF8u, "src/x.cpp", 8); },
	     "ERROR: Out of memory: 4294967288 bytes asked for at src/x.cpp:8"},
	    {"count times size wraps", false, [] { mem_calloc(SIZE_MAX / 2, 4, "src/y.cpp", 9); },
	     "ERROR: Out of memory: [0-9]+ bytes asked for at src/y.cpp:9"},
	    {"more than the limit", true, [] { mem_alloc((size_t)3 << 30, "src/z.cpp", 10); },
	     "ERROR: Out of memory: 3221225472 bytes asked for at src/z.cpp:10"},
	    {"resize past the limit", true,
	     [] {
		     void* p = mem_alloc(16, "src/z.cpp", 11);
		     mem_realloc(p, (size_t)3 << 30, "src/z.cpp", 12);
	     },
	     "ERROR: Out of memory: 3221225472 bytes asked for at src/z.cpp:12"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_limit && !ADDRESS_LIMIT_USABLE) continue;
		EXPECT_EXIT(
		    {
			    log_init(NULL, LOG_LEVEL_INFO);
			    if (c.needs_limit) limit_address_space((size_t)1 << 30);
			    c.call();
			    exit(0);
		    },
		    testing::ExitedWithCode(1), c.message);
	}
}

TEST(MemPool, ChunkSizesAreWholeItems) {
	struct Case {
		uint32_t item, chunk_bytes, want_item, want_chunk;
	};
	const Case cases[] = {
	    {48, MEMPOOL_DEFAULT_CHUNK_BYTES, 48, 32736},  // 682 items
	    {16, 1024, 16, 1024},                          // 64 items
	    {2, 100, 4, 100},                              // a free item holds a 4-byte link
	    {100, 50, 100, 100},                           // at least one item per chunk
	};
	for (const Case& c : cases) {
		MemPool pool;
		if (c.chunk_bytes == MEMPOOL_DEFAULT_CHUNK_BYTES)
			mempool_init(&pool, c.item);
		else
			mempool_init_ex(&pool, c.item, c.chunk_bytes);
		EXPECT_EQ(pool.item_size, c.want_item) << c.item;
		EXPECT_EQ(pool.chunk_size, c.want_chunk) << c.item;
		EXPECT_TRUE(list_empty(&pool.chunks)) << "no memory before the first alloc";
	}
}

TEST(MemPool, ChunksAppearExactlyWhenFullAndFreedBlocksComeBackFirst) {
	MemStats s0 = stats_now();
	MemPool pool;
	mempool_init_ex(&pool, 16, 1024);
	const uint32_t n = 64;

	std::vector<char*> blocks;
	for (uint32_t i = 0; i < n; ++i) blocks.push_back((char*)mempool_alloc(&pool));
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, 1u);
	EXPECT_EQ(stats_now().bytes_allocated - s0.bytes_allocated, 1024 + sizeof(MemPoolChunk));
	for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(blocks[i], blocks[0] + 16 * i);

	blocks.push_back((char*)mempool_alloc(&pool));  // call n + 1
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, 2u);
	EXPECT_FALSE(blocks[0] <= blocks[n] && blocks[n] < blocks[0] + 1024);

	// Last in, first out within a chunk; the first chunk is searched first.
	mempool_free(&pool, blocks[3]);
	EXPECT_EQ(mempool_alloc(&pool), blocks[3]);
	mempool_free(&pool, blocks[5]);
	mempool_free(&pool, blocks[7]);
	mempool_free(&pool, blocks[n]);
	EXPECT_EQ(mempool_alloc(&pool), blocks[7]);
	EXPECT_EQ(mempool_alloc(&pool), blocks[5]);
	EXPECT_EQ(mempool_alloc(&pool), blocks[n]);
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, 2u);

	// Ownership ends exactly at the last item of each chunk.
	EXPECT_TRUE(mempool_owner(&pool, blocks[0]));
	EXPECT_TRUE(mempool_owner(&pool, blocks[n - 1] + 15));
	EXPECT_FALSE(mempool_owner(&pool, blocks[0] + 1024));
	EXPECT_TRUE(mempool_owner(&pool, blocks[n] + 1023));
	EXPECT_FALSE(mempool_owner(&pool, blocks[n] + 1024));
	EXPECT_FALSE(mempool_owner(&pool, blocks[0] - 1));
	int local;
	EXPECT_FALSE(mempool_owner(&pool, &local));

	mempool_drain(&pool);
	EXPECT_EQ(stats_now().bytes_allocated, s0.bytes_allocated);
	EXPECT_TRUE(list_empty(&pool.chunks));
	EXPECT_FALSE(mempool_owner(&pool, blocks[0]));
}

TEST(MemPool, FreeAllRethreadsEveryChunkInOrderAndDrainAllowsReuse) {
	MemStats s0 = stats_now();
	MemPool pool;
	mempool_init_ex(&pool, 24, 24 * 10);

	std::vector<char*> blocks;
	for (int i = 0; i < 25; ++i) blocks.push_back((char*)mempool_alloc(&pool));  // 3 chunks
	uint32_t chunks_made = stats_now().n_allocations - s0.n_allocations;
	EXPECT_EQ(chunks_made, 3u);
	mempool_free(&pool, blocks[12]);
	mempool_free(&pool, blocks[2]);

	mempool_free_all(&pool);
	// Every block of every chunk is handed out again, oldest chunk first, ascending.
	for (int i = 0; i < 30; ++i) {
		char* p = (char*)mempool_alloc(&pool);
		if (i < 25) {
			EXPECT_EQ(p, blocks[i]) << i;
		}
		memset(p, 0xAB, 24);  // items in use are the caller's bytes
	}
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, chunks_made);
	// The 31st block needs a fourth chunk.
	mempool_alloc(&pool);
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, chunks_made + 1);

	mempool_drain(&pool);
	EXPECT_EQ(stats_now().bytes_allocated, s0.bytes_allocated);
	EXPECT_EQ(pool.item_size, 24u);
	EXPECT_EQ(pool.chunk_size, 240u);

	// A drained pool is usable again with the same sizes.
	void* p = mempool_alloc(&pool);
	EXPECT_TRUE(mempool_owner(&pool, p));
	mempool_free(&pool, p);
	EXPECT_EQ(mempool_alloc(&pool), p);
	mempool_drain(&pool);
	EXPECT_EQ(stats_now().bytes_allocated, s0.bytes_allocated);
}

TEST(MemPool, OneItemChunks) {
	MemStats s0 = stats_now();
	MemPool pool;
	mempool_init_ex(&pool, 100, 50);
	void* a = mempool_alloc(&pool);
	void* b = mempool_alloc(&pool);
	EXPECT_EQ(stats_now().n_allocations - s0.n_allocations, 2u);
	mempool_free(&pool, a);
	EXPECT_EQ(mempool_alloc(&pool), a);
	EXPECT_FALSE(mempool_owner(&pool, (char*)a + 100));
	mempool_free(&pool, b);
	mempool_drain(&pool);
	EXPECT_EQ(stats_now().bytes_allocated, s0.bytes_allocated);
}
