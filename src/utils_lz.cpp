// utils_lz: the LZ byte codec.
#include "utils.h"

#include <string.h>

#include "memory.h"

// ---------------------------------------------------------------------------
// LZ codec
//
// A 4-byte little-endian uncompressed length, then groups of one flag byte
// and up to 8 items: a literal byte (flag bit 0) or a 2-byte back-reference
// (flag bit 1) v = b0 | b1 << 8 with length (v >> 11) + 3 and offset v & 0x7FF
// counted from the window start max(0, p - 2048).

static constexpr size_t LZ_WINDOW = 2048;
static constexpr uint32_t LZ_MIN_MATCH = 3;
static constexpr size_t LZ_MAX_MATCH = 34;
static constexpr uint32_t LZ_HASH_BITS = 15;
static constexpr int32_t LZ_NONE = -1;

static uint32_t _lz_hash(const uint8_t* p) {
	uint32_t key = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
	return (key * 2654435761u) >> (32 - LZ_HASH_BITS);
}

// Positions sharing a 3-byte hash are chained oldest to newest, so the search
// visits the window in the same order as a plain scan and may stop at the
// first match of the greatest possible length: the output is the same as
// testing every window position, at a fraction of the cost.
struct LZChains {
	int32_t first[1 << LZ_HASH_BITS];  // oldest position not yet known to be out of the window
	int32_t last[1 << LZ_HASH_BITS];   // newest position
	int32_t* next;                     // per position: the next newer one with the same hash
};

static void _lz_chains_insert(LZChains* c, const uint8_t* data, int32_t pos) {
	uint32_t h = _lz_hash(data + pos);
	c->next[pos] = LZ_NONE;
	if (c->first[h] == LZ_NONE) c->first[h] = pos;
	else c->next[c->last[h]] = pos;
	c->last[h] = pos;
}

static uint32_t _lz_match_length(const uint8_t* data, size_t a, size_t b, size_t max_len) {
	uint32_t len = 0;
	while (len < max_len && data[a + len] == data[b + len]) len++;
	return len;
}

// Oldest longest match for position p; returns its length, *match_pos the start.
static uint32_t _lz_find_match(LZChains* c, const uint8_t* data, size_t length, size_t p, size_t* match_pos) {
	size_t max_len = length - p < LZ_MAX_MATCH ? length - p : LZ_MAX_MATCH;
	if (max_len < LZ_MIN_MATCH) return 0;

	int32_t window_start = p <= LZ_WINDOW ? 0 : (int32_t)(p - LZ_WINDOW);
	uint32_t h = _lz_hash(data + p);
	while (c->first[h] != LZ_NONE && c->first[h] < window_start) c->first[h] = c->next[c->first[h]];

	uint32_t best = 0;
	for (int32_t q = c->first[h]; q != LZ_NONE; q = c->next[q]) {
		// Only a candidate that also matches the byte at the current best
		// length can be longer.
		if (best && data[(size_t)q + best] != data[p + best]) continue;
		uint32_t len = _lz_match_length(data, (size_t)q, p, max_len);
		if (len > best) {
			best = len;
			*match_pos = (size_t)q;
			if (len == max_len) break;
		}
	}
	return best;
}

void* lz_compress(const void* data, size_t length, size_t* out_size) {
	const uint8_t* in = (const uint8_t*)data;
	uint8_t* out = (uint8_t*)MEM_ALLOC(4 + length + (length + 7) / 8);
	uint32_t header = (uint32_t)length;
	memcpy(out, &header, 4);
	size_t o = 4;

	LZChains* chains = NULL;
	if (length >= LZ_MIN_MATCH) {
		chains = (LZChains*)MEM_ALLOC(sizeof(LZChains));
		memset(chains->first, 0xFF, sizeof(chains->first));  // LZ_NONE
		chains->next = (int32_t*)MEM_ALLOC(length * sizeof(int32_t));
	}
	size_t hashed = 0;  // positions below this are in the chains

	size_t flag_pos = 0;
	uint32_t items = 8;
	size_t p = 0;
	while (p < length) {
		if (items == 8) {
			flag_pos = o++;
			out[flag_pos] = 0;
			items = 0;
		}

		size_t match_pos = 0;
		uint32_t len = chains ? _lz_find_match(chains, in, length, p, &match_pos) : 0;
		if (len >= LZ_MIN_MATCH) {
			size_t window_start = p <= LZ_WINDOW ? 0 : p - LZ_WINDOW;
			uint32_t v = ((len - LZ_MIN_MATCH) << 11) | (uint32_t)(match_pos - window_start);
			out[o++] = (uint8_t)(v & 0xFF);
			out[o++] = (uint8_t)(v >> 8);
			out[flag_pos] |= (uint8_t)(1u << items);
		} else {
			len = 1;
			out[o++] = in[p];
		}
		items++;

		p += len;
		for (; chains && hashed < p && hashed + LZ_MIN_MATCH <= length; ++hashed) {
			_lz_chains_insert(chains, in, (int32_t)hashed);
		}
	}

	if (chains) {
		MEM_FREE(chains->next);
		MEM_FREE(chains);
	}
	*out_size = o;
	return out;
}

// Any output byte costs at least 1/16 of an input byte (a full group of
// eight 34-byte references is 17 bytes), so larger declared sizes are bogus.
static bool _lz_size_plausible(size_t declared, size_t payload) {
	return declared / 16 <= payload;
}

void* lz_decompress(const void* data, size_t length, size_t* out_size) {
	const uint8_t* in = (const uint8_t*)data;
	*out_size = 0;
	if (length < 4) return NULL;

	uint32_t declared;
	memcpy(&declared, in, 4);
	if (!_lz_size_plausible(declared, length - 4)) return NULL;

	uint8_t* out = (uint8_t*)MEM_ALLOC(declared ? declared : 1);
	size_t i = 4;
	size_t p = 0;
	while (p < declared) {
		if (i >= length) goto malformed;
		uint8_t flags = in[i++];
		for (uint32_t item = 0; item < 8 && p < declared; ++item) {
			if (!(flags & (1u << item))) {
				if (i >= length) goto malformed;
				out[p++] = in[i++];
				continue;
			}
			if (i + 2 > length) goto malformed;
			uint32_t v = (uint32_t)in[i] | ((uint32_t)in[i + 1] << 8);
			i += 2;
			size_t window_start = p <= LZ_WINDOW ? 0 : p - LZ_WINDOW;
			size_t src = window_start + (v & 0x7FF);
			if (src >= p) goto malformed;  // would read bytes not produced yet
			// Byte by byte: the source may overlap the bytes being produced.
			for (uint32_t n = (v >> 11) + LZ_MIN_MATCH; n > 0 && p < declared; --n) out[p++] = out[src++];
		}
	}
	*out_size = declared;
	return out;

malformed:
	MEM_FREE(out);
	return NULL;
}
