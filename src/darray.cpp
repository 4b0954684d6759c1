// darray: growable arrays. Storage doubles up to 1 MB, then grows by about
// 512 KB at a time so that large arrays do not overshoot by a factor of two.
#include "darray.h"

#include <string.h>

#include "memory.h"

// Applies only at creation: darray_reserve and darray_shrink can leave less storage than this.
static constexpr size_t DARRAY_MIN_BYTES = 1024;
static constexpr size_t DARRAY_DOUBLING_LIMIT = 0x100000;
static constexpr size_t DARRAY_LINEAR_STEP = 524288;

static size_t _darray_bytes(const DArray* a, uint32_t items) {
	return (size_t)a->item_size * items;
}

DArray darray_create_tracked(uint32_t item_size, uint32_t reserve, const char* file, int line) {
	// 24-byte items get at least 42 slots. Items over 1024 bytes divide to 0, hence the floor of
	// one; item_size itself must not be 0.
	uint32_t min_items = (uint32_t)(DARRAY_MIN_BYTES / item_size);
	if (min_items < 1) min_items = 1;
	if (reserve < min_items) reserve = min_items;

	DArray a;
	a.item_size = item_size;
	a.size = 0;
	a.reserved = reserve;
	a.data = mem_alloc(_darray_bytes(&a, reserve), file, line);
	return a;
}

void darray_free(DArray* a) {
	// A zero-filled or already freed array has reserved 0, so nothing is released.
	if (a->reserved != 0) MEM_FREE(a->data);
	a->data = NULL;
	a->item_size = 0;
	a->size = 0;
	a->reserved = 0;
}

void darray_reserve(DArray* a, uint32_t n) {
	if (a->reserved >= n) return;
	// Allocates exactly n items, with no headroom. The storage may move, so pointers from
	// darray_get don't survive this.
	a->data = a->data ? MEM_REALLOC(a->data, _darray_bytes(a, n)) : MEM_ALLOC(_darray_bytes(a, n));
	a->reserved = n;
}

// Makes room for n more items.
static void _darray_grow(DArray* a, uint32_t n) {
	uint32_t capacity;
	// Tests the size before growth, so exactly 1 MB still doubles: 16-byte items go from 65536 to
	// 131072, then up by 32768 at a time.
	if (_darray_bytes(a, a->reserved) <= DARRAY_DOUBLING_LIMIT) {
		capacity = a->reserved * 2;
	} else {
		uint32_t step = (uint32_t)(DARRAY_LINEAR_STEP / a->item_size);
		capacity = a->reserved + (step > 1 ? step : 1);
	}
	// Covers a large batch, and an array with reserved 0, which doubling would leave at 0.
	if (capacity < a->size + n) capacity = a->size + n;
	darray_reserve(a, capacity);
}

// Copies one item; the common small sizes avoid a call to memcpy.
static void _darray_copy_item(void* dst, const void* src, uint32_t item_size) {
	switch (item_size) {
	case 4: memcpy(dst, src, 4); break;
	case 8: memcpy(dst, src, 8); break;
	case 16: memcpy(dst, src, 16); break;
	default: memcpy(dst, src, item_size); break;
	}
}

// item must not point into this array: growing may release the old storage before the copy.
void darray_append(DArray* a, const void* item) {
	if (a->size == a->reserved) _darray_grow(a, 1);
	_darray_copy_item(darray_get(a, a->size), item, a->item_size);
	a->size++;
}

void darray_append_multi(DArray* a, const void* items, uint32_t n) {
	if (a->size + n > a->reserved) _darray_grow(a, n);
	memcpy(darray_get(a, a->size), items, _darray_bytes(a, n));
	a->size += n;
}

void darray_append_nulls(DArray* a, uint32_t n) {
	if (a->size + n > a->reserved) _darray_grow(a, n);
	memset(darray_get(a, a->size), 0, _darray_bytes(a, n));
	a->size += n;
}

void darray_insert(DArray* a, uint32_t index, const void* item) {
	if (a->size == a->reserved) _darray_grow(a, 1);
	// The ranges overlap, hence memmove. With index equal to size it moves nothing and the item is
	// appended.
	memmove(darray_get(a, index + 1), darray_get(a, index), _darray_bytes(a, a->size - index));
	memcpy(darray_get(a, index), item, a->item_size);
	a->size++;
}

void darray_remove(DArray* a, uint32_t index) {
	// Keeps the order. index must be below size, or the unsigned count wraps.
	memmove(darray_get(a, index), darray_get(a, index + 1), _darray_bytes(a, a->size - index - 1));
	a->size--;
}

void darray_remove_fast(DArray* a, uint32_t index) {
	uint32_t last = a->size - 1;
	// The last item fills the gap, so order is lost.
	if (index != last) memcpy(darray_get(a, index), darray_get(a, last), a->item_size);
	a->size = last;
}

void darray_shrink(DArray* a) {
	if (a->size == a->reserved) return;
	// Keeping one slot leaves reserved nonzero, which darray_free needs to release the block.
	uint32_t n = a->size ? a->size : 1;
	a->data = MEM_REALLOC(a->data, _darray_bytes(a, n));
	a->reserved = n;
}

void darray_clear(DArray* a) {
	a->size = 0;
}

void* darray_pop(DArray* a) {
	a->size--;
	return darray_get(a, a->size);
}

void darray_resize(DArray* a, uint32_t n) {
	// Here n exceeds size too, so the subtraction can't wrap. With size 3 and 64 reserved,
	// resizing to 100 reserves 128.
	if (n > a->reserved) _darray_grow(a, n - a->size);
	a->size = n;
}
