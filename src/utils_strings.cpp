// utils_strings: paths, string copies and search, sorting.
#include "utils.h"

#include <stddef.h>
#include <string.h>

#include "memory.h"

// ---------------------------------------------------------------------------
// Paths ('/' and '\' both separate)

static bool _is_separator(char c) {
	return c == '/' || c == '\\';
}

// Index of the last separator, or -1.
static ptrdiff_t _last_separator(const char* path, size_t len) {
	for (size_t i = len; i > 0; --i) {
		if (_is_separator(path[i - 1])) return (ptrdiff_t)(i - 1);
	}
	return -1;
}

// Paths that name no file: empty, ending in a separator, or ".".
static bool _path_names_no_file(const char* path, size_t len) {
	return len == 0 || _is_separator(path[len - 1]) || strcmp(path, ".") == 0;
}

static char* _strclone_len(const char* s, size_t len) {
	char* copy = (char*)MEM_ALLOC(len + 1);
	memcpy(copy, s, len);
	copy[len] = '\0';
	return copy;
}

char* path_to_resource(const char* path) {
	return strclone(path);
}

char* path_get_folder(const char* path) {
	size_t len = strlen(path);
	if (_path_names_no_file(path, len)) return NULL;

	ptrdiff_t sep = _last_separator(path, len);
	if (sep <= 0) return strclone("./");
	return _strclone_len(path, (size_t)sep + 1);
}

const char* path_get_file(const char* path) {
	size_t len = strlen(path);
	if (len > 1 && _is_separator(path[len - 1])) return NULL;

	ptrdiff_t sep = _last_separator(path, len);
	if (sep <= 0) return path;
	return path + sep + 1;
}

static bool _ext_is_valid(const char* ext) {
	for (const char* c = ext; *c; ++c) {
		bool alnum = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
		if (!alnum) return false;
	}
	return true;
}

char* path_change_ext(const char* path, const char* ext) {
	size_t len = strlen(path);
	if (_path_names_no_file(path, len) || !_ext_is_valid(ext)) return NULL;

	// The extension's dot lies in the file name, and neither starts the path
	// nor directly follows a separator (".config" has no extension).
	size_t base_len = len;
	ptrdiff_t sep = _last_separator(path, len);
	const char* dot = strrchr(path, '.');
	if (dot) {
		ptrdiff_t d = dot - path;
		if (d > sep && d != 0 && d != sep + 1) base_len = (size_t)d;
	}

	size_t ext_len = strlen(ext);
	size_t out_len = base_len + (ext_len ? 1 + ext_len : 0);
	char* out = (char*)MEM_ALLOC(out_len + 1);
	memcpy(out, path, base_len);
	if (ext_len) {
		out[base_len] = '.';
		memcpy(out + base_len + 1, ext, ext_len);
	}
	out[out_len] = '\0';
	return out;
}

// ---------------------------------------------------------------------------
// Strings and sorting

char* strclone_tracked(const char* s, const char* file, int line) {
	size_t len = strlen(s);
	char* copy = (char*)mem_alloc(len + 1, file, line);
	memcpy(copy, s, len + 1);
	return copy;
}

char* strclone_untracked(const char* s) {
	return strclone(s);
}

int strfind(const char* needle, const char* haystack) {
	size_t n = strlen(needle);
	size_t h = strlen(haystack);
	if (n == 0) return 0;
	if (n > h) return -1;

	if (n == 1) {
		const char* hit = strchr(haystack, needle[0]);
		return hit ? (int)(hit - haystack) : -1;
	}
	if (n == h) return memcmp(needle, haystack, n) == 0 ? 0 : -1;

	// Knuth-Morris-Pratt: fail[i] is the length of the longest proper border
	// of needle[0..i).
	int* fail = (int*)MEM_ALLOC((n + 1) * sizeof(int));
	fail[0] = -1;
	for (size_t i = 1; i <= n; ++i) {
		int k = fail[i - 1];
		while (k >= 0 && needle[k] != needle[i - 1]) k = fail[k];
		fail[i] = k + 1;
	}

	int result = -1;
	int k = 0;
	for (size_t i = 0; i < h; ++i) {
		while (k >= 0 && needle[k] != haystack[i]) k = fail[k];
		if (++k == (int)n) {
			result = (int)(i + 1 - n);
			break;
		}
	}
	MEM_FREE(fail);
	return result;
}

// Exchanges two items four bytes at a time, then the rest byte by byte.
static void _mem_swap(void* a, void* b, size_t size) {
	uint8_t* pa = (uint8_t*)a;
	uint8_t* pb = (uint8_t*)b;
	for (; size >= 4; size -= 4, pa += 4, pb += 4) {
		uint32_t t;
		memcpy(&t, pa, 4);
		memcpy(pa, pb, 4);
		memcpy(pb, &t, 4);
	}
	for (; size > 0; --size, ++pa, ++pb) {
		uint8_t t = *pa;
		*pa = *pb;
		*pb = t;
	}
}

void sort_heapsort(void* array, size_t count, size_t item_size, SortCompareFunc compare) {
	uint8_t* a = (uint8_t*)array;
#define ITEM(i) (a + (i) * item_size)
	if (count < 2) return;

	// Max-heap built by sifting each new item up.
	for (size_t i = 1; i < count; ++i) {
		size_t c = i;
		while (c > 0) {
			size_t parent = (c - 1) / 2;
			if (compare(ITEM(parent), ITEM(c)) >= 0) break;
			_mem_swap(ITEM(parent), ITEM(c), item_size);
			c = parent;
		}
	}

	// Move the root behind the heap, then restore the heap below it.
	for (size_t end = count - 1; end > 0; --end) {
		_mem_swap(ITEM(0), ITEM(end), item_size);
		size_t i = 0;
		for (;;) {
			size_t child = 2 * i + 1;
			if (child >= end) break;
			if (child + 1 < end && compare(ITEM(child), ITEM(child + 1)) < 0) child++;
			if (compare(ITEM(i), ITEM(child)) >= 0) break;
			_mem_swap(ITEM(i), ITEM(child), item_size);
			i = child;
		}
	}
#undef ITEM
}

static int _compare_int(const void* a, const void* b) {
	int x = *(const int*)a;
	int y = *(const int*)b;
	return (x > y) - (x < y);
}

void sort_heapsort_int(int* array, size_t count) {
	sort_heapsort(array, count, sizeof(int), _compare_int);
}
