// keyval: the persistent key-value store. The Dict's keys and values point
// into one byte pool that only grows between compactions; the file is the
// 32-bit image of both, written beside the old one and renamed into place.
// Superseded strings stay in the pool until a compaction, which happens
// whenever they outweigh the live ones (once the pool is past a small floor)
// and at every close, so the file stays near the size of its live data.
#include "keyval.h"

#include <stdio.h>
#include <string.h>

#include "async.h"
#include "memory.h"
#include "platform.h"
#include "sys_misc_sdl.h"
#include "utils.h"

static char* keyval_file = NULL;
static uint32_t n_writes = 0;
static Dict keyval_dict;
static DArray keyval_strs;
static bool keyval_initialized = false;
static uint32_t keyval_cs = 0;
// Taken once per process: sections are never returned to the scheduler.
static bool keyval_cs_made = false;
// Pool address written to the file: the loaded file's own, or this one for a
// new store. Only distances from it matter, but it must not make address 0.
static constexpr uint32_t KEYVAL_NEW_BASE = 0x10000;
static uint32_t keyval_base = KEYVAL_NEW_BASE;

static constexpr uint32_t DICT_HASH_SEED = 7;
static constexpr uint32_t GC_MIN_RESERVE = 1024;
// Below this pool size garbage costs nothing worth a compaction.
static constexpr uint32_t GC_FLOOR = 16 * 1024;

// ---------------------------------------------------------------------------
// Parsing

static uint32_t _get_u32(const uint8_t* p) {
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Offset of the string at a stored address, or -1 when the address is not a
// NUL-terminated string inside the used pool.
static int64_t _string_offset(uint32_t address, uint32_t base, const uint8_t* pool, uint32_t used) {
	uint32_t offset = address - base;
	if (offset >= used) return -1;
	if (!memchr(pool + offset, 0, used - offset)) return -1;
	return offset;
}

// Checks every bucket of the stored table: strings inside the pool, the hash
// that of the key, the entry within reach of its home and marked there, and
// every hop bit naming an entry of that home. Lookups then never leave the
// table or the pool.
static bool _check_table(const uint8_t* table, uint32_t n, uint32_t base, const uint8_t* pool, uint32_t used) {
	const uint32_t mask = n - 1;
	for (uint32_t i = 0; i < n; ++i) {
		const uint8_t* e = table + (size_t)i * KEYVAL_DICT_ENTRY_SIZE;
		uint32_t hop = _get_u32(e + 12);
		for (; hop; hop &= hop - 1) {
			const uint8_t* m = table + (size_t)((i + (uint32_t)__builtin_ctz(hop)) & mask) * KEYVAL_DICT_ENTRY_SIZE;
			if (_get_u32(m) == 0 || (_get_u32(m + 8) & mask) != i) return false;
		}
		if (_get_u32(e) == 0) continue;

		int64_t key = _string_offset(_get_u32(e), base, pool, used);
		if (key < 0 || _string_offset(_get_u32(e + 4), base, pool, used) < 0) return false;
		const char* k = (const char*)pool + key;
		uint32_t hash = _get_u32(e + 8);
		if (hash != hash_murmur(k, strlen(k), DICT_HASH_SEED)) return false;
		uint32_t home = hash & mask;
		uint32_t d = (i - home) & mask;
		if (d >= DICT_NEIGHBOURHOOD || !(_get_u32(table + (size_t)home * KEYVAL_DICT_ENTRY_SIZE + 12) & (1u << d)))
			return false;
	}
	return true;
}

static const char* _pool_ptr(uint32_t address, uint32_t base, const DArray* strs) {
	return address ? (const char*)strs->data + (address - base) : NULL;
}

KeyvalStatus keyval_parse(const void* bytes, size_t size, Dict* dict, DArray* strs, uint32_t* base) {
	const uint8_t* b = (const uint8_t*)bytes;
	if (size < 16 || _get_u32(b) != KEYVAL_MAGIC) return KEYVAL_BAD_FILE;
	if (_get_u32(b + 4) != KEYVAL_DICT_HEADER_SIZE || _get_u32(b + 8) != KEYVAL_DICT_ENTRY_SIZE ||
	    _get_u32(b + 12) != KEYVAL_POOL_HEADER_SIZE)
		return KEYVAL_SIZE_MISMATCH;
	if (size < KEYVAL_HEADER_SIZE) return KEYVAL_BAD_FILE;

	const uint32_t count = _get_u32(b + 16);
	const uint64_t n = (uint64_t)_get_u32(b + 20) + 1;
	const uint32_t pool_base = _get_u32(b + 28);
	const uint32_t item_size = _get_u32(b + 32);
	const uint32_t used = _get_u32(b + 36);
	const uint32_t reserved = _get_u32(b + 40);
	if ((n & (n - 1)) != 0 || item_size != 1 || used > reserved) return KEYVAL_BAD_FILE;
	const uint64_t table_bytes = n * KEYVAL_DICT_ENTRY_SIZE;
	if (KEYVAL_HEADER_SIZE + table_bytes + used > size) return KEYVAL_BAD_FILE;

	const uint8_t* table = b + KEYVAL_HEADER_SIZE;
	const uint8_t* pool = table + table_bytes;
	if (!_check_table(table, (uint32_t)n, pool_base, pool, used)) return KEYVAL_BAD_FILE;

	// The stored reservation is only a capacity hint: a file must not make
	// the loader allocate far beyond what it holds.
	const uint64_t cap = 2 * (uint64_t)used + GC_MIN_RESERVE;
	*strs = darray_create(1, (uint32_t)(reserved <= cap ? reserved : cap));
	darray_append_multi(strs, pool, used);

	dict->count = count;
	dict->mask = (uint32_t)(n - 1);
	dict->buckets = (DictEntry*)MEM_CALLOC((size_t)n, sizeof(DictEntry));
	for (uint32_t i = 0; i < n; ++i) {
		const uint8_t* e = table + (size_t)i * KEYVAL_DICT_ENTRY_SIZE;
		DictEntry* d = &dict->buckets[i];
		d->key = _pool_ptr(_get_u32(e), pool_base, strs);
		d->value = d->key ? (void*)_pool_ptr(_get_u32(e + 4), pool_base, strs) : NULL;
		d->hash = _get_u32(e + 8);
		d->hop = _get_u32(e + 12);
	}
	*base = pool_base;
	return KEYVAL_OK;
}

// ---------------------------------------------------------------------------
// The file image

static void _put_u32(uint8_t** p, uint32_t v) {
	(*p)[0] = (uint8_t)v;
	(*p)[1] = (uint8_t)(v >> 8);
	(*p)[2] = (uint8_t)(v >> 16);
	(*p)[3] = (uint8_t)(v >> 24);
	*p += 4;
}

// Stored address of a pool string: the written base plus its offset.
static uint32_t _address(const void* s, uint32_t base) {
	return s ? base + (uint32_t)((const char*)s - (const char*)keyval_strs.data) : 0;
}

// The whole file, field by field, as a tracked buffer of *size bytes.
// keyval_cs held.
static uint8_t* _image(size_t* size) {
	const DArray* strs = &keyval_strs;
	const uint32_t n = keyval_dict.mask + 1;
	uint32_t base = keyval_base;
	if (base == 0 || (uint64_t)base + strs->size > UINT32_MAX) base = KEYVAL_NEW_BASE;

	*size = KEYVAL_HEADER_SIZE + (size_t)n * KEYVAL_DICT_ENTRY_SIZE + strs->size;
	uint8_t* image = (uint8_t*)MEM_ALLOC(*size);
	uint8_t* p = image;
	_put_u32(&p, KEYVAL_MAGIC);
	_put_u32(&p, KEYVAL_DICT_HEADER_SIZE);
	_put_u32(&p, KEYVAL_DICT_ENTRY_SIZE);
	_put_u32(&p, KEYVAL_POOL_HEADER_SIZE);
	_put_u32(&p, keyval_dict.count);
	_put_u32(&p, keyval_dict.mask);
	_put_u32(&p, 0);  // the bucket address means nothing to a reader
	_put_u32(&p, base);
	_put_u32(&p, 1);
	_put_u32(&p, strs->size);
	_put_u32(&p, strs->reserved);
	for (uint32_t i = 0; i < n; ++i) {
		const DictEntry* e = &keyval_dict.buckets[i];
		_put_u32(&p, _address(e->key, base));
		_put_u32(&p, e->key ? _address(e->value, base) : 0);
		_put_u32(&p, e->hash);
		_put_u32(&p, e->hop);
	}
	if (strs->size) memcpy(p, strs->data, strs->size);
	keyval_base = base;
	return image;
}

// The file is written beside the old one and renamed into place: a crash
// at any instant leaves the old store or the new one, whole.
static void _write_whole(const char* path, const uint8_t* bytes, size_t size) {
	if (file_write_atomic(path, bytes, size) != FILE_SAVED) LOG_ERROR("Unable to write keyval file %s", path);
	platform_files_written();
}

static void _write_store(void) {
	uint32_t start = time_ms_current();
	size_t size;
	async_enter_cs(keyval_cs);
	uint8_t* image = _image(&size);
	async_leave_cs(keyval_cs);
	_write_whole(keyval_file, image, size);
	MEM_FREE(image);
	LOG_INFO("keyval db flushed in %ums", time_ms_current() - start);
}

static bool _gc_if_wasteful(bool always);

static void _flush(void) {
	if (n_writes == 0) return;
	_gc_if_wasteful(false);
	_write_store();
}

// ---------------------------------------------------------------------------
// The pool

// Moves every table address inside [old, old + length) to the same offset
// from new_base.
static void _rebase_ptrs(uintptr_t old, uintptr_t new_base, uint32_t length) {
	auto shift = [=](const void* p) -> const char* {
		uintptr_t a = (uintptr_t)p;
		return (a >= old && a < old + length) ? (const char*)(a - old + new_base) : (const char*)p;
	};
	for (uint32_t i = 0; i <= keyval_dict.mask; ++i) {
		DictEntry* e = &keyval_dict.buckets[i];
		e->key = shift(e->key);
		e->value = (void*)shift(e->value);
	}
}

// Appends s with its NUL; the table follows the pool when it moves.
static char* _append(DArray* pool, const char* s) {
	uintptr_t old = (uintptr_t)pool->data;
	uint32_t old_size = pool->size;
	size_t len = strlen(s) + 1;
	if ((uint64_t)pool->size + len > UINT32_MAX - KEYVAL_NEW_BASE) LOG_ERROR("keyval store is full");
	darray_append_multi(pool, s, (uint32_t)len);
	if ((uintptr_t)pool->data != old) _rebase_ptrs(old, (uintptr_t)pool->data, old_size);
	return (char*)pool->data + old_size;
}

// Bytes of the live keys and values with their NULs. keyval_cs held.
static uint64_t _live_bytes(void) {
	uint64_t live = 0;
	for (uint32_t i = 0; i <= keyval_dict.mask; ++i) {
		const DictEntry* e = &keyval_dict.buckets[i];
		if (e->key) live += strlen(e->key) + strlen((const char*)e->value) + 2;
	}
	return live;
}

// keyval_cs held.
static void _gc_locked(void) {
	DArray* old = &keyval_strs;
	const uint32_t n = keyval_dict.mask + 1;
	uint64_t needed = _live_bytes();
	uint32_t reserve = old->size > GC_MIN_RESERVE ? old->size : GC_MIN_RESERVE;
	if (needed > reserve) reserve = (uint32_t)needed;  // only a hand-made file shares strings

	// Reserved in full, so the copies never move and need no rebasing.
	DArray fresh = darray_create(1, reserve);
	for (uint32_t i = 0; i < n; ++i) {
		DictEntry* e = &keyval_dict.buckets[i];
		if (e->key) e->key = _append(&fresh, e->key);
	}
	for (uint32_t i = 0; i < n; ++i) {
		DictEntry* e = &keyval_dict.buckets[i];
		if (e->key) e->value = _append(&fresh, (const char*)e->value);
	}
	darray_free(old);
	keyval_strs = fresh;
}

static void _gc(void) {
	async_enter_cs(keyval_cs);
	_gc_locked();
	async_leave_cs(keyval_cs);
}

// Compacts when superseded strings outweigh the live ones, so that neither
// the pool nor the file grows with the number of settings. With `always`,
// whenever there is anything to drop. True when it compacted.
static bool _gc_if_wasteful(bool always) {
	async_enter_cs(keyval_cs);
	uint64_t live = _live_bytes();
	uint64_t garbage = keyval_strs.size - live;
	bool wasteful = live < keyval_strs.size && (always || (keyval_strs.size >= GC_FLOOR && garbage > live));
	if (wasteful) _gc_locked();
	async_leave_cs(keyval_cs);
	return wasteful;
}

static void _changed(void) {
	if (++n_writes >= KEYVAL_FLUSH_EVERY) {
		_flush();
		n_writes = 0;
	}
}

static void _check_open(void) {
	if (!keyval_initialized) LOG_ERROR("keyval store is not open");
}

// ---------------------------------------------------------------------------
// Lifecycle

static void _load(const char* path) {
	FILE* f = file_open(path);
	size_t size = file_size(f);
	void* bytes = MEM_ALLOC(size ? size : 1);
	file_read(f, bytes, size);
	file_close(f);
	KeyvalStatus status = keyval_parse(bytes, size, &keyval_dict, &keyval_strs, &keyval_base);
	MEM_FREE(bytes);
	if (status == KEYVAL_SIZE_MISMATCH) LOG_ERROR("keyval struct size mismatch");
	if (status != KEYVAL_OK) LOG_ERROR("Unable to load keyval file");
}

void keyval_init(const char* path) {
	if (keyval_initialized) LOG_ERROR("keyval store is already open");
	keyval_file = strclone(path);
	n_writes = 0;
	keyval_base = KEYVAL_NEW_BASE;
	if (file_exists(path)) {
		_load(path);
	} else {
		dict_init(&keyval_dict);
		keyval_strs = darray_create(1, 0);
	}
	if (!keyval_cs_made) {
		keyval_cs = async_make_cs();
		keyval_cs_made = true;
	}
	keyval_initialized = true;
}

void keyval_close(void) {
	if (!keyval_initialized) return;
	// The file is left compacted, also when the changes already reached it.
	if (_gc_if_wasteful(true) || n_writes != 0) _write_store();
	n_writes = 0;
	dict_free(&keyval_dict);
	darray_free(&keyval_strs);
	MEM_FREE(keyval_file);
	keyval_file = NULL;
	keyval_initialized = false;
}

void keyval_app_suspend(void) {
	if (!keyval_initialized || n_writes == 0) return;
	_gc();
	_flush();
	n_writes = 0;
}

void keyval_flush(void) {
	_check_open();
	_flush();
	n_writes = 0;
}

void keyval_gc(void) {
	_check_open();
	_gc();
}

void keyval_wipe(void) {
	_check_open();
	async_enter_cs(keyval_cs);
	memset(keyval_dict.buckets, 0, ((size_t)keyval_dict.mask + 1) * sizeof(DictEntry));
	keyval_dict.count = 0;
	darray_clear(&keyval_strs);
	async_leave_cs(keyval_cs);
	_changed();
}

// ---------------------------------------------------------------------------
// Access

const char* keyval_get(const char* key, const char* def) {
	_check_open();
	async_enter_cs(keyval_cs);
	const char* value = (const char*)dict_get(&keyval_dict, key);
	async_leave_cs(keyval_cs);
	return value ? value : def;
}

int32_t keyval_get_int(const char* key, int32_t def) {
	const char* s = keyval_get(key, NULL);
	int v;
	return (s && sscanf(s, "%d", &v) == 1) ? v : def;
}

bool keyval_get_bool(const char* key, bool def) {
	const char* s = keyval_get(key, NULL);
	return s ? s[0] != '\0' : def;
}

float keyval_get_float(const char* key, float def) {
	const char* s = keyval_get(key, NULL);
	float v;
	return (s && sscanf(s, "%f", &v) == 1) ? v : def;
}

static bool _in_pool(const char* s) {
	const char* data = (const char*)keyval_strs.data;
	return s >= data && s < data + keyval_strs.size;
}

void keyval_set(const char* key, const char* value) {
	_check_open();
	// A string taken from the pool itself (a value just read) would move
	// with it: copy it first.
	char* key_copy = _in_pool(key) ? strclone(key) : NULL;
	char* value_copy = _in_pool(value) ? strclone(value) : NULL;

	async_enter_cs(keyval_cs);
	char* k = _append(&keyval_strs, key_copy ? key_copy : key);
	uint32_t k_offset = (uint32_t)(k - (char*)keyval_strs.data);
	char* v = _append(&keyval_strs, value_copy ? value_copy : value);
	dict_set(&keyval_dict, (char*)keyval_strs.data + k_offset, v);
	async_leave_cs(keyval_cs);

	if (key_copy) MEM_FREE(key_copy);
	if (value_copy) MEM_FREE(value_copy);
	_changed();
}

void keyval_set_int(const char* key, int32_t value) {
	char text[16];
	snprintf(text, sizeof(text), "%d", value);
	keyval_set(key, text);
}

void keyval_set_bool(const char* key, bool value) {
	keyval_set(key, value ? "1" : "");
}

void keyval_set_float(const char* key, float value) {
	// A float's "%f" text is at most 47 characters and its NUL.
	char text[64];
	snprintf(text, sizeof(text), "%f", (double)value);
	keyval_set(key, text);
}
