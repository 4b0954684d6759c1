// error_screen: draws on the top layer through the ordinary renderer, so it
// works on either drawing path; the layer's settings are borrowed and put
// back, and the textures live only while the screen shows.
#include "error_screen.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "error_font.h"
#include "font.h"
#include "image.h"
#include "memory.h"
#include "sys_gfx_sdl.h"
#include "utils.h"

enum { ERROR_LAYER = VIDEO_LAYERS - 1, ERROR_MARGIN = 12, ERROR_TAB_SPACES = 4 };

static const Color ERROR_BACKGROUND = COLOR_RGBA(72, 12, 16, 255);
static const Color ERROR_TITLE = COLOR_RGBA(255, 200, 80, 255);
static const Color ERROR_TEXT = COLOR_RGBA(255, 255, 255, 255);
static const char ERROR_HEADING[] = "Script error: save a fixed file to go on, Escape quits";

struct ErrorFont {
	BftData bft;
	TexHandle glyphs;
	TexHandle block;  // one white texel for the background
};

static bool _font_open(ErrorFont* f) {
	if (font_parse_bft(error_font_bft, error_font_bft_size, &f->bft) != BFT_OK) return false;
	uint32_t w = 0, h = 0;
	uint8_t* px = image_decode_foreign(error_font_png, error_font_png_size, &w, &h);
	if (!px) {
		MEM_FREE(f->bft.glyphs);
		return false;
	}
	f->glyphs = tex_create(w, h);
	tex_blit(f->glyphs, (const Color*)px, 0, 0, w, h);
	free(px);
	const Color white = COLOR_RGBA(255, 255, 255, 255);
	f->block = tex_create(1, 1);
	tex_blit(f->block, &white, 0, 0, 1, 1);
	return true;
}

static void _font_close(ErrorFont* f) {
	tex_free(f->glyphs);
	tex_free(f->block);
	MEM_FREE(f->bft.glyphs);
}

static const Glyph* _glyph(const ErrorFont* f, unsigned char c) {
	// The baked range is printable ASCII; anything else shows as '?'.
	if (c < ' ' || c > '~') c = '?';
	for (uint32_t i = 0; i < f->bft.glyph_count; ++i)
		if (f->bft.glyphs[i].code == c) return &f->bft.glyphs[i];
	return NULL;
}

// Draws the text from the pen down, wrapping at the right margin; returns
// the pen's line after it.
static float _draw_text(const ErrorFont* f, const char* text, float y, float right, Color tint) {
	const Glyph* space = _glyph(f, ' ');
	float x = ERROR_MARGIN;
	for (const char* c = text; *c; ++c) {
		if (*c == '\n') {
			x = ERROR_MARGIN;
			y += f->bft.height;
			continue;
		}
		if (*c == '\t') {
			x += space ? ERROR_TAB_SPACES * space->advance : 0.0f;
			continue;
		}
		const Glyph* g = _glyph(f, (unsigned char)*c);
		if (!g) continue;
		if (x + g->advance > right) {
			x = ERROR_MARGIN;
			y += f->bft.height;
		}
		if (g->code != ' ') {
			RectF dest;
			// Whole pixels: with nearest filtering a half-pixel edge loses a
			// glyph's first row (an underscore's only one).
			dest.left = floorf(x + g->x_offset);
			dest.top = floorf(y + g->y_offset);
			dest.right = dest.left + (g->source.right - g->source.left);
			dest.bottom = dest.top + (g->source.bottom - g->source.top);
			video_draw_rect(f->glyphs, ERROR_LAYER, &g->source, &dest, tint);
		}
		x += g->advance;
	}
	return y + f->bft.height;
}

static void _draw(const ErrorFont* f, const char* message, uint32_t width, uint32_t height) {
	RectF all = {0.0f, 0.0f, (float)width, (float)height};
	RectF texel = {0.0f, 0.0f, 1.0f, 1.0f};
	video_draw_rect(f->block, ERROR_LAYER, &texel, &all, ERROR_BACKGROUND);
	float right = (float)width - ERROR_MARGIN;
	float y = _draw_text(f, ERROR_HEADING, ERROR_MARGIN, right, ERROR_TITLE);
	_draw_text(f, message, floorf(y + f->bft.height / 2.0f), right, ERROR_TEXT);
}

bool error_screen_possible(void) {
	uint32_t w, h;
	return video_virtual_size(&w, &h);
}

// What shows while the mode is on, and the layer settings it borrowed.
static bool showing;
static ErrorFont font;
static char* shown;
static uint32_t shown_width, shown_height;
static BlendMode saved_blend;
static float* saved_transform;

bool error_screen_show(const char* message) {
	if (!showing) {
		if (!video_virtual_size(&shown_width, &shown_height) || !_font_open(&font)) return false;
		saved_blend = video_blendmode(ERROR_LAYER);
		saved_transform = video_transform(ERROR_LAYER);
		video_set_blendmode(ERROR_LAYER, BM_NORMAL);
		video_set_transform(ERROR_LAYER, NULL);
		showing = true;
	}
	char* copy = strclone(message);
	MEM_FREE(shown);
	shown = copy;
	return true;
}

bool error_screen_showing(void) {
	return showing;
}

void error_screen_draw(void) {
	if (showing) _draw(&font, shown, shown_width, shown_height);
}

void error_screen_hide(void) {
	if (!showing) return;
	video_set_blendmode(ERROR_LAYER, saved_blend);
	video_set_transform(ERROR_LAYER, saved_transform);
	_font_close(&font);
	MEM_FREE(shown);
	shown = NULL;
	showing = false;
}
