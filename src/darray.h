// darray: growable array of fixed-size items, passed by value.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DArray {
	void* data;
	uint32_t item_size;
	uint32_t size;      // items in use
	uint32_t reserved;  // items the storage holds
};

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

static inline void* darray_get(DArray* a, uint32_t index) {
	return (char*)a->data + (size_t)index * a->item_size;
}

// Typed access: DARRAY_DATA(&arr, Foo)[i]
#define DARRAY_DATA(a, type) ((type*)(a)->data)
