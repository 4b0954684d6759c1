// render_null: a backend that draws nothing and needs no GL, so that the
// renderer above it runs where there is no display. It remembers the
// textures it made and counts what it is asked to do.
#include <string.h>

#include "darray.h"
#include "render_backend.h"

// Stands in for a GL backend by keeping only bookkeeping: a table of texture sizes and a set of
// counters. Creating, replacing and destroying textures go through the table, while drawing,
// clearing and presenting just add to the counters. _init has to run before a texture is created,
// since it makes the table, and it also zeroes the counters.
enum { NULL_TEXTURES_RESERVE = 16, NULL_MAX_TEXTURE_SIZE = 8192 };

// A destroyed texture keeps its slot with live false, so the ids of the others do not shift.
struct NullTexture {
	uint32_t width, height;
	bool live;
};

static DArray textures;  // id - 1 indexes it
static RenderNullStats stats;

const RenderNullStats* render_null_stats(void) { return &stats; }

static NullTexture* _texture(uint32_t id) {
	// Id 0 means no texture, and with three slots the valid ids are 1 to 3. Before _init there is
	// no table to look in.
	if (!darray_created(&textures) || id == 0 || id > textures.size) return NULL;
	NullTexture* t = &DARRAY_DATA(&textures, NullTexture)[id - 1];
	return t->live ? t : NULL;
}

bool render_null_tex_size(uint32_t texture, uint32_t* width, uint32_t* height) {
	const NullTexture* t = _texture(texture);
	if (!t) return false;
	*width = t->width;
	*height = t->height;
	return true;
}

static bool _init(uint32_t, uint32_t, uint32_t, uint32_t) {
	memset(&stats, 0, sizeof(stats));
	stats.blend = BM_NORMAL;
	if (!darray_created(&textures)) textures = darray_create(sizeof(NullTexture), NULL_TEXTURES_RESERVE);
	return true;
}

static void _close(void) {
	if (darray_created(&textures)) darray_free(&textures);
}

static uint32_t _max_texture_size(void) { return NULL_MAX_TEXTURE_SIZE; }

// Ids of destroyed textures are given out again, as GL does.
static uint32_t _tex_create(uint32_t width, uint32_t height, const void*, bool) {
	NullTexture* t = DARRAY_DATA(&textures, NullTexture);
	// Takes the first free slot: with ids 1, 2 and 3 made and 2 destroyed, i stops at 1 and id 2
	// is returned.
	uint32_t i = 0;
	while (i < textures.size && t[i].live) ++i;
	if (i == textures.size) darray_append_nulls(&textures, 1);
	// Fetched again rather than taken from t, because appending may have moved the array.
	NullTexture* slot = &DARRAY_DATA(&textures, NullTexture)[i];
	slot->width = width;
	slot->height = height;
	slot->live = true;
	stats.live_textures++;
	stats.textures_made++;
	return i + 1;
}

static void _tex_update(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*) {}

static void _tex_replace(uint32_t texture, uint32_t width, uint32_t height, const void*) {
	NullTexture* t = _texture(texture);
	if (!t) return;
	t->width = width;
	t->height = height;
}

static void _tex_destroy(uint32_t texture) {
	NullTexture* t = _texture(texture);
	// Destroying an id twice stops here, so live_textures is not lowered a second time.
	if (!t) return;
	t->live = false;
	stats.live_textures--;
}

static void _clear(float, float, float, float) { stats.clears++; }

static void _blend(BlendMode mode) {
	stats.blend_calls++;
	// An unknown mode is counted as a call but leaves the current one in place, as render_gl_blend
	// does.
	if (mode == BM_NORMAL || mode == BM_ADD || mode == BM_MULTIPLY) stats.blend = mode;
}

static void _draw_quads(const BatchVertex*, uint32_t n_quads, const QuadRun* runs, uint32_t n_runs) {
	stats.quad_calls++;
	stats.quads += n_quads;
	stats.runs += n_runs;
	for (uint32_t i = 0; i < n_runs; ++i) stats.binds += runs[i].bind ? 1 : 0;
}

static void _draw_lines(const BatchVertex*, uint32_t n_lines) {
	stats.line_calls++;
	stats.lines += n_lines;
}

static void _present(void) { stats.frames++; }

static bool _read_pixels(uint32_t, uint32_t, uint32_t, uint32_t, void*) { return false; }

// Incremented before use, so the first id is 1; the GL backends return 0 for a target that could
// not be made.
static uint32_t framebuffers_made;

static uint32_t _target_create(uint32_t) { return ++framebuffers_made; }
static void _target_destroy(uint32_t) {}
static void _draw_to(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

const RenderBackend render_null = {
	"the null renderer", false,
	_init, _close,
	_max_texture_size, _tex_create, _tex_update, _tex_replace, _tex_destroy,
	_clear, _blend, _draw_quads, _draw_lines, _present, _read_pixels,
	_target_create, _target_destroy, _draw_to,
};
