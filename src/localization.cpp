// localization: one selected language at a time, its translations pointing
// into the parsed document. Collected strings live in one byte pool keyed by
// a Dict; when the pool moves, the Dict's key pointers are moved with it.
#include "localization.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "memory.h"
#include "utils.h"

static const char* const base_path = "base.loc";

static bool passthrough = true;
static char* current_lang = NULL;
static MMLObject loc_mml;
static Dict loc_dict;

static bool genbase = false;
static Dict base_dict;    // collected string -> use count
static DArray base_strs;  // the collected strings, NUL-terminated

// Strings without a translation already reported for the selected
// language: a label drawn every frame must not log 60 lines a second.
static bool warned_ready = false;
static Dict warned_dict;
static DArray warned_strs;

// ---------------------------------------------------------------------------
// String pools

static void _pool_init(Dict* dict, DArray* pool) {
	dict_init(dict);
	*pool = darray_create(1, 256);
}

static void _pool_free(Dict* dict, DArray* pool) {
	dict_free(dict);
	darray_free(pool);
}

// Copies s into the pool and enters the copy into dict with value. Keys
// point into the pool, so a pool that moves takes every key along.
static void _pool_insert(Dict* dict, DArray* pool, const char* s, void* value) {
	uint32_t offset = pool->size;
	uintptr_t old_data = (uintptr_t)pool->data;
	darray_append_multi(pool, s, (uint32_t)strlen(s) + 1);
	uintptr_t new_data = (uintptr_t)pool->data;
	if (new_data != old_data && offset > 0) {
		for (uint32_t i = 0; i <= dict->mask; ++i) {
			DictEntry* e = &dict->buckets[i];
			if (e->key) e->key = (const char*)(new_data + ((uintptr_t)e->key - old_data));
		}
	}
	dict_insert(dict, (const char*)pool->data + offset, value);
}

// ---------------------------------------------------------------------------
// Parsing

LocStatus loc_parse(const char* text, MMLObject* mml, Dict* dict) {
	if (!mml_deserialize(mml, text)) return LOC_BAD_MML;
	if (!dict) return LOC_OK;
	dict_init(dict);
	NodeIdx root = mml_root(mml);
	for (NodeIdx n = mml_get_first_child(mml, root); n; n = mml_get_next(mml, n))
		dict_insert(dict, mml_get_name(mml, n), (void*)mml_getval_str(mml, n));
	return LOC_OK;
}

// ---------------------------------------------------------------------------
// Selection

static void _drop_language(void) {
	passthrough = true;
	if (current_lang) {
		MEM_FREE(current_lang);
		current_lang = NULL;
		mml_free(&loc_mml);
		dict_free(&loc_dict);
	}
	if (warned_ready) {
		_pool_free(&warned_dict, &warned_strs);
		warned_ready = false;
	}
}

void loc_init(const char* path, bool no_base) {
	(void)path;
	if (genbase) _pool_free(&base_dict, &base_strs);
	genbase = !no_base;
	if (genbase) _pool_init(&base_dict, &base_strs);
}

void loc_select(const char* path) {
	if (current_lang) {
		if (strcmp(current_lang, path) == 0) return;
		_drop_language();
	}
	if (strcmp(path, "base") == 0) return;

	current_lang = strclone(path);
	char* text = txtfile_read(path);
	LocStatus status = loc_parse(text, &loc_mml, &loc_dict);
	MEM_FREE(text);
	if (status != LOC_OK) LOG_ERROR("Unable to parse lang %s", path);
	passthrough = false;
}

// ---------------------------------------------------------------------------
// Translation

static void _collect(const char* s) {
	DictEntry* e = dict_entry(&base_dict, s);
	if (e)
		e->value = (void*)((uintptr_t)e->value + 1);
	else
		_pool_insert(&base_dict, &base_strs, s, (void*)(uintptr_t)1);
}

const char* loc_str(const char* s) {
	if (genbase) _collect(s);
	if (passthrough) return s;

	const char* t = (const char*)dict_get(&loc_dict, s);
	if (t) return t;
	if (!warned_ready) {
		_pool_init(&warned_dict, &warned_strs);
		warned_ready = true;
	}
	if (!dict_get(&warned_dict, s)) {
		_pool_insert(&warned_dict, &warned_strs, s, (void*)(uintptr_t)1);
		LOG_WARNING("Can't translate string \"%s\"", s);
	}
	return s;
}

// ---------------------------------------------------------------------------
// Base file

static void _loc_write_base(void) {
	MMLObject doc;
	NodeIdx root;
	if (file_exists(base_path)) {
		char* text = txtfile_read(base_path);
		LocStatus status = loc_parse(text, &doc, NULL);
		MEM_FREE(text);
		if (status != LOC_OK) LOG_ERROR("Can't parse %s", base_path);
		root = mml_root(&doc);
	} else {
		mml_empty(&doc);
		root = mml_root(&doc);
		mml_set_name(&doc, root, "lang");
		mml_setval_str(&doc, root, "base");
	}

	// Existing entries stay as they are, in their order.
	for (NodeIdx n = mml_get_first_child(&doc, root); n; n = mml_get_next(&doc, n))
		dict_delete(&base_dict, mml_get_name(&doc, n));
	for (uint32_t i = 0; i <= base_dict.mask; ++i) {
		const char* key = base_dict.buckets[i].key;
		if (key) mml_append(&doc, root, mml_node(&doc, key, key));
	}

	char* text = mml_serialize(&doc);
	txtfile_write(base_path, text);  // whole or not at all
	MEM_FREE(text);
	mml_free(&doc);
}

void loc_close(void) {
	if (genbase) {
		_loc_write_base();
		_pool_free(&base_dict, &base_strs);
	}
	_drop_language();
	genbase = false;
}
