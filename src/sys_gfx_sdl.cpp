// sys_gfx_sdl: the window, textures and the layered renderer. The window
// itself is the platform's (platform.h).
#include "sys_gfx_sdl.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif


#include "utils.h"
#include "memory.h"
#include "image.h"
#include "gfx_utils.h"
#include "platform.h"
#include "render_backend.h"
#include "replay.h"
#include "sys_misc_sdl.h"

enum { RECT_BUCKET_RESERVE = 32, LINE_BUCKET_RESERVE = 32, RECTS_OUT_RESERVE = 32,
	TEXTURES_RESERVE = 16, BATCH_RESERVE = 128, RUNS_RESERVE = 16, INSERTION_SORT_MAX = 8 };

struct Texture {
	char* file;          // owned copy of the source file name, null for tex_create
	TexFilter filter;    // what tex_load_filter ran, so a reload runs it again
	uint32_t retain_count;
	uint32_t script_refs;  // the part of retain_count that scripts hold
	uint32_t generation;   // of the slot; past TEX_GENERATION_MASK: retired
	uint32_t width, height;        // the image's
	uint32_t store_w, store_h;     // the GL texture's: powers of 2 holding the image
	uint32_t gl_id;      // the backend's name for it
	uint32_t framebuffer;  // drawing into it, for a render target; else 0
	// A copy of the pixels of a texture made by tex_create, so that a new
	// GL context (a window resized or made fullscreen) gets them back;
	// textures from files are read again.
	Color* pixels;
	float scale;
	bool active;         // false marks a free slot
};

// A sprite, or a shape's quad: the corners of a quad filled through the
// white texel, so that shapes sort and batch with the sprites of their layer.
struct RectItem {
	TexHandle tex;
	union {
		struct {
			float s0, t0, s1, t1;  // source in normalised texture coordinates
			RectF dest;            // virtual pixels
			float rotation;        // radians
		} sprite;
		Vector2 corners[4];        // virtual pixels, when tex is the white texel
	};
	Color tint;
};

struct LineItem {
	Vector2 start, end;
	Color color;
};

float x_size_factor;
float y_size_factor;

static bool video_initialized;  // a window and its renderer exist
// The virtual area, and where the window shows it (pixels from the bottom
// left).
static uint32_t virtual_w, virtual_h;
static uint32_t view_x, view_y, view_w, view_h;
// Once the player resizes the window or it changes to or from fullscreen,
// the virtual area is fitted into it with bars, in whole-number steps when
// asked, rather than stretched as at its opening size.
static bool whole_scaling;
static Color clear_color;
static BlendMode last_blend_mode;
static uint32_t frame;
static bool retro;

static DArray textures;
// The generation new slots start in: past every one the last window used.
static uint32_t tex_first_generation;
static DArray rect_buckets[VIDEO_LAYERS];
static DArray line_buckets[VIDEO_LAYERS];
static BlendMode blend_modes[VIDEO_LAYERS];
// One white texel that shapes are drawn with; made by the first shape.
static TexHandle white_texel;
static bool white_texel_made;
static float* transform[VIDEO_LAYERS];

static DArray rects_out;
static uint32_t radix_counts[256];
static VideoStats v_stats;

// The vertices of the layer being drawn and its runs of one texture, reused
// frame after frame.
static DArray batch;
static DArray runs;


// Grows a never-shrinking scratch array to hold n items, doubling so that a
// steady frame allocates nothing.
static void _reserve_doubling(DArray* a, uint32_t n) {
	if (a->reserved >= n) return;
	uint32_t r = a->reserved ? a->reserved : 1u;
	while (r < n) r *= 2;
	darray_reserve(a, r);
}

static Texture* _tex_get(TexHandle tex);

// What draws the batches, chosen at video_init; null while no window exists.
static const RenderBackend* backend;

bool video_uses_shader(void) { return backend && backend->uses_shader; }

// ---------------------------------------------------------------------------
// Video

// A layer's queue is created by its first item; freeing leaves it as never
// created, ready for the next window.
static void _free_buckets(void) {
	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i) {
		if (darray_created(&rect_buckets[i])) darray_free(&rect_buckets[i]);
		if (darray_created(&line_buckets[i])) darray_free(&line_buckets[i]);
	}
}

// The software rasterizer allocates its per-frame working memory afresh
// every frame and frees it after the swap. By default glibc hands the freed
// top of the heap back to the kernel and the next frame faults it all in
// again, page by page: a sixth of a 10,000-sprite frame on a virtual
// machine. Keeping up to this much free memory in the heap avoids that.
#ifdef __GLIBC__
static constexpr int VIDEO_HEAP_KEEP_BYTES = 64 << 20;
#endif

// Windows with a virtual resolution (init_ex, init_exr) adapt to any size
// and so may be resized; the plain window's size is the game's.
static void _video_open(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height,
	const char* name, bool fullscreen, bool resizable) {
#ifdef __GLIBC__
	mallopt(M_TRIM_THRESHOLD, VIDEO_HEAP_KEEP_BYTES);
#endif
	platform_window_set_resizable(resizable);
	platform_window_open(width, height, name, fullscreen, render_backend_needs_gl());
	input_set_offset(0, 0);

	// The backend sets the viewport, the projection of the virtual area and
	// normal blending.
	backend = render_backend_open(width, height, v_width, v_height);
	last_blend_mode = BM_NORMAL;
	LOG_INFO("Drawing through %s", backend->description);

	virtual_w = v_width;
	virtual_h = v_height;
	view_x = view_y = 0;
	view_w = width;
	view_h = height;
	x_size_factor = (float)v_width / (float)width;
	y_size_factor = (float)v_height / (float)height;
	input_set_scale(x_size_factor, y_size_factor);

	memset(&v_stats, 0, sizeof(v_stats));
	v_stats.n_layers = VIDEO_LAYERS;
	v_stats.layer_rects = (uint32_t*)MEM_CALLOC(VIDEO_LAYERS, sizeof(uint32_t));
	v_stats.layer_lines = (uint32_t*)MEM_CALLOC(VIDEO_LAYERS, sizeof(uint32_t));
	rects_out = darray_create(sizeof(RectItem), RECTS_OUT_RESERVE);
	textures = darray_create(sizeof(Texture), TEXTURES_RESERVE);
	batch = darray_create(sizeof(BatchVertex), BATCH_RESERVE);
	runs = darray_create(sizeof(QuadRun), RUNS_RESERVE);
	// Lines queued before the window existed would otherwise leak here.
	_free_buckets();
	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i) {
		blend_modes[i] = BM_NORMAL;
		transform[i] = NULL;
	}
	video_initialized = true;
	LOG_INFO("Video initialized");
}

void video_init_ex(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height,
	const char* name, bool fullscreen) {
	_video_open(width, height, v_width, v_height, name, fullscreen, true);
}

void video_init(uint32_t width, uint32_t height, const char* name) {
	_video_open(width, height, width, height, name, false, false);
}

void video_init_exr(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height,
	const char* name, bool fullscreen) {
	retro = true;
	video_init_ex(width, height, v_width, v_height, name, fullscreen);
}

void video_close(void) {
	// Nearest filtering and the scaling belong to the window that chose them.
	retro = false;
	whole_scaling = false;
	platform_window_close();
	if (!video_initialized) {
		_free_buckets();
		return;
	}
	MEM_FREE(v_stats.layer_rects);
	MEM_FREE(v_stats.layer_lines);
	v_stats.layer_rects = v_stats.layer_lines = NULL;

	// The white texel is the renderer's own, not a texture left unfreed; the
	// context is gone with its GL name.
	if (white_texel_made) {
		Texture* w = _tex_get(white_texel);
		MEM_FREE(w->pixels);
		w->pixels = NULL;
		w->active = false;
		w->generation++;
	}
	white_texel_made = false;
	Texture* tex = DARRAY_DATA(&textures, Texture);
	uint32_t last_generation = tex_first_generation;
	for (uint32_t i = 0; i < textures.size; ++i) {
		if (tex[i].generation > last_generation) last_generation = tex[i].generation;
		if (!tex[i].active) continue;
		MEM_FREE(tex[i].pixels);
		tex[i].pixels = NULL;
		LOG_WARNING("Texture %s still unfreed!", tex[i].file ? tex[i].file : "(null)");
		MEM_FREE(tex[i].file);
	}
	// Past the last generation the count starts again at 0: a handle kept
	// across that many frees and windows could name a texture again.
	tex_first_generation = last_generation >= TEX_GENERATION_MASK ? 0 : last_generation + 1;
	darray_free(&textures);
	darray_free(&rects_out);
	darray_free(&batch);
	darray_free(&runs);
	_free_buckets();
	backend->close();
	backend = NULL;
	video_initialized = false;
	LOG_INFO("Video closed");
}

void video_get_native_resolution(uint32_t* width, uint32_t* height) {
	platform_native_resolution(width, height);
}

// Applied by every frame's clear.
void video_clear_color(Color c) { clear_color = c; }

uint32_t video_get_frame(void) { return frame; }

const VideoStats* video_stats(void) { return &v_stats; }

void video_set_blendmode(uint32_t layer, BlendMode bmode) {
	if (layer < VIDEO_LAYERS) blend_modes[layer] = bmode;
}

void video_set_transform(uint32_t layer, float* matrix) {
	if (layer < VIDEO_LAYERS) transform[layer] = matrix;
}

BlendMode video_blendmode(uint32_t layer) {
	return layer < VIDEO_LAYERS ? blend_modes[layer] : BM_NORMAL;
}

float* video_transform(uint32_t layer) {
	return layer < VIDEO_LAYERS ? transform[layer] : NULL;
}

bool video_virtual_size(uint32_t* width, uint32_t* height) {
	uint32_t w, h;
	if (!video_initialized || !platform_window_size(&w, &h)) return false;
	*width = virtual_w;
	*height = virtual_h;
	return true;
}

// ---------------------------------------------------------------------------
// Textures

static TexHandle _tex_handle(uint32_t slot, uint32_t generation) {
	return slot | (generation << TEX_SLOT_BITS);
}

// The entry of a handle that names an active texture, else null: a handle
// of an earlier generation of the slot names nothing.
static Texture* _tex_get(TexHandle tex) {
	uint32_t slot = tex_handle_slot(tex);
	if (!video_initialized || slot >= textures.size) return NULL;
	Texture* t = &DARRAY_DATA(&textures, Texture)[slot];
	return t->active && _tex_handle(slot, t->generation) == tex ? t : NULL;
}

// Shares an active slot loaded from `file`, else takes the first free slot
// that is not retired or appends one. *shared tells which happened.
static TexHandle _tex_slot(const char* file, bool* shared) {
	if (!video_initialized) LOG_ERROR("Textures need an initialized video");
	Texture* tex = DARRAY_DATA(&textures, Texture);
	*shared = false;
	if (file) {
		for (uint32_t i = 0; i < textures.size; ++i) {
			if (tex[i].active && tex[i].file && strcmp(tex[i].file, file) == 0) {
				tex[i].retain_count++;
				*shared = true;
				return _tex_handle(i, tex[i].generation);
			}
		}
	}
	for (uint32_t i = 0; i < textures.size; ++i)
		if (!tex[i].active && tex[i].generation <= TEX_GENERATION_MASK) return _tex_handle(i, tex[i].generation);
	if (textures.size > TEX_SLOT_MASK) LOG_ERROR("Texture table full (%u textures)", textures.size);
	darray_append_nulls(&textures, 1);
	Texture* t = &DARRAY_DATA(&textures, Texture)[textures.size - 1];
	t->generation = tex_first_generation;
	return _tex_handle(textures.size - 1, t->generation);
}

static uint32_t _tex_upload(const void* pixels, uint32_t width, uint32_t height) {
	return backend->tex_create(width, height, pixels, retro);
}

// An image of any size in a texture of power-of-2 sides (what every GL
// takes), top left; its last column and row are repeated into the padding so
// that linear filtering at the image's edges sees no transparent texels.
// The pixels themselves when they fit exactly, else a copy to MEM_FREE.
static const Color* _padded(const Color* pixels, uint32_t width, uint32_t height,
	uint32_t* store_w, uint32_t* store_h) {
	*store_w = next_pow2(width);
	*store_h = next_pow2(height);
	if (*store_w == width && *store_h == height) return pixels;
	Color* padded = (Color*)MEM_ALLOC((size_t)*store_w * *store_h * sizeof(Color));
	for (uint32_t y = 0; y < *store_h; ++y) {
		const Color* src = &pixels[(size_t)(y < height ? y : height - 1) * width];
		Color* dst = &padded[(size_t)y * *store_w];
		memcpy(dst, src, (size_t)width * sizeof(Color));
		for (uint32_t x = width; x < *store_w; ++x) dst[x] = src[width - 1];
	}
	return padded;
}

static uint32_t _tex_upload_any(const Color* pixels, uint32_t width, uint32_t height,
	uint32_t* store_w, uint32_t* store_h) {
	const Color* store = _padded(pixels, width, height, store_w, store_h);
	uint32_t id = _tex_upload(store, *store_w, *store_h);
	if (store != pixels) MEM_FREE((void*)store);
	return id;
}

// What tex_load refuses for its size, named with the size and the limit.
static void _check_image_size(const char* filename, uint32_t width, uint32_t height) {
	uint32_t max_size = backend->max_texture_size();
	if (width == 0 || height == 0 || width > max_size || height > max_size)
		LOG_ERROR("%s: Texture of %ux%u pixels does not fit the GL's largest, %ux%u", filename, width, height,
			max_size, max_size);
}

static void _tex_fill(TexHandle h, char* file, uint32_t width, uint32_t height, uint32_t gl_id) {
	Texture* t = &DARRAY_DATA(&textures, Texture)[tex_handle_slot(h)];
	t->file = file;
	t->retain_count = 1;
	t->script_refs = 0;
	t->width = t->store_w = width;
	t->height = t->store_h = height;
	t->gl_id = gl_id;
	t->framebuffer = 0;
	t->pixels = NULL;
	t->scale = 1.0f;
	t->filter = NULL;
	t->active = true;
}

TexHandle tex_create(uint32_t width, uint32_t height) {
	bool shared;
	TexHandle h = _tex_slot(NULL, &shared);
	uint32_t max_size = backend->max_texture_size();
	if (width > max_size || height > max_size)
		LOG_ERROR("Can't create texture so large!");
	if (!is_pow2(width) || !is_pow2(height)) LOG_ERROR("Texture dimensions must be power of 2");
	Color* zeros = (Color*)MEM_CALLOC((size_t)width * height, 4);
	uint32_t id = _tex_upload(zeros, width, height);
	_tex_fill(h, NULL, width, height, id);
	DARRAY_DATA(&textures, Texture)[tex_handle_slot(h)].pixels = zeros;
	return h;
}

uint32_t video_max_texture_size(void) { return video_initialized ? backend->max_texture_size() : 0; }

bool tex_create_target(uint32_t width, uint32_t height, HandleOwner owner, TexHandle* out) {
	bool shared;
	TexHandle h = _tex_slot(NULL, &shared);
	uint32_t max_size = backend->max_texture_size();
	if (width == 0 || height == 0 || width > max_size || height > max_size)
		LOG_ERROR("Render target of %ux%u pixels does not fit the GL's largest, %ux%u", width, height, max_size,
			max_size);
	uint32_t store_w = next_pow2(width), store_h = next_pow2(height);
	void* zeros = MEM_CALLOC((size_t)store_w * store_h, 4);
	uint32_t id = _tex_upload(zeros, store_w, store_h);
	MEM_FREE(zeros);
	uint32_t framebuffer = backend->target_create(id);
	if (!framebuffer) {
		// The slot stays free.
		backend->tex_destroy(id);
		return false;
	}
	_tex_fill(h, NULL, width, height, id);
	Texture* t = &DARRAY_DATA(&textures, Texture)[tex_handle_slot(h)];
	t->store_w = store_w;
	t->store_h = store_h;
	t->framebuffer = framebuffer;
	if (owner == OWNER_SCRIPT) t->script_refs++;
	*out = h;
	return true;
}

bool tex_is_target(TexHandle tex) {
	const Texture* t = _tex_get(tex);
	return t && t->framebuffer;
}

TexHandle tex_load_filter(const char* filename, TexFilter filter) {
	uint32_t start = time_ms_current();
	bool shared;
	TexHandle h = _tex_slot(filename, &shared);
	if (shared) return h;

	uint32_t width = 0, height = 0, format = 0;
	void* pixels = image_load(filename, &width, &height, &format);
	// Otherwise its zero size would blame the dimensions.
	if (!pixels) LOG_ERROR("%s: Unable to decode image", filename);
	_check_image_size(filename, width, height);
	if (format != PF_RGBA8888) LOG_ERROR("%s: Only RGBA8888 pixel format is supported", filename);
	if (filter) filter((Color*)pixels, width, height);
	uint32_t store_w, store_h;
	uint32_t id = _tex_upload_any((const Color*)pixels, width, height, &store_w, &store_h);
	free(pixels);
	_tex_fill(h, strclone(filename), width, height, id);
	Texture* t = &DARRAY_DATA(&textures, Texture)[tex_handle_slot(h)];
	t->filter = filter;
	t->store_w = store_w;
	t->store_h = store_h;
	LOG_INFO("Loaded texture from file %s in %ums", filename, time_ms_current() - start);
	return h;
}

TexHandle tex_load(const char* filename) { return tex_load_filter(filename, NULL); }

void tex_size(TexHandle tex, uint32_t* width, uint32_t* height) {
	Texture* t = _tex_get(tex);
	*width = t ? t->width : 0;
	*height = t ? t->height : 0;
}

void tex_scale(TexHandle tex, float s) {
	Texture* t = _tex_get(tex);
	if (t) t->scale = s;
}

void tex_blit(TexHandle tex, const Color* data, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
	Texture* t = _tex_get(tex);
	if (!t) return;
	backend->tex_update(t->gl_id, x, y, w, h, data);
	if (t->pixels && x + w <= t->store_w && y + h <= t->store_h && x + w >= x && y + h >= y)
		for (uint32_t row = 0; row < h; ++row)
			memcpy(&t->pixels[(size_t)(y + row) * t->store_w + x], &data[(size_t)row * w], (size_t)w * sizeof(Color));
}

bool tex_valid(TexHandle tex) { return _tex_get(tex) != NULL; }

TexHandle tex_load_as(const char* filename, HandleOwner owner) {
	TexHandle h = tex_load(filename);
	if (owner == OWNER_SCRIPT) _tex_get(h)->script_refs++;
	return h;
}

bool tex_free_as(TexHandle tex, HandleOwner owner) {
	Texture* t = _tex_get(tex);
	if (!t) return false;
	if (owner == OWNER_SCRIPT) {
		if (t->script_refs == 0) return false;
		t->script_refs--;
	} else if (t->retain_count == t->script_refs) {
		return false;
	}
	if (--t->retain_count > 0) return true;
	if (t->framebuffer) backend->target_destroy(t->framebuffer);
	backend->tex_destroy(t->gl_id);
	MEM_FREE(t->pixels);
	t->pixels = NULL;
	MEM_FREE(t->file);
	t->file = NULL;
	t->active = false;
	// Every handle to it ends here; past the last generation the slot retires.
	t->generation++;
	return true;
}

void tex_free(TexHandle tex) { tex_free_as(tex, OWNER_MODULE); }

static const char* _without_dot_slash(const char* path) {
	while (path[0] == '.' && path[1] == '/') path += 2;
	return path;
}

static Texture* _tex_find_file(const char* filename) {
	const char* wanted = _without_dot_slash(filename);
	Texture* tex = DARRAY_DATA(&textures, Texture);
	for (uint32_t i = 0; i < textures.size; ++i)
		if (tex[i].active && tex[i].file && strcmp(_without_dot_slash(tex[i].file), wanted) == 0) return &tex[i];
	return NULL;
}

// Decodes a file for the texture table without ending the process; null
// with the reason when it cannot be used.
static void* _tex_decode_status(const char* filename, uint32_t* width, uint32_t* height, char* reason,
                                size_t size) {
	uint32_t format = 0;
	ImageLoadResult result;
	void* pixels = image_load_status(filename, width, height, &format, &result);
	if (!pixels) {
		image_load_message(&result, reason, size);
	} else if (format != PF_RGBA8888) {
		snprintf(reason, size, "the texture must be RGBA8888");
	} else if (backend && (*width == 0 || *height == 0 || *width > backend->max_texture_size() ||
	                      *height > backend->max_texture_size())) {
		snprintf(reason, size, "Texture of %ux%u pixels does not fit the GL's largest, %ux%u", *width, *height,
		         backend->max_texture_size(), backend->max_texture_size());
		free(pixels);
		pixels = NULL;
	}
	return pixels;
}

bool tex_file_usable(const char* filename, char* reason, size_t size) {
	uint32_t width, height;
	void* pixels = _tex_decode_status(filename, &width, &height, reason, size);
	free(pixels);
	return pixels != NULL;
}

TexReloadResult tex_reload(const char* filename, char* reason, size_t size) {
	if (!video_initialized) return TEX_NOT_LOADED;
	Texture* t = _tex_find_file(filename);
	if (!t) return TEX_NOT_LOADED;
	uint32_t width = 0, height = 0;
	void* pixels = _tex_decode_status(filename, &width, &height, reason, size);
	if (!pixels) return TEX_REFUSED;
	if (t->filter) t->filter((Color*)pixels, width, height);
	uint32_t store_w, store_h;
	const Color* store = _padded((const Color*)pixels, width, height, &store_w, &store_h);
	backend->tex_replace(t->gl_id, store_w, store_h, store);
	if (store != pixels) MEM_FREE((void*)store);
	free(pixels);
	t->width = width;
	t->height = height;
	t->store_w = store_w;
	t->store_h = store_h;
	return TEX_RELOADED;
}

// ---------------------------------------------------------------------------
// Queuing

static DArray* _bucket(DArray* buckets, uint32_t layer, uint32_t item_size, uint32_t reserve) {
	DArray* a = &buckets[layer];
	if (!darray_created(a)) *a = darray_create(item_size, reserve);
	return a;
}

void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const RectF* source,
	const RectF* dest, float rotation, Color tint) {
	// Out-of-range layers and dead handles have nowhere to go: drop the quad.
	const Texture* t = _tex_get(tex);
	if (!t || layer >= VIDEO_LAYERS) return;
	// Normalised over the whole GL texture, padding included.
	float w = (float)t->store_w * t->scale;
	float h = (float)t->store_h * t->scale;

	RectF src = source ? *source : rectf(0.0f, 0.0f, (float)t->width, (float)t->height);
	RectF dst = *dest;
	if (dst.right == 0.0f && dst.bottom == 0.0f) {
		dst.right = dst.left + (src.right - src.left);
		dst.bottom = dst.top + (src.bottom - src.top);
	}

	RectItem item;
	item.tex = tex;
	item.sprite.s0 = src.left / w;
	item.sprite.t0 = src.top / h;
	item.sprite.s1 = src.right / w;
	item.sprite.t1 = src.bottom / h;
	item.sprite.dest = dst;
	item.tint = tint;
	item.sprite.rotation = rotation;
	darray_append(_bucket(rect_buckets, layer, sizeof(RectItem), RECT_BUCKET_RESERVE), &item);
}

void video_draw_rect(TexHandle tex, uint32_t layer, const RectF* source, const RectF* dest, Color tint) {
	video_draw_rect_rotated(tex, layer, source, dest, 0.0f, tint);
}

void video_fill_quad(uint32_t layer, const Vector2 corners[4], Color color) {
	if (!video_initialized || layer >= VIDEO_LAYERS) return;
	if (!white_texel_made) {
		static const Color white = 0xFFFFFFFFu;
		white_texel = tex_create(1, 1);
		tex_blit(white_texel, &white, 0, 0, 1, 1);
		white_texel_made = true;
	}
	RectItem item;
	item.tex = white_texel;
	memcpy(item.corners, corners, sizeof(item.corners));
	item.tint = color;
	darray_append(_bucket(rect_buckets, layer, sizeof(RectItem), RECT_BUCKET_RESERVE), &item);
}

void video_draw_line(uint32_t layer, const Vector2* start, const Vector2* end, Color color) {
	if (layer >= VIDEO_LAYERS) return;
	LineItem item;
	item.start = *start;
	item.end = *end;
	item.color = color;
	darray_append(_bucket(line_buckets, layer, sizeof(LineItem), LINE_BUCKET_RESERVE), &item);
}

// ---------------------------------------------------------------------------
// Sorting

// Stable, by the full handle; for short queues.
static void _sort_insertion(RectItem* items, uint32_t n) {
	for (uint32_t i = 1; i < n; ++i) {
		RectItem item = items[i];
		uint32_t j = i;
		while (j > 0 && items[j - 1].tex > item.tex) {
			items[j] = items[j - 1];
			--j;
		}
		items[j] = item;
	}
}

// One stable counting-sort pass on the handle's low byte, through the reused
// scratch. Skipped when it cannot pay: two keys or fewer, or as many texture
// changes between neighbours as there are keys.
static void _sort_counting(DArray* bucket) {
	RectItem* items = DARRAY_DATA(bucket, RectItem);
	uint32_t n = bucket->size;
	memset(radix_counts, 0, sizeof(radix_counts));
	uint32_t distinct = 0, differing = 0;
	for (uint32_t i = 0; i < n; ++i) {
		uint32_t key = items[i].tex & 0xFF;
		if (radix_counts[key]++ == 0) distinct++;
		if (i > 0 && items[i].tex != items[i - 1].tex) differing++;
	}
	if (distinct <= 2 || distinct == differing) return;

	uint32_t pos = 0;
	for (uint32_t k = 0; k < 256; ++k) {
		uint32_t c = radix_counts[k];
		radix_counts[k] = pos;
		pos += c;
	}
	_reserve_doubling(&rects_out, n);
	RectItem* out = DARRAY_DATA(&rects_out, RectItem);
	for (uint32_t i = 0; i < n; ++i) out[radix_counts[items[i].tex & 0xFF]++] = items[i];
	memcpy(items, out, (size_t)n * sizeof(RectItem));
}

static void _sort_layer(DArray* bucket) {
	uint32_t n = bucket->size;
	if (n <= 2) return;
	v_stats.n_layers_sorted++;
	if (n <= INSERTION_SORT_MAX)
		_sort_insertion(DARRAY_DATA(bucket, RectItem), n);
	else
		_sort_counting(bucket);
}

// ---------------------------------------------------------------------------
// Presenting

static void _set_blendmode(BlendMode mode) {
	if (mode == last_blend_mode) return;
	backend->blend(mode);
	last_blend_mode = mode;
}

static void _vertex(BatchVertex* v, Vector2 p, float s, float t, Color c) {
	v->x = p.x;
	v->y = p.y;
	v->s = s;
	v->t = t;
	v->r = color_r(c) / 255.0f;
	v->g = color_g(c) / 255.0f;
	v->b = color_b(c) / 255.0f;
	v->a = color_a(c) / 255.0f;
}

static void _emit_shape(BatchVertex* v, const RectItem* r, const float* matrix) {
	Vector2 p[4];
	memcpy(p, r->corners, sizeof(p));
	if (matrix) gfx_matmul(p, 4, matrix);
	for (int i = 0; i < 4; ++i) _vertex(&v[i], p[i], 0.5f, 0.5f, r->tint);
}

static void _emit_quad(BatchVertex* v, const RectItem* item, const float* matrix) {
	if (white_texel_made && item->tex == white_texel) {
		_emit_shape(v, item, matrix);
		return;
	}
	const auto* r = &item->sprite;
	Vector2 p[4] = {
		vec2(r->dest.left, r->dest.top), vec2(r->dest.right, r->dest.top),
		vec2(r->dest.right, r->dest.bottom), vec2(r->dest.left, r->dest.bottom)};
	if (r->rotation != 0.0f) {
		float cx = (r->dest.left + r->dest.right) / 2.0f;
		float cy = (r->dest.top + r->dest.bottom) / 2.0f;
		float s = sinf(r->rotation), c = cosf(r->rotation);
		for (int i = 0; i < 4; ++i) {
			float dx = p[i].x - cx, dy = p[i].y - cy;
			p[i].x = cx + dx * c - dy * s;
			p[i].y = cy + dx * s + dy * c;
		}
	}
	if (matrix) gfx_matmul(p, 4, matrix);
	_vertex(&v[0], p[0], r->s0, r->t0, item->tint);
	_vertex(&v[1], p[1], r->s1, r->t0, item->tint);
	_vertex(&v[2], p[2], r->s1, r->t1, item->tint);
	_vertex(&v[3], p[3], r->s0, r->t1, item->tint);
}

// Room for n vertices in the reused batch.
static BatchVertex* _batch_vertices(uint32_t n) {
	_reserve_doubling(&batch, n);
	return DARRAY_DATA(&batch, BatchVertex);
}

// A new run of one texture starting at quad `first`, in the reused runs.
static QuadRun* _new_run(uint32_t first) {
	_reserve_doubling(&runs, runs.size + 1);
	QuadRun* run = &DARRAY_DATA(&runs, QuadRun)[runs.size++];
	run->first = first;
	run->count = 0;
	run->texture = 0;
	run->bind = false;
	return run;
}

// Draws one layer's quads, one draw call per texture run; *bound carries the
// bound texture across layers.
static void _draw_rects(uint32_t layer, TexHandle* bound, bool* any_bound) {
	DArray* bucket = &rect_buckets[layer];
	const RectItem* items = DARRAY_DATA(bucket, RectItem);
	const float* matrix = transform[layer];
	_set_blendmode(blend_modes[layer]);
	BatchVertex* v = _batch_vertices(bucket->size * 4);
	darray_clear(&runs);
	QuadRun* run = _new_run(0);
	for (uint32_t i = 0; i < bucket->size; ++i) {
		const RectItem* r = &items[i];
		if (!*any_bound || r->tex != *bound) {
			if (i > run->first) run = _new_run(i);
			// A texture freed after its quad was queued binds the default
			// texture rather than a stale id.
			const Texture* t = _tex_get(r->tex);
			run->texture = t ? t->gl_id : 0;
			run->bind = true;
			v_stats.n_tex_binds++;
			*bound = r->tex;
			*any_bound = true;
		}
		run->count++;
		_emit_quad(&v[i * 4], r, matrix);
	}
	backend->draw_quads(v, bucket->size, DARRAY_DATA(&runs, QuadRun), runs.size);
	v_stats.n_batches += runs.size;
}

static void _draw_lines(uint32_t layer) {
	DArray* bucket = &line_buckets[layer];
	const LineItem* items = DARRAY_DATA(bucket, LineItem);
	const float* matrix = transform[layer];
	BatchVertex* v = _batch_vertices(bucket->size * 2);
	for (uint32_t i = 0; i < bucket->size; ++i) {
		Vector2 p[2] = {items[i].start, items[i].end};
		if (matrix) gfx_matmul(p, 2, matrix);
		_vertex(&v[i * 2], p[0], 0.0f, 0.0f, items[i].color);
		_vertex(&v[i * 2 + 1], p[1], 0.0f, 0.0f, items[i].color);
	}
	backend->draw_lines(v, bucket->size);
}

static uint32_t _bucket_size(const DArray* a) { return darray_created(a) ? a->size : 0; }

static void _empty_queues(void) {
	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i) {
		darray_clear(&rect_buckets[i]);
		darray_clear(&line_buckets[i]);
	}
}

// Sorts and draws every layer's queue where the backend draws now.
static void _draw_queues(void) {
	v_stats.frame = frame + 1;
	v_stats.n_textures = textures.size;
	v_stats.n_layers_sorted = v_stats.n_batches = 0;
	v_stats.n_rects = v_stats.n_lines = v_stats.n_tex_binds = 0;
	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i) {
		v_stats.layer_rects[i] = _bucket_size(&rect_buckets[i]);
		v_stats.layer_lines[i] = _bucket_size(&line_buckets[i]);
	}

	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i)
		if (_bucket_size(&rect_buckets[i])) _sort_layer(&rect_buckets[i]);

	TexHandle bound = 0;
	bool any_bound = false;  // the first quad of the frame always binds
	for (uint32_t i = 0; i < VIDEO_LAYERS; ++i) {
		uint32_t n_rects = _bucket_size(&rect_buckets[i]);
		uint32_t n_lines = _bucket_size(&line_buckets[i]);
		if (n_rects) _draw_rects(i, &bound, &any_bound);
		if (n_lines) _draw_lines(i);
		// Every layer has its line pass, drawn or not.
		v_stats.n_batches++;
		v_stats.n_rects += n_rects;
		v_stats.n_lines += n_lines;
	}
}

void video_present(void) {
	// Without a window there is nothing to draw on; drop the frame's queues so
	// that a loop presenting headless does not grow them forever.
	if (!video_initialized) {
		_empty_queues();
		return;
	}
	backend->clear(color_r(clear_color) / 255.0f, color_g(clear_color) / 255.0f,
		color_b(clear_color) / 255.0f, color_a(clear_color) / 255.0f);
	_draw_queues();
	backend->present();
	// A screenshot of this frame is read before the swap leaves the back
	// buffer undefined.
	replay_presenting();
	platform_swap();
	frame++;
	_empty_queues();
}

// ---------------------------------------------------------------------------
// Screenshots

bool gfx_frame_size(uint32_t* width, uint32_t* height) {
	return video_initialized && backend->read_pixels && platform_window_size(width, height) && *width && *height;
}

bool gfx_read_frame(uint8_t* rgba, uint32_t width, uint32_t height) {
	if (!backend->read_pixels(0, 0, width, height, rgba)) return false;
	// The top row first, as images are stored.
	size_t pitch = (size_t)width * 4;
	for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
		uint8_t* a = rgba + top * pitch;
		uint8_t* b = rgba + bottom * pitch;
		for (size_t i = 0; i < pitch; ++i) {
			uint8_t t = a[i];
			a[i] = b[i];
			b[i] = t;
		}
	}
	// The player sees no alpha: what blending left there is not shown.
	size_t size = pitch * height;
	for (size_t i = 3; i < size; i += 4) rgba[i] = 255;
	return true;
}

bool gfx_screenshot(const char* path) {
	uint32_t w, h;
	if (!gfx_frame_size(&w, &h)) return false;
	uint8_t* pixels = (uint8_t*)MEM_ALLOC((size_t)w * h * 4);
	bool ok = gfx_read_frame(pixels, w, h) && image_save_png(path, w, h, (const Color*)pixels);
	MEM_FREE(pixels);
	if (!ok) LOG_WARNING("Unable to write screenshot %s", path);
	return ok;
}

// Gives every live texture a GL texture again: from its copy, from its file,
// or (a render target, whose contents are drawn each time) transparent.
static void _restore_textures(void) {
	Texture* tex = DARRAY_DATA(&textures, Texture);
	for (uint32_t i = 0; i < textures.size; ++i) {
		Texture* t = &tex[i];
		if (!t->active) continue;
		void* loaded = NULL;
		const Color* px = t->pixels;
		if (!px && t->file) {
			uint32_t w = 0, h = 0, format = 0;
			loaded = image_load(t->file, &w, &h, &format);
			if (loaded && w == t->width && h == t->height && format == PF_RGBA8888) {
				if (t->filter) t->filter((Color*)loaded, w, h);
				uint32_t sw, sh;
				px = _padded((const Color*)loaded, w, h, &sw, &sh);
			}
		}
		Color* zeros = px ? NULL : (Color*)MEM_CALLOC((size_t)t->store_w * t->store_h, 4);
		t->gl_id = _tex_upload(px ? px : zeros, t->store_w, t->store_h);
		if (px && px != t->pixels && px != loaded) MEM_FREE((void*)px);
		free(loaded);
		MEM_FREE(zeros);
		if (t->framebuffer) t->framebuffer = backend->target_create(t->gl_id);
	}
}

// The virtual area fitted into the window, centred, bars around it.
static void _fit_view(uint32_t win_w, uint32_t win_h) {
	float s = fminf((float)win_w / (float)virtual_w, (float)win_h / (float)virtual_h);
	if (whole_scaling && s >= 1.0f) s = floorf(s);
	view_w = (uint32_t)lroundf((float)virtual_w * s);
	view_h = (uint32_t)lroundf((float)virtual_h * s);
	if (view_w == 0) view_w = 1;
	if (view_h == 0) view_h = 1;
	view_x = win_w > view_w ? (win_w - view_w) / 2 : 0;
	view_y = win_h > view_h ? (win_h - view_h) / 2 : 0;
	x_size_factor = (float)virtual_w / (float)view_w;
	y_size_factor = (float)virtual_h / (float)view_h;
	input_set_scale(x_size_factor, y_size_factor);
	// The pointer's rows count from the top, GL's from the bottom.
	input_set_offset(view_x, win_h > view_h + view_y ? win_h - view_h - view_y : 0);
	backend->draw_to(0, view_x, view_y, view_w, view_h, virtual_w, virtual_h);
}

void video_window_resized(uint32_t width, uint32_t height, bool new_context) {
	if (!video_initialized || width == 0 || height == 0) return;
	// A new context: a fresh backend, and every texture made again.
	if (new_context) {
		backend->close();
		backend->init(width, height, virtual_w, virtual_h);
		last_blend_mode = BM_NORMAL;
		_restore_textures();
	}
	_fit_view(width, height);
}

bool video_set_fullscreen(bool on) { return video_initialized && platform_window_set_fullscreen(on); }

void video_set_whole_scaling(bool whole) {
	whole_scaling = whole;
	uint32_t w, h;
	if (video_initialized && platform_window_size(&w, &h)) _fit_view(w, h);
}

bool video_present_to(TexHandle target) {
	const Texture* t = _tex_get(target);
	if (!t || !t->framebuffer) return false;
	// The target's pixels are its virtual area; it starts transparent.
	backend->draw_to(t->framebuffer, 0, 0, t->width, t->height, t->width, t->height);
	backend->clear(0.0f, 0.0f, 0.0f, 0.0f);
	_draw_queues();
	backend->draw_to(0, view_x, view_y, view_w, view_h, virtual_w, virtual_h);
	_empty_queues();
	return true;
}
