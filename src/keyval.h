// keyval: the persistent key-value store. String keys and values live in one
// byte pool; the file is the 32-bit image of the table and the pool, written
// every 32 changes and at close.
//
// keyval_parse returns a status; everything else fails only through
// LOG_ERROR: a malformed file, a write that fails, a full pool, and a store
// used while closed or opened twice. A missing file starts an empty store.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "darray.h"
#include "datastruct.h"

// File layout sizes: the 32-bit image, whatever this build's records are.
enum {
	KEYVAL_MAGIC = 0x3053564B,  // "KVS0"
	KEYVAL_DICT_HEADER_SIZE = 12,
	KEYVAL_DICT_ENTRY_SIZE = 16,
	KEYVAL_POOL_HEADER_SIZE = 16,
	KEYVAL_HEADER_SIZE = 44,
	KEYVAL_FLUSH_EVERY = 32,
};

enum KeyvalStatus {
	KEYVAL_OK,
	KEYVAL_BAD_FILE,       // wrong magic, truncated or inconsistent
	KEYVAL_SIZE_MISMATCH,  // record sizes other than 12, 16, 16
};

// Parses a store image held in memory. On success dict and strs hold the
// store (every key and value points into strs) and *base the stored pool
// address; on failure nothing is allocated. Trusts nothing in the bytes.
KeyvalStatus keyval_parse(const void* bytes, size_t size, Dict* dict, DArray* strs, uint32_t* base);

void keyval_init(const char* path);
void keyval_close(void);

// The string points into the pool: valid until the next change.
const char* keyval_get(const char* key, const char* def);
int32_t keyval_get_int(const char* key, int32_t def);
bool keyval_get_bool(const char* key, bool def);
float keyval_get_float(const char* key, float def);

void keyval_set(const char* key, const char* value);
void keyval_set_int(const char* key, int32_t value);
void keyval_set_bool(const char* key, bool value);
void keyval_set_float(const char* key, float value);

void keyval_flush(void);
void keyval_gc(void);
void keyval_wipe(void);
void keyval_app_suspend(void);
