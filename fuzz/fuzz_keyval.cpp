// The key-value store file: the image parser behind keyval_init. Every key
// and value it accepts must lie inside the pool it built.
#include <string.h>

#include "harness.h"
#include "keyval.h"

static bool _in_pool(const DArray* strs, const void* p) {
	const char* s = (const char*)p;
	const char* pool = (const char*)strs->data;
	return s >= pool && s < pool + strs->size && memchr(s, '\0', (size_t)(pool + strs->size - s));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_keyval");
	Dict dict;
	DArray strs;
	uint32_t base = 0;
	if (keyval_parse(data, size, &dict, &strs, &base) != KEYVAL_OK) return 0;
	for (uint32_t i = 0; i <= dict.mask; ++i) {
		const DictEntry* e = &dict.buckets[i];
		if (!e->key) continue;
		if (!_in_pool(&strs, e->key) || !_in_pool(&strs, e->value)) abort();
		if (dict_get(&dict, e->key) == NULL) abort();  // the table finds what it holds
	}
	dict_free(&dict);
	darray_free(&strs);
	return 0;
}
