// tilemap: grid maps of equal tiles loaded from BTM files. Several drawing
// layers, one collision bitmap, placed objects and a camera. Draws the cells
// the camera sees, converts between world and screen, and answers point,
// rectangle, ray and swept-rectangle queries against the bitmap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sys_gfx_sdl.h"
#include "utils.h"

enum {
	// Each map layer is drawn on the video layer of its position.
	TILEMAP_MAX_LAYERS = VIDEO_LAYERS,
	// Tiles per tileset row and column.
	TILEMAP_MAX_TILES_SIDE = 32,
	// Longest tileset texture name accepted, terminator excluded.
	TILEMAP_TEXNAME_MAX = 255
};

// A tile id: 0 is empty; else id / 1024 is the tileset, id % 1024 the tile.
enum { TILEMAP_TILESET_SHIFT = 10, TILEMAP_LOCAL_MASK = 1023 };

struct TileAnim {
	uint32_t first, last;  // tileset-local tiles of the cycle
	float frame_time;      // in the units of the render time
};

// Holds a pointer: sized by sizeof.
struct Tileset {
	TexHandle texture;
	uint32_t tiles_x, tiles_y;
	uint32_t n_anims;
	TileAnim* anims;  // null when n_anims is 0
};

// A custom property from the map's editor. Holds pointers: sized by sizeof.
struct TilemapProp {
	char* name;
	uint32_t type;  // BtmPropType
	union {
		char* text;   // string, file
		int32_t i;    // int, object (an object id)
		double f;     // float
		bool b;
		Color color;
	};
};

struct TilemapProps {
	uint32_t count;
	TilemapProp* items;  // null when count is 0
};

struct TilemapObject {
	uint32_t id;
	Vector2 pos;  // world position of the object's tile's top-left corner
	// From the data extension; empty names, the tile's corner and size 0
	// without it.
	char* name;
	char* type;
	RectF rect;  // as placed, in world pixels
	TilemapProps props;
};

struct TileProps {
	uint16_t id;
	TilemapProps props;
};

// Solid cells have a kind: 0 is "solid", the others are named by the map.
// A kinds filter is a mask of (1 << kind); cells outside the map are kind 0.
enum { TILEMAP_MAX_KINDS = 32 };
constexpr uint32_t TILEMAP_ALL_KINDS = 0xFFFFFFFFu;

struct TilemapLayer {
	char* name;
	uint16_t* tiles;  // width x height ids, index x + y * width
	uint32_t video_layer;
};

struct Tilemap {
	uint32_t tile_width, tile_height;
	uint32_t width, height;
	uint32_t n_tilesets;
	Tileset* tilesets;
	uint32_t n_objects;
	TilemapObject* objects;  // null when there are none
	uint32_t n_layers;
	TilemapLayer* layers;
	uint8_t* collision;  // one bit per cell, most significant bit first
	uint32_t n_tile_props;
	TileProps* tile_props;  // sorted by id; null when there are none
	uint32_t n_kinds;       // names of kinds 0 ... n_kinds - 1
	char* kind_names[TILEMAP_MAX_KINDS];
	uint8_t* cells;         // width x height kind bytes; null when all are kind 0, two-way
	Vector2 camera_center;
	float camera_zoom;
	float camera_rotation;
};

// BTM parsing, free of file and GL access.
enum BtmStatus {
	BTM_OK = 0,
	BTM_BAD_MAGIC,        // not a BTM file
	BTM_TRUNCATED,        // the data ends inside a field or block
	BTM_BAD_TILE_SIZE,    // a tile width or height of 0
	BTM_NAME_TOO_LONG,    // texture name over TILEMAP_TEXNAME_MAX bytes
	BTM_TOO_MANY_LAYERS,  // over TILEMAP_MAX_LAYERS
	BTM_BAD_LAYER,        // a layer block is not width x height ids
	BTM_BAD_COLLISION,    // the bitmap block is not width x height bits
	BTM_BAD_EXTENSION,    // the data extension is malformed
};

// A parsed map whose tilesets have no textures yet: tex_names[i] is the
// texture of tileset i, and tiles_x and tiles_y are 0 until it is loaded.
struct BtmData {
	Tilemap* map;
	char** tex_names;  // n_tilesets tracked strings
	uint32_t bad_layer;  // the layer of BTM_BAD_LAYER
};

// Parses a whole BTM file held in memory; camera as after loading. On
// BTM_OK data owns the map and the names (release with tilemap_parsed_free);
// on failure nothing is left allocated.
BtmStatus tilemap_parse_btm(const uint8_t* bytes, size_t size, BtmData* data);
void tilemap_parsed_free(BtmData* data);

// Once every tileset's tiles_x and tiles_y are known: false when a tile id
// names a missing tileset or a tile past its tileset's tiles, or an
// animation runs past them; *layer and *cell then say where (layer is
// n_layers for an animation, cell then the tileset).
bool tilemap_check_tiles(const Tilemap* map, uint32_t* layer, uint32_t* cell);

Tilemap* tilemap_load(const char* path);
void tilemap_free(Tilemap* map);
// Reads the file again into the same map (its camera kept), tilesets
// included; never ends the process: false, the map as it was and the reason
// in reason (size bytes) when the file or a tileset cannot be used.
bool tilemap_reload(Tilemap* map, const char* path, char* reason, size_t size);

// The tileset-local tile an animation shows at `time` in place of `local`.
uint32_t tilemap_anim_local(const Tileset* tileset, uint32_t local, float time);

void tilemap_render(Tilemap* map, RectF viewport, float time);

Vector2 tilemap_world2screen_point(Tilemap* map, const RectF* viewport, Vector2 p);
Vector2 tilemap_screen2world_point(Tilemap* map, const RectF* viewport, Vector2 p);
RectF tilemap_world2screen(Tilemap* map, const RectF* viewport, RectF r);
RectF tilemap_screen2world(Tilemap* map, const RectF* viewport, RectF r);

// Cells outside the map are solid.
bool tilemap_collide_point(Tilemap* map, Vector2 p);
bool tilemap_collide(Tilemap* map, RectF r);
// Where the segment first enters a solid cell, or end; start when its own
// cell is solid or the segment has no length.
Vector2 tilemap_raycast(Tilemap* map, Vector2 start, Vector2 end);
// How much of offset the rectangle can move before it touches a solid cell.
Vector2 tilemap_collide_swept_rectf(Tilemap* map, RectF r, Vector2 offset);

// The same, counting only solid cells whose kind is in the kinds mask.
bool tilemap_collide_point_kinds(Tilemap* map, Vector2 p, uint32_t kinds);
bool tilemap_collide_kinds(Tilemap* map, RectF r, uint32_t kinds);
Vector2 tilemap_raycast_kinds(Tilemap* map, Vector2 start, Vector2 end, uint32_t kinds);
Vector2 tilemap_collide_swept_rectf_kinds(Tilemap* map, RectF r, Vector2 offset, uint32_t kinds);

// Cell queries: solid (outside the map included), the kind of a solid cell,
// and whether it stops only what comes down onto its top.
bool tilemap_cell_solid(const Tilemap* map, int64_t x, int64_t y);
uint32_t tilemap_cell_kind(const Tilemap* map, int64_t x, int64_t y);
bool tilemap_cell_oneway(const Tilemap* map, int64_t x, int64_t y);
// The kind named so, or -1.
int tilemap_kind_index(const Tilemap* map, const char* name);
// The properties of tile id, or null.
const TilemapProps* tilemap_tile_props(const Tilemap* map, uint32_t id);
