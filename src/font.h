// font: bitmap fonts loaded from BFT files (a glyph table plus the name of the
// texture holding the glyph images). Text is UTF-8, measured and drawn as
// textured quads through the video layer queues.
//
// Loading fails only through LOG_ERROR (bad file, full pool, overlong
// texture path); font_parse_bft returns a status instead. The other calls
// ignore a handle that names no font (the measures answer 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sys_gfx_sdl.h"
#include "utils.h"

// The pool slot (0..3) in the low FONT_SLOT_BITS, the slot's generation
// above: freeing a font moves its slot to the next generation, so its
// handles name nothing from then on, also once the slot holds another font.
// Generations wrap after 2^24 frees of one slot.
typedef uint32_t FontHandle;

enum { FONT_POOL_SIZE = 4, FONT_TEXNAME_MAX = 63, FONT_TEXPATH_MAX = 267 };
enum { FONT_SLOT_BITS = 8, FONT_SLOT_MASK = (1u << FONT_SLOT_BITS) - 1 };

static inline uint32_t font_handle_slot(FontHandle font) { return font & FONT_SLOT_MASK; }

struct Glyph {
	uint32_t code;   // Unicode code point
	RectF source;    // texels in the font texture
	float x_offset, y_offset, advance;  // texels
};

// Loads a font; the prefix (may be null) goes in front of the texture name
// stored in the file. Every failure is fatal, so a return is a loaded font.
// _exp: scale and prefix; _ex: scale only; plain: scale 1, no prefix.
FontHandle font_load_exp(const char* filename, float scale, const char* prefix);
FontHandle font_load_ex(const char* filename, float scale);
FontHandle font_load(const char* filename);
// Does nothing for a handle that names no font.
void font_free(FontHandle font);
// Whether the handle names a loaded font.
bool font_valid(FontHandle font);
// font_load_exp for owner; the other loads are the module's. Only the owner
// frees a font: font_free_as says false, and does nothing, for a handle that
// names no font or a font of another owner.
FontHandle font_load_as(const char* filename, float scale, const char* prefix, HandleOwner owner);
bool font_free_as(FontHandle font, HandleOwner owner);

// 0 for an invalid or free handle.
float font_width(FontHandle font, const char* text);
float font_height(FontHandle font);
// The unsnapped box font_draw_ex would cover, written to out and returned.
RectF* font_rect_ex(RectF* out, FontHandle font, const char* text, Vector2 center, float scale);

void font_draw(FontHandle font, const char* text, uint32_t layer, Vector2 topleft, Color tint);
// _ex: centred on center and scaled; _rot: also rotated by angle (radians).
void font_draw_ex(FontHandle font, const char* text, uint32_t layer, Vector2 center,
	float scale, Color tint);
void font_draw_rot(FontHandle font, const char* text, uint32_t layer, Vector2 center,
	float scale, float angle, Color tint);

// Text laid out in lines no wider than width (scale times the font's own):
// lines end at '\n', and at the last space that keeps them within width; a
// word wider than width is cut between characters. fn gets each line (not
// zero-terminated, without the spaces it ends in) and its width; the return
// is the number of lines, 0 for an empty text or a handle naming no font.
typedef void (*FontLineFn)(void* ctx, const char* line, size_t len, float width);
uint32_t font_wrap(FontHandle font, const char* text, float width, float scale, FontLineFn fn, void* ctx);

enum FontAlign { FONT_ALIGN_LEFT = 0, FONT_ALIGN_CENTER = 1, FONT_ALIGN_RIGHT = 2 };
// The wrapped lines of text from the box's top, one font height (times
// scale) apart, aligned within its width; lines past its bottom are drawn
// too. Returns the number of lines.
uint32_t font_draw_box(FontHandle font, const char* text, uint32_t layer, const RectF* box, FontAlign align,
	float scale, Color tint);

// BFT parsing, free of file and GL access.
enum BftStatus {
	BFT_OK = 0,
	BFT_BAD_MAGIC,      // not a BFT file
	BFT_TRUNCATED,      // the data ends inside a field or the glyph table
	BFT_NAME_TOO_LONG,  // texture name over FONT_TEXNAME_MAX bytes
};

struct BftData {
	float height;
	char texture[FONT_TEXNAME_MAX + 1];  // zero-terminated
	uint32_t glyph_count;                // records read plus a spare for a space
	Glyph* glyphs;                       // tracked, sorted by code; release with MEM_FREE
};

// Parses a whole BFT file held in memory. On BFT_OK data owns a glyph table
// in final form: a space glyph added when missing, sorted ascending, the
// space given the advance of 'a' when its own is 0. On failure nothing is
// allocated.
BftStatus font_parse_bft(const uint8_t* bytes, size_t size, BftData* data);
