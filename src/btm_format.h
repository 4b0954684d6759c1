// btm_format: the byte layout of a BTM tile map, shared by the engine's
// reader (tilemap) and the converter that writes it (tiled2btm), so that the
// two cannot drift apart.
//
// In file order, every integer little-endian:
//   the magic "BTM0"
//   u16 tile width, u16 tile height, u32 width, u32 height (in tiles)
//   u32 tileset count; per tileset a text (its texture name), then a u32
//       animation count and per animation u32 frame time (ms), first, last
//   u32 object count; per object u32 id, tile x, tile y
//   u32 layer count; per layer a text (its name) and a block holding
//       width * height u16 tile ids, row by row
//   a block holding the collision bitmap: one bit per cell, row by row, the
//       first cell of each byte in its top bit
// A text is a u32 length and that many bytes, no terminator; a block is a
// u32 length and that many bytes of the engine's LZ compression.
//
// Optionally followed by the data extension, which readers that stop after
// the bitmap never see:
//   the magic "BTMX", u32 version (1; a later version only appends)
//   u32 object count (the map's), per object a text name, a text type,
//       f32 x, y, width, height (world pixels), a property list
//   u32 tile count; per tile a u16 tile id and a property list
//   u32 kind count (at most 31); per kind a text (kind 0 is "solid")
//   a block of width * height cell bytes (bits 0-4 the kind, bit 7 one-way),
//       or an empty block when every cell is kind 0 and two-way
// A property list is a u32 count and per property a text name, a u8 type
// (BtmPropType) and its value: a text (string, file), i32 (int, object),
// f64 (float), u8 (bool) or u32 (colour, red in the low byte).
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr char BTM_MAGIC[] = "BTM0";
constexpr size_t BTM_MAGIC_LEN = 4;

// Smallest records, so that a count can be checked against the bytes left
// before anything is allocated for it.
enum {
	BTM_HEADER = 16,         // sizes and the tileset count, after the magic
	BTM_TILESET_MIN = 8,     // empty name, no animations
	BTM_ANIM_RECORD = 12,
	BTM_OBJECT_RECORD = 12,
	BTM_LAYER_MIN = 8        // empty name, empty block
};

constexpr char BTM_EXT_MAGIC[] = "BTMX";
constexpr uint32_t BTM_EXT_VERSION = 1;

enum BtmPropType {
	BTM_PROP_STRING = 0,
	BTM_PROP_INT = 1,
	BTM_PROP_FLOAT = 2,
	BTM_PROP_BOOL = 3,
	BTM_PROP_COLOR = 4,
	BTM_PROP_FILE = 5,
	BTM_PROP_OBJECT = 6,
	BTM_PROP_TYPES
};

// Cell bytes of the extension.
enum { BTM_CELL_KIND_MASK = 0x1F, BTM_CELL_ONEWAY = 0x80, BTM_MAX_KINDS = 32 };

// Smallest extension records.
enum {
	BTM_EXT_OBJECT_MIN = 28,  // two empty texts, four f32, no properties
	BTM_EXT_TILE_MIN = 6,     // id, no properties
	BTM_PROP_MIN = 6,         // empty name, type, the smallest value (bool)
	BTM_TEXT_MIN = 4
};

inline uint32_t btm_get_u16(const uint8_t* p) {
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

inline uint32_t btm_get_u32(const uint8_t* p) {
	return btm_get_u16(p) | (btm_get_u16(p + 2) << 16);
}

inline uint64_t btm_get_u64(const uint8_t* p) {
	return btm_get_u32(p) | ((uint64_t)btm_get_u32(p + 4) << 32);
}

inline void btm_put_u16(uint8_t* p, uint32_t v) {
	p[0] = (uint8_t)(v & 0xFF);
	p[1] = (uint8_t)((v >> 8) & 0xFF);
}

inline void btm_put_u32(uint8_t* p, uint32_t v) {
	btm_put_u16(p, v & 0xFFFF);
	btm_put_u16(p + 2, v >> 16);
}

// The bit of cell i in byte i / 8 of the collision bitmap.
inline uint8_t btm_solid_bit(uint64_t i) {
	return (uint8_t)(0x80u >> (i % 8));
}

inline void btm_put_u64(uint8_t* p, uint64_t v) {
	btm_put_u32(p, (uint32_t)v);
	btm_put_u32(p + 4, (uint32_t)(v >> 32));
}
