// The key-value store: typed values through the script module, the file's
// exact bytes after close and after gc, the flush every 32 changes, reopening,
// a hand-built file, a writer killed in the middle of a flush, and every kind
// of corrupt file refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastruct.h"
#include "keyval.h"
#include "lua_harness.h"
#include "memory.h"
#include "test_support.h"
#include "utils.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t NEW_BASE = 0x10000;  // pool address a new store writes

// ---------------------------------------------------------------------------
// The file format, built independently of the store

void put_u32(std::string& out, uint32_t v) {
	for (int i = 0; i < 4; ++i) out.push_back((char)(v >> (8 * i)));
}

uint32_t get_u32(const std::string& s, size_t at) {
	uint32_t v = 0;
	for (int i = 3; i >= 0; --i) v = v << 8 | (uint8_t)s[at + i];
	return v;
}

void set_u32(std::string& s, size_t at, uint32_t v) {
	for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
}

struct Bucket {
	uint32_t key = 0, value = 0, hash = 0, hop = 0;
};

std::string image(uint32_t count, uint32_t mask, uint32_t base, uint32_t reserved,
                  const std::vector<Bucket>& buckets, const std::string& pool) {
	std::string out;
	for (uint32_t v : {0x3053564Bu, 12u, 16u, 16u, count, mask, 0u, base, 1u, (uint32_t)pool.size(), reserved})
		put_u32(out, v);
	for (const Bucket& b : buckets)
		for (uint32_t v : {b.key, b.value, b.hash, b.hop}) put_u32(out, v);
	return out + pool;
}

uint32_t key_hash(const std::string& key) {
	return hash_murmur(key.data(), key.size(), 7);
}

// The file a compacted store holds after these settings, in order: the
// bucket layout comes from a Dict given the same insertions, the pool is the
// keys in table order, then the values in table order.
std::string compacted_image(const std::vector<std::pair<std::string, std::string>>& sets, uint32_t reserved) {
	std::deque<std::string> strings;  // stable addresses for the Dict
	Dict ref;
	dict_init(&ref);
	for (const auto& kv : sets) {
		strings.push_back(kv.first);
		const char* k = strings.back().c_str();
		strings.push_back(kv.second);
		dict_set(&ref, k, (void*)strings.back().c_str());
	}
	const uint32_t n = ref.mask + 1;
	std::vector<Bucket> buckets(n);
	std::string keys, values;
	for (uint32_t i = 0; i < n; ++i) {
		buckets[i].hash = ref.buckets[i].hash;
		buckets[i].hop = ref.buckets[i].hop;
		if (!ref.buckets[i].key) continue;
		buckets[i].key = NEW_BASE + (uint32_t)keys.size();
		keys += std::string(ref.buckets[i].key) + '\0';
	}
	for (uint32_t i = 0; i < n; ++i) {
		if (!ref.buckets[i].key) continue;
		buckets[i].value = (uint32_t)keys.size() + (uint32_t)values.size();
		values += std::string((const char*)ref.buckets[i].value) + '\0';
	}
	for (Bucket& b : buckets)
		if (b.key) b.value += NEW_BASE;
	std::string out = image(ref.count, ref.mask, NEW_BASE, reserved, buckets, keys + values);
	dict_free(&ref);
	return out;
}

// Parses a store file with the store's own parser into key -> value.
::testing::AssertionResult read_store(const std::string& bytes, std::map<std::string, std::string>* out) {
	Dict dict;
	DArray strs;
	uint32_t base;
	KeyvalStatus status = keyval_parse(bytes.data(), bytes.size(), &dict, &strs, &base);
	if (status != KEYVAL_OK) return ::testing::AssertionFailure() << "status " << status;
	out->clear();
	for (uint32_t i = 0; i <= dict.mask; ++i)
		if (dict.buckets[i].key) (*out)[dict.buckets[i].key] = (const char*)dict.buckets[i].value;
	dict_free(&dict);
	darray_free(&strs);
	return ::testing::AssertionSuccess();
}

// Two keys sharing a home bucket in a 64-bucket table.
std::pair<std::string, std::string> colliding_keys() {
	std::map<uint32_t, std::string> seen;
	for (int i = 0;; ++i) {
		std::string k = "key" + std::to_string(i);
		auto it = seen.find(key_hash(k) & 63);
		if (it != seen.end()) return {it->second, k};
		seen[key_hash(k) & 63] = k;
	}
}

// A file built by hand from the format table, as a 32-bit process would have
// written it: its own pool address, a superseded string left in the pool,
// and "b" displaced one bucket from its home, which it shares with "a".
struct HandMade {
	std::string a, b, bytes;
	uint32_t base = 0x08A01000;
	HandMade() {
		std::tie(a, b) = colliding_keys();
		std::string pool = "stale\0"s + a + '\0' + "one\0"s + b + '\0' + "two\0"s;
		uint32_t home = key_hash(a) & 63;
		std::vector<Bucket> buckets(64);
		buckets[home] = {base + 6, base + 6 + (uint32_t)a.size() + 1, key_hash(a), 0x3};
		uint32_t b_at = (uint32_t)(6 + a.size() + 1 + 4);
		buckets[(home + 1) & 63] = {base + b_at, base + b_at + (uint32_t)b.size() + 1, key_hash(b), 0};
		bytes = image(2, 63, base, 2048, buckets, pool);
	}
};

// ---------------------------------------------------------------------------

class KeyvalFile : public ::testing::Test {
protected:
	TempDir dir;
	std::string path = dir.file("store.kv");
	void TearDown() override { keyval_close(); }
};

TEST_F(KeyvalFile, BytesAfterCloseAreTheCompactedImage) {
	keyval_init(path.c_str());
	keyval_set("name", "bob");
	keyval_set_int("level", 3);
	keyval_set("name", "alice");
	keyval_set_float("score", 12.5f);
	keyval_set_bool("muted", false);
	EXPECT_FALSE(file_present(path));  // five changes: not flushed yet
	keyval_close();
	EXPECT_EQ(read_file(path),
	          compacted_image({{"name", "bob"}, {"level", "3"}, {"name", "alice"}, {"score", "12.500000"}, {"muted", ""}},
	                          1024));
	EXPECT_FALSE(file_present(path + ".tmp"));
}

TEST_F(KeyvalFile, GcKeepsOneCopyOfEachLiveStringAndReservesTheOldPoolSize) {
	keyval_init(path.c_str());
	std::vector<std::pair<std::string, std::string>> sets;
	uint32_t used = 0;
	for (int i = 0; i < 100; ++i) {
		std::string key = "k" + std::to_string(i % 7), value = "value number " + std::to_string(i);
		keyval_set(key.c_str(), value.c_str());
		sets.push_back({key, value});
		used += (uint32_t)(key.size() + value.size() + 2);
	}
	ASSERT_GT(used, 1024u);
	keyval_gc();
	keyval_flush();  // 100 settings: four since the last flush
	EXPECT_EQ(read_file(path), compacted_image(sets, used));
	EXPECT_STREQ(keyval_get("k3", ""), "value number 94");
}

TEST_F(KeyvalFile, FlushesAtEveryThirtySecondChange) {
	keyval_init(path.c_str());
	std::map<std::string, std::string> stored;
	for (int i = 1; i <= 31; ++i) keyval_set_int("count", i);
	EXPECT_FALSE(file_present(path));
	keyval_set_int("count", 32);
	ASSERT_TRUE(read_store(read_file(path), &stored));
	EXPECT_EQ(stored["count"], "32");

	std::string after_32 = read_file(path);
	keyval_set_int("count", 33);
	EXPECT_EQ(read_file(path), after_32);
	keyval_close();
	ASSERT_TRUE(read_store(read_file(path), &stored));
	EXPECT_EQ(stored["count"], "33");
	EXPECT_LT(read_file(path).size(), after_32.size());  // compacted at close

	// A wipe is a change too: it reaches the file at close.
	keyval_init(path.c_str());
	keyval_wipe();
	keyval_close();
	ASSERT_TRUE(read_store(read_file(path), &stored));
	EXPECT_TRUE(stored.empty());
}

TEST_F(KeyvalFile, ReopensManyTimesInOneProcess) {
	// More reopenings than the scheduler has critical sections.
	for (int round = 0; round < 20; ++round) {
		keyval_init(path.c_str());
		EXPECT_EQ(keyval_get_int("round", -1), round - 1);
		EXPECT_EQ(keyval_get_int("first", -1), round ? 0 : -1);
		keyval_set_int("round", round);
		if (round == 0) keyval_set_int("first", 0);
		keyval_close();
	}
	// Nothing changed: close leaves the file alone.
	std::string before = read_file(path);
	keyval_init(path.c_str());
	EXPECT_EQ(keyval_get_int("round", -1), 19);
	keyval_close();
	EXPECT_EQ(read_file(path), before);
}

TEST_F(KeyvalFile, StringsReadFromTheStoreCanBeStoredAgain) {
	keyval_init(path.c_str());
	keyval_set("seed", std::string(300, 'x').c_str());
	// Each setting appends: the pool moves several times while the value
	// being stored lies inside it.
	for (int i = 0; i < 40; ++i) keyval_set(("copy" + std::to_string(i)).c_str(), keyval_get("seed", ""));
	keyval_set("seed", keyval_get("copy39", ""));
	for (int i = 0; i < 40; ++i) EXPECT_EQ(std::string(keyval_get(("copy" + std::to_string(i)).c_str(), "")), std::string(300, 'x'));
	EXPECT_EQ(std::string(keyval_get("seed", "")), std::string(300, 'x'));
}

TEST_F(KeyvalFile, LoadsAHandBuiltFileAndKeepsItsPoolAddress) {
	HandMade hand;
	write_file(path, hand.bytes);
	keyval_init(path.c_str());
	EXPECT_STREQ(keyval_get(hand.a.c_str(), ""), "one");
	EXPECT_STREQ(keyval_get(hand.b.c_str(), ""), "two");
	EXPECT_STREQ(keyval_get("stale", "absent"), "absent");
	keyval_set(hand.b.c_str(), "three");
	keyval_set("new", "four");
	keyval_close();

	std::string written = read_file(path);
	EXPECT_EQ(get_u32(written, 28), hand.base);
	std::map<std::string, std::string> stored;
	ASSERT_TRUE(read_store(written, &stored));
	EXPECT_EQ(stored, (std::map<std::string, std::string>{{hand.a, "one"}, {hand.b, "three"}, {"new", "four"}}));
	keyval_init(path.c_str());
	EXPECT_STREQ(keyval_get(hand.b.c_str(), ""), "three");
}

// A child writes generation after generation of 32 large values (one flush
// each) and is killed at some instant: the file is always one whole generation.
TEST_F(KeyvalFile, AWriterKilledDuringAFlushLeavesAWholeStore) {
	const std::string big(64 * 1024, 'v');
	for (int round = 0; round < 8; ++round) {
		file_remove(path.c_str());  // each round from a fresh store, to keep the files small
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			log_level = LOG_LEVEL_WARNING;
			keyval_init(path.c_str());
			for (uint32_t gen = 0;; ++gen)
				for (int k = 0; k < 32; ++k)
					keyval_set(("k" + std::to_string(k)).c_str(), (std::to_string(gen) + big).c_str());
		}
		auto start = std::chrono::steady_clock::now();
		while (!file_present(path) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		std::this_thread::sleep_for(std::chrono::milliseconds(10 + 25 * round));
		kill(pid, SIGKILL);
		int status;
		waitpid(pid, &status, 0);

		std::map<std::string, std::string> stored;
		ASSERT_TRUE(read_store(read_file(path), &stored)) << "round " << round;
		ASSERT_EQ(stored.size(), 32u);
		for (const auto& kv : stored) EXPECT_EQ(kv.second, stored.begin()->second) << kv.first;
	}
}

// One 1 KB value set 32 times a frame for 100 frames, over three runs: the
// superseded copies are dropped as they outgrow the live data, so every
// automatic write stays about the size of the store (its cost is that of
// its bytes and its sync; the time is not measured, a loaded machine would
// make it noise), and the file left at close holds the live strings only.
TEST_F(KeyvalFile, RepeatedSettingsDoNotGrowTheFile) {
	const std::string value(1024, 'v');
	const uint32_t live = (uint32_t)(strlen("key") + 1 + value.size() + 1);
	for (int run = 0; run < 3; ++run) {
		SCOPED_TRACE("run " + std::to_string(run));
		keyval_init(path.c_str());
		uint32_t largest_pool = 0;
		for (int frame = 0; frame < 100; ++frame) {
			for (int i = 0; i < 32; ++i) keyval_set("key", value.c_str());
			largest_pool = std::max(largest_pool, get_u32(read_file(path), 36));
		}
		keyval_close();
		EXPECT_LE(largest_pool, 2 * live);
		std::string written = read_file(path);
		EXPECT_EQ(get_u32(written, 36), live);
		EXPECT_LT(written.size(), 2 * live + 44 + 64 * 16);
	}
	EXPECT_FALSE(file_present(path + ".tmp"));
}

// A store whose changes already reached the file is still left compacted
// at close: the automatic write does not take the compaction's place.
TEST_F(KeyvalFile, CloseCompactsAfterAnAutomaticWrite) {
	keyval_init(path.c_str());
	for (int i = 0; i < 32; ++i) keyval_set_int("count", i);
	std::string after_flush = read_file(path);
	keyval_close();
	std::map<std::string, std::string> stored;
	ASSERT_TRUE(read_store(read_file(path), &stored));
	EXPECT_EQ(stored, (std::map<std::string, std::string>{{"count", "31"}}));
	EXPECT_EQ(get_u32(read_file(path), 36), strlen("count") + 1 + strlen("31") + 1);
	EXPECT_LT(read_file(path).size(), after_flush.size());
}

// ---------------------------------------------------------------------------
// Corrupt files

struct Corruption {
	const char* what;
	std::function<void(std::string&)> change;
	KeyvalStatus status;
};

// Offsets in the hand-made image.
constexpr size_t MASK_AT = 20, ITEM_SIZE_AT = 32, USED_AT = 36, RESERVED_AT = 40, TABLE_AT = 44;

size_t bucket_at(uint32_t i) { return TABLE_AT + 16 * (size_t)i; }

TEST(KeyvalCorrupt, EveryInconsistencyIsRefused) {
	HandMade hand;
	const uint32_t home = key_hash(hand.a) & 63;
	const std::vector<Corruption> cases = {
		{"wrong magic", [](std::string& s) { s[0] = 'X'; }, KEYVAL_BAD_FILE},
		{"other entry size", [](std::string& s) { set_u32(s, 8, 24); }, KEYVAL_SIZE_MISMATCH},
		{"other header size", [](std::string& s) { set_u32(s, 4, 16); }, KEYVAL_SIZE_MISMATCH},
		{"shorter than the sizes", [](std::string& s) { s.resize(10); }, KEYVAL_BAD_FILE},
		{"shorter than the headers", [](std::string& s) { s.resize(40); }, KEYVAL_BAD_FILE},
		{"table size not a power of two", [](std::string& s) { set_u32(s, MASK_AT, 62); }, KEYVAL_BAD_FILE},
		{"table larger than the file", [](std::string& s) { set_u32(s, MASK_AT, 0xFFFFFFFF); }, KEYVAL_BAD_FILE},
		{"table of 2^31 buckets", [](std::string& s) { set_u32(s, MASK_AT, 0x7FFFFFFF); }, KEYVAL_BAD_FILE},
		{"pool cut short", [](std::string& s) { s.pop_back(); }, KEYVAL_BAD_FILE},
		{"used beyond reserved", [](std::string& s) { set_u32(s, RESERVED_AT, 4); }, KEYVAL_BAD_FILE},
		{"used beyond the file", [](std::string& s) { set_u32(s, USED_AT, get_u32(s, USED_AT) + 1); }, KEYVAL_BAD_FILE},
		{"items not bytes", [](std::string& s) { set_u32(s, ITEM_SIZE_AT, 2); }, KEYVAL_BAD_FILE},
		{"key before the pool", [=](std::string& s) { set_u32(s, bucket_at(home), hand.base - 1); }, KEYVAL_BAD_FILE},
		{"key past the used pool", [=](std::string& s) { set_u32(s, bucket_at(home), hand.base + get_u32(s, USED_AT)); }, KEYVAL_BAD_FILE},
		{"value past the used pool", [=](std::string& s) { set_u32(s, bucket_at(home) + 4, hand.base + 0x7FFFFFFF); }, KEYVAL_BAD_FILE},
		{"last string unterminated", [](std::string& s) { s.back() = 'x'; }, KEYVAL_BAD_FILE},
		{"hash not the key's", [=](std::string& s) { set_u32(s, bucket_at(home) + 8, key_hash(hand.a) ^ 64); }, KEYVAL_BAD_FILE},
		{"entry not marked at home", [=](std::string& s) { set_u32(s, bucket_at(home) + 12, 0x1); }, KEYVAL_BAD_FILE},
		{"hop bit on an empty bucket", [=](std::string& s) { set_u32(s, bucket_at(home) + 12, 0x7); }, KEYVAL_BAD_FILE},
		{"hop bit on another home's entry",
		 [=](std::string& s) { set_u32(s, bucket_at((home + 63) & 63) + 12, 0x2); }, KEYVAL_BAD_FILE},
		{"entry out of its neighbourhood", [=](std::string& s) {
			 std::string b = s.substr(bucket_at(home), 16);
			 s.replace(bucket_at(home), 16, 16, '\0');
			 s.replace(bucket_at((home + 40) & 63), 16, b);
			 set_u32(s, bucket_at(home) + 12, 0x2);
		 }, KEYVAL_BAD_FILE},
	};

	std::map<std::string, std::string> stored;
	ASSERT_TRUE(read_store(hand.bytes, &stored));
	for (const Corruption& c : cases) {
		std::string bytes = hand.bytes;
		c.change(bytes);
		Dict dict;
		DArray strs;
		uint32_t base;
		MemStats before;
		mem_stats(&before);
		EXPECT_EQ(keyval_parse(bytes.data(), bytes.size(), &dict, &strs, &base), c.status) << c.what;
		MemStats after;
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated) << c.what << ": a refused file keeps nothing";
	}
}

TEST(KeyvalCorrupt, TheLoaderEndsTheProcessWithItsMessage) {
	TempDir dir;
	std::string path = dir.file("store.kv");
	HandMade hand;
	const std::vector<std::pair<std::function<void(std::string&)>, const char*>> cases = {
		{[](std::string& s) { s[3] = 0; }, "ERROR: Unable to load keyval file"},
		{[](std::string& s) { set_u32(s, 12, 8); }, "ERROR: keyval struct size mismatch"},
		{[](std::string& s) { set_u32(s, MASK_AT, 65); }, "ERROR: Unable to load keyval file"},
		{[](std::string& s) { s.resize(3); }, "ERROR: Unable to load keyval file"},
	};
	for (const auto& c : cases) {
		std::string bytes = hand.bytes;
		c.first(bytes);
		write_file(path, bytes);
		EXPECT_EXIT({ keyval_init(path.c_str()); exit(0); }, ::testing::ExitedWithCode(1), c.second) << c.second;
	}
	EXPECT_EXIT({ keyval_get("x", ""); exit(0); }, ::testing::ExitedWithCode(1), "ERROR: keyval store is not open");
}

// ---------------------------------------------------------------------------
// The script module

class KeyvalScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		LuaTest::SetUp();
		lua_pushstring(L, dir.file("store.kv").c_str());
		lua_setglobal(L, "store_path");
	}
	void TearDown() override {
		keyval_close();
		LuaTest::TearDown();
	}
};

TEST_F(KeyvalScript, ValuesTakeTheTypeOfTheDefault) {
	EXPECT_LUA(R"(
		keyval.init(store_path)
		-- set value, stored text, then reads as {default, expected}
		local cases = {
		  {0.5, '0.500000', {{1, 0.5}, {true, true}}},
		  {'12', '12.000000', {{0, 12}}},
		  {false, '', {{true, false}, {0, 0}}},
		  {true, '1', {{false, true}, {0, 1}}},
		  {0, '0.000000', {{false, true}}},
		  {16777217, '16777216.000000', {{0, 16777216}}},
		  {-2.25, '-2.250000', {{0, -2.25}}},
		  {'hello', 'hello', {{7, 7}, {false, true}, {'x', 'hello'}}},
		  {'', '', {{3, 3}, {true, false}}},
		}
		for i, c in ipairs(cases) do
		  local key = 'key' .. i
		  keyval.set(key, c[1])
		  check_eq(keyval.get(key, 'default'), c[2], key .. ' text')
		  for _, read in ipairs(c[3]) do
		    check_eq(keyval.get(key, read[1]), read[2], key .. ' read with ' .. tostring(read[1]))
		  end
		end
		check_eq(keyval.get('absent', 4), 4)
		check_eq(keyval.get('absent', '5'), 5)
		check_eq(keyval.get('absent', false), false)
		check_eq(keyval.get('absent', 'text'), 'text')
	)");
}

TEST_F(KeyvalScript, PersistsAndRefusesBadValues) {
	EXPECT_LUA(R"(
		keyval.init(store_path)
		keyval.set('volume', 0.75)
		keyval.set('name', 'ann')
		keyval.set('gone', 'soon')
		keyval.wipe()
		keyval.set('name', 'bea')
		keyval.close()
		keyval.init(store_path)
		check_eq(keyval.get('name', ''), 'bea')
		check_eq(keyval.get('volume', 1), 1)
		check_eq(keyval.get('gone', 'x'), 'x')
		keyval.set('a', 'b')
		keyval.flush()
		keyval.gc()
		check_eq(keyval.get('a', ''), 'b')
		check_error('bad keyval.get default value type', keyval.get, 'name', {})
		check_error('bad keyval.get default value type', keyval.get, 'name')
		check_error('bad keyval.set value type', keyval.set, 'name', nil)
		check_error('bad keyval.set value type', keyval.set, 'name', print)
		check_error_match('bad argument #1 to .*string expected', keyval.init)
	)");
}

}  // namespace
