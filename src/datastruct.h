// datastruct: the intrusive List, the min-Heap of integer keys, the
// array-backed AATree of integer keys and the string-keyed Dict.
// None of them owns what it points to; all memory comes from the tracker.
// Nothing fails or is checked: emptiness and bounds are the caller's, and
// the lookups answer null (0) for an absent key.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "darray.h"

// ---------------------------------------------------------------------------
// List: circular and intrusive. The node is embedded in the owner's record;
// the head is a node too, pointing to itself when the list is empty.

struct ListNode {
	ListNode* next;
	ListNode* prev;
};
typedef ListNode List;

// Owner record of an embedded node: LIST_ENTRY(node, Foo, link).
#define LIST_ENTRY(node, type, member) ((type*)((char*)(node) - offsetof(type, member)))

static inline void list_init(List* head) {
	head->next = head;
	head->prev = head;
}

static inline bool list_empty(const List* head) {
	return head->next == head;
}

static inline void list_insert_after(ListNode* pos, ListNode* node) {
	node->prev = pos;
	node->next = pos->next;
	pos->next->prev = node;
	pos->next = node;
}

static inline void list_push_back(List* head, ListNode* node) {
	list_insert_after(head->prev, node);
}

static inline void list_push_front(List* head, ListNode* node) {
	list_insert_after(head, node);
}

// Unlinks the node; its own links are left as they were.
static inline void list_remove(ListNode* node) {
	node->prev->next = node->next;
	node->next->prev = node->prev;
}

// The list must not be empty.
static inline ListNode* list_pop_back(List* head) {
	ListNode* node = head->prev;
	list_remove(node);
	return node;
}

static inline ListNode* list_pop_front(List* head) {
	ListNode* node = head->next;
	list_remove(node);
	return node;
}

// ---------------------------------------------------------------------------
// Heap: binary min-heap of (key, data) pairs in a DArray. Item 0 holds the
// smallest key; equal keys are never swapped.

struct HeapItem {
	int32_t key;
	uint32_t data;  // an index or a flag chosen by the user
};
static_assert(sizeof(HeapItem) == 8, "heap items are 8 bytes");

typedef DArray Heap;

Heap heap_init(void);
void heap_free(Heap* heap);
uint32_t heap_size(Heap* heap);
void heap_push(Heap* heap, int32_t key, uint32_t data);
// Both need a non-empty heap; data is stored when the pointer is not null.
int32_t heap_peek(Heap* heap, uint32_t* data);
int32_t heap_pop(Heap* heap, uint32_t* data);

// ---------------------------------------------------------------------------
// AATree: balanced search tree of unique int keys. Nodes live in one DArray
// and link by index (-1 = none); removal keeps the array dense.

struct AATreeNode {
	int32_t key;
	uint32_t data;
	int32_t level;  // 1 for a leaf
	int32_t left, right, parent;
};
static_assert(sizeof(AATreeNode) == 24, "tree nodes are 24 bytes");

struct AATree {
	int32_t root;  // -1 when empty
	// Scratch state of aatree_remove.
	int32_t last;          // last node visited
	int32_t deleted;       // node holding the key to delete, -1 when none
	uint32_t removed_data; // data of the removed node
	int32_t free_slot;     // array slot to free
	uint32_t removed;      // removed flag
	DArray nodes;
};

void aatree_init(AATree* tree);
void aatree_free(AATree* tree);
void aatree_clear(AATree* tree);
uint32_t aatree_size(AATree* tree);
// False, and nothing changes, when the key is already present.
bool aatree_insert(AATree* tree, int32_t key, uint32_t data);
// Data of the node with that key, 0 when absent.
uint32_t aatree_find(AATree* tree, int32_t key);
// Both need a non-empty tree; data is stored when the pointer is not null.
int32_t aatree_min(AATree* tree, uint32_t* data);
int32_t aatree_max(AATree* tree, uint32_t* data);
// Data of the removed node, 0 when the key is absent.
uint32_t aatree_remove(AATree* tree, int32_t key);

// ---------------------------------------------------------------------------
// Dict: hopscotch hash map keyed by NUL-terminated strings, neighbourhood 32.
// The caller's key pointer is stored, not copied: the string must stay alive
// and unchanged while its entry exists.

enum { DICT_NEIGHBOURHOOD = 32 };

struct DictEntry {
	const char* key;  // null when the bucket is empty
	void* value;
	uint32_t hash;
	uint32_t hop;     // bit k: bucket (this + k) & mask holds an entry whose home is this one
};
static_assert(sizeof(DictEntry) == 2 * sizeof(void*) + 8, "bucket: two pointers, hash and hop");

struct Dict {
	uint32_t count;   // drives the resize test only; deletions do not lower it
	uint32_t mask;    // bucket count - 1, bucket count a power of two
	DictEntry* buckets;
};

void dict_init(Dict* dict);
void dict_free(Dict* dict);
// False, and the old entry stays, when the key is present.
bool dict_insert(Dict* dict, const char* key, void* value);
// Replaces the value of an existing entry (keeping its key pointer) or adds one.
void dict_set(Dict* dict, const char* key, void* value);
void* dict_get(Dict* dict, const char* key);
// The entry's bucket, so that the caller can change the value in place; null when absent.
DictEntry* dict_entry(Dict* dict, const char* key);
// The removed entry's value, null when absent.
void* dict_delete(Dict* dict, const char* key);
