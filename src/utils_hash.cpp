// utils_hash: the engine's string and key hash.
#include "utils.h"

// ---------------------------------------------------------------------------
// Hashing

uint32_t hash_murmur(const void* data, size_t length, uint32_t seed) {
	const uint32_t m = 0x5BD1E995;
	const uint8_t* p = (const uint8_t*)data;
	// The length enters the state, so inputs that differ only in trailing zero bytes start
	// differently.
	uint32_t h = seed ^ (uint32_t)length;

	while (length >= 4) {
		// Assembling the word from single bytes gives the same hash on either byte order and needs
		// no alignment of data.
		uint32_t k = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
		             ((uint32_t)p[3] << 24);
		k *= m;
		k ^= k >> 24;
		k *= m;
		h *= m;
		h ^= k;
		p += 4;
		length -= 4;
	}

	switch (length) {
	case 3: h ^= (uint32_t)p[2] << 16; [[fallthrough]];
	case 2: h ^= (uint32_t)p[1] << 6; [[fallthrough]];
	case 1:
		h ^= p[0];
		h *= m;
	}

	h ^= h >> 13;
	h *= m;
	h ^= h >> 15;
	return h;
}
