// ogg_relink: gives each link of a chained Ogg file a serial number of its
// own, as the bytes are read.
//
// Two files that happen to share a stream serial number (encoders pick it
// at random, and two runs of oggenc a second apart can pick the same one)
// concatenate into a chain the decoder cannot split: libvorbisfile finds a
// link's end where the serial number changes, so it decodes the second
// link's headers and audio as more of the first one. A scan at open lists
// the pages of every link whose serial number an earlier link used, with a
// fresh number and the page checksum that goes with it; reads then patch
// those eight bytes of each such page. A file whose links differ already
// (every file one encoder wrote) gives an empty list and costs one walk over
// its page headers at open.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads n bytes at offset into out; returns how many it read.
typedef size_t (*OggReadAt)(void* source, uint64_t offset, void* out, size_t n);

struct OggRelinkPage {
	uint64_t offset;  // of the page's capture pattern
	uint32_t serial;  // the number it reads with
	uint32_t crc;     // its checksum with that number
};

struct OggRelink {
	OggRelinkPage* pages;  // by offset; NULL when nothing is renumbered
	size_t count;
	size_t capacity;
};

// Walks the pages from the start of the data (size bytes). Stops quietly at
// the first byte that is not a whole page: what follows is left as it is.
void ogg_relink_scan(OggRelink* r, void* source, OggReadAt read_at, uint64_t size);
// Patches n bytes just read from offset.
void ogg_relink_patch(const OggRelink* r, uint64_t offset, uint8_t* data, size_t n);
void ogg_relink_free(OggRelink* r);
