// sprsheet: the one loaded sprite-sheet description. Entries are kept in a
// growable array and found by name through a dict; names and texture names
// point into the description's string pool, which is therefore kept until
// close. Textures load on first use, so init itself needs no GL unless the
// description asks for preloading.
#include "sprsheet.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "darray.h"
#include "datastruct.h"
#include "gfx_utils.h"
#include "memory.h"
#include "mml.h"

// Holds a pointer, so its size is whatever sizeof says.
struct SprEntry {
	const char* tex_name;  // as written in the description, prefix not included
	TexHandle tex;         // valid only when loaded
	RectF src;             // img: the sprite; anim: frame 0
	Vector2 pivot_offset;  // img: pivot to the middle of src, scaled
	bool loaded;
	uint32_t frames;       // 1 for an img; an entry is an anim exactly when > 1
	int32_t grid[2];       // anim: columns, rows; 0 when not given
	float tex_size[2];     // anim: texture width, height; filled when it loads
	Vector2 offset;        // anim: only decides how many frames fit in a row
};

static Dict registry;
static DArray entries;
static MMLObject description;
static char prefix[SPRSHEET_PREFIX_MAX + 1];
static float scale = 1.0f;
// The generation of the open sheet's handles; moves on at every close.
static uint32_t sheet_generation = 0;

// ---------------------------------------------------------------------------
// Description

static void _add_entry(const char* name, const SprEntry* e) {
	uint32_t index = entries.size;
	darray_append(&entries, e);
	// A name defined twice resolves to its last definition.
	dict_set(&registry, name, (void*)(uintptr_t)index);
}

// Formats the message the loader reports for a refused description.
static bool _fail(char* error, const char* format, ...) PRENNET_PRINTF(2, 3);
static bool _fail(char* error, const char* format, ...) {
	va_list args;
	va_start(args, format);
	vsnprintf(error, SPRSHEET_ERROR_SIZE, format, args);
	va_end(args);
	return false;
}

static bool _read_img(NodeIdx node, char* error) {
	MMLObject* d = &description;
	const char* name = mml_getval_str(d, node);
	SprEntry e;
	memset(&e, 0, sizeof(e));
	Vector2 pivot = {-1.0f, -1.0f};
	for (NodeIdx c = mml_get_first_child(d, node); c; c = mml_get_next(d, c)) {
		const char* key = mml_get_name(d, c);
		if (strcmp(key, "tex") == 0)
			e.tex_name = mml_getval_str(d, c);
		else if (strcmp(key, "src") == 0)
			e.src = mml_getval_rectf(d, c);
		else if (strcmp(key, "cntr") == 0)
			pivot = mml_getval_vec2(d, c);
	}
	if (!e.tex_name) return _fail(error, "No 'tex' field in sprsheet img %s", name);

	// Both coordinates negative means no pivot was given.
	if (pivot.x >= 0.0f || pivot.y >= 0.0f) {
		e.pivot_offset.x = (floorf((e.src.left + e.src.right) * 0.5f) - pivot.x) * scale;
		e.pivot_offset.y = (floorf((e.src.top + e.src.bottom) * 0.5f) - pivot.y) * scale;
	}
	e.frames = 1;
	_add_entry(name, &e);
	return true;
}

static bool _read_anim(NodeIdx node, char* error) {
	MMLObject* d = &description;
	const char* name = mml_getval_str(d, node);
	SprEntry e;
	memset(&e, 0, sizeof(e));
	for (NodeIdx c = mml_get_first_child(d, node); c; c = mml_get_next(d, c)) {
		const char* key = mml_get_name(d, c);
		if (strcmp(key, "tex") == 0) {
			e.tex_name = mml_getval_str(d, c);
		} else if (strcmp(key, "src") == 0) {
			e.src = mml_getval_rectf(d, c);
		} else if (strcmp(key, "frames") == 0) {
			e.frames = mml_getval_uint(d, c);
		} else if (strcmp(key, "offset") == 0) {
			e.offset = mml_getval_vec2(d, c);
		} else if (strcmp(key, "grid") == 0) {
			Vector2 g = mml_getval_vec2(d, c);
			e.grid[0] = (int32_t)lroundf(g.x);
			e.grid[1] = (int32_t)lroundf(g.y);
		}
	}
	if (!e.tex_name) return _fail(error, "No 'tex' field in sprsheet img %s", name);
	if (e.offset.x == 0.0f && e.offset.y == 0.0f)
		return _fail(error, "No 'offset' field in sprsheet anim %s", name);
	if (e.frames < 2) return _fail(error, "No/wrong 'frames' field in sprsheet anim %s", name);
	_add_entry(name, &e);
	return true;
}

static bool _read_prefix(NodeIdx node, const char* path, char* error) {
	const char* text = mml_getval_str(&description, node);
	if (strlen(text) > SPRSHEET_PREFIX_MAX)
		return _fail(error, "Prefix longer than %d characters in sprsheet desc %s", SPRSHEET_PREFIX_MAX, path);
	strcpy(prefix, text);
	return true;
}

bool sprsheet_handle_valid(SprHandle handle) {
	return handle >> SPR_INDEX_BITS == sheet_generation && spr_handle_index(handle) < entries.size;
}

// A handle of an earlier sheet must not read this one's entries.
static SprEntry* _entry(SprHandle handle) {
	if (!sprsheet_handle_valid(handle)) LOG_ERROR("Invalid sprite handle %u", handle);
	return &DARRAY_DATA(&entries, SprEntry)[spr_handle_index(handle)];
}

static SprEntry* _entry_at(uint32_t index) {
	return &DARRAY_DATA(&entries, SprEntry)[index];
}

static void _load_tex(SprEntry* e) {
	if (e->loaded) return;
	char path[SPRSHEET_PATH_MAX + 1];
	int len = snprintf(path, sizeof(path), "%s%s", prefix, e->tex_name);
	if (len < 0 || (size_t)len >= sizeof(path))
		LOG_ERROR("Texture path longer than %d characters: %s%s", SPRSHEET_PATH_MAX, prefix, e->tex_name);
	e->tex = tex_load(path);
	if (e->frames > 1) {
		uint32_t w, h;
		tex_size(e->tex, &w, &h);
		e->tex_size[0] = (float)w;
		e->tex_size[1] = (float)h;
	}
	e->loaded = true;
}

// Splits a copy of the list at commas; pieces are not trimmed, empty ones skipped.
static void _preload(const char* list) {
	char* copy = strclone(list);
	char* piece = copy;
	for (;;) {
		char* comma = strchr(piece, ',');
		if (comma) *comma = '\0';
		if (*piece) {
			DictEntry* found = dict_entry(&registry, piece);
			if (!found) LOG_ERROR("Item %s in preload list is undefined!", piece);
			_load_tex(_entry_at((uint32_t)(uintptr_t)found->value));
		}
		if (!comma) break;
		piece = comma + 1;
	}
	MEM_FREE(copy);
}

static bool _read_description(const char* text, const char* path, char* error) {
	if (!mml_deserialize(&description, text)) return _fail(error, "Unable to parse sprsheet desc %s", path);

	MMLObject* d = &description;
	NodeIdx root = mml_root(d);
	if (strcmp(mml_get_name(d, root), "sprsheet") != 0) return _fail(error, "Invalid sprsheet desc %s", path);

	entries = darray_create(sizeof(SprEntry), mml_count_children(d, root));
	bool ok = true;
	for (NodeIdx c = mml_get_first_child(d, root); c && ok; c = mml_get_next(d, c)) {
		const char* key = mml_get_name(d, c);
		if (strcmp(key, "scale") == 0)
			scale = mml_getval_float(d, c);
		else if ((strcmp(key, "img") == 0 || strcmp(key, "anim") == 0) && entries.size > SPR_INDEX_MASK)
			ok = _fail(error, "More than %u sprites in sprsheet desc %s", SPR_INDEX_MASK + 1, path);
		else if (strcmp(key, "img") == 0)
			ok = _read_img(c, error);
		else if (strcmp(key, "anim") == 0)
			ok = _read_anim(c, error);
		else if (strcmp(key, "prefix") == 0)
			ok = _read_prefix(c, path, error);
	}
	return ok;
}

// Frees the open sheet without ending its handles: a reload puts the next
// sheet under them.
static void _sheet_free(void) {
	SprEntry* e = DARRAY_DATA(&entries, SprEntry);
	for (uint32_t i = 0; i < entries.size; ++i)
		if (e[i].loaded) tex_free(e[i].tex);
	mml_free(&description);
	darray_free(&entries);
	dict_free(&registry);
}

bool sprsheet_parse(const char* text, const char* path, char* error) {
	dict_init(&registry);
	prefix[0] = '\0';
	scale = 1.0f;
	memset(&description, 0, sizeof(description));
	memset(&entries, 0, sizeof(entries));
	if (_read_description(text, path, error)) return true;
	_sheet_free();
	return false;
}

void sprsheet_init(const char* path) {
	char* text = txtfile_read(path);
	char error[SPRSHEET_ERROR_SIZE];
	bool parsed = sprsheet_parse(text, path, error);
	MEM_FREE(text);
	if (!parsed) LOG_ERROR("%s", error);

	NodeIdx preload = mml_get_child(&description, mml_root(&description), "preload");
	if (preload) _preload(mml_getval_str(&description, preload));
}

// The open sheet, set aside while a new description is tried.
struct SheetState {
	Dict registry;
	DArray entries;
	MMLObject description;
	char prefix[SPRSHEET_PREFIX_MAX + 1];
	float scale;
};

static void _sheet_take(SheetState* s) {
	s->registry = registry;
	s->entries = entries;
	s->description = description;
	memcpy(s->prefix, prefix, sizeof(prefix));
	s->scale = scale;
}

static void _sheet_put(const SheetState* s) {
	registry = s->registry;
	entries = s->entries;
	description = s->description;
	memcpy(prefix, s->prefix, sizeof(prefix));
	scale = s->scale;
}

// The first name of the old sheet that the open one does not give the same
// handle, or null.
static const char* _moved_name(const Dict* old) {
	if (!old->buckets) return NULL;
	for (uint32_t i = 0; i <= old->mask; ++i) {
		const DictEntry* e = &old->buckets[i];
		if (!e->key) continue;
		DictEntry* now = registry.buckets ? dict_entry(&registry, e->key) : NULL;
		if (!now || now->value != e->value) return e->key;
	}
	return NULL;
}

bool sprsheet_reload(const char* text, const char* path, char* error) {
	SheetState old, fresh;
	_sheet_take(&old);
	if (!sprsheet_parse(text, path, error)) {
		_sheet_put(&old);
		return false;
	}
	const char* moved = _moved_name(&old.registry);
	if (moved) {
		_fail(error, "%s would give %s another handle: add names at the end, keep the others", path, moved);
		_sheet_free();
		_sheet_put(&old);
		return false;
	}
	// A texture the new sheet names must load when it is first drawn: one
	// not saved yet would end the game then.
	SprEntry* e = DARRAY_DATA(&entries, SprEntry);
	for (uint32_t i = 0; i < entries.size; ++i) {
		char tex_path[SPRSHEET_PATH_MAX + 1], why[SPRSHEET_ERROR_SIZE / 2];
		snprintf(tex_path, sizeof(tex_path), "%s%s", prefix, e[i].tex_name);
		bool seen = false;
		for (uint32_t j = 0; j < i && !seen; ++j) seen = strcmp(e[j].tex_name, e[i].tex_name) == 0;
		if (seen || tex_file_usable(tex_path, why, sizeof(why))) continue;
		_fail(error, "texture %s of %s: %s", tex_path, path, why);
		_sheet_free();
		_sheet_put(&old);
		return false;
	}
	_sheet_take(&fresh);
	_sheet_put(&old);
	_sheet_free();
	_sheet_put(&fresh);
	NodeIdx preload = mml_get_child(&description, mml_root(&description), "preload");
	if (preload) _preload(mml_getval_str(&description, preload));
	return true;
}

void sprsheet_close(void) {
	_sheet_free();
	sheet_generation = (sheet_generation + 1) & ((1u << (32 - SPR_INDEX_BITS)) - 1);
}

// ---------------------------------------------------------------------------
// Lookup

SprHandle sprsheet_get_handle(const char* name) {
	// With no sheet open no name exists; the registry has no buckets then.
	DictEntry* found = registry.buckets ? dict_entry(&registry, name) : NULL;
	if (!found) LOG_ERROR("Sprite %s does not exist", name);
	return (uint32_t)(uintptr_t)found->value | (sheet_generation << SPR_INDEX_BITS);
}

static SprEntry* _img(SprHandle handle) {
	SprEntry* e = _entry(handle);
	if (e->frames > 1) LOG_ERROR("Sprite is an animation");
	return e;
}

static SprEntry* _anim(SprHandle handle) {
	SprEntry* e = _entry(handle);
	if (e->frames == 1) LOG_ERROR("Anim is a sprite");
	return e;
}

void sprsheet_get_ex_h(SprHandle handle, TexHandle* tex, RectF* src, Vector2* pivot) {
	SprEntry* e = _img(handle);
	_load_tex(e);
	*tex = e->tex;
	*src = e->src;
	if (pivot) *pivot = e->pivot_offset;
}

void sprsheet_get_ex(const char* name, TexHandle* tex, RectF* src, Vector2* pivot) {
	sprsheet_get_ex_h(sprsheet_get_handle(name), tex, src, pivot);
}

void sprsheet_get_h(SprHandle handle, TexHandle* tex, RectF* src) {
	sprsheet_get_ex_h(handle, tex, src, NULL);
}

void sprsheet_get(const char* name, TexHandle* tex, RectF* src) {
	sprsheet_get_ex_h(sprsheet_get_handle(name), tex, src, NULL);
}

void sprsheet_get_anim_h(SprHandle handle, uint32_t frame, TexHandle* tex, RectF* src) {
	SprEntry* e = _anim(handle);
	if (frame >= e->frames) LOG_ERROR("Trying to get %u frame out of %u", frame, e->frames);
	_load_tex(e);

	int32_t columns;
	if ((int64_t)e->grid[0] * e->grid[1] != 0) {
		columns = e->grid[0];
	} else {
		// An offset of 0 across gives no finite count: as weird as too few.
		float fit = (e->tex_size[0] - e->src.left) / e->offset.x;
		columns = (fit >= 1.0f && isfinite(fit)) ? (int32_t)fminf(fit, 2147483520.0f) : 0;
	}
	if (columns < 1) LOG_ERROR("Anim in texture %s has a really weird size/place", e->tex_name);

	// Frames run left to right, then on the next row back at src.left; the
	// step is the size of frame 0.
	uint32_t row = frame / (uint32_t)columns;
	uint32_t column = frame % (uint32_t)columns;
	float w = e->src.right - e->src.left;
	float h = e->src.bottom - e->src.top;
	src->left = e->src.left + (float)column * w;
	src->top = e->src.top + (float)row * h;
	src->right = src->left + w;
	src->bottom = src->top + h;
	*tex = e->tex;
}

void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, RectF* src) {
	sprsheet_get_anim_h(sprsheet_get_handle(name), frame, tex, src);
}

uint32_t sprsheet_get_anim_frames_h(SprHandle handle) { return _anim(handle)->frames; }

uint32_t sprsheet_get_anim_frames(const char* name) {
	return sprsheet_get_anim_frames_h(sprsheet_get_handle(name));
}

Vector2 sprsheet_get_size_h(SprHandle handle) {
	SprEntry* e = _entry(handle);
	return Vector2{(e->src.right - e->src.left) * scale, (e->src.bottom - e->src.top) * scale};
}

Vector2 sprsheet_get_size(const char* name) { return sprsheet_get_size_h(sprsheet_get_handle(name)); }

// ---------------------------------------------------------------------------
// Drawing

// A dest with right and bottom 0 takes the source's scaled size.
static RectF _sized_dest(RectF dest, const RectF* src) {
	if (dest.right == 0.0f && dest.bottom == 0.0f) {
		dest.right = dest.left + (src->right - src->left) * scale;
		dest.bottom = dest.top + (src->bottom - src->top) * scale;
	}
	return dest;
}

void spr_draw_h(SprHandle handle, uint32_t layer, RectF dest, Color tint) {
	TexHandle tex;
	RectF src;
	sprsheet_get_h(handle, &tex, &src);
	dest = _sized_dest(dest, &src);
	video_draw_rect(tex, layer, &src, &dest, tint);
}

void spr_draw(const char* name, uint32_t layer, RectF dest, Color tint) {
	spr_draw_h(sprsheet_get_handle(name), layer, dest, tint);
}

void spr_draw_anim_h(SprHandle handle, uint32_t frame, uint32_t layer, RectF dest, Color tint) {
	TexHandle tex;
	RectF src;
	sprsheet_get_anim_h(handle, frame, &tex, &src);
	dest = _sized_dest(dest, &src);
	video_draw_rect(tex, layer, &src, &dest, tint);
}

void spr_draw_anim(const char* name, uint32_t frame, uint32_t layer, RectF dest, Color tint) {
	spr_draw_anim_h(sprsheet_get_handle(name), frame, layer, dest, tint);
}

void spr_draw_cntr_h(SprHandle handle, uint32_t layer, Vector2 pos, float rotation,
	float draw_scale, Color tint) {
	TexHandle tex;
	RectF src;
	Vector2 o;
	sprsheet_get_ex_h(handle, &tex, &src, &o);
	// The offset carries the sheet scale already, not the call's scale.
	if (o.x != 0.0f || o.y != 0.0f) {
		float s = sinf(rotation), c = cosf(rotation);
		pos.x += o.x * c - o.y * s;
		pos.y += o.x * s + o.y * c;
	}
	gfx_draw_textured_rect(tex, layer, &src, pos, rotation, draw_scale * scale, tint);
}

void spr_draw_cntr(const char* name, uint32_t layer, Vector2 pos, float rotation,
	float draw_scale, Color tint) {
	spr_draw_cntr_h(sprsheet_get_handle(name), layer, pos, rotation, draw_scale, tint);
}

void spr_draw_anim_cntr_h(SprHandle handle, uint32_t frame, uint32_t layer, Vector2 pos,
	float rotation, float draw_scale, Color tint) {
	TexHandle tex;
	RectF src;
	sprsheet_get_anim_h(handle, frame, &tex, &src);
	gfx_draw_textured_rect(tex, layer, &src, pos, rotation, draw_scale * scale, tint);
}

void spr_draw_anim_cntr(const char* name, uint32_t frame, uint32_t layer, Vector2 pos,
	float rotation, float draw_scale, Color tint) {
	spr_draw_anim_cntr_h(sprsheet_get_handle(name), frame, layer, pos, rotation, draw_scale, tint);
}
