// BFT bitmap fonts: the glyph table parser behind font_load.
#include <string.h>

#include "font.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_bft");
	BftData bft;
	if (font_parse_bft(data, size, &bft) != BFT_OK) return 0;
	if (strlen(bft.texture) > FONT_TEXNAME_MAX) abort();
	// Lookups binary-search the table: it must be sorted and hold a space.
	bool space = false;
	for (uint32_t i = 0; i < bft.glyph_count; ++i) {
		if (i > 0 && bft.glyphs[i - 1].code > bft.glyphs[i].code) abort();
		space = space || bft.glyphs[i].code == ' ';
	}
	if (!space) abort();
	MEM_FREE(bft.glyphs);
	return 0;
}
