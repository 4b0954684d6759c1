// DArray, List, Heap, AATree and Dict. Every fixture checks that a test
// gives back all the tracked bytes it took.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "darray.h"
#include "datastruct.h"
#include "memory.h"
#include "utils.h"

namespace {

// Current figure from the allocator's own counter. Tests subtract two readings to get the net
// bytes taken in between; memory of the standard containers does not show in it, as GrowthFigures
// creates a std::vector between its two readings.
uint32_t live_bytes() {
	MemStats s;
	mem_stats(&s);
	return s.bytes_allocated;
}

// SetUp and TearDown bracket the test body with two readings, so a test has to free its container
// before it returns. A failed ASSERT leaves the body early and skips that free, so a leak message
// after another failure may be just its consequence.
class Containers : public ::testing::Test {
protected:
	void SetUp() override { bytes_before_ = live_bytes(); }
	void TearDown() override { EXPECT_EQ(live_bytes(), bytes_before_) << "tracked bytes leaked"; }

private:
	uint32_t bytes_before_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// DArray

using DArrayTest = Containers;

TEST_F(DArrayTest, CreateReservesAtLeastOneKilobyteAndOneItem) {
	struct Case {
		uint32_t item_size, reserve, want;
	};
	// The wanted count is the largest of the asked reserve, 1024 / item_size rounded down, and 1.
	// For 24-byte items that is 42 (1008 bytes, just under a kilobyte); for 2000-byte items the
	// division gives 0, so the minimum of one item applies.
	const Case cases[] = {{8, 16, 128}, {2000, 0, 1}, {4, 0, 256}, {1, 2000, 2000}, {24, 16, 42}, {1024, 0, 1}};
	for (const Case& c : cases) {
		uint32_t before = live_bytes();
		DArray a = darray_create(c.item_size, c.reserve);
		EXPECT_EQ(a.reserved, c.want) << c.item_size << "/" << c.reserve;
		EXPECT_EQ(a.size, 0u);
		EXPECT_EQ(live_bytes() - before, c.item_size * c.want);
		darray_free(&a);
		EXPECT_EQ(a.data, nullptr);
		EXPECT_EQ(a.item_size + a.size + a.reserved, 0u);
	}
}

// Doubling up to 1 MB of storage, then about 512 KB at a time.
TEST_F(DArrayTest, GrowthFigures) {
	struct Case {
		uint32_t item_size, reserved, want;
	};
	// Each row gives the storage before and after one append to a full array. Past 1 MB the step
	// is 524288 / item_size rounded down, but at least 1: 4-byte items gain 131072, while 1 MB
	// items would gain 0 and so get the minimum.
	const Case cases[] = {
	    {2000, 1, 2},                // the second item of a one-item array
	    {8, 128, 256},
	    {4, 262144, 524288},         // exactly 1 MB still doubles
	    {4, 262145, 262145 + 131072},
	    {2000, 600, 600 + 262},      // 1.2 MB: 524288 / 2000 items more
	    {1 << 20, 2, 3},             // items above 512 KB still grow by one
	};
	for (const Case& c : cases) {
		DArray a = darray_create(c.item_size, c.reserved);
		// The rows work only with reserves that creation does not round up: 128 items of 8 bytes
		// are exactly the one-kilobyte minimum. A smaller reserve would stop the test here.
		ASSERT_EQ(a.reserved, c.reserved);
		// Brings size up to reserved, so that the single append further down is the one that must
		// grow.
		darray_append_nulls(&a, c.reserved);
		EXPECT_EQ(a.reserved, c.reserved) << "filling does not grow";
		uint32_t before = live_bytes();
		std::vector<char> item(c.item_size, 'x');
		darray_append(&a, item.data());
		EXPECT_EQ(a.reserved, c.want) << c.item_size << "/" << c.reserved;
		EXPECT_EQ(a.size, c.reserved + 1);
		// The net change covers just the added items, which shows that the old storage is not
		// still held beside the new one.
		EXPECT_EQ(live_bytes() - before, (uint32_t)((uint64_t)c.item_size * (c.want - c.reserved)));
		// Looks at the last byte of the new item, so a copy shorter than item_size would be
		// noticed.
		EXPECT_EQ(((char*)darray_get(&a, c.reserved))[c.item_size - 1], 'x');
		darray_free(&a);
	}

	// A bulk append larger than the growth step takes exactly what it needs.
	DArray a = darray_create(4, 0);
	// The array has room for 256 items and doubling would give 512, still too few for 1000, so the
	// storage goes straight to 1000.
	std::vector<uint32_t> many(1000, 7);
	darray_append_multi(&a, many.data(), 1000);
	EXPECT_EQ(a.reserved, 1000u);
	// Size now equals reserved, so an append of nothing that grew even by one step would change
	// the figure below.
	darray_append_multi(&a, many.data(), 0);
	EXPECT_EQ(a.reserved, 1000u);
	darray_free(&a);
}

// Leak dumps name the code that created an array; its growth is the array's own.
TEST_F(DArrayTest, StorageIsAttributedToTheCreatorThenToGrowth) {
	// Finds the dump line for a storage block. The four bytes that start 8 bytes before the data
	// hold the block's record index, and one line precedes the records in the dump, so index 0 is
	// the second line. Reading stops there and the dump file is removed.
	auto record_of = [](const void* data) {
		uint32_t index;
		memcpy(&index, (const char*)data - 8, sizeof(index));
		const char* path = "darray_attribution.txt";
		mem_dump(path);
		std::string line;
		if (FILE* f = fopen(path, "r")) {
			char buf[1024];
			for (uint32_t i = 0; i <= index + 1 && fgets(buf, sizeof(buf), f); ++i) line = buf;
			fclose(f);
		}
		remove(path);
		return line;
	};
	// Both statements must stay on one line: the expected text is built from __LINE__ and has to
	// match the line on which the array is created.
	DArray a = darray_create(4, 0); const unsigned line = __LINE__;
	std::string created = std::string(": ") + __FILE__ + ":" + std::to_string(line) + ":\t1024\t";
	EXPECT_NE(record_of(a.data).find(created), std::string::npos) << record_of(a.data);
	// One item more than the 256 reserved, so the storage doubles to 512 items, the 2048 bytes
	// looked for below.
	darray_append_nulls(&a, 257);
	// The index is read again from a.data, because growth may have moved the storage.
	std::string grown = record_of(a.data);
	EXPECT_NE(grown.find("darray.cpp:"), std::string::npos) << grown;
	EXPECT_NE(grown.find(":\t2048\t"), std::string::npos) << grown;
	darray_free(&a);
}

TEST_F(DArrayTest, ShrinkAndReserve) {
	DArray a = darray_create(4, 0);
	darray_shrink(&a);
	EXPECT_EQ(a.reserved, 1u) << "an empty array keeps room for one item";

	uint32_t v = 42;
	// Starting from room for one item, the appends double it to 2, 4 and then 8, so the shrink
	// below has three spare items to give back.
	for (int i = 0; i < 5; ++i) darray_append(&a, &v);
	darray_shrink(&a);
	EXPECT_EQ(a.reserved, 5u);
	EXPECT_EQ(DARRAY_DATA(&a, uint32_t)[4], 42u);

	darray_reserve(&a, 3);
	EXPECT_EQ(a.reserved, 5u) << "reserve never shrinks";
	// An explicit reserve gives exactly the asked count; it is not rounded up to the next
	// doubling.
	darray_reserve(&a, 77);
	EXPECT_EQ(a.reserved, 77u);
	EXPECT_EQ(DARRAY_DATA(&a, uint32_t)[0], 42u);
	darray_free(&a);
}

// Every edit against std::vector, across growth.
TEST_F(DArrayTest, EditsMatchAVector) {
	// The fixed seed makes a failing step repeat in the next run.
	std::mt19937 rng(7);
	DArray a = darray_create(sizeof(uint32_t), 0);
	std::vector<uint32_t> ref;
	// Of the seven draws, five add items and two remove one, a gain of 6 per 7 steps on average.
	// The array ends near 17,000 items, so it passes through several doublings.
	for (int step = 0; step < 20000; ++step) {
		uint32_t v = rng();
		switch (rng() % 7) {
		case 0:
		case 1:
			darray_append(&a, &v);
			ref.push_back(v);
			break;
		case 2: {
			// The position may equal the size, which makes the insert an append; the empty array
			// is covered this way too.
			uint32_t at = rng() % (ref.size() + 1);
			darray_insert(&a, at, &v);
			ref.insert(ref.begin() + at, v);
			break;
		}
		case 3: {
			uint32_t items[3] = {v, v + 1, v + 2};
			darray_append_multi(&a, items, 3);
			ref.insert(ref.end(), items, items + 3);
			break;
		}
		case 4:
			darray_append_nulls(&a, 2);
			ref.insert(ref.end(), 2, 0);
			break;
		case 5:
			if (!ref.empty()) {
				uint32_t at = rng() % ref.size();
				darray_remove(&a, at);
				ref.erase(ref.begin() + at);
			}
			break;
		case 6:
			if (!ref.empty()) {
				uint32_t at = rng() % ref.size();
				darray_remove_fast(&a, at);
				// The fast removal fills the hole with the last item instead of shifting the tail,
				// so order is not kept. If the removed item is the last one, the assignment
				// changes nothing and the pop does the work.
				ref[at] = ref.back();
				ref.pop_back();
			}
			break;
		}
		ASSERT_EQ(a.size, ref.size());
		ASSERT_GE(a.reserved, a.size);
		// The contents are compared now and then to keep the run short, while the size is checked
		// at each step. An empty vector is left out because its data pointer may be null, which
		// memcmp does not accept.
		if ((step % 500 == 0 || step == 19999) && !ref.empty()) {
			ASSERT_EQ(memcmp(a.data, ref.data(), ref.size() * 4), 0) << "step " << step;
		}
	}
	darray_free(&a);
}

// The operations other modules use instead of writing the fields.
TEST_F(DArrayTest, ClearPopResizeAndCreated) {
	DArray a = {};
	EXPECT_FALSE(darray_created(&a)) << "a zero-filled array was never created";
	a = darray_create(sizeof(uint32_t), 4);
	EXPECT_TRUE(darray_created(&a));
	// This is 256 and not the 4 asked for, since creation reserves a kilobyte.
	const uint32_t reserved = a.reserved;

	for (uint32_t v = 1; v <= 3; ++v) darray_append(&a, &v);
	// The returned pointer leads into the array's storage, where the dropped item still lies. It
	// has to be read before a later append writes over that place.
	uint32_t* last = (uint32_t*)darray_pop(&a);
	EXPECT_EQ(*last, 3u) << "pop hands back the item it dropped";
	EXPECT_EQ(a.size, 2u);
	EXPECT_EQ(*(uint32_t*)darray_pop(&a), 2u);
	EXPECT_EQ(a.size, 1u);

	uint32_t before = live_bytes();
	darray_clear(&a);
	EXPECT_EQ(a.size, 0u);
	EXPECT_EQ(a.reserved, reserved) << "clear keeps the storage";
	EXPECT_EQ(live_bytes(), before);

	// Items written in the reserved room become part of the array, and a
	// size past the storage grows it as an append would (doubling here).
	for (uint32_t i = 0; i < reserved; ++i) ((uint32_t*)darray_get(&a, 0))[i] = 100 + i;
	darray_resize(&a, reserved);
	EXPECT_EQ(a.size, reserved);
	EXPECT_EQ(a.reserved, reserved);
	// One past the storage: 257 items are needed, 256 are reserved, so it doubles to 512.
	darray_resize(&a, reserved + 1);
	EXPECT_EQ(a.size, reserved + 1);
	EXPECT_EQ(a.reserved, 2 * reserved);
	EXPECT_EQ(DARRAY_DATA(&a, uint32_t)[reserved - 1], 100 + reserved - 1) << "growth keeps the items";
	darray_resize(&a, 1);
	EXPECT_EQ(a.size, 1u);
	EXPECT_EQ(a.reserved, 2 * reserved) << "a smaller size keeps the storage";
	EXPECT_EQ(DARRAY_DATA(&a, uint32_t)[0], 100u);

	darray_free(&a);
	EXPECT_FALSE(darray_created(&a)) << "a freed array reads as never created";
}

// ---------------------------------------------------------------------------
// List

namespace {
// The link is deliberately usable at a place other than the start: LIST_ENTRY has to subtract its
// offset to get from the node back to the item.
struct Item {
	int value;
	ListNode link;
};

// The list is circular and has no null end, so the walk stops on coming back to the head, which
// carries no item.
std::vector<int> forward(List* head) {
	std::vector<int> out;
	for (ListNode* n = head->next; n != head; n = n->next) out.push_back(LIST_ENTRY(n, Item, link)->value);
	return out;
}

// Follows the prev links and then reverses the result. It equals forward() when both directions
// describe the same order, so comparing the two reveals a link updated on one side only.
std::vector<int> backward(List* head) {
	std::vector<int> out;
	for (ListNode* n = head->prev; n != head; n = n->prev) out.push_back(LIST_ENTRY(n, Item, link)->value);
	std::reverse(out.begin(), out.end());
	return out;
}
}  // namespace

TEST(List, CircularLinksInBothDirections) {
	List head;
	list_init(&head);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ(head.next, &head);
	EXPECT_EQ(head.prev, &head);

	// The nodes live inside these stack items and the list just links them; nothing here has to be
	// freed.
	Item items[6];
	for (int i = 0; i < 6; ++i) items[i].value = i;
	list_push_back(&head, &items[1].link);
	list_push_back(&head, &items[2].link);
	list_push_front(&head, &items[0].link);
	// Inserting 4 and then 3 after the same node puts 3 in front of 4, giving 2, 3, 4.
	list_insert_after(&items[2].link, &items[4].link);
	list_insert_after(&items[2].link, &items[3].link);
	list_push_back(&head, &items[5].link);
	EXPECT_EQ(forward(&head), (std::vector<int>{0, 1, 2, 3, 4, 5}));
	EXPECT_EQ(backward(&head), forward(&head));

	list_remove(&items[3].link);
	ListNode* last = list_pop_back(&head);
	ListNode* first = list_pop_front(&head);
	EXPECT_EQ(last, &items[5].link);
	EXPECT_EQ(first, &items[0].link);
	EXPECT_EQ(first->next, &items[1].link) << "a popped node keeps its links";
	EXPECT_EQ(forward(&head), (std::vector<int>{1, 2, 4}));
	EXPECT_EQ(backward(&head), forward(&head));

	list_remove(&items[1].link);
	list_remove(&items[4].link);
	list_pop_front(&head);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ(head.prev, &head);
}

// ---------------------------------------------------------------------------
// Heap

using HeapTest = Containers;

TEST_F(HeapTest, PopsInKeyOrderAndEqualKeysDoNotSwap) {
	Heap h = heap_init();
	// 128 items of 8 bytes: the heap starts with the array's one-kilobyte minimum.
	EXPECT_EQ(h.reserved, 128u);
	EXPECT_EQ(h.item_size, 8u);

	// The last key is placed under 5, swaps with it, and then meets the first 1 at the root. An
	// equal parent stops the climb, so item 101 stays on top.
	const int32_t keys[] = {5, 1, 3, 1};
	for (uint32_t i = 0; i < 4; ++i) heap_push(&h, keys[i], 100 + i);
	EXPECT_EQ(heap_size(&h), 4u);
	uint32_t data = 0;
	EXPECT_EQ(heap_peek(&h, &data), 1);
	EXPECT_EQ(data, 101u) << "the later equal key did not climb over the earlier one";
	EXPECT_EQ(heap_peek(&h, nullptr), 1);

	std::vector<int32_t> popped;
	while (heap_size(&h)) popped.push_back(heap_pop(&h, nullptr));
	EXPECT_EQ(popped, (std::vector<int32_t>{1, 1, 3, 5}));

	// Equal keys stay where they are: after the root goes, the last item
	// moved to the root is not swapped with an equal child.
	heap_push(&h, 1, 10);
	heap_push(&h, 1, 20);
	heap_push(&h, 1, 30);
	std::vector<uint32_t> order;
	while (heap_size(&h)) {
		heap_pop(&h, &data);
		order.push_back(data);
	}
	// The heap holds 10, 20, 30 in that order. Removing 10 moves the last item, 30, to the root,
	// and its equal child 20 does not displace it.
	EXPECT_EQ(order, (std::vector<uint32_t>{10, 30, 20}));

	// Two equal children: the item sinks to the left one, so the left
	// child's data comes out next.
	const int32_t tie_keys[] = {1, 3, 3, 9};
	// After item 0 goes, key 9 sinks from the root past two children with key 3. Taking the right
	// one would give the order 0, 2, 1, 3 instead.
	for (uint32_t i = 0; i < 4; ++i) heap_push(&h, tie_keys[i], i);
	order.clear();
	while (heap_size(&h)) {
		heap_pop(&h, &data);
		order.push_back(data);
	}
	EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3}));
	heap_free(&h);
}

TEST_F(HeapTest, MatchesAPriorityQueueAndKeepsHeapOrder) {
	std::mt19937 rng(99);
	Heap h = heap_init();
	std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> ref;
	for (int step = 0; step < 30000; ++step) {
		// Two pushes for one pop on average, so the heap grows to about 10,000 items. An empty
		// heap is pushed to rather than popped.
		if (ref.empty() || rng() % 3 != 0) {
			int32_t key = (int32_t)(rng() % 2001) - 1000;
			// The data is computed from the key, wrapping for negative keys. Keys repeat often,
			// and this way the pairing can be checked without knowing which of several equal keys
			// comes out first.
			heap_push(&h, key, (uint32_t)key * 3u);
			ref.push(key);
		} else {
			uint32_t data;
			int32_t key = heap_pop(&h, &data);
			ASSERT_EQ(key, ref.top());
			ASSERT_EQ(data, (uint32_t)key * 3u);
			ref.pop();
		}
		ASSERT_EQ(heap_size(&h), ref.size());
		if (step % 1000 == 0) {
			const HeapItem* items = (const HeapItem*)h.data;
			// The children of item p are at 2p + 1 and 2p + 2, so (i - 1) / 2 is the parent of
			// item i; the root has none and is skipped.
			for (uint32_t i = 1; i < h.size; ++i) ASSERT_LE(items[(i - 1) / 2].key, items[i].key);
		}
	}
	heap_free(&h);
}

// ---------------------------------------------------------------------------
// AATree

namespace {

// Checks the tree's structure; returns its height.
int check_tree(AATree* t, const std::map<int32_t, uint32_t>& ref) {
	EXPECT_EQ(aatree_size(t), ref.size());
	if (t->root == -1) {
		EXPECT_TRUE(ref.empty());
		return 0;
	}
	const AATreeNode* nodes = (const AATreeNode*)t->nodes.data;
	const int32_t n = (int32_t)t->nodes.size;
	EXPECT_EQ(nodes[t->root].parent, -1);

	std::vector<bool> seen(n, false);
	std::vector<std::pair<int32_t, uint32_t>> inorder;
	int height = 0;
	// Iterative walk that also checks every link.
	struct Frame {
		int32_t node;
		int depth;
		// False when the node is first met and its links are checked, true when its left subtree
		// is done and its key is due in the sorted sequence.
		bool expanded;
	};
	std::vector<Frame> stack{{t->root, 1, false}};
	while (!stack.empty()) {
		Frame f = stack.back();
		stack.pop_back();
		const AATreeNode& x = nodes[f.node];
		if (f.expanded) {
			inorder.push_back({x.key, x.data});
			continue;
		}
		EXPECT_FALSE(seen[f.node]) << "node reached twice";
		seen[f.node] = true;
		height = std::max(height, f.depth);
		// AA levels: leaves at 1, left child one below, right child equal or
		// one below, right grandchild below, two children above level 1.
		if (x.left == -1) {
			EXPECT_EQ(x.level, 1) << "key " << x.key;
		}
		if (x.left != -1) {
			EXPECT_TRUE(x.left >= 0 && x.left < n);
			EXPECT_EQ(nodes[x.left].parent, f.node);
			EXPECT_EQ(nodes[x.left].level, x.level - 1) << "key " << x.key;
		}
		if (x.right != -1) {
			EXPECT_TRUE(x.right >= 0 && x.right < n);
			EXPECT_EQ(nodes[x.right].parent, f.node);
			int32_t rl = nodes[x.right].level;
			EXPECT_TRUE(rl == x.level || rl == x.level - 1) << "key " << x.key;
			if (nodes[x.right].right != -1) {
				// Two right links in a row on the same level would break the balance rule, so the
				// level has to drop by the second one.
				EXPECT_LT(nodes[nodes[x.right].right].level, x.level) << "key " << x.key;
			}
		} else {
			EXPECT_EQ(x.level, 1) << "key " << x.key;
		}
		// Pushed in reverse: the stack hands back the left subtree, then the node itself, then the
		// right subtree, which yields the keys in ascending order.
		if (x.right != -1) stack.push_back({x.right, f.depth + 1, false});
		stack.push_back({f.node, f.depth, true});
		if (x.left != -1) stack.push_back({x.left, f.depth + 1, false});
	}
	// The array must stay dense: a removal that left its node behind in the array would show up
	// here as a slot that the walk did not reach.
	EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) << "array holds an unlinked node";
	EXPECT_TRUE(std::equal(inorder.begin(), inorder.end(), ref.begin(), ref.end(),
	                       [](const std::pair<int32_t, uint32_t>& a, const std::pair<const int32_t, uint32_t>& b) {
		                       return a.first == b.first && a.second == b.second;
	                       }));
	return height;
}

}  // namespace

using AATreeTest = Containers;

TEST_F(AATreeTest, InsertFindRemoveBasics) {
	AATree t;
	aatree_init(&t);
	EXPECT_EQ(t.root, -1);
	// 42 is 1024 / 24 rounded down, the array's one-kilobyte minimum for 24-byte nodes.
	EXPECT_EQ(t.nodes.reserved, 42u);
	// Find and remove report an absent key as 0, the same as stored data of 0. The keys below are
	// therefore paired with nonzero data, the smallest being 995 for key -5.
	EXPECT_EQ(aatree_find(&t, 5), 0u);
	EXPECT_EQ(aatree_remove(&t, 5), 0u);

	const int32_t keys[] = {50, 20, 80, 10, 30, 70, 90, -5, 25, 35};
	for (int32_t k : keys) EXPECT_TRUE(aatree_insert(&t, k, (uint32_t)(k + 1000)));
	EXPECT_FALSE(aatree_insert(&t, 30, 1));
	EXPECT_EQ(aatree_size(&t), 10u);
	EXPECT_EQ(aatree_find(&t, 30), 1030u) << "a failed insert changes nothing";

	uint32_t data;
	EXPECT_EQ(aatree_min(&t, &data), -5);
	EXPECT_EQ(data, 995u);
	EXPECT_EQ(aatree_max(&t, nullptr), 90);

	EXPECT_EQ(aatree_remove(&t, 31), 0u);
	EXPECT_EQ(aatree_size(&t), 10u);

	// Every key, each data back once. This order empties the root's right
	// side before removing the root, whose left subtree must survive.
	const int32_t order[] = {10, 20, 25, 70, 80, 90, 35, -5, 50, 30};
	std::map<int32_t, uint32_t> ref;
	for (int32_t k : keys) ref[k] = (uint32_t)(k + 1000);
	for (int32_t k : order) {
		EXPECT_EQ(aatree_remove(&t, k), (uint32_t)(k + 1000));
		EXPECT_EQ(aatree_find(&t, k), 0u);
		EXPECT_EQ(aatree_remove(&t, k), 0u);
		ref.erase(k);
		check_tree(&t, ref);
	}
	EXPECT_EQ(t.root, -1);
	EXPECT_EQ(aatree_size(&t), 0u);

	// Clear keeps the storage.
	for (int32_t k = 0; k < 100; ++k) aatree_insert(&t, k, 1);
	// A hundred nodes exceed the first 42, so the figure kept here is that of grown storage.
	uint32_t reserved = t.nodes.reserved;
	aatree_clear(&t);
	EXPECT_EQ(t.root, -1);
	EXPECT_EQ(aatree_size(&t), 0u);
	EXPECT_EQ(t.nodes.reserved, reserved);
	EXPECT_TRUE(aatree_insert(&t, 7, 8));
	EXPECT_EQ(aatree_find(&t, 7), 8u);
	aatree_free(&t);
	EXPECT_EQ(t.root, -1);
}

// Mixed operations against std::map, checked as they go.
TEST_F(AATreeTest, RandomOperationsMatchAMap) {
	std::mt19937 rng(2024);
	AATree t;
	aatree_init(&t);
	std::map<int32_t, uint32_t> ref;
	int max_height = 0;
	for (int step = 0; step < 40000; ++step) {
		// Phases of growth and shrinkage so the tree both deepens and empties.
		int32_t range = (step / 5000) % 2 ? 200 : 3000;
		// Keys lie evenly around zero: -1500 to 1499 in the wide phase, -100 to 99 in the narrow
		// one, where repeated inserts and successful removals are far more likely.
		int32_t key = (int32_t)(rng() % (uint32_t)range) - range / 2;
		uint32_t op = rng() % 10;
		if (op < 4) {
			// Setting the lowest bit keeps the data from being 0, which find and remove return for
			// an absent key.
			uint32_t data = rng() | 1;
			bool fresh = ref.find(key) == ref.end();
			ASSERT_EQ(aatree_insert(&t, key, data), fresh);
			if (fresh) ref[key] = data;
		} else if (op < 7) {
			auto it = ref.find(key);
			ASSERT_EQ(aatree_remove(&t, key), it == ref.end() ? 0u : it->second);
			if (it != ref.end()) ref.erase(it);
		} else if (op < 9) {
			auto it = ref.find(key);
			ASSERT_EQ(aatree_find(&t, key), it == ref.end() ? 0u : it->second);
		} else if (!ref.empty()) {
			uint32_t data;
			ASSERT_EQ(aatree_min(&t, &data), ref.begin()->first);
			ASSERT_EQ(data, ref.begin()->second);
			ASSERT_EQ(aatree_max(&t, &data), ref.rbegin()->first);
			ASSERT_EQ(data, ref.rbegin()->second);
		}
		ASSERT_EQ(aatree_size(&t), ref.size());
		if (step % 250 == 0) {
			max_height = std::max(max_height, check_tree(&t, ref));
			// A failure inside check_tree does not end the test by itself; stopping here keeps a
			// broken tree from failing again at later steps.
			ASSERT_FALSE(HasFailure()) << "step " << step;
		}
	}
	check_tree(&t, ref);
	// The height is only written to the test report; no limit is asserted on it.
	RecordProperty("max_height", max_height);
	aatree_free(&t);
}

// ---------------------------------------------------------------------------
// Dict

namespace {

// The seed must be the one the dictionary uses: check_dict compares this value with the stored
// hashes, and keys_with_home picks keys by it.
uint32_t key_hash(const char* s) {
	return hash_murmur(s, strlen(s), 7);
}

// Keys whose home bucket in a 64-bucket table is `home`.
std::vector<std::string> keys_with_home(uint32_t home, size_t count, const char* prefix) {
	// The dictionary keeps the key pointers it is given, so the returned vector has to outlive the
	// entries made from it and must not be resized meanwhile.
	std::vector<std::string> out;
	for (uint32_t i = 0; out.size() < count; ++i) {
		std::string k = prefix + std::to_string(i);
		// The home is the low six bits of the hash. This holds while the mask is 63; after a
		// growth the same keys may have different homes.
		if ((key_hash(k.c_str()) & 63) == home) out.push_back(k);
	}
	return out;
}

// Every entry within 32 of its home, every hop bit naming one of them.
void check_dict(const Dict* d, size_t entries) {
	uint32_t buckets = d->mask + 1;
	ASSERT_EQ(buckets & d->mask, 0u) << "bucket count is a power of two";
	size_t occupied = 0, bits = 0;
	for (uint32_t i = 0; i < buckets; ++i) {
		const DictEntry& e = d->buckets[i];
		bits += (size_t)__builtin_popcount(e.hop);
		for (uint32_t k = 0; k < 32; ++k) {
			if (!(e.hop & (1u << k))) continue;
			// Bit k of bucket i stands for the bucket k places on, wrapping at the table's end:
			// with 64 buckets, bit 10 of bucket 60 means bucket 6.
			const DictEntry& x = d->buckets[(i + k) & d->mask];
			ASSERT_NE(x.key, nullptr);
			ASSERT_EQ(x.hash & d->mask, i);
		}
		if (!e.key) continue;
		++occupied;
		ASSERT_EQ(e.hash, key_hash(e.key));
		uint32_t home = e.hash & d->mask;
		// The unsigned difference is masked so that distance wraps as well: from home 60 to bucket
		// 6 it is (6 - 60) & 63 = 10.
		uint32_t dist = (i - home) & d->mask;
		ASSERT_LT(dist, 32u) << e.key;
		ASSERT_TRUE(d->buckets[home].hop & (1u << dist)) << e.key;
	}
	ASSERT_EQ(occupied, entries);
	// With each entry's own bit confirmed above, equal totals leave no room for a stale or doubled
	// hop bit.
	ASSERT_EQ(bits, entries);
}

}  // namespace

using DictTest = Containers;

TEST_F(DictTest, ResizesOnTheInsertionThatPassesSevenEighths) {
	Dict d;
	dict_init(&d);
	EXPECT_EQ(d.mask, 63u);
	EXPECT_EQ(d.count, 0u);
	// The strings are all made before the first insertion. Growing this vector later could move
	// them, and with them the characters the dictionary points to.
	std::vector<std::string> keys;
	for (int i = 0; i < 57; ++i) keys.push_back("key" + std::to_string(i));
	// 56 entries are exactly seven eighths: 56 * 8 = 448 = 64 * 7. The limit has to be passed, not
	// just reached, so the table keeps its size.
	for (int i = 0; i < 56; ++i) ASSERT_TRUE(dict_insert(&d, keys[i].c_str(), &keys[i]));
	EXPECT_EQ(d.mask, 63u);
	ASSERT_TRUE(dict_insert(&d, keys[56].c_str(), &keys[56]));  // 57 * 8 > 64 * 7
	EXPECT_EQ(d.mask, 127u);
	// The resize recounts the old entries only; the new one is not counted again.
	EXPECT_EQ(d.count, 56u);
	for (auto& k : keys) EXPECT_EQ(dict_get(&d, k.c_str()), &k);
	check_dict(&d, 57);
	dict_free(&d);
}

TEST_F(DictTest, KeysAreComparedByContentAndTheFirstPointerIsKept) {
	Dict d;
	dict_init(&d);
	// Two arrays are used because equal string literals may share one address, which would hide a
	// comparison by pointer.
	char first[] = "apple";
	char second[] = "apple";
	int v1 = 1, v2 = 2, v3 = 3;

	dict_set(&d, first, &v1);
	dict_set(&d, second, &v2);
	DictEntry* e = dict_entry(&d, "apple");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->key, first);
	EXPECT_EQ(e->value, &v2);
	EXPECT_EQ(dict_get(&d, second), &v2);

	EXPECT_FALSE(dict_insert(&d, second, &v3));
	EXPECT_EQ(dict_get(&d, "apple"), &v2);
	EXPECT_EQ(dict_entry(&d, "apple")->key, first);

	e->value = &v3;  // changed in place
	EXPECT_EQ(dict_get(&d, "apple"), &v3);
	EXPECT_EQ(dict_get(&d, "appl"), nullptr);
	EXPECT_EQ(dict_get(&d, ""), nullptr);
	EXPECT_EQ(dict_entry(&d, "pear"), nullptr);

	// Deleting an absent key changes nothing.
	std::vector<DictEntry> before(d.buckets, d.buckets + d.mask + 1);
	uint32_t count = d.count;
	EXPECT_EQ(dict_delete(&d, "pear"), nullptr);
	// Compares the whole table byte by byte, so a hop word changed by the failed deletion would be
	// seen as well as a changed key or value.
	EXPECT_EQ(memcmp(before.data(), d.buckets, before.size() * sizeof(DictEntry)), 0);
	EXPECT_EQ(d.count, count);

	EXPECT_EQ(dict_delete(&d, "apple"), &v3);
	EXPECT_EQ(dict_get(&d, "apple"), nullptr);
	EXPECT_EQ(dict_delete(&d, "apple"), nullptr);
	EXPECT_EQ(d.count, count) << "deletion does not lower the count";
	check_dict(&d, 0);

	// The empty string is a key like any other.
	EXPECT_TRUE(dict_insert(&d, "", &v1));
	EXPECT_EQ(dict_get(&d, ""), &v1);
	dict_free(&d);
}

// A key that still lives past a hole left by a deletion is found as present.
TEST_F(DictTest, PresenceIsSeenPastADeletedBucket) {
	Dict d;
	dict_init(&d);
	std::vector<std::string> k = keys_with_home(5, 3, "h");
	int v[3] = {0, 1, 2};
	for (int i = 0; i < 3; ++i) ASSERT_TRUE(dict_insert(&d, k[i].c_str(), &v[i]));
	EXPECT_EQ(dict_delete(&d, k[1].c_str()), &v[1]);
	// The three keys share home 5 and the middle one is gone. A search that stopped at the hole
	// would miss this key and store it a second time; following the hop bits of the home finds it.
	EXPECT_FALSE(dict_insert(&d, k[2].c_str(), &v[0]));
	EXPECT_EQ(dict_get(&d, k[2].c_str()), &v[2]);
	dict_set(&d, k[2].c_str(), &v[1]);
	EXPECT_EQ(dict_get(&d, k[2].c_str()), &v[1]);
	check_dict(&d, 2);
	dict_free(&d);
}

// Ten keys at home 10 and then keys at home 0: the 23rd of those finds its
// first empty bucket at distance 32, and the entry in bucket 10 moves to 32.
TEST_F(DictTest, HopscotchDisplacementMovesAnEntryTowardsItsHome) {
	Dict d;
	dict_init(&d);
	std::vector<std::string> at10 = keys_with_home(10, 10, "a");
	std::vector<std::string> at0 = keys_with_home(0, 23, "b");
	for (auto& k : at10) ASSERT_TRUE(dict_insert(&d, k.c_str(), &k));
	for (size_t i = 0; i < 22; ++i) ASSERT_TRUE(dict_insert(&d, at0[i].c_str(), &at0[i]));
	// The ten keys of home 10 fill buckets 10 to 19. Those of home 0 take 0 to 9 and then 20 to
	// 31, which makes 22 and ends at distance 31, the farthest a hop word can name.
	EXPECT_EQ(d.buckets[31].key, at0[21].c_str());
	EXPECT_EQ(d.buckets[10].key, at10[0].c_str());

	ASSERT_TRUE(dict_insert(&d, at0[22].c_str(), &at0[22]));
	EXPECT_EQ(d.mask, 63u) << "displacement, not growth";
	EXPECT_EQ(d.buckets[32].key, at10[0].c_str());
	EXPECT_EQ(d.buckets[10].key, at0[22].c_str());
	// Home 10 had bits 0 to 9 set, 0x3FF. Moving its first entry from bucket 10 to 32 clears bit 0
	// and sets bit 32 - 10 = 22.
	EXPECT_EQ(d.buckets[10].hop, 0x3FEu | (1u << 22));
	EXPECT_EQ(d.buckets[0].hop & (1u << 10), 1u << 10);
	for (auto& k : at10) EXPECT_EQ(dict_get(&d, k.c_str()), &k);
	for (auto& k : at0) EXPECT_EQ(dict_get(&d, k.c_str()), &k);
	check_dict(&d, 33);
	dict_free(&d);
}

// The farthest home that can release a bucket is taken first: with homes 5
// and 10 both able to move an entry into bucket 32, the entry of home 5 moves.
TEST_F(DictTest, DisplacementTakesTheFarthestHomeFirst) {
	Dict d;
	dict_init(&d);
	std::vector<std::string> at5 = keys_with_home(5, 3, "e");
	std::vector<std::string> at10 = keys_with_home(10, 10, "f");
	std::vector<std::string> at0 = keys_with_home(0, 20, "g");
	for (auto& k : at5) ASSERT_TRUE(dict_insert(&d, k.c_str(), &k));
	for (auto& k : at10) ASSERT_TRUE(dict_insert(&d, k.c_str(), &k));
	// Homes 5 and 10 occupy buckets 5 to 7 and 10 to 19, so nineteen of these keys fit in 0 to 4,
	// 8, 9 and 20 to 31. The twentieth meets bucket 32 as the first empty one and needs a
	// displacement.
	for (auto& k : at0) ASSERT_TRUE(dict_insert(&d, k.c_str(), &k));
	EXPECT_EQ(d.mask, 63u);
	EXPECT_EQ(d.buckets[32].key, at5[0].c_str());
	EXPECT_EQ(d.buckets[5].key, at0[19].c_str());
	// Home 5 had bits 0 to 2, 0x7. Its first entry leaves bucket 5 for bucket 32, so bit 0 goes
	// and bit 27 comes.
	EXPECT_EQ(d.buckets[5].hop, 0x6u | (1u << 27));
	EXPECT_EQ(d.buckets[10].key, at10[0].c_str());
	EXPECT_TRUE(d.buckets[0].hop & (1u << 5));
	check_dict(&d, 33);
	dict_free(&d);
}

// More than 32 keys sharing one home cannot be displaced: the table grows.
TEST_F(DictTest, GrowsWhenNoEntryCanMakeRoom) {
	Dict d;
	dict_init(&d);
	std::vector<std::string> keys = keys_with_home(17, 40, "c");
	for (auto& k : keys) ASSERT_TRUE(dict_insert(&d, k.c_str(), &k));
	// Just a lower bound: doubling divides the keys by one more hash bit, between homes 17 and 81,
	// and if more than 32 still fell to one of them the table would have to grow again.
	EXPECT_GT(d.mask, 63u);
	for (auto& k : keys) EXPECT_EQ(dict_get(&d, k.c_str()), &k);
	for (auto& k : keys) EXPECT_FALSE(dict_insert(&d, k.c_str(), nullptr));
	check_dict(&d, keys.size());
	dict_free(&d);
}

// Mixed operations against std::unordered_map, checked as they go.
TEST_F(DictTest, RandomOperationsMatchAnUnorderedMap) {
	std::mt19937 rng(77);
	std::vector<std::string> pool;
	// The index at the end keeps the keys distinct even when the random numbers repeat. The pool
	// is not changed after this, so the pointers given to the dictionary stay valid.
	for (int i = 0; i < 3000; ++i) pool.push_back("k" + std::to_string(rng() % 100000) + "_" + std::to_string(i));
	// Only the addresses of these are used. They are not null, so a null result from get or delete
	// can mean nothing but an absent key.
	std::vector<int> values(64);

	Dict d;
	dict_init(&d);
	std::unordered_map<std::string, void*> ref;
	for (int step = 0; step < 60000; ++step) {
		// Phases favouring insertion, then deletion, so the table grows and empties.
		bool filling = (step / 10000) % 2 == 0;
		const std::string& key = pool[rng() % pool.size()];
		void* value = &values[rng() % values.size()];
		uint32_t op = rng() % 10;
		auto it = ref.find(key);
		// Out of ten draws, a filling phase has three inserts, three sets and two deletions; an
		// emptying phase has one, two and five. Lookups take the remaining two in both.
		if (op < (filling ? 3u : 1u)) {
			ASSERT_EQ(dict_insert(&d, key.c_str(), value), it == ref.end());
			if (it == ref.end()) ref[key] = value;
		} else if (op < (filling ? 6u : 3u)) {
			dict_set(&d, key.c_str(), value);
			ref[key] = value;
		} else if (op < 8) {
			ASSERT_EQ(dict_delete(&d, key.c_str()), it == ref.end() ? nullptr : it->second);
			if (it != ref.end()) ref.erase(it);
		} else {
			ASSERT_EQ(dict_get(&d, key.c_str()), it == ref.end() ? nullptr : it->second);
			// A lookup through a different copy of the same text.
			std::string copy = key;
			DictEntry* e = dict_entry(&d, copy.c_str());
			ASSERT_EQ(e != nullptr, it != ref.end());
			if (e) {
				// The text is compared, not the pointer, since the lookup was made with a
				// temporary copy.
				ASSERT_STREQ(e->key, key.c_str());
			}
		}
		if (step % 2000 == 0) {
			check_dict(&d, ref.size());
			ASSERT_FALSE(HasFailure()) << "step " << step;
		}
	}
	check_dict(&d, ref.size());
	// The structure check does not look at values, so a last pass confirms that the surviving keys
	// still lead to theirs.
	for (auto& [k, v] : ref) ASSERT_EQ(dict_get(&d, k.c_str()), v);
	dict_free(&d);
}
