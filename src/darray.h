// darray: growable array of fixed-size items, passed by value. Nothing is
// checked: indices and emptiness are the caller's to respect. Other modules
// read `size` but change the array only through these calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DArray {
	void* data;
	uint32_t item_size;
	uint32_t size;      // items in use
	uint32_t reserved;  // items the storage holds
};

// _tracked: the storage is attributed to file and line; darray_create passes
// the caller's.
DArray darray_create_tracked(uint32_t item_size, uint32_t reserve, const char* file, int line);
#define darray_create(item_size, reserve) darray_create_tracked((item_size), (reserve), __FILE__, __LINE__)

void darray_free(DArray* a);
void darray_reserve(DArray* a, uint32_t n);
void darray_append(DArray* a, const void* item);
void darray_append_multi(DArray* a, const void* items, uint32_t n);
void darray_append_nulls(DArray* a, uint32_t n);
void darray_insert(DArray* a, uint32_t index, const void* item);
void darray_remove(DArray* a, uint32_t index);
void darray_remove_fast(DArray* a, uint32_t index);
void darray_shrink(DArray* a);
// Size 0; the storage stays for reuse.
void darray_clear(DArray* a);
// Drops the last item (the array must not be empty) and returns it; the
// pointer stays valid until the next call that adds items.
void* darray_pop(DArray* a);
// Size becomes n, the storage growing as for an append when n passes
// `reserved`. Items past the old size keep whatever the storage holds: for
// callers that write them in place through darray_get.
void darray_resize(DArray* a, uint32_t n);
// False for a zero-filled DArray and after darray_free: lets a lazily
// created array tell whether it exists yet.
static inline bool darray_created(const DArray* a) {
	return a->item_size != 0;
}

static inline void* darray_get(DArray* a, uint32_t index) {
	return (char*)a->data + (size_t)index * a->item_size;
}

// Typed access: DARRAY_DATA(&arr, Foo)[i]
#define DARRAY_DATA(a, type) ((type*)(a)->data)
