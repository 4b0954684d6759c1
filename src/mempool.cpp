// mempool: fixed-size block pools. Each chunk threads its free items through
// their first 4 bytes, so allocation and release touch one chunk header.
#include "mempool.h"

#include <assert.h>
#include <string.h>

#include "memory.h"

// Serves equal-sized blocks from a list of chunks, each with its own free list linked by item
// index inside the free items. Allocation takes the head of the first chunk that has a free item
// and adds a chunk when none does. Release finds the chunk by address range and pushes the item at
// its head, so a chunk's last freed item is reused first. Both walk the chunk list, so their cost
// grows with the number of chunks.
static int32_t _mempool_next_free(const char* item) {
	int32_t next;
	// Copied bytewise because an item may be unaligned: with 6-byte items, item 1 starts at offset
	// 6.
	memcpy(&next, item, sizeof(next));
	return next;
}

static void _mempool_set_next_free(char* item, int32_t next) {
	memcpy(item, &next, sizeof(next));
}

// Threads every item in ascending order: item k names k + 1, the last -1.
static void _mempool_thread_chunk(MemPool* pool, MemPoolChunk* chunk) {
	uint32_t n = pool->chunk_size / pool->item_size;
	for (uint32_t k = 0; k < n; ++k)
		_mempool_set_next_free(chunk->data + (size_t)k * pool->item_size, k + 1 < n ? (int32_t)(k + 1) : -1);
	chunk->first_free = 0;
}

static MemPoolChunk* _mempool_chunk_of(ListNode* node) {
	return LIST_ENTRY(node, MemPoolChunk, node);
}

static bool _mempool_chunk_holds(const MemPool* pool, const MemPoolChunk* chunk, const void* p) {
	const char* c = (const char*)p;
	return chunk->data <= c && c < chunk->data + pool->chunk_size;
}

void mempool_init_ex(MemPool* pool, uint32_t item_size, uint32_t chunk_bytes) {
	// Free items keep a 4-byte link.
	if (item_size < 4) item_size = 4;
	uint32_t items = chunk_bytes / item_size;
	// A chunk of no items would thread an item before its start.
	if (items == 0) items = 1;
	pool->item_size = item_size;
	// Rounded down to whole items: 100 bytes of 24-byte items give 4 items and a chunk_size of 96.
	pool->chunk_size = items * item_size;
	list_init(&pool->chunks);
}

void mempool_init(MemPool* pool, uint32_t item_size) {
	mempool_init_ex(pool, item_size, MEMPOOL_DEFAULT_CHUNK_BYTES);
}

static MemPoolChunk* _mempool_add_chunk(MemPool* pool) {
	// Header and items share one allocation, so mempool_drain releases both with a single
	// MEM_FREE.
	MemPoolChunk* chunk = (MemPoolChunk*)MEM_ALLOC(sizeof(MemPoolChunk) + pool->chunk_size);
	chunk->data = (char*)chunk + sizeof(MemPoolChunk);
	_mempool_thread_chunk(pool, chunk);
	list_push_back(&pool->chunks, &chunk->node);
	return chunk;
}

void* mempool_alloc(MemPool* pool) {
	MemPoolChunk* chunk = NULL;
	for (ListNode* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
		if (_mempool_chunk_of(n)->first_free != -1) {
			chunk = _mempool_chunk_of(n);
			break;
		}
	}
	if (!chunk) chunk = _mempool_add_chunk(pool);

	char* block = chunk->data + (size_t)chunk->first_free * pool->item_size;
	chunk->first_free = _mempool_next_free(block);
	return block;
}

void mempool_free(MemPool* pool, void* p) {
	MemPoolChunk* chunk = NULL;
	for (ListNode* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
		if (_mempool_chunk_holds(pool, _mempool_chunk_of(n), p)) {
			chunk = _mempool_chunk_of(n);
			break;
		}
	}
	assert(chunk && "block did not come from this pool");

	// The division rounds down, so with 24-byte items offset 48 gives index 2.
	int32_t k = (int32_t)(((char*)p - chunk->data) / pool->item_size);
	_mempool_set_next_free(chunk->data + (size_t)k * pool->item_size, chunk->first_free);
	chunk->first_free = k;
}

bool mempool_owner(MemPool* pool, const void* p) {
	for (ListNode* n = pool->chunks.next; n != &pool->chunks; n = n->next) {
		if (_mempool_chunk_holds(pool, _mempool_chunk_of(n), p)) return true;
	}
	return false;
}

// Takes back every block at once but keeps the chunks; pointers handed out earlier must no longer
// be used.
void mempool_free_all(MemPool* pool) {
	for (ListNode* n = pool->chunks.next; n != &pool->chunks; n = n->next)
		_mempool_thread_chunk(pool, _mempool_chunk_of(n));
}

void mempool_drain(MemPool* pool) {
	while (!list_empty(&pool->chunks))
		MEM_FREE(_mempool_chunk_of(list_pop_back(&pool->chunks)));
}
