// memory: the tracking allocator. Every variable-size engine allocation
// records its size and call site so that leaks can be dumped at exit.
//
// The calls trust their pointers (a pointer the tracker did not hand out is
// the caller's fault), and mem_dump quietly writes nothing when its file
// cannot be created. Memory that cannot be had, or a size past 4 GiB (which
// the 32-bit record cannot hold), ends the process through LOG_ERROR naming
// the size and the call site: callers never see null.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MemStats {
	uint32_t n_allocations;         // mem_alloc calls (mem_realloc does not count)
	uint32_t n_deallocations;       // mem_free calls on non-null pointers
	uint32_t bytes_allocated;       // sum of live block sizes
	uint32_t peak_bytes_allocated;  // largest bytes_allocated so far
};
static_assert(sizeof(MemStats) == 16, "MemStats is four 32-bit words");

// Blocks are aligned to 8 bytes (the header sits in front of them). The
// tracker takes one lock of its own, so any thread may call it.
void* mem_alloc(size_t size, const char* file, int line);
void* mem_calloc(size_t count, size_t size, const char* file, int line);
// p must come from mem_alloc and not be null; the record takes this call site.
void* mem_realloc(void* p, size_t size, const char* file, int line);
// Null is ignored.
void mem_free(const void* p);
void mem_stats(MemStats* stats);
// Writes the live blocks to a text file; nothing when it cannot be created.
void mem_dump(const char* filename);
// How a dump's file is opened for writing: a descriptor, or -1. Plain
// open() until the layer that knows where the game writes sets its own, so
// the allocator depends on nothing above it. Null restores the default.
typedef int (*MemDumpOpener)(const char* filename);
void mem_set_dump_opener(MemDumpOpener opener);

// Every allocation site goes through these so the tracker learns its file and line.
#define MEM_ALLOC(size) mem_alloc((size), __FILE__, __LINE__)
#define MEM_CALLOC(count, size) mem_calloc((count), (size), __FILE__, __LINE__)
#define MEM_REALLOC(p, size) mem_realloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) mem_free(p)
