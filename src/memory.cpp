// memory: the tracking allocator. Each block carries an 8-byte header naming
// its record in the allocation table, so freeing finds the record directly.
#include "memory.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "log.h"

namespace {

// One live block. Holds pointers, so its size follows the build.
struct MemAllocation {
	void* block;       // start of the block (the header)
	uint32_t size;     // caller's size, header not counted
	const char* file;  // caller's source file
	uint32_t line;
};

constexpr uint32_t MEM_HEADER_SIZE = 8;
constexpr uint32_t MEM_TABLE_INITIAL = 8192;
static_assert(2 * sizeof(uint32_t) == MEM_HEADER_SIZE, "header is index and complement");

}  // namespace

static MemAllocation allocations_initial[MEM_TABLE_INITIAL];
static MemAllocation* allocations = allocations_initial;
static uint32_t allocations_capacity = MEM_TABLE_INITIAL;
static uint32_t allocations_count = 0;
static MemStats stats = {0, 0, 0, 0};

// Worker threads reach the tracker through their containers. The scheduler's
// critical sections allocate themselves, so the tracker has its own lock.
static std::mutex mem_lock;

static void _mem_write_header(void* block, uint32_t index) {
	uint32_t header[2] = {index, ~index};
	memcpy(block, header, sizeof(header));
}

static uint32_t _mem_read_index(const void* p) {
	uint32_t index;
	memcpy(&index, (const char*)p - MEM_HEADER_SIZE, sizeof(index));
	return index;
}

static void _mem_add_bytes(uint32_t size) {
	stats.bytes_allocated += size;
	if (stats.bytes_allocated > stats.peak_bytes_allocated)
		stats.peak_bytes_allocated = stats.bytes_allocated;
}

static int _open_plain(const char* filename) {
	return open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

static std::atomic<MemDumpOpener> dump_opener{_open_plain};

void mem_set_dump_opener(MemDumpOpener opener) { dump_opener = opener ? opener : _open_plain; }

// Caller holds mem_lock.
static void _mem_dump_locked(const char* filename) {
	// Dumps go where the game writes. No tracked memory is used on the way.
	int fd = dump_opener.load()(filename);
	FILE* f = fd >= 0 ? fdopen(fd, "w") : NULL;
	if (!f) {
		if (fd >= 0) close(fd);
		return;
	}
	fprintf(f, "Memory allocations dump:\n");
	for (uint32_t i = 0; i < allocations_count; ++i) {
		const MemAllocation* a = &allocations[i];
		// "%p08" is the dump's established line format: the address, then "08".
		fprintf(f, " %u: %s:%u:\t%zu\t%p08\n", i + 1, a->file, a->line, (size_t)a->size, a->block);
	}
	fprintf(f, "Total memory allocated: %zu bytes\n", (size_t)stats.bytes_allocated);
	fclose(f);
}

// The table is full: leave the dump that shows who filled it, then double
// the table so that no block goes unrecorded. Caller holds mem_lock. False
// when the larger table cannot be had.
static bool _mem_grow_table(void) {
	_mem_dump_locked("mem.txt");
	uint32_t capacity = allocations_capacity * 2;
	MemAllocation* table = (MemAllocation*)malloc(sizeof(MemAllocation) * capacity);
	if (!table) return false;
	memcpy(table, allocations, sizeof(MemAllocation) * allocations_count);
	if (allocations != allocations_initial) free(allocations);
	allocations = table;
	allocations_capacity = capacity;
	return true;
}

// Memory that cannot be had ends the process: no caller checks for null, and
// a size past the 32-bit record (or one that wrapped while it was computed)
// is never a block the engine meant to ask for.
[[noreturn]] static void _mem_fail(size_t size, const char* file, int line) {
	// The fatal path may itself allocate (a script traceback): a second
	// failure on the way out ends the process at once.
	static std::atomic<bool> failing(false);
	if (failing.exchange(true)) {
		fprintf(stderr, "ERROR: Out of memory: %zu bytes asked for at %s:%d\n", size, file, line);
		_exit(1);
	}
	LOG_ERROR("Out of memory: %zu bytes asked for at %s:%d", size, file, line);
}

static void _mem_check_size(size_t size, const char* file, int line) {
	if (size > UINT32_MAX - MEM_HEADER_SIZE) _mem_fail(size, file, line);
}

void* mem_alloc(size_t size, const char* file, int line) {
	_mem_check_size(size, file, line);
	void* block = malloc(size + MEM_HEADER_SIZE);
	if (!block) _mem_fail(size, file, line);

	std::unique_lock<std::mutex> guard(mem_lock);
	if (allocations_count == allocations_capacity && !_mem_grow_table()) {
		guard.unlock();  // the fatal path logs, and the log allocates
		free(block);
		_mem_fail(size, file, line);
	}
	uint32_t i = allocations_count++;
	allocations[i] = MemAllocation{block, (uint32_t)size, file, (uint32_t)line};
	_mem_add_bytes((uint32_t)size);
	stats.n_allocations++;
	_mem_write_header(block, i);
	return (char*)block + MEM_HEADER_SIZE;
}

void* mem_calloc(size_t count, size_t size, const char* file, int line) {
	size_t total;
	if (__builtin_mul_overflow(count, size, &total)) _mem_fail(SIZE_MAX, file, line);
	void* p = mem_alloc(total, file, line);
	memset(p, 0, total);
	return p;
}

void* mem_realloc(void* p, size_t size, const char* file, int line) {
	_mem_check_size(size, file, line);
	// The lock covers the system resize too: a concurrent free may move this
	// block's record and rewrite its header.
	std::unique_lock<std::mutex> guard(mem_lock);
	uint32_t i = _mem_read_index(p);
	MemAllocation* a = &allocations[i];
	uint32_t old_size = a->size;
	void* block = realloc((char*)p - MEM_HEADER_SIZE, size + MEM_HEADER_SIZE);
	if (!block) {
		guard.unlock();  // the fatal path logs, and the log allocates
		_mem_fail(size, file, line);
	}
	*a = MemAllocation{block, (uint32_t)size, file, (uint32_t)line};
	stats.bytes_allocated -= old_size;
	_mem_add_bytes((uint32_t)size);
	return (char*)block + MEM_HEADER_SIZE;
}

void mem_free(const void* p) {
	if (!p) return;
	void* block;
	{
		std::lock_guard<std::mutex> guard(mem_lock);
		uint32_t i = _mem_read_index(p);
		block = allocations[i].block;
		stats.bytes_allocated -= allocations[i].size;
		stats.n_deallocations++;
		// Swap-remove keeps the live records dense without shifting the table.
		uint32_t last = --allocations_count;
		if (i != last) {
			allocations[i] = allocations[last];
			_mem_write_header(allocations[i].block, i);
		}
	}
	free(block);
}

void mem_stats(MemStats* out) {
	std::lock_guard<std::mutex> guard(mem_lock);
	*out = stats;
}

void mem_dump(const char* filename) {
	std::lock_guard<std::mutex> guard(mem_lock);
	_mem_dump_locked(filename);
}
