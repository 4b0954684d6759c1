// tilemap: BTM maps. The file is read whole and parsed from memory by a
// status-returning core that trusts no length or count it reads; the loader
// then uploads the tileset textures and turns every failure into a fatal
// message naming the file.
#include "tilemap.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "btm_format.h"
#include "gfx_utils.h"
#include "memory.h"

// ---------------------------------------------------------------------------
// Parsing

struct BtmReader {
	// The unread bytes are [p, end). Each read tests the space left before it moves p, so p does
	// not pass end and their difference stays non-negative.
	const uint8_t* p;
	const uint8_t* end;
	// Once false it stays false: later reads return 0 or null without moving p. A caller may
	// therefore make several reads in a row and test ok once at the end.
	bool ok;
};

static size_t _left(const BtmReader* r) { return (size_t)(r->end - r->p); }

static uint32_t _rd_u16(BtmReader* r) {
	if (!r->ok || _left(r) < 2) return r->ok = false, 0;
	uint32_t v = btm_get_u16(r->p);
	r->p += 2;
	return v;
}

static uint32_t _rd_u32(BtmReader* r) {
	if (!r->ok || _left(r) < 4) return r->ok = false, 0;
	uint32_t v = btm_get_u32(r->p);
	r->p += 4;
	return v;
}

// A length-prefixed block; null (and the reader failed) when it runs past the end.
static const uint8_t* _rd_block(BtmReader* r, uint32_t* length) {
	*length = _rd_u32(r);
	// The returned pointer lies inside the reader's buffer, so it is valid only while those bytes
	// are; whatever must outlive parsing is cloned or unpacked. A length of 0 gives the current
	// position, not null, so an empty text or block is not taken for a failure.
	if (!r->ok || _left(r) < *length) return r->ok = false, (const uint8_t*)NULL;
	const uint8_t* block = r->p;
	r->p += *length;
	return block;
}

// Texts in the file carry a length and no terminator, so one is added here. The size is widened
// before the 1 is added, because in 32 bits a length of 0xFFFFFFFF would wrap to 0.
static char* _clone_text(const uint8_t* text, uint32_t length) {
	char* s = (char*)MEM_ALLOC((size_t)length + 1);
	memcpy(s, text, length);
	s[length] = '\0';
	return s;
}

// A count of records of at least min_size bytes each: more than the data
// left can hold means the file ends early.
static bool _count_fits(const BtmReader* r, uint32_t count, size_t min_size) {
	// The product is taken in 64 bits so that a huge count cannot wrap into a small one. Callers
	// test this before they allocate, so a short file claiming billions of records is refused
	// without asking for the memory. It also reports a failed read of the count itself.
	return r->ok && (uint64_t)count * min_size <= _left(r);
}

static void _free_props(TilemapProps* props) {
	for (uint32_t i = 0; i < props->count; ++i) {
		TilemapProp* p = &props->items[i];
		MEM_FREE(p->name);
		// Only these two types own a text. _read_prop changes an unknown type to BTM_PROP_INT
		// before failing, so the test also holds for a property that was only half read.
		if (p->type == BTM_PROP_STRING || p->type == BTM_PROP_FILE) MEM_FREE(p->text);
	}
	MEM_FREE(props->items);
	props->items = NULL;
	props->count = 0;
}

// Also runs on maps whose parsing stopped midway. The counts say how far each array got, and
// pointers not yet set are still zero from MEM_CALLOC. Pass textures as false when no texture is
// held: after parsing alone, or after _reload_tilesets has failed and freed its own.
static void _free_map(Tilemap* map, bool textures) {
	for (uint32_t i = 0; i < map->n_tilesets; ++i) {
		if (textures) tex_free(map->tilesets[i].texture);
		MEM_FREE(map->tilesets[i].anims);
	}
	MEM_FREE(map->tilesets);
	for (uint32_t i = 0; i < map->n_objects; ++i) {
		MEM_FREE(map->objects[i].name);
		MEM_FREE(map->objects[i].type);
		_free_props(&map->objects[i].props);
	}
	MEM_FREE(map->objects);
	for (uint32_t i = 0; i < map->n_tile_props; ++i) _free_props(&map->tile_props[i].props);
	MEM_FREE(map->tile_props);
	// kind_names is an array inside the map, so only the names are freed, including the "solid"
	// that _parse puts at index 0.
	for (uint32_t i = 0; i < map->n_kinds; ++i) MEM_FREE(map->kind_names[i]);
	MEM_FREE(map->cells);
	for (uint32_t i = 0; i < map->n_layers; ++i) {
		MEM_FREE(map->layers[i].name);
		MEM_FREE(map->layers[i].tiles);
	}
	MEM_FREE(map->layers);
	MEM_FREE(map->collision);
	MEM_FREE(map);
}

static BtmStatus _read_tilesets(BtmReader* r, BtmData* data) {
	Tilemap* map = data->map;
	uint32_t n = _rd_u32(r);
	if (!_count_fits(r, n, BTM_TILESET_MIN)) return BTM_TRUNCATED;
	map->tilesets = (Tileset*)MEM_CALLOC(n ? n : 1, sizeof(Tileset));
	data->tex_names = (char**)MEM_CALLOC(n ? n : 1, sizeof(char*));
	// Set only once both arrays exist, because _free_names and _free_map walk them by this count.
	// Names not yet read are still null then.
	map->n_tilesets = n;
	for (uint32_t i = 0; i < n; ++i) {
		uint32_t len;
		const uint8_t* name = _rd_block(r, &len);
		if (!name) return BTM_TRUNCATED;
		if (len > TILEMAP_TEXNAME_MAX) return BTM_NAME_TOO_LONG;
		data->tex_names[i] = _clone_text(name, len);

		Tileset* ts = &map->tilesets[i];
		uint32_t m = _rd_u32(r);
		// Checked again for each tileset, since the count above vouched only for the minimum size
		// of a tileset and not for its animation records.
		if (!_count_fits(r, m, BTM_ANIM_RECORD)) return BTM_TRUNCATED;
		ts->n_anims = m;
		ts->anims = m ? (TileAnim*)MEM_ALLOC((size_t)m * sizeof(TileAnim)) : NULL;
		for (uint32_t k = 0; k < m; ++k) {
			ts->anims[k].frame_time = (float)_rd_u32(r);
			ts->anims[k].first = _rd_u32(r);
			ts->anims[k].last = _rd_u32(r);
		}
	}
	return BTM_OK;
}

static BtmStatus _read_objects(BtmReader* r, Tilemap* map) {
	uint32_t n = _rd_u32(r);
	if (!_count_fits(r, n, BTM_OBJECT_RECORD)) return BTM_TRUNCATED;
	map->n_objects = n;
	map->objects = n ? (TilemapObject*)MEM_CALLOC(n, sizeof(TilemapObject)) : NULL;
	for (uint32_t i = 0; i < n; ++i) {
		TilemapObject* o = &map->objects[i];
		o->id = _rd_u32(r);
		// Declarators of one statement are evaluated left to right, so x is read before y as the
		// file stores them. As two arguments of one call the order would be unspecified.
		uint32_t tx = _rd_u32(r), ty = _rd_u32(r);
		// The file gives tile coordinates and the map keeps world units: tile (3, 2) with 16 x 16
		// tiles becomes (48, 32). The rectangle starts out empty at that point and stays so unless
		// the extension supplies a real one.
		o->pos = vec2((float)tx * (float)map->tile_width, (float)ty * (float)map->tile_height);
		o->rect = rectf(o->pos.x, o->pos.y, o->pos.x, o->pos.y);
	}
	return BTM_OK;
}

// Decompresses a block that must come out exactly `want` bytes long.
static void* _unpack(const uint8_t* block, uint32_t length, uint64_t want) {
	size_t size;
	void* out = lz_decompress(block, length, &size);
	// A block of the wrong size counts as corrupt, because later lookups index the result by cell
	// without checking its length. On success the caller owns the memory.
	if (out && size != want) {
		MEM_FREE(out);
		out = NULL;
	}
	return out;
}

static BtmStatus _read_layers(BtmReader* r, BtmData* data) {
	Tilemap* map = data->map;
	uint32_t n = _rd_u32(r);
	// Tested before the layer limit so that a missing count is reported as truncation. The limit
	// comes before the size test, so too many layers is named as such even when the file is also
	// short.
	if (!r->ok) return BTM_TRUNCATED;
	if (n > TILEMAP_MAX_LAYERS) return BTM_TOO_MANY_LAYERS;
	if (!_count_fits(r, n, BTM_LAYER_MIN)) return BTM_TRUNCATED;
	map->layers = (TilemapLayer*)MEM_CALLOC(n ? n : 1, sizeof(TilemapLayer));
	map->n_layers = n;
	// Widened first: the product of two 32-bit sizes fits in 64 bits, but would wrap in 32.
	uint64_t cells = (uint64_t)map->width * map->height;
	for (uint32_t i = 0; i < n; ++i) {
		TilemapLayer* layer = &map->layers[i];
		uint32_t len;
		const uint8_t* name = _rd_block(r, &len);
		if (!name) return BTM_TRUNCATED;
		layer->name = _clone_text(name, len);
		layer->video_layer = i;
		const uint8_t* block = _rd_block(r, &len);
		if (!block) return BTM_TRUNCATED;
		uint8_t* raw = (uint8_t*)_unpack(block, len, cells * 2);
		if (!raw) {
			// Kept in BtmData and not in the map, so it survives tilemap_parsed_free and _report
			// can still name the layer.
			data->bad_layer = i;
			return BTM_BAD_LAYER;
		}
		// Ids are little-endian whatever the host.
		layer->tiles = (uint16_t*)raw;
		// Converts in place: each cell's two bytes are read before the same two bytes are
		// overwritten, so no second buffer is needed.
		for (uint64_t c = 0; c < cells; ++c)
			layer->tiles[c] = (uint16_t)btm_get_u16(raw + 2 * c);
	}
	return BTM_OK;
}

static BtmStatus _read_collision(BtmReader* r, Tilemap* map) {
	uint32_t len;
	const uint8_t* block = _rd_block(r, &len);
	if (!block) return BTM_TRUNCATED;
	uint64_t cells = (uint64_t)map->width * map->height;
	// One bit per cell, rounded up to whole bytes: a 10 x 5 map has 50 cells and needs (50 + 7) /
	// 8 = 7 bytes.
	map->collision = (uint8_t*)_unpack(block, len, (cells + 7) / 8);
	return map->collision ? BTM_OK : BTM_BAD_COLLISION;
}

// ---------------------------------------------------------------------------
// The data extension after the bitmap

static float _rd_f32(BtmReader* r) {
	// The bits are copied with memcpy because reading an integer through a float pointer breaks
	// the aliasing rules. A failed read gives bits of 0 and so 0.0.
	uint32_t bits = _rd_u32(r);
	float f;
	memcpy(&f, &bits, sizeof f);
	return f;
}

static double _rd_f64(BtmReader* r) {
	if (!r->ok || _left(r) < 8) return r->ok = false, 0.0;
	uint64_t bits = btm_get_u64(r->p);
	r->p += 8;
	double d;
	memcpy(&d, &bits, sizeof d);
	return d;
}

static uint32_t _rd_u8(BtmReader* r) {
	if (!r->ok || _left(r) < 1) return r->ok = false, 0;
	return *r->p++;
}

// A text as an owned string; null (and the reader failed) past the end.
static char* _rd_text(BtmReader* r) {
	uint32_t len;
	const uint8_t* text = _rd_block(r, &len);
	return text ? _clone_text(text, len) : NULL;
}

// Fills one zeroed property, and the type byte decides which value follows. On failure the
// property may hold a name or a text already; the caller has counted it, so _free_props releases
// them.
static bool _read_prop(BtmReader* r, TilemapProp* p) {
	p->name = _rd_text(r);
	p->type = _rd_u8(r);
	if (!r->ok) return false;
	switch (p->type) {
	case BTM_PROP_STRING:
	case BTM_PROP_FILE: p->text = _rd_text(r); break;
	case BTM_PROP_INT:
	case BTM_PROP_OBJECT: p->i = (int32_t)_rd_u32(r); break;
	case BTM_PROP_FLOAT: p->f = _rd_f64(r); break;
	case BTM_PROP_BOOL: p->b = _rd_u8(r) != 0; break;
	case BTM_PROP_COLOR: p->color = _rd_u32(r); break;
	default:
		// Freed as a text-less property.
		p->type = BTM_PROP_INT;
		return false;
	}
	return r->ok;
}

static bool _read_props(BtmReader* r, TilemapProps* props) {
	uint32_t n = _rd_u32(r);
	if (!_count_fits(r, n, BTM_PROP_MIN)) return false;
	props->items = n ? (TilemapProp*)MEM_CALLOC(n, sizeof(TilemapProp)) : NULL;
	for (uint32_t i = 0; i < n; ++i) {
		// Counted as it is read, so that a failure frees what was made.
		props->count = i + 1;
		if (!_read_prop(r, &props->items[i])) return false;
	}
	return true;
}

static bool _read_ext_objects(BtmReader* r, Tilemap* map) {
	uint32_t n = _rd_u32(r);
	// The extension does not add objects. It describes those already read, in the same order, so
	// its count must match exactly. That also makes indexing map->objects by i valid.
	if (!r->ok || n != map->n_objects || !_count_fits(r, n, BTM_EXT_OBJECT_MIN)) return false;
	for (uint32_t i = 0; i < n; ++i) {
		TilemapObject* o = &map->objects[i];
		o->name = _rd_text(r);
		o->type = _rd_text(r);
		// These reads are not tested one by one. If one fails, or a text above did, _read_props
		// sees the failed reader through _count_fits and returns false.
		float x = _rd_f32(r), y = _rd_f32(r), w = _rd_f32(r), h = _rd_f32(r);
		o->rect = rectf(x, y, x + w, y + h);
		if (!_read_props(r, &o->props)) return false;
	}
	return true;
}

static bool _read_ext_tiles(BtmReader* r, Tilemap* map) {
	uint32_t n = _rd_u32(r);
	if (!_count_fits(r, n, BTM_EXT_TILE_MIN)) return false;
	map->tile_props = n ? (TileProps*)MEM_CALLOC(n, sizeof(TileProps)) : NULL;
	for (uint32_t i = 0; i < n; ++i) {
		// Raised before the entry is read, so that a failure inside its properties still has
		// _free_map release what was made.
		map->n_tile_props = i + 1;
		TileProps* t = &map->tile_props[i];
		t->id = (uint16_t)_rd_u16(r);
		// Ascending, so that lookups can halve.
		if (!r->ok || t->id == 0 || (i > 0 && t->id <= map->tile_props[i - 1].id)) return false;
		if (!_read_props(r, &t->props)) return false;
	}
	return true;
}

static bool _read_ext_kinds(BtmReader* r, Tilemap* map) {
	uint32_t n = _rd_u32(r);
	// Uses >= because index 0 is already taken by "solid": the n names from the file plus that one
	// must fit in TILEMAP_MAX_KINDS.
	if (!r->ok || n >= TILEMAP_MAX_KINDS || !_count_fits(r, n, BTM_TEXT_MIN)) return false;
	for (uint32_t i = 0; i < n; ++i) {
		char* name = _rd_text(r);
		if (!name) return false;
		map->kind_names[map->n_kinds++] = name;
	}
	uint32_t len;
	const uint8_t* block = _rd_block(r, &len);
	if (!block) return false;
	// An empty block means the map has no kind data. cells stays null, and then tilemap_cell_kind
	// answers 0 and tilemap_cell_oneway false for every cell.
	if (len == 0) return true;
	uint64_t cells = (uint64_t)map->width * map->height;
	map->cells = (uint8_t*)_unpack(block, len, cells);
	if (!map->cells) return false;
	for (uint64_t c = 0; c < cells; ++c) {
		// Bits a later version may use are not this one's.
		map->cells[c] &= BTM_CELL_KIND_MASK | BTM_CELL_ONEWAY;
		if ((map->cells[c] & BTM_CELL_KIND_MASK) >= map->n_kinds) return false;
	}
	return true;
}

// Bytes after the bitmap that do not start with the extension's magic are
// ignored, as they always were.
static BtmStatus _read_extension(BtmReader* r, Tilemap* map) {
	// Fewer than four bytes left also counts as no extension. This is the one place where a short
	// end of the file is accepted.
	if (_left(r) < 4 || memcmp(r->p, BTM_EXT_MAGIC, 4) != 0) return BTM_OK;
	r->p += 4;
	uint32_t version = _rd_u32(r);
	// Version 0 is refused, while any higher version is read with the same layout and bytes beyond
	// it are ignored. A newer format can thus append data but must not change what comes first.
	if (!r->ok || version == 0) return BTM_BAD_EXTENSION;
	if (!_read_ext_objects(r, map) || !_read_ext_tiles(r, map) || !_read_ext_kinds(r, map))
		return BTM_BAD_EXTENSION;
	return BTM_OK;
}

static BtmStatus _parse(BtmReader* r, BtmData* data) {
	if (_left(r) < BTM_MAGIC_LEN || memcmp(r->p, BTM_MAGIC, BTM_MAGIC_LEN) != 0) return BTM_BAD_MAGIC;
	r->p += BTM_MAGIC_LEN;
	// Tested before the fields are read, because a failed read returns 0 and a short header would
	// otherwise be reported as a tile size of 0.
	if (_left(r) < BTM_HEADER) return BTM_TRUNCATED;
	Tilemap* map = data->map;
	map->tile_width = _rd_u16(r);
	map->tile_height = _rd_u16(r);
	map->width = _rd_u32(r);
	map->height = _rd_u32(r);
	// Every cell lookup divides by the tile size.
	if (map->tile_width == 0 || map->tile_height == 0) return BTM_BAD_TILE_SIZE;
	BtmStatus s;
	if ((s = _read_tilesets(r, data)) != BTM_OK) return s;
	if ((s = _read_objects(r, map)) != BTM_OK) return s;
	if ((s = _read_layers(r, data)) != BTM_OK) return s;
	if ((s = _read_collision(r, map)) != BTM_OK) return s;
	// Has to come before the extension: its names are appended after index 0, and its cell kinds
	// are checked against n_kinds. Index 0 is also the kind of each cell in a map without an
	// extension and of everything outside the map.
	map->kind_names[0] = _clone_text((const uint8_t*)"solid", 5);
	map->n_kinds = 1;
	if ((s = _read_extension(r, map)) != BTM_OK) return s;
	map->camera_center = vec2((float)map->tile_width * (float)map->width * 0.5f,
		(float)map->tile_height * (float)map->height * 0.5f);
	map->camera_zoom = 1.0f;
	map->camera_rotation = 0.0f;
	return BTM_OK;
}

// On BTM_OK the caller owns data->map and data->tex_names. On failure both are already freed and
// null, and only bad_layer remains meaningful. The input bytes are not kept, so they may be freed
// straight after the call.
BtmStatus tilemap_parse_btm(const uint8_t* bytes, size_t size, BtmData* data) {
	BtmReader r = {bytes, bytes + size, true};
	data->map = (Tilemap*)MEM_CALLOC(1, sizeof(Tilemap));
	data->tex_names = NULL;
	data->bad_layer = 0;
	BtmStatus s = _parse(&r, data);
	if (s != BTM_OK) tilemap_parsed_free(data);
	return s;
}

static void _free_names(BtmData* data) {
	if (data->tex_names) {
		// The number of names is stored in the map, so this has to run before the map is freed.
		for (uint32_t i = 0; i < data->map->n_tilesets; ++i) MEM_FREE(data->tex_names[i]);
		MEM_FREE(data->tex_names);
	}
	data->tex_names = NULL;
}

void tilemap_parsed_free(BtmData* data) {
	if (!data->map) return;
	_free_names(data);
	_free_map(data->map, false);
	data->map = NULL;
}

// An id holds the tileset index in its high bits and the tile within that tileset in its low bits.
// 0 means empty, so a layer cannot place tile 0 of tileset 0.
static bool _tile_ok(const Tilemap* map, uint32_t id) {
	if (id == 0) return true;
	uint32_t set = id >> TILEMAP_TILESET_SHIFT;
	if (set >= map->n_tilesets) return false;
	const Tileset* ts = &map->tilesets[set];
	return (id & TILEMAP_LOCAL_MASK) < ts->tiles_x * ts->tiles_y;
}

// Needs tiles_x and tiles_y, so it can run only after the textures are loaded. It stops at the
// first bad entry and leaves the outputs unset when it returns true. A layer equal to n_layers
// signals a bad animation, with cell then holding the tileset index.
bool tilemap_check_tiles(const Tilemap* map, uint32_t* layer, uint32_t* cell) {
	uint64_t cells = (uint64_t)map->width * map->height;
	for (uint32_t i = 0; i < map->n_layers; ++i) {
		for (uint64_t c = 0; c < cells; ++c) {
			if (_tile_ok(map, map->layers[i].tiles[c])) continue;
			*layer = i;
			*cell = (uint32_t)c;
			return false;
		}
	}
	for (uint32_t i = 0; i < map->n_tilesets; ++i) {
		const Tileset* ts = &map->tilesets[i];
		for (uint32_t k = 0; k < ts->n_anims; ++k) {
			// A record with last < first animates nothing; one past the
			// tiles would draw outside the texture.
			const TileAnim* a = &ts->anims[k];
			if (a->first <= a->last && a->last >= ts->tiles_x * ts->tiles_y) {
				*layer = map->n_layers;
				*cell = i;
				return false;
			}
		}
	}
	return true;
}

// ---------------------------------------------------------------------------
// Loading

static uint8_t* _read_whole_file(const char* path, size_t* size) {
	FILE* f = file_open(path);
	*size = file_size(f);
	// The extra byte keeps the request above zero for an empty file, which then fails in the
	// parser as a bad magic.
	uint8_t* bytes = (uint8_t*)MEM_ALLOC(*size + 1);
	file_read(f, bytes, *size);
	file_close(f);
	return bytes;
}

// The cases have no break because the logging calls end the process; only BTM_OK returns.
// tilemap_load relies on this when it uses data.map right afterwards.
static void _report(BtmStatus s, const BtmData* data, const char* path) {
	switch (s) {
	case BTM_OK: return;
	case BTM_BAD_MAGIC: log_error_file(path, "Invalid btm file");
	case BTM_TRUNCATED: LOG_ERROR("Tilemap %s is truncated", path);
	case BTM_BAD_TILE_SIZE: LOG_ERROR("Tilemap %s has a tile size of 0", path);
	case BTM_NAME_TOO_LONG:
		LOG_ERROR("Tilemap %s names a texture longer than %d characters", path, TILEMAP_TEXNAME_MAX);
	case BTM_TOO_MANY_LAYERS: LOG_ERROR("Tilemap %s has more than %d layers", path, TILEMAP_MAX_LAYERS);
	case BTM_BAD_LAYER:
		LOG_ERROR("Tilemap %s: layer %u does not hold width x height tiles", path, data->bad_layer);
	case BTM_BAD_COLLISION:
		LOG_ERROR("Tilemap %s: collision bitmap does not hold width x height bits", path);
	case BTM_BAD_EXTENSION: LOG_ERROR("Tilemap %s: bad data extension", path);
	}
}

static void _load_tileset(Tilemap* map, uint32_t i, const char* name) {
	Tileset* ts = &map->tilesets[i];
	ts->texture = tex_load(name);
	uint32_t w, h;
	tex_size(ts->texture, &w, &h);
	// Tiles are addressed as a full grid, so a partial row or column is refused. A 256 x 128
	// texture with 16 x 16 tiles gives tiles_x = 16 and tiles_y = 8.
	if (w % map->tile_width != 0 || h % map->tile_height != 0)
		log_error_file(name, "Tileset texture size should be divisable by tile size");
	ts->tiles_x = w / map->tile_width;
	ts->tiles_y = h / map->tile_height;
	if (ts->tiles_x > TILEMAP_MAX_TILES_SIDE || ts->tiles_y > TILEMAP_MAX_TILES_SIDE)
		LOG_ERROR("Too many tiles in tileset %d", (int)i);
}

Tilemap* tilemap_load(const char* path) {
	LOG_INFO("Loading tilemap from file %s", path);
	size_t size;
	uint8_t* bytes = _read_whole_file(path, &size);
	BtmData data;
	BtmStatus s = tilemap_parse_btm(bytes, size, &data);
	MEM_FREE(bytes);
	_report(s, &data, path);

	Tilemap* map = data.map;
	for (uint32_t i = 0; i < map->n_tilesets; ++i) _load_tileset(map, i, data.tex_names[i]);
	_free_names(&data);

	uint32_t layer, cell;
	if (!tilemap_check_tiles(map, &layer, &cell)) {
		if (layer == map->n_layers)
			LOG_ERROR("Tilemap %s: an animation of tileset %u runs past its tiles", path, cell);
		uint32_t id = map->layers[layer].tiles[cell];
		if ((id >> TILEMAP_TILESET_SHIFT) >= map->n_tilesets)
			LOG_ERROR("Tilemap %s: tile id %u in layer %u names a missing tileset", path, id, layer);
		LOG_ERROR("Tilemap %s: tile id %u in layer %u is past its tileset's tiles", path, id, layer);
	}
	return map;
}

// ---------------------------------------------------------------------------
// Reloading in place

// The new map's tilesets, checked and loaded without ending the process.
static bool _reload_tilesets(Tilemap* map, char** names, char* reason, size_t size) {
	uint32_t loaded = 0;
	bool ok = true;
	for (uint32_t i = 0; i < map->n_tilesets && ok; ++i) {
		char why[256];
		if (!tex_file_usable(names[i], why, sizeof(why))) {
			snprintf(reason, size, "tileset %s: %s", names[i], why);
			ok = false;
			break;
		}
		Tileset* ts = &map->tilesets[i];
		ts->texture = tex_load(names[i]);
		// Counted right after the load, before the size tests, so that a texture refused for its
		// size is freed with the others below.
		++loaded;
		uint32_t w, h;
		tex_size(ts->texture, &w, &h);
		ts->tiles_x = w / map->tile_width;
		ts->tiles_y = h / map->tile_height;
		if (w % map->tile_width != 0 || h % map->tile_height != 0) {
			snprintf(reason, size, "tileset %s: its size is not a multiple of the tile size", names[i]);
			ok = false;
		} else if (ts->tiles_x > TILEMAP_MAX_TILES_SIDE || ts->tiles_y > TILEMAP_MAX_TILES_SIDE) {
			snprintf(reason, size, "tileset %s has too many tiles", names[i]);
			ok = false;
		}
	}
	uint32_t layer, cell;
	if (ok && !tilemap_check_tiles(map, &layer, &cell)) {
		snprintf(reason, size, "a tile of layer %u names no tile of its tileset", layer);
		ok = false;
	}
	if (!ok)
		for (uint32_t i = 0; i < loaded; ++i) tex_free(map->tilesets[i].texture);
	return ok;
}

static const char* _status_text(BtmStatus s) {
	switch (s) {
	case BTM_OK: return "loaded";
	case BTM_BAD_MAGIC: return "not a btm file";
	case BTM_TRUNCATED: return "the file ends early (being written?)";
	case BTM_BAD_TILE_SIZE: return "a tile size of 0";
	case BTM_NAME_TOO_LONG: return "a texture name is too long";
	case BTM_TOO_MANY_LAYERS: return "too many layers";
	case BTM_BAD_LAYER: return "a layer does not hold width x height tiles";
	case BTM_BAD_COLLISION: return "the collision bitmap does not hold width x height bits";
	case BTM_BAD_EXTENSION: return "bad data extension";
	}
	return "unknown error";
}

// Either replaces the whole contents or returns false with a reason and leaves *map as it was. The
// Tilemap pointer stays valid on success, but pointers taken from the old contents, such as a
// result of tilemap_tile_props, do not.
bool tilemap_reload(Tilemap* map, const char* path, char* reason, size_t size) {
	FILE* f = file_try_open(path);
	if (!f) {
		snprintf(reason, size, "unable to open the file");
		return false;
	}
	size_t n = file_size(f);
	uint8_t* bytes = (uint8_t*)MEM_ALLOC(n + 1);
	bool read = fread(bytes, 1, n, f) == n;
	file_close(f);
	BtmData data;
	// After a short read the parser is skipped and data stays uninitialised, which is why a failed
	// status has to return before data is used.
	BtmStatus s = read ? tilemap_parse_btm(bytes, n, &data) : BTM_TRUNCATED;
	MEM_FREE(bytes);
	if (s != BTM_OK) {
		snprintf(reason, size, "%s", _status_text(s));
		return false;
	}
	bool ok = _reload_tilesets(data.map, data.tex_names, reason, size);
	_free_names(&data);
	if (!ok) {
		_free_map(data.map, false);
		return false;
	}
	// The handle stays; its map gets the new contents and keeps its camera.
	Tilemap* fresh = data.map;
	fresh->camera_center = map->camera_center;
	fresh->camera_zoom = map->camera_zoom;
	fresh->camera_rotation = map->camera_rotation;
	Tilemap* old = (Tilemap*)MEM_ALLOC(sizeof(Tilemap));
	*old = *map;
	*map = *fresh;
	// Frees only the struct. Its arrays and textures now belong to *map through the copy, so
	// _free_map here would destroy the live map. The old contents go through _free_map below,
	// after everything new is in place.
	MEM_FREE(fresh);
	_free_map(old, true);
	return true;
}

void tilemap_free(Tilemap* map) {
	if (map) _free_map(map, true);
}

// ---------------------------------------------------------------------------
// Coordinates

Vector2 tilemap_world2screen_point(Tilemap* map, const RectF* viewport, Vector2 p) {
	float w = rectf_width(*viewport), h = rectf_height(*viewport);
	float z = map->camera_zoom, s = sinf(map->camera_rotation), c = cosf(map->camera_rotation);
	float dx = p.x - map->camera_center.x, dy = p.y - map->camera_center.y;
	// Moves the camera to the origin, rotates, zooms, then shifts to the middle of the viewport.
	// With zoom 2, no rotation, the camera at (100, 50) and a 320 x 240 viewport, (110, 50)
	// becomes (180, 120). Only the viewport's size is used, so results are relative to its top
	// left corner.
	return vec2(z * (dx * c - dy * s) + w * 0.5f, z * (dx * s + dy * c) + h * 0.5f);
}

Vector2 tilemap_screen2world_point(Tilemap* map, const RectF* viewport, Vector2 p) {
	float w = rectf_width(*viewport), h = rectf_height(*viewport);
	float z = map->camera_zoom, s = sinf(-map->camera_rotation), c = cosf(-map->camera_rotation);
	// Undoes tilemap_world2screen_point in reverse order: unshift, unzoom, rotate back, add the
	// camera. The zoom must not be 0.
	float sx = (p.x - w * 0.5f) / z, sy = (p.y - h * 0.5f) / z;
	return vec2(sx * c - sy * s + map->camera_center.x, sx * s + sy * c + map->camera_center.y);
}

static RectF _around(Vector2 c, float hw, float hh) {
	return rectf(c.x - hw, c.y - hh, c.x + hw, c.y + hh);
}

RectF tilemap_world2screen(Tilemap* map, const RectF* viewport, RectF r) {
	Vector2 c = tilemap_world2screen_point(map, viewport, rectf_center(r));
	float z = map->camera_zoom;
	// Only the centre is rotated; the sides are just scaled. The result stays axis-aligned, and a
	// caller who wants it turned applies the rotation when drawing, as tilemap_render does.
	return _around(c, rectf_width(r) * 0.5f * z, rectf_height(r) * 0.5f * z);
}

RectF tilemap_screen2world(Tilemap* map, const RectF* viewport, RectF r) {
	Vector2 c = tilemap_screen2world_point(map, viewport, rectf_center(r));
	float z = map->camera_zoom;
	return _around(c, rectf_width(r) * 0.5f / z, rectf_height(r) * 0.5f / z);
}

// ---------------------------------------------------------------------------
// Rendering

uint32_t tilemap_anim_local(const Tileset* ts, uint32_t local, float time) {
	for (uint32_t i = 0; i < ts->n_anims; ++i) {
		const TileAnim* a = &ts->anims[i];
		// The first record containing the tile wins. Passing this test also proves first <= last,
		// so frames below is at least 1.
		if (local < a->first || local > a->last) continue;
		// A zero frame time would divide by zero: such a record does not animate.
		if (a->frame_time == 0.0f) return local;
		float k = truncf(time / a->frame_time);
		if (!isfinite(k)) return local;
		// Doubles hold every 32-bit count exactly, and a record spanning the whole range does not
		// wrap to 0 frames.
		double frames = (double)a->last - a->first + 1.0;
		double step = fmod((double)k, frames);
		if (step < 0.0) step += frames;  // times before 0 cycle backwards
		// Each tile keeps its own phase in the cycle. With first 4, last 7 and a frame time of
		// 100, tile 5 at time 250 has step 2 and shows 4 + (1 + 2) % 4 = 7. At time -100 the step
		// is -1 + 4 = 3 and it shows 4.
		return a->first + (uint32_t)fmod((double)(local - a->first) + step, frames);
	}
	return local;
}

// Source rectangle of a non-empty id whose tiles were checked at load.
static void _tile_source(const Tilemap* map, uint32_t id, float time, TexHandle* tex, RectF* src) {
	const Tileset* ts = &map->tilesets[id >> TILEMAP_TILESET_SHIFT];
	uint32_t local = tilemap_anim_local(ts, id & TILEMAP_LOCAL_MASK, time);
	// Tiles are numbered row by row: with 16 tiles across and 16 x 16 tiles, local 18 is column 2,
	// row 1, so its source starts at (32, 16).
	float x = (float)((local % ts->tiles_x) * map->tile_width);
	float y = (float)((local / ts->tiles_x) * map->tile_height);
	*tex = ts->texture;
	*src = rectf(x, y, x + (float)map->tile_width, y + (float)map->tile_height);
}

// Clamps to [0, max]; NaN (a zoom of 0 or NaN) falls to 0.
static uint32_t _clamp_cell(float v, float max, uint32_t tile) {
	return (uint32_t)fminf(fmaxf(v, 0.0f), max) / tile;
}

void tilemap_render(Tilemap* map, RectF viewport, float time) {
	float world_w = (float)map->tile_width * (float)map->width;
	float world_h = (float)map->tile_height * (float)map->height;
	float z = map->camera_zoom, rot = map->camera_rotation;
	float hw = rectf_width(viewport) / (2.0f * z), hh = rectf_height(viewport) / (2.0f * z);
	Vector2 corners[4] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
	gfx_transform(corners, 4, map->camera_center, rot, 1.0f);
	// A rotated view is covered by the upright box around its four corners, so the loops may visit
	// some cells outside the view but miss none inside it.
	RectF box = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
	for (int i = 1; i < 4; ++i) {
		box.left = fminf(box.left, corners[i].x);
		box.right = fmaxf(box.right, corners[i].x);
		box.top = fminf(box.top, corners[i].y);
		box.bottom = fmaxf(box.bottom, corners[i].y);
	}
	uint32_t x0 = _clamp_cell(box.left, world_w, map->tile_width);
	uint32_t x1 = _clamp_cell(box.right, world_w, map->tile_width);
	uint32_t y0 = _clamp_cell(box.top, world_h, map->tile_height);
	uint32_t y1 = _clamp_cell(box.bottom, world_h, map->tile_height);
	if (y1 < y0) return;
	// A box reaching the far edge clamps to world_h and gives the row just past the last, so the
	// end is pulled back. A view wholly beyond the map keeps its start there, and the loop does
	// not run.
	if (y1 >= map->height) y1 = map->height - 1;
	if (x1 >= map->width) x1 = map->width - 1;
	// For an empty map the subtraction above has wrapped to the largest index, so this return has
	// to come before the loops.
	if (map->width == 0 || map->height == 0) return;

	float half_w = z * (float)map->tile_width * 0.5f, half_h = z * (float)map->tile_height * 0.5f;
	uint32_t last_id = 0;
	TexHandle tex = 0;
	RectF src = rectf_null();
	for (uint32_t y = y0; y <= y1; ++y) {
		for (uint32_t x = x0; x <= x1; ++x) {
			size_t cell = (size_t)x + (size_t)y * map->width;
			uint32_t l = 0;
			while (l < map->n_layers && map->layers[l].tiles[cell] == 0) ++l;
			// Skipping empty cells here saves the coordinate transform, which is done once per
			// cell and shared by all its layers.
			if (l == map->n_layers) continue;
			Vector2 world = vec2(((float)x + 0.5f) * (float)map->tile_width,
				((float)y + 0.5f) * (float)map->tile_height);
			RectF dest = _around(tilemap_world2screen_point(map, &viewport, world), half_w, half_h);
			for (; l < map->n_layers; ++l) {
				uint32_t id = map->layers[l].tiles[cell];
				if (id == 0) continue;
				// Neighbouring cells often repeat an id, and time does not change during the call,
				// so texture and source rectangle can be reused. Starting from 0 is fine because
				// empty ids never get this far.
				if (id != last_id) {
					_tile_source(map, id, time, &tex, &src);
					last_id = id;
				}
				video_draw_rect_rotated(tex, map->layers[l].video_layer, &src, &dest, rot, 0xFFFFFFFFu);
			}
		}
	}
}

// ---------------------------------------------------------------------------
// Collision

bool tilemap_cell_solid(const Tilemap* map, int64_t x, int64_t y) {
	// Everything outside the map is solid, so movers stop at the border. Together with kind 0 from
	// tilemap_cell_kind, this makes the border behave as "solid" in every query by kind.
	if (x < 0 || y < 0 || x >= (int64_t)map->width || y >= (int64_t)map->height) return true;
	uint64_t i = (uint64_t)x + (uint64_t)y * map->width;
	return (map->collision[i / 8] & btm_solid_bit(i)) != 0;
}

static inline bool _inside(const Tilemap* map, int64_t x, int64_t y) {
	return x >= 0 && y >= 0 && x < (int64_t)map->width && y < (int64_t)map->height;
}

uint32_t tilemap_cell_kind(const Tilemap* map, int64_t x, int64_t y) {
	if (!map->cells || !_inside(map, x, y)) return 0;
	return map->cells[(uint64_t)x + (uint64_t)y * map->width] & BTM_CELL_KIND_MASK;
}

// Only reports the flag. The collision and ray queries here do not consult it, so a one-way cell
// with its collision bit set blocks them from every side.
bool tilemap_cell_oneway(const Tilemap* map, int64_t x, int64_t y) {
	if (!map->cells || !_inside(map, x, y)) return false;
	return (map->cells[(uint64_t)x + (uint64_t)y * map->width] & BTM_CELL_ONEWAY) != 0;
}

// The result is the bit number to use in a kinds mask, so it must be tested for -1 before shifting
// by it.
int tilemap_kind_index(const Tilemap* map, const char* name) {
	for (uint32_t i = 0; i < map->n_kinds; ++i)
		if (strcmp(map->kind_names[i], name) == 0) return (int)i;
	return -1;
}

const TilemapProps* tilemap_tile_props(const Tilemap* map, uint32_t id) {
	uint32_t lo = 0, hi = map->n_tile_props;
	// A binary search over [lo, hi), which depends on the strictly ascending ids that
	// _read_ext_tiles enforces. Null means the tile has no properties.
	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		uint32_t at = map->tile_props[mid].id;
		if (at == id) return &map->tile_props[mid].props;
		if (at < id) lo = mid + 1;
		else hi = mid;
	}
	return NULL;
}

static bool _solid(const Tilemap* map, int64_t x, int64_t y, uint32_t kinds) {
	if (!tilemap_cell_solid(map, x, y)) return false;
	// kinds has one bit per kind: 6 (binary 110) collides with kinds 1 and 2 but passes through
	// plain "solid" cells and the border, which are kind 0.
	return kinds == TILEMAP_ALL_KINDS || ((kinds >> tilemap_cell_kind(map, x, y)) & 1u);
}

// The cell of a coordinate, truncated toward zero; a value no cell holds
// (NaN, or beyond any map) lands outside.
static int64_t _cell(float v, uint32_t tile) {
	// With 16-unit tiles, 40 gives cell 2, -15 gives 0 and -16 gives -1. The range test below is
	// written negated so that NaN fails it too, before a cast that would be undefined.
	float c = truncf(v / (float)tile);
	if (!(c > -4294967296.0f && c < 4294967296.0f)) return -1;
	return (int64_t)c;
}

bool tilemap_collide_point_kinds(Tilemap* map, Vector2 p, uint32_t kinds) {
	return _solid(map, _cell(p.x, map->tile_width), _cell(p.y, map->tile_height), kinds);
}

bool tilemap_collide_point(Tilemap* map, Vector2 p) {
	return tilemap_collide_point_kinds(map, p, TILEMAP_ALL_KINDS);
}

// Samples per side so that samples are never further apart than a tile; a
// side of 0 (or less) takes one sample.
static int64_t _samples(float length, uint32_t tile) {
	float n = ceilf(length / (float)tile);
	if (!(n > 0.0f)) return 0;
	// The result counts steps, and callers sample 0 to n inclusive. A length of 39 over 16-unit
	// tiles gives 3 steps of 13, with samples at 0, 13, 26 and 39. The cap bounds the loops for
	// enormous or infinite lengths.
	return n < 1048576.0f ? (int64_t)n : 1048576;
}

static float _step(float length, int64_t n) { return n > 0 ? length / (float)n : 0.0f; }

bool tilemap_collide(Tilemap* map, RectF r) {
	return tilemap_collide_kinds(map, r, TILEMAP_ALL_KINDS);
}

bool tilemap_collide_kinds(Tilemap* map, RectF r, uint32_t kinds) {
	// The last sample sits one unit inside the right and bottom edges, so a rectangle that merely
	// touches a wall does not collide. From 0 to 16 with 16-unit tiles the samples are 0 and 15,
	// both in column 0.
	float w = rectf_width(r) - 1.0f, h = rectf_height(r) - 1.0f;
	int64_t nx = _samples(w, map->tile_width), ny = _samples(h, map->tile_height);
	float sx = _step(w, nx), sy = _step(h, ny);
	for (int64_t j = 0; j <= ny; ++j)
		for (int64_t i = 0; i <= nx; ++i)
			if (tilemap_collide_point_kinds(map, vec2(r.left + (float)i * sx, r.top + (float)j * sy), kinds))
				return true;
	return false;
}

Vector2 tilemap_raycast(Tilemap* map, Vector2 start, Vector2 end) {
	return tilemap_raycast_kinds(map, start, end, TILEMAP_ALL_KINDS);
}

// Moves *start along d to where the segment enters [0, w] x [0, h]; false
// when it never does.
static bool _clip_start(Vector2* start, Vector2 d, float w, float h) {
	float t0 = 0.0f, t1 = 1.0f;
	// One entry per side: left, right, top, bottom. A negative p means the segment enters across
	// that side and raises t0; a positive one means it leaves and lowers t1. From (-10, 8) along
	// (40, 0), the left side gives t = -10 / -40 = 0.25, so the start moves to (0, 8).
	float p[4] = {-d.x, d.x, -d.y, d.y};
	float q[4] = {start->x, w - start->x, start->y, h - start->y};
	for (int i = 0; i < 4; ++i) {
		if (p[i] == 0.0f) {
			// Parallel to this side: either the whole line is outside it, or the side sets no
			// limit.
			if (q[i] < 0.0f) return false;
			continue;
		}
		float t = q[i] / p[i];
		if (p[i] < 0.0f) t0 = fmaxf(t0, t);
		else t1 = fminf(t1, t);
	}
	if (!(t0 <= t1)) return false;
	if (t0 > 0.0f) *start = vec2(start->x + d.x * t0, start->y + d.y * t0);
	return true;
}

// Walks from cell to cell along the ray and returns the point where it enters the first matching
// cell, or end if there is none. A start already inside such a cell is returned unchanged. With
// 16-unit tiles and column 2 solid, (8, 8) to (72, 8) crosses x = 16 and stops at (32, 8).
Vector2 tilemap_raycast_kinds(Tilemap* map, Vector2 start, Vector2 end, uint32_t kinds) {
	Vector2 d = vec2_sub(end, start);
	if (d.x == 0.0f && d.y == 0.0f) return start;
	// When the border does not count, only the stretch over the map can hit.
	bool border = (kinds & 1u) != 0;
	float map_w = (float)map->tile_width * (float)map->width, map_h = (float)map->tile_height * (float)map->height;
	if (!border && !_clip_start(&start, d, map_w, map_h)) return end;
	Vector2 u = vec2_normalize(d);
	float tw = (float)map->tile_width, th = (float)map->tile_height;
	int64_t col = _cell(start.x, map->tile_width), row = _cell(start.y, map->tile_height);
	int step_x = u.x > 0.0f ? 1 : -1, step_y = u.y > 0.0f ? 1 : -1;

	// Ray lengths across one column and one row, and to the first boundary
	// ahead. An axis the ray runs parallel to is never crossed.
	float delta_x = u.x != 0.0f ? tw * sqrtf(u.y * u.y / (u.x * u.x) + 1.0f) : INFINITY;
	float delta_y = u.y != 0.0f ? th * sqrtf(u.x * u.x / (u.y * u.y) + 1.0f) : INFINITY;
	float next_x = INFINITY, next_y = INFINITY;
	if (u.x != 0.0f)
		next_x = (step_x > 0 ? (float)(col + 1) * tw - start.x : start.x - (float)col * tw) * delta_x / tw;
	if (u.y != 0.0f)
		next_y = (step_y > 0 ? (float)(row + 1) * th - start.y : start.y - (float)row * th) * delta_y / th;

	Vector2 p = start;
	while (!_solid(map, col, row, kinds)) {
		// On a tie the row is crossed first, so a ray exactly through a corner also tests the cell
		// above or below before the diagonal one.
		if (next_x < next_y) {
			float bx = (float)(step_x > 0 ? col + 1 : col) * tw;
			p.y += (bx - p.x) * u.y / u.x;
			p.x = bx;
			// The cell is tracked by counting and not recomputed from p. After a step to the left
			// p.x lies exactly on the boundary, which _cell would assign to the column just left
			// behind.
			col += step_x;
			next_x += delta_x;
		} else {
			float by = (float)(step_y > 0 ? row + 1 : row) * th;
			p.x += (by - p.y) * u.x / u.y;
			p.y = by;
			row += step_y;
			next_y += delta_y;
		}
		bool past_x = step_x > 0 ? p.x > end.x : p.x < end.x;
		bool past_y = step_y > 0 ? p.y > end.y : p.y < end.y;
		// Once p is beyond end on either axis, end lies before this boundary and nothing was hit
		// on the way. The comparisons are strict, so a wall exactly at end is still tested.
		if (past_x || past_y) return end;
		// Without the border nothing outside stops the walk, so it ends when the ray heads away
		// from the map. The direction matters: a clipped start at the right edge has col equal to
		// width and must still be able to move left.
		if (!border && ((col < 0 && step_x < 0) || (col >= (int64_t)map->width && step_x > 0) ||
		                (row < 0 && step_y < 0) || (row >= (int64_t)map->height && step_y > 0)))
			return end;
	}
	return p;
}

Vector2 tilemap_collide_swept_rectf(Tilemap* map, RectF r, Vector2 offset) {
	return tilemap_collide_swept_rectf_kinds(map, r, offset, TILEMAP_ALL_KINDS);
}

// Returns how far the rectangle may move, as an offset and not a position. Rays of the full offset
// are cast from its leading edges and the shortest result wins; (0, 0) means it is blocked at
// once.
Vector2 tilemap_collide_swept_rectf_kinds(Tilemap* map, RectF r, Vector2 offset, uint32_t kinds) {
	float w = rectf_width(r) - 1.0f, h = rectf_height(r) - 1.0f;
	int64_t nx = _samples(w, map->tile_width), ny = _samples(h, map->tile_height);
	float sx = _step(w, nx), sy = _step(h, ny);
	Vector2 result = offset;
	float best = vec2_length_sq(offset);

	auto cast = [&](Vector2 from) {
		Vector2 hit = tilemap_raycast_kinds(map, from, vec2_add(from, offset), kinds);
		Vector2 move = vec2_sub(hit, from);
		float len = vec2_length_sq(move);
		// Lengths are compared squared, which keeps their order without a root. If no ray is
		// shortened, the full offset stays.
		if (len < best) {
			best = len;
			result = move;
		}
	};

	if (offset.x != 0.0f) {
		// Cast from the edge itself, not one unit inside it, so a rectangle resting against a wall
		// gets a move of zero towards it.
		float x = offset.x > 0.0f ? r.right : r.left;
		for (int64_t j = 0; j <= ny; ++j) cast(vec2(x, r.top + (float)j * sy));
	}
	if (offset.y != 0.0f) {
		float y = offset.y > 0.0f ? r.bottom : r.top;
		// In a diagonal move the sample at the trailing end of this edge is left out. With steps
		// of 13 over a width of 40, moving right casts from 13, 26 and 39, moving left from 0, 13
		// and 26, and straight up or down from all four.
		float x0 = offset.x > 0.0f ? r.left + sx : r.left;
		int64_t count = offset.x == 0.0f ? nx + 1 : nx;
		for (int64_t i = 0; i < count; ++i) cast(vec2(x0 + (float)i * sx, y));
	}
	return result;
}
