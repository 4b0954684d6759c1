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

inline uint32_t btm_get_u16(const uint8_t* p) {
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

inline uint32_t btm_get_u32(const uint8_t* p) {
	return btm_get_u16(p) | (btm_get_u16(p + 2) << 16);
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
