// datastruct: Heap, AATree and Dict (the List is inline in the header).
#include "datastruct.h"

#include <string.h>

#include "memory.h"
#include "utils.h"

// ---------------------------------------------------------------------------
// Heap

static HeapItem* _heap_items(Heap* heap) {
	return DARRAY_DATA(heap, HeapItem);
}

static void _heap_swap(HeapItem* items, uint32_t a, uint32_t b) {
	HeapItem t = items[a];
	items[a] = items[b];
	items[b] = t;
}

Heap heap_init(void) {
	return darray_create(sizeof(HeapItem), 16);
}

void heap_free(Heap* heap) {
	darray_free(heap);
}

uint32_t heap_size(Heap* heap) {
	return heap->size;
}

void heap_push(Heap* heap, int32_t key, uint32_t data) {
	HeapItem item = {key, data};
	darray_append(heap, &item);

	HeapItem* items = _heap_items(heap);
	uint32_t i = heap->size - 1;
	while (i > 0) {
		uint32_t parent = (i - 1) / 2;
		if (!(items[i].key < items[parent].key)) break;
		_heap_swap(items, i, parent);
		i = parent;
	}
}

int32_t heap_peek(Heap* heap, uint32_t* data) {
	HeapItem* items = _heap_items(heap);
	if (data) *data = items[0].data;
	return items[0].key;
}

// Child to compare with item i: the smaller-keyed, the left one on a tie.
static uint32_t _heap_min_child(const HeapItem* items, uint32_t size, uint32_t i) {
	uint32_t left = 2 * i + 1, right = 2 * i + 2;
	if (right < size && items[right].key < items[left].key) return right;
	return left;
}

int32_t heap_pop(Heap* heap, uint32_t* data) {
	HeapItem top = _heap_items(heap)[0];
	darray_remove_fast(heap, 0);

	HeapItem* items = _heap_items(heap);
	uint32_t size = heap->size;
	uint32_t i = 0;
	while (2 * i + 1 < size) {
		uint32_t child = _heap_min_child(items, size, i);
		if (!(items[child].key < items[i].key)) break;
		_heap_swap(items, i, child);
		i = child;
	}

	if (data) *data = top.data;
	return top.key;
}

// ---------------------------------------------------------------------------
// AATree. Nodes refer to each other by array index; a pointer into the node
// array is only held while nothing can append to it.

static AATreeNode* _aa_node(AATree* tree, int32_t i) {
	return (AATreeNode*)darray_get(&tree->nodes, (uint32_t)i);
}

static void _aa_set_parent(AATree* tree, int32_t child, int32_t parent) {
	if (child != -1) _aa_node(tree, child)->parent = parent;
}

void aatree_init(AATree* tree) {
	tree->root = -1;
	tree->last = -1;
	tree->deleted = -1;
	tree->removed_data = 0;
	tree->free_slot = -1;
	tree->removed = 0;
	tree->nodes = darray_create(sizeof(AATreeNode), 16);
}

void aatree_free(AATree* tree) {
	darray_free(&tree->nodes);
	tree->root = -1;
}

void aatree_clear(AATree* tree) {
	darray_clear(&tree->nodes);
	tree->root = -1;
}

uint32_t aatree_size(AATree* tree) {
	return tree->nodes.size;
}

// Removes a left horizontal link by rotating right.
static int32_t _aa_skew(AATree* tree, int32_t t) {
	AATreeNode* tn = _aa_node(tree, t);
	int32_t l = tn->left;
	if (l == -1) return t;
	AATreeNode* ln = _aa_node(tree, l);
	if (ln->level != tn->level) return t;

	tn->left = ln->right;
	_aa_set_parent(tree, ln->right, t);
	ln->right = t;
	ln->parent = tn->parent;
	tn->parent = l;
	return l;
}

// Removes two consecutive right horizontal links by rotating left.
static int32_t _aa_split(AATree* tree, int32_t t) {
	AATreeNode* tn = _aa_node(tree, t);
	int32_t r = tn->right;
	if (r == -1) return t;
	AATreeNode* rn = _aa_node(tree, r);
	if (rn->right == -1 || _aa_node(tree, rn->right)->level != tn->level) return t;

	tn->right = rn->left;
	_aa_set_parent(tree, rn->left, t);
	rn->left = t;
	rn->parent = tn->parent;
	tn->parent = r;
	rn->level++;
	return r;
}

static int32_t _aa_insert(AATree* tree, int32_t t, int32_t key, uint32_t data) {
	if (t == -1) {
		AATreeNode node = {key, data, 1, -1, -1, -1};
		darray_append(&tree->nodes, &node);
		return (int32_t)tree->nodes.size - 1;
	}

	int32_t t_key = _aa_node(tree, t)->key;
	if (key == t_key) return -1;
	bool go_left = key < t_key;
	int32_t child = go_left ? _aa_node(tree, t)->left : _aa_node(tree, t)->right;
	// The append below may move the node array: re-read nodes afterwards.
	child = _aa_insert(tree, child, key, data);
	if (child == -1) return -1;
	if (go_left)
		_aa_node(tree, t)->left = child;
	else
		_aa_node(tree, t)->right = child;
	_aa_node(tree, child)->parent = t;

	t = _aa_skew(tree, t);
	return _aa_split(tree, t);
}

bool aatree_insert(AATree* tree, int32_t key, uint32_t data) {
	int32_t root = _aa_insert(tree, tree->root, key, data);
	if (root == -1) return false;
	tree->root = root;
	_aa_node(tree, root)->parent = -1;
	return true;
}

uint32_t aatree_find(AATree* tree, int32_t key) {
	int32_t t = tree->root;
	while (t != -1) {
		AATreeNode* n = _aa_node(tree, t);
		if (key == n->key) return n->data;
		t = key < n->key ? n->left : n->right;
	}
	return 0;
}

int32_t aatree_min(AATree* tree, uint32_t* data) {
	AATreeNode* n = _aa_node(tree, tree->root);
	while (n->left != -1) n = _aa_node(tree, n->left);
	if (data) *data = n->data;
	return n->key;
}

int32_t aatree_max(AATree* tree, uint32_t* data) {
	AATreeNode* n = _aa_node(tree, tree->root);
	while (n->right != -1) n = _aa_node(tree, n->right);
	if (data) *data = n->data;
	return n->key;
}

// A missing child counts as level 0. Otherwise a node above level 1 could
// lose its left child and keep its level; removing it later as the last node
// of a search path (it has no right child) would drop its left subtree.
static int32_t _aa_level(AATree* tree, int32_t t) {
	return t == -1 ? 0 : _aa_node(tree, t)->level;
}

// Restores the levels of t after a removal below it; returns the subtree top.
static int32_t _aa_rebalance(AATree* tree, int32_t t) {
	AATreeNode* tn = _aa_node(tree, t);
	bool lowered = false;
	if (_aa_level(tree, tn->left) < tn->level - 1) {
		tn->level--;
		lowered = true;
		if (tn->right != -1 && _aa_level(tree, tn->right) > tn->level)
			_aa_node(tree, tn->right)->level = tn->level;
	} else if (_aa_level(tree, tn->right) < tn->level - 1) {
		tn->level--;
		lowered = true;
	}
	if (!lowered) return t;

	t = _aa_skew(tree, t);
	int32_t r = _aa_node(tree, t)->right;
	if (r != -1) {
		r = _aa_skew(tree, r);
		_aa_node(tree, t)->right = r;
		int32_t rr = _aa_node(tree, r)->right;
		if (rr != -1) _aa_node(tree, r)->right = _aa_skew(tree, rr);
	}
	t = _aa_split(tree, t);
	r = _aa_node(tree, t)->right;
	if (r != -1) _aa_node(tree, t)->right = _aa_split(tree, r);
	return t;
}

// Andersson's deletion: the key of the last node on the search path replaces
// the key being removed, and that last node leaves the tree.
static int32_t _aa_remove(AATree* tree, int32_t t, int32_t key) {
	if (t == -1) return -1;

	tree->last = t;
	if (key < _aa_node(tree, t)->key) {
		int32_t child = _aa_remove(tree, _aa_node(tree, t)->left, key);
		_aa_node(tree, t)->left = child;
		_aa_set_parent(tree, child, t);
	} else {
		tree->deleted = t;
		int32_t child = _aa_remove(tree, _aa_node(tree, t)->right, key);
		_aa_node(tree, t)->right = child;
		_aa_set_parent(tree, child, t);
	}

	if (t == tree->last && tree->deleted != -1 && _aa_node(tree, tree->deleted)->key == key) {
		AATreeNode* tn = _aa_node(tree, t);
		AATreeNode* dn = _aa_node(tree, tree->deleted);
		dn->key = tn->key;
		tree->removed_data = dn->data;
		dn->data = tn->data;
		tree->deleted = -1;
		tree->free_slot = t;
		tree->removed = 1;
		return tn->right;
	}
	return _aa_rebalance(tree, t);
}

// Moves the last node of the array into the freed slot so the array stays dense.
static void _aa_compact(AATree* tree) {
	int32_t slot = tree->free_slot;
	int32_t last = (int32_t)tree->nodes.size - 1;
	if (slot != last) {
		AATreeNode* moved = _aa_node(tree, slot);
		*moved = *_aa_node(tree, last);
		_aa_set_parent(tree, moved->left, slot);
		_aa_set_parent(tree, moved->right, slot);
		if (moved->parent != -1) {
			AATreeNode* parent = _aa_node(tree, moved->parent);
			if (parent->left == last)
				parent->left = slot;
			else if (parent->right == last)
				parent->right = slot;
		}
		if (tree->root == last) tree->root = slot;
	}
	darray_pop(&tree->nodes);
}

uint32_t aatree_remove(AATree* tree, int32_t key) {
	tree->last = -1;
	tree->deleted = -1;
	tree->removed = 0;
	tree->removed_data = 0;
	tree->free_slot = -1;

	int32_t root = _aa_remove(tree, tree->root, key);
	tree->root = root;
	if (root != -1) _aa_node(tree, root)->parent = -1;
	if (!tree->removed) return 0;

	_aa_compact(tree);
	return tree->removed_data;
}

// ---------------------------------------------------------------------------
// Dict

static const uint32_t DICT_SEED = 7;
static const uint32_t DICT_INITIAL_BUCKETS = 64;

static uint32_t _dict_hash(const char* key) {
	return hash_murmur(key, strlen(key), DICT_SEED);
}

void dict_init(Dict* dict) {
	dict->count = 0;
	dict->mask = DICT_INITIAL_BUCKETS - 1;
	dict->buckets = (DictEntry*)MEM_CALLOC(DICT_INITIAL_BUCKETS, sizeof(DictEntry));
}

void dict_free(Dict* dict) {
	MEM_FREE(dict->buckets);
	dict->buckets = NULL;
}

// Bucket of the entry with that key, or null; *distance gets its offset from home.
static DictEntry* _dict_find(const Dict* dict, const char* key, uint32_t hash, uint32_t* distance) {
	DictEntry* buckets = dict->buckets;
	uint32_t hop = buckets[hash & dict->mask].hop;
	while (hop) {
		uint32_t k = (uint32_t)__builtin_ctz(hop);
		DictEntry* e = &buckets[(hash + k) & dict->mask];
		if (e->hash == hash && strcmp(e->key, key) == 0) {
			if (distance) *distance = k;
			return e;
		}
		hop &= hop - 1;
	}
	return NULL;
}

static bool _dict_place(Dict* dict, const char* key, void* value, uint32_t hash, bool check_present);

// Doubles the bucket count and re-enters every entry in old bucket order.
static void _dict_grow(Dict* dict) {
	DictEntry* old = dict->buckets;
	uint32_t old_count = dict->mask + 1;
	uint32_t count = old_count * 2;
	dict->buckets = (DictEntry*)MEM_CALLOC(count, sizeof(DictEntry));
	dict->mask = count - 1;
	dict->count = 0;
	for (uint32_t i = 0; i < old_count; ++i) {
		if (!old[i].key) continue;
		dict->count++;
		_dict_place(dict, old[i].key, old[i].value, old[i].hash, false);
	}
	MEM_FREE(old);
}

static void _dict_store(Dict* dict, uint32_t home, uint32_t pos, uint32_t d,
                        const char* key, void* value, uint32_t hash) {
	DictEntry* e = &dict->buckets[pos];
	e->key = key;
	e->value = value;
	e->hash = hash;
	dict->buckets[home].hop |= 1u << d;
}

// Hopscotch displacement: moves the empty bucket at f towards home by
// relocating an entry whose own home still covers f. Returns the new empty
// position, or f itself when no entry can move.
static uint32_t _dict_displace(Dict* dict, uint32_t f) {
	const uint32_t mask = dict->mask;
	DictEntry* buckets = dict->buckets;
	for (uint32_t i = DICT_NEIGHBOURHOOD - 1; i >= 1; --i) {
		uint32_t h = (f - i) & mask;
		uint32_t movable = buckets[h].hop & ((1u << i) - 1);
		if (!movable) continue;
		uint32_t j = (uint32_t)__builtin_ctz(movable);
		uint32_t from = (h + j) & mask;
		buckets[f].key = buckets[from].key;
		buckets[f].value = buckets[from].value;
		buckets[f].hash = buckets[from].hash;
		buckets[from].key = NULL;
		buckets[from].value = NULL;
		buckets[from].hash = 0;
		buckets[h].hop = (buckets[h].hop & ~(1u << j)) | (1u << i);
		return from;
	}
	return f;
}

// Puts a counted entry into the table. With check_present, fails when the
// key is found in its neighbourhood. Grows when displacement is stuck.
static bool _dict_place(Dict* dict, const char* key, void* value, uint32_t hash, bool check_present) {
	for (;;) {
		const uint32_t mask = dict->mask;
		const uint32_t home = hash & mask;
		DictEntry* buckets = dict->buckets;

		// Deletions leave holes, so the key may lie past the first empty
		// bucket: look through the whole neighbourhood, not the probe.
		if (check_present && _dict_find(dict, key, hash, NULL)) return false;

		uint32_t d = 0;
		while (d <= mask && buckets[(home + d) & mask].key) ++d;
		if (d > mask) {  // no empty bucket at all
			_dict_grow(dict);
			continue;
		}

		while (d >= DICT_NEIGHBOURHOOD) {
			uint32_t f = (home + d) & mask;
			uint32_t empty = _dict_displace(dict, f);
			if (empty == f) break;
			d = (empty - home) & mask;
		}
		if (d < DICT_NEIGHBOURHOOD) {
			_dict_store(dict, home, (home + d) & mask, d, key, value, hash);
			return true;
		}
		// No entry could make room within reach of home: grow and retry.
		_dict_grow(dict);
	}
}

// Counts the new entry, resizing past seven-eighths load, then places it.
static bool _dict_add(Dict* dict, const char* key, void* value, uint32_t hash, bool check_present) {
	dict->count++;
	if ((uint64_t)dict->count * 8 > (uint64_t)(dict->mask + 1) * 7) _dict_grow(dict);
	return _dict_place(dict, key, value, hash, check_present);
}

bool dict_insert(Dict* dict, const char* key, void* value) {
	return _dict_add(dict, key, value, _dict_hash(key), true);
}

void dict_set(Dict* dict, const char* key, void* value) {
	uint32_t hash = _dict_hash(key);
	DictEntry* e = _dict_find(dict, key, hash, NULL);
	if (e) {
		e->value = value;
		return;
	}
	_dict_add(dict, key, value, hash, false);
}

void* dict_get(Dict* dict, const char* key) {
	DictEntry* e = _dict_find(dict, key, _dict_hash(key), NULL);
	return e ? e->value : NULL;
}

DictEntry* dict_entry(Dict* dict, const char* key) {
	return _dict_find(dict, key, _dict_hash(key), NULL);
}

void* dict_delete(Dict* dict, const char* key) {
	uint32_t hash = _dict_hash(key);
	uint32_t k;
	DictEntry* e = _dict_find(dict, key, hash, &k);
	if (!e) return NULL;
	void* value = e->value;
	dict->buckets[hash & dict->mask].hop &= ~(1u << k);
	e->key = NULL;
	e->value = NULL;
	e->hash = 0;
	return value;
}
