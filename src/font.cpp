// font: BFT bitmap fonts. The file is read whole and parsed in memory, so the
// parser never touches the file system or GL and every length it is given is
// checked against the bytes actually there.
#include "font.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "gfx_utils.h"
#include "memory.h"
#include "rune.h"

struct Font {
	TexHandle texture;
	float height;          // line height, texels
	uint32_t glyph_count;
	Glyph* glyphs;         // sorted by code
	bool active;
	float scale;           // load-time scale of every reported or drawn size
	uint32_t generation;   // of the slot, FONT_GENERATION_BITS wide
	HandleOwner owner;
};

enum { FONT_GENERATION_BITS = 32 - FONT_SLOT_BITS };

static_assert(sizeof(Glyph) == 32, "Glyph is a code and seven floats");

// Font holds a pointer, so its size follows the build; nothing depends on it.
static Font fonts[FONT_POOL_SIZE];
static uint32_t font_count = 0;

enum { BFT_HEADER = 8, BFT_GLYPH_RECORD = 16 };

static inline uint16_t _rd_u16(const uint8_t* p) {
	return (uint16_t)(p[0] | (p[1] << 8));
}

static inline float _rd_s16(const uint8_t* p) {
	return (float)(int16_t)_rd_u16(p);
}

static int _glyph_cmp(const void* a, const void* b) {
	uint32_t ca = ((const Glyph*)a)->code, cb = ((const Glyph*)b)->code;
	return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

static const Glyph* _find_glyph(const Glyph* glyphs, uint32_t count, uint32_t code) {
	uint32_t lo = 0, hi = count;
	while (lo < hi) {
		uint32_t mid = lo + (hi - lo) / 2;
		if (glyphs[mid].code < code) lo = mid + 1;
		else if (glyphs[mid].code > code) hi = mid;
		else return &glyphs[mid];
	}
	return NULL;
}

static FontHandle _font_handle(uint32_t slot) {
	return slot | (fonts[slot].generation << FONT_SLOT_BITS);
}

// The font a handle names, else null.
static Font* _font_get(FontHandle handle) {
	uint32_t slot = font_handle_slot(handle);
	if (slot >= FONT_POOL_SIZE || !fonts[slot].active || _font_handle(slot) != handle) return NULL;
	return &fonts[slot];
}

// ---------------------------------------------------------------------------
// Parsing

static void _read_glyph(const uint8_t* p, Glyph* g) {
	g->code = _rd_u16(p);
	float x = _rd_s16(p + 2), y = _rd_s16(p + 4);
	g->source = RectF{x, y, x + _rd_s16(p + 6), y + _rd_s16(p + 8)};
	g->x_offset = _rd_s16(p + 10);
	g->y_offset = _rd_s16(p + 12);
	g->advance = _rd_s16(p + 14);
}

BftStatus font_parse_bft(const uint8_t* bytes, size_t size, BftData* data) {
	// A file too short for the magic is truncated only if what is there matches.
	for (size_t i = 0; i < 4 && i < size; ++i)
		if (bytes[i] != "FONT"[i]) return BFT_BAD_MAGIC;
	if (size < BFT_HEADER) return BFT_TRUNCATED;

	uint32_t name_len = _rd_u16(bytes + 6);
	if (name_len > FONT_TEXNAME_MAX) return BFT_NAME_TOO_LONG;
	if (size < (size_t)BFT_HEADER + name_len + 2) return BFT_TRUNCATED;
	uint32_t n_records = _rd_u16(bytes + BFT_HEADER + name_len);
	const uint8_t* records = bytes + BFT_HEADER + name_len + 2;
	if ((size_t)(bytes + size - records) < (size_t)n_records * BFT_GLYPH_RECORD) return BFT_TRUNCATED;

	data->height = (float)_rd_u16(bytes + 4);
	memcpy(data->texture, bytes + BFT_HEADER, name_len);
	data->texture[name_len] = '\0';

	// One entry more than the file holds: room for a space it may lack.
	Glyph* glyphs = (Glyph*)MEM_ALLOC((n_records + 1) * sizeof(Glyph));
	bool has_space = false, ascending = true;
	for (uint32_t i = 0; i < n_records; ++i) {
		_read_glyph(records + i * BFT_GLYPH_RECORD, &glyphs[i]);
		has_space |= glyphs[i].code == ' ';
		if (i > 0 && glyphs[i].code < glyphs[i - 1].code) ascending = false;
	}
	uint32_t count = n_records;
	if (!has_space) {
		// Nothing of it is drawn; it exists only to carry an advance.
		glyphs[count++] = Glyph{' ', RectF{0, 0, 0, 0}, 0, 0, 0};
		ascending = false;
	}
	if (!ascending) qsort(glyphs, count, sizeof(Glyph), _glyph_cmp);

	// A space without an advance gets the width of an 'a'; with no 'a' it stays 0.
	Glyph* space = (Glyph*)_find_glyph(glyphs, count, ' ');
	if (space->advance == 0) {
		const Glyph* a = _find_glyph(glyphs, count, 'a');
		if (a) space->advance = a->advance;
	}

	data->glyph_count = count;
	data->glyphs = glyphs;
	return BFT_OK;
}

// ---------------------------------------------------------------------------
// Loading

static uint8_t* _read_whole_file(const char* filename, size_t* size) {
	FILE* f = file_open(filename);
	*size = file_size(f);
	uint8_t* bytes = (uint8_t*)MEM_ALLOC(*size + 1);
	file_read(f, bytes, *size);
	file_close(f);
	return bytes;
}

FontHandle font_load_as(const char* filename, float scale, const char* prefix, HandleOwner owner) {
	LOG_INFO("Loading font from file %s", filename);

	uint32_t slot = 0;
	while (slot < FONT_POOL_SIZE && fonts[slot].active) ++slot;
	if (slot == FONT_POOL_SIZE) LOG_ERROR("Font pool overflow");
	Font* font = &fonts[slot];
	font->active = true;
	font->owner = owner;
	font_count++;

	size_t size;
	uint8_t* bytes = _read_whole_file(filename, &size);
	BftData data;
	BftStatus status = font_parse_bft(bytes, size, &data);
	MEM_FREE(bytes);
	switch (status) {
	case BFT_OK: break;
	case BFT_BAD_MAGIC: log_error_file(filename, "Trying to load invalid font file");
	case BFT_TRUNCATED: LOG_ERROR("Font file %s is truncated", filename);
	case BFT_NAME_TOO_LONG:
		LOG_ERROR("Font file %s names a texture longer than %d bytes", filename, FONT_TEXNAME_MAX);
	}

	char path[FONT_TEXPATH_MAX + 1];
	size_t prefix_len = prefix ? strlen(prefix) : 0;
	size_t name_len = strlen(data.texture);
	if (prefix_len + name_len > FONT_TEXPATH_MAX)
		LOG_ERROR("Font file %s: texture path longer than %d bytes", filename, FONT_TEXPATH_MAX);
	memcpy(path, prefix ? prefix : "", prefix_len);
	memcpy(path + prefix_len, data.texture, name_len + 1);

	font->texture = tex_load(path);
	font->height = data.height;
	font->glyph_count = data.glyph_count;
	font->glyphs = data.glyphs;
	font->scale = scale;
	return _font_handle(slot);
}

FontHandle font_load_exp(const char* filename, float scale, const char* prefix) {
	return font_load_as(filename, scale, prefix, OWNER_MODULE);
}

FontHandle font_load_ex(const char* filename, float scale) {
	return font_load_exp(filename, scale, NULL);
}

FontHandle font_load(const char* filename) {
	return font_load_exp(filename, 1.0f, NULL);
}

bool font_valid(FontHandle handle) { return _font_get(handle) != NULL; }

bool font_free_as(FontHandle handle, HandleOwner owner) {
	// A second free must not release another font's texture reference or
	// miscount the pool.
	Font* font = _font_get(handle);
	if (!font || font->owner != owner) return false;
	MEM_FREE(font->glyphs);
	font->glyphs = NULL;
	font->glyph_count = 0;
	font->active = false;
	// Every handle to it ends here.
	font->generation = (font->generation + 1) & ((1u << FONT_GENERATION_BITS) - 1);
	tex_free(font->texture);
	font_count--;
	return true;
}

void font_free(FontHandle handle) { font_free_as(handle, OWNER_MODULE); }

// ---------------------------------------------------------------------------
// Measuring

// The glyph of the next character of *text, advancing past it; null when the
// text has no glyph there (skipped without advancing the pen).
static const Glyph* _next_glyph(const Font* font, const char** text) {
	uint32_t code;
	*text += chartorune(&code, *text);
	if (code == 0) return NULL;
	return _find_glyph(font->glyphs, font->glyph_count, code);
}

static float _text_advance(const Font* font, const char* text) {
	float w = 0.0f;
	while (*text) {
		const Glyph* g = _next_glyph(font, &text);
		if (g) w += g->advance;
	}
	return w;
}

float font_width(FontHandle handle, const char* text) {
	const Font* font = _font_get(handle);
	return font ? _text_advance(font, text) * font->scale : 0.0f;
}

float font_height(FontHandle handle) {
	const Font* font = _font_get(handle);
	return font ? font->height * font->scale : 0.0f;
}

RectF* font_rect_ex(RectF* out, FontHandle font, const char* text, Vector2 center, float scale) {
	float w = scale * font_width(font, text), h = scale * font_height(font);
	*out = RectF{center.x - w / 2.0f, center.y - h / 2.0f, center.x + w / 2.0f, center.y + h / 2.0f};
	return out;
}

// ---------------------------------------------------------------------------
// Drawing

// Draws up to end, or the whole text when end is null.
static void _draw_span(const Font* font, const char* text, const char* end, uint32_t layer, float x0,
	float y0, float s, Color tint) {
	float p = 0.0f;
	while (*text && (!end || text < end)) {
		const Glyph* g = _next_glyph(font, &text);
		if (!g) continue;
		if (g->code != ' ') {
			RectF dest;
			dest.left = x0 + p + s * g->x_offset;
			dest.top = y0 + s * g->y_offset;
			dest.right = dest.left + s * (g->source.right - g->source.left);
			dest.bottom = dest.top + s * (g->source.bottom - g->source.top);
			video_draw_rect(font->texture, layer, &g->source, &dest, tint);
		}
		p += s * g->advance;
	}
}

static void _draw_at(const Font* font, const char* text, uint32_t layer, float x0, float y0,
	float s, Color tint) {
	_draw_span(font, text, NULL, layer, x0, y0, s, tint);
}

void font_draw(FontHandle handle, const char* text, uint32_t layer, Vector2 topleft, Color tint) {
	const Font* font = _font_get(handle);
	if (!font) return;
	_draw_at(font, text, layer, topleft.x, topleft.y, font->scale, tint);
}

void font_draw_ex(FontHandle handle, const char* text, uint32_t layer, Vector2 center,
	float scale, Color tint) {
	const Font* font = _font_get(handle);
	if (!font) return;
	// Snapped to whole units so centred text stays crisp.
	float x0 = floorf(center.x - scale * font_width(handle, text) / 2.0f);
	float y0 = floorf(center.y - scale * font_height(handle) / 2.0f);
	_draw_at(font, text, layer, x0, y0, font->scale * scale, tint);
}

void font_draw_rot(FontHandle handle, const char* text, uint32_t layer, Vector2 center,
	float scale, float angle, Color tint) {
	const Font* font = _font_get(handle);
	if (!font) return;
	float s = font->scale * scale;
	float w = scale * font_width(handle, text), h = scale * font_height(handle);
	float c = cosf(angle), sn = sinf(angle);
	// Pen at the rotated top-left corner of the text box; glyphs are placed
	// by their centres, which gfx_draw_textured_rect turns about.
	Vector2 pen{center.x + (-w / 2.0f) * c - (-h / 2.0f) * sn, center.y + (-w / 2.0f) * sn + (-h / 2.0f) * c};
	while (*text) {
		const Glyph* g = _next_glyph(font, &text);
		if (!g) continue;
		// An empty source stands for the whole texture in the centred-quad
		// call: a blank glyph (a no-break space, say) only moves the pen.
		bool blank = g->source.right == g->source.left || g->source.bottom == g->source.top;
		if (g->code != ' ' && !blank) {
			float dx = s * (g->x_offset + (g->source.right - g->source.left) / 2.0f);
			float dy = s * (g->y_offset + (g->source.bottom - g->source.top) / 2.0f);
			Vector2 at{pen.x + dx * c - dy * sn, pen.y + dx * sn + dy * c};
			gfx_draw_textured_rect(font->texture, layer, &g->source, at, angle, s, tint);
		}
		pen.x += s * g->advance * c;
		pen.y += s * g->advance * sn;
	}
}

// ---------------------------------------------------------------------------
// Wrapping

static float _rune_advance(const Font* font, uint32_t code) {
	const Glyph* g = _find_glyph(font->glyphs, font->glyph_count, code);
	return g ? g->advance : 0.0f;
}

// Hands one line to fn without the spaces it ends in, with its width.
static void _emit_line(const Font* font, const char* start, const char* end, float s, FontLineFn fn,
	void* ctx) {
	while (end > start && end[-1] == ' ') --end;
	float w = 0.0f;
	for (const char* p = start; p < end;) {
		uint32_t code;
		p += chartorune(&code, p);
		w += _rune_advance(font, code);
	}
	fn(ctx, start, (size_t)(end - start), w * s);
}

// Greedy: a line takes words while they fit; spaces may hang past the edge;
// a word wider than the whole line is cut between characters, and a
// character wider than the line still takes a line of its own.
uint32_t font_wrap(FontHandle handle, const char* text, float width, float scale, FontLineFn fn, void* ctx) {
	const Font* font = _font_get(handle);
	if (!font || !*text) return 0;
	float s = font->scale * scale;
	uint32_t lines = 0;
	const char* p = text;
	for (;;) {
		const char* start = p;
		const char* cut = NULL;     // the end of the last word followed by a space
		const char* resume = NULL;  // where a line cut there goes on
		float w = 0.0f;
		bool full = false;
		while (*p && *p != '\n') {
			uint32_t code;
			int n = chartorune(&code, p);
			float a = s * _rune_advance(font, code);
			if (code == ' ') {
				if (p > start && p[-1] != ' ') cut = p;
				p += n;
				w += a;
				resume = p;
				continue;
			}
			if (w + a > width && p > start) {
				full = true;
				break;
			}
			w += a;
			p += n;
		}
		if (full && cut) {
			_emit_line(font, start, cut, s, fn, ctx);
			p = resume;
			while (*p == ' ') ++p;
		} else {
			_emit_line(font, start, p, s, fn, ctx);
		}
		lines++;
		if (full) continue;
		if (*p != '\n') break;
		++p;
	}
	return lines;
}

struct BoxDraw {
	const Font* font;
	uint32_t layer;
	RectF box;
	FontAlign align;
	float s, line_height, y;
	Color tint;
};

static void _draw_box_line(void* ctx, const char* line, size_t len, float width) {
	BoxDraw* b = (BoxDraw*)ctx;
	float x = b->box.left;
	if (b->align == FONT_ALIGN_CENTER) x = floorf(b->box.left + (b->box.right - b->box.left - width) / 2.0f);
	if (b->align == FONT_ALIGN_RIGHT) x = floorf(b->box.right - width);
	_draw_span(b->font, line, line + len, b->layer, x, b->y, b->s, b->tint);
	b->y += b->line_height;
}

uint32_t font_draw_box(FontHandle handle, const char* text, uint32_t layer, const RectF* box, FontAlign align,
	float scale, Color tint) {
	const Font* font = _font_get(handle);
	if (!font) return 0;
	BoxDraw b = {font, layer, *box, align, font->scale * scale, font->height * font->scale * scale, box->top, tint};
	return font_wrap(handle, text, box->right - box->left, scale, _draw_box_line, &b);
}
