// mempool: fixed-size block pools for many small objects of one size.
// Blocks come from large tracked chunks; a pool is used by one thread at a time.
// Nothing is checked: freeing a block of another pool, or twice, is the
// caller's fault; mempool_owner answers whether a block is this pool's.
#pragma once

#include <stdint.h>

#include "datastruct.h"

struct MemPoolChunk {
	char* data;          // first item, just past this header
	int32_t first_free;  // index of the first free item, -1 when none
	ListNode node;       // link in the pool's chunk list
};
// Items start right after the header and keep the tracker's pointer alignment.
static_assert(sizeof(MemPoolChunk) % alignof(void*) == 0, "chunk header keeps items aligned");

// The owner embeds the pool; the chunk list head points into it, so an
// initialised pool must not be moved.
struct MemPool {
	uint32_t item_size;   // at least 4
	uint32_t chunk_size;  // bytes of items per chunk, a whole number of items
	List chunks;          // oldest first
};

enum { MEMPOOL_DEFAULT_CHUNK_BYTES = 0x8000 };

// _ex: with the chunk size in bytes; the plain one takes the default.
void mempool_init_ex(MemPool* pool, uint32_t item_size, uint32_t chunk_bytes);
void mempool_init(MemPool* pool, uint32_t item_size);
void* mempool_alloc(MemPool* pool);
void mempool_free(MemPool* pool, void* p);
bool mempool_owner(MemPool* pool, const void* p);
void mempool_free_all(MemPool* pool);
void mempool_drain(MemPool* pool);
