// ogg_relink: see the header. Two walks over the page headers: the first
// collects every serial number the file uses (a fresh one must differ from
// all of them, later links included), the second renumbers.
#include "ogg_relink.h"

#include <array>
#include <string.h>

#include "memory.h"

enum {
	OGG_HEADER = 27,        // fixed part of a page header
	OGG_SERIAL_AT = 14,
	OGG_CRC_AT = 22,
	OGG_SEGMENTS_AT = 26,
	OGG_BOS = 0x02,         // header type flag: first page of a stream
	OGG_MAX_PAGE = OGG_HEADER + 255 + 255 * 255,
	// A hostile file could make every page a link of its own; past this
	// many serial numbers the file is left as it is.
	OGG_MAX_SERIALS = 256,
};

// The page checksum: CRC-32, polynomial 0x04C11DB7, unreflected, no
// initial or final inversion.
static constexpr std::array<uint32_t, 256> _crc_table() {
	std::array<uint32_t, 256> t{};
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t r = i << 24;
		for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
		t[i] = r;
	}
	return t;
}
static constexpr std::array<uint32_t, 256> ogg_crc = _crc_table();

static uint32_t _page_crc(const uint8_t* page, size_t n) {
	uint32_t crc = 0;
	for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ ogg_crc[((crc >> 24) ^ page[i]) & 0xFF];
	return crc;
}

static uint32_t _le32(const uint8_t* p) {
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void _put_le32(uint8_t* p, uint32_t v) {
	for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

struct OggPageHead {
	uint32_t serial;
	bool bos;
	uint32_t length;  // header, segment table and body
};

// The page at offset, or false where there is no whole page.
static bool _read_head(void* source, OggReadAt read_at, uint64_t size, uint64_t offset, OggPageHead* h) {
	uint8_t head[OGG_HEADER + 255];
	if (size - offset < OGG_HEADER || read_at(source, offset, head, OGG_HEADER) != OGG_HEADER) return false;
	if (memcmp(head, "OggS", 4) != 0 || head[4] != 0) return false;
	uint32_t segments = head[OGG_SEGMENTS_AT];
	if (read_at(source, offset + OGG_HEADER, head + OGG_HEADER, segments) != segments) return false;
	uint32_t body = 0;
	for (uint32_t i = 0; i < segments; ++i) body += head[OGG_HEADER + i];
	h->serial = _le32(head + OGG_SERIAL_AT);
	h->bos = (head[5] & OGG_BOS) != 0;
	h->length = OGG_HEADER + segments + body;
	return h->length <= size - offset;
}

struct OggSerials {
	uint32_t values[OGG_MAX_SERIALS];
	uint32_t count;
};

static bool _has(const OggSerials* s, uint32_t v) {
	for (uint32_t i = 0; i < s->count; ++i) {
		if (s->values[i] == v) return true;
	}
	return false;
}

// False when the set is full.
static bool _add(OggSerials* s, uint32_t v) {
	if (_has(s, v)) return true;
	if (s->count == OGG_MAX_SERIALS) return false;
	s->values[s->count++] = v;
	return true;
}

// Renumbering of the link being walked: old serial to new.
struct OggLinkMap {
	uint32_t from[OGG_MAX_SERIALS];
	uint32_t to[OGG_MAX_SERIALS];
	uint32_t count;
};

static void _add_page(OggRelink* r, uint64_t offset, uint32_t serial, uint32_t crc) {
	// Doubling growth: a renumbered link has a page per few kilobytes.
	if (r->count == r->capacity) {
		r->capacity = r->capacity ? 2 * r->capacity : 16;
		size_t bytes = r->capacity * sizeof(OggRelinkPage);
		r->pages = (OggRelinkPage*)(r->pages ? MEM_REALLOC(r->pages, bytes) : MEM_ALLOC(bytes));
	}
	r->pages[r->count++] = OggRelinkPage{offset, serial, crc};
}

// The checksum of the page at offset once it carries serial; false when
// the page's own checksum is wrong. Such a page is left as it is, for the
// decoder to drop: a fresh checksum would pass off damaged data as sound.
static bool _renumbered_crc(void* source, OggReadAt read_at, uint64_t offset, uint32_t length,
                            uint32_t serial, uint8_t* page, uint32_t* crc) {
	if (read_at(source, offset, page, length) != length) return false;
	uint32_t stored = _le32(page + OGG_CRC_AT);
	_put_le32(page + OGG_CRC_AT, 0);
	if (_page_crc(page, length) != stored) return false;
	_put_le32(page + OGG_SERIAL_AT, serial);
	*crc = _page_crc(page, length);
	return true;
}

void ogg_relink_scan(OggRelink* r, void* source, OggReadAt read_at, uint64_t size) {
	*r = OggRelink{};
	OggSerials used = {};
	OggPageHead h;
	for (uint64_t at = 0; _read_head(source, read_at, size, at, &h); at += h.length) {
		if (!_add(&used, h.serial)) return;
	}
	OggSerials earlier = {};  // serials of the links before this one, as renumbered
	OggSerials link = {};     // this link's, as renumbered
	OggLinkMap map = {};
	uint32_t fresh = 0;
	bool in_headers = false;
	uint8_t* page = NULL;
	for (uint64_t at = 0; _read_head(source, read_at, size, at, &h); at += h.length) {
		if (h.bos && !in_headers) {  // a new link starts
			for (uint32_t i = 0; i < link.count; ++i) (void)_add(&earlier, link.values[i]);
			link.count = map.count = 0;
		}
		in_headers = h.bos;
		if (h.bos && _has(&earlier, h.serial) && map.count < OGG_MAX_SERIALS) {
			while (_has(&used, fresh) || _has(&earlier, fresh)) ++fresh;
			map.from[map.count] = h.serial;
			map.to[map.count++] = fresh++;
		}
		uint32_t serial = h.serial;
		for (uint32_t i = 0; i < map.count; ++i) {
			if (map.from[i] == h.serial) serial = map.to[i];
		}
		if (h.bos && !_add(&link, serial)) break;
		if (serial == h.serial) continue;
		if (!page) page = (uint8_t*)MEM_ALLOC(OGG_MAX_PAGE);
		uint32_t crc;
		if (_renumbered_crc(source, read_at, at, h.length, serial, page, &crc)) _add_page(r, at, serial, crc);
	}
	MEM_FREE(page);
}

// Bytes [from, from + 4) of the stream set to v, where they fall in data.
static void _patch32(uint64_t offset, uint8_t* data, size_t n, uint64_t from, uint32_t v) {
	for (int i = 0; i < 4; ++i) {
		uint64_t at = from + (uint64_t)i;
		if (at >= offset && at - offset < n) data[at - offset] = (uint8_t)(v >> (8 * i));
	}
}

void ogg_relink_patch(const OggRelink* r, uint64_t offset, uint8_t* data, size_t n) {
	if (r->count == 0 || n == 0) return;
	// The first page whose patched bytes may reach into the read.
	uint64_t first = offset > OGG_CRC_AT + 4 ? offset - (OGG_CRC_AT + 4) : 0;
	size_t lo = 0, hi = r->count;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (r->pages[mid].offset < first) lo = mid + 1;
		else hi = mid;
	}
	for (size_t i = lo; i < r->count && r->pages[i].offset < offset + n; ++i) {
		_patch32(offset, data, n, r->pages[i].offset + OGG_SERIAL_AT, r->pages[i].serial);
		_patch32(offset, data, n, r->pages[i].offset + OGG_CRC_AT, r->pages[i].crc);
	}
}

void ogg_relink_free(OggRelink* r) {
	MEM_FREE(r->pages);
	*r = OggRelink{};
}
