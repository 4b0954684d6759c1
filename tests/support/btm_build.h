// BTM files built field by field for the tile map tests, with every block
// compressed by the engine's own LZ coder. Fields are public so that a test
// can break one of them (a count, a block) and see the loader refuse it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "memory.h"
#include "utils.h"

struct BtmAnim {
	uint32_t frame_time, first, last;
};

struct BtmTileset {
	std::string texture;
	std::vector<BtmAnim> anims;
};

struct BtmObject {
	uint32_t id, x, y;
};

struct BtmLayer {
	std::string name;
	std::vector<uint16_t> tiles;  // width x height, or anything for a broken file
};

struct BtmBuild {
	uint16_t tile_w = 32, tile_h = 32;
	uint32_t width = 10, height = 8;
	std::vector<BtmTileset> tilesets;
	std::vector<BtmObject> objects;
	std::vector<BtmLayer> layers;
	std::vector<bool> solid;  // width x height; missing cells are empty
	// When set, the collision block is these bytes before compression.
	std::vector<uint8_t> raw_bitmap;
	bool use_raw_bitmap = false;
	// Bytes after the bitmap (the data extension), built with the helpers.
	std::string extension;

	std::vector<uint16_t> empty_layer() const { return std::vector<uint16_t>((size_t)width * height, 0); }
	void set_solid(uint32_t x, uint32_t y) {
		solid.resize((size_t)width * height);
		solid[(size_t)x + (size_t)y * width] = true;
	}

	std::string bytes() const {
		std::string out = "BTM0";
		u16(out, tile_w);
		u16(out, tile_h);
		u32(out, width);
		u32(out, height);
		u32(out, (uint32_t)tilesets.size());
		for (const BtmTileset& t : tilesets) {
			text(out, t.texture);
			u32(out, (uint32_t)t.anims.size());
			for (const BtmAnim& a : t.anims) {
				u32(out, a.frame_time);
				u32(out, a.first);
				u32(out, a.last);
			}
		}
		u32(out, (uint32_t)objects.size());
		for (const BtmObject& o : objects) {
			u32(out, o.id);
			u32(out, o.x);
			u32(out, o.y);
		}
		u32(out, (uint32_t)layers.size());
		for (const BtmLayer& l : layers) {
			text(out, l.name);
			std::vector<uint8_t> raw;
			for (uint16_t id : l.tiles) {
				raw.push_back((uint8_t)id);
				raw.push_back((uint8_t)(id >> 8));
			}
			block(out, raw);
		}
		std::vector<uint8_t> bits = raw_bitmap;
		if (!use_raw_bitmap) {
			size_t cells = (size_t)width * height;
			bits.assign((cells + 7) / 8, 0);
			for (size_t i = 0; i < solid.size() && i < cells; ++i)
				if (solid[i]) bits[i / 8] |= (uint8_t)(0x80 >> (i % 8));
		}
		block(out, bits);
		return out + extension;
	}

	static void u16(std::string& out, uint32_t v) {
		out.push_back((char)(v & 0xFF));
		out.push_back((char)((v >> 8) & 0xFF));
	}
	static void u32(std::string& out, uint32_t v) {
		u16(out, v & 0xFFFF);
		u16(out, v >> 16);
	}
	static void f32(std::string& out, float f) {
		uint32_t v;
		memcpy(&v, &f, 4);
		u32(out, v);
	}
	static void f64(std::string& out, double d) {
		uint64_t v;
		memcpy(&v, &d, 8);
		u32(out, (uint32_t)v);
		u32(out, (uint32_t)(v >> 32));
	}
	// A property's name and type; its value follows.
	static void prop(std::string& out, const std::string& name, uint8_t type) {
		text(out, name);
		out.push_back((char)type);
	}
	static void text(std::string& out, const std::string& s) {
		u32(out, (uint32_t)s.size());
		out += s;
	}
	static void block(std::string& out, const std::vector<uint8_t>& raw) {
		size_t size = 0;
		void* packed = lz_compress(raw.data(), raw.size(), &size);
		u32(out, (uint32_t)size);
		out.append((const char*)packed, size);
		MEM_FREE(packed);
	}
};
