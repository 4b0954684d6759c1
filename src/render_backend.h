// render_backend: what the renderer needs from a graphics API, as one table.
// The renderer (sys_gfx_sdl.cpp) keeps the texture table, the layer queues,
// the sorting and the batching, and decides every bind and blend change; a
// backend makes textures and draws the vertex arrays it is handed. Three
// exist: a GLSL program on vertex buffers (OpenGL 2.0 and OpenGL ES 2.0
// alike), the desktop fixed-function pipeline, and a null backend that
// draws nothing and needs no GL at all.
#pragma once

#include <stdint.h>

#include "sys_gfx_sdl.h"

// One vertex of a batch, the colour in floats as glColor4f took it, so that
// every backend sees the very same values.
struct BatchVertex {
	float x, y, s, t;
	float r, g, b, a;
};

// Quads [first, first + count) of a layer's vertex array (4 vertices each,
// corners clockwise from the top left) drawn with one texture. `texture` is
// bound first when `bind` is set; otherwise the texture bound before stays.
// Texture 0 is none.
struct QuadRun {
	uint32_t first, count;
	uint32_t texture;
	bool bind;
};

struct RenderBackend {
	const char* description;  // for the log: "Drawing through <description>"
	bool uses_shader;
	// Once the window exists: viewport of width x height pixels showing the
	// virtual area with its origin top left, y down, normal blending. False
	// when this backend cannot run here (nothing to close then).
	bool (*init)(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height);
	void (*close)(void);  // may find the context gone already
	uint32_t (*max_texture_size)(void);
	// Textures are RGBA, 8 bits a channel, rows top first; ids are never 0.
	// A failure to make one is fatal.
	uint32_t (*tex_create)(uint32_t width, uint32_t height, const void* rgba, bool nearest);
	void (*tex_update)(uint32_t texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* rgba);
	// New pixels and possibly a new size, same id and filter.
	void (*tex_replace)(uint32_t texture, uint32_t width, uint32_t height, const void* rgba);
	void (*tex_destroy)(uint32_t texture);
	// Starts a frame: colour (0..1) and depth cleared.
	void (*clear)(float r, float g, float b, float a);
	// Modes other than normal, add and multiply leave the function in force.
	void (*blend)(BlendMode mode);
	// n_quads * 4 vertices; the runs cover them in order.
	void (*draw_quads)(const BatchVertex* v, uint32_t n_quads, const QuadRun* runs, uint32_t n_runs);
	// n_lines * 2 vertices, untextured, with the blend function in force.
	void (*draw_lines)(const BatchVertex* v, uint32_t n_lines);
	// Ends a frame, before the platform swaps buffers.
	void (*present)(void);
	// w x h RGBA pixels of the window's drawing buffer, from (x, y) counted
	// from its bottom left, rows bottom first, as GL reads them. False when
	// the backend keeps no pixels.
	bool (*read_pixels)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* rgba_out);
	// A framebuffer drawing into the texture, or 0 where the GL has no
	// framebuffer objects (or refuses this one).
	uint32_t (*target_create)(uint32_t texture);
	void (*target_destroy)(uint32_t framebuffer);
	// Where the next draws go: framebuffer 0 is the window, with the
	// virtual area top down in the viewport (x, y from the bottom left,
	// w x h pixels); a target gets it with its top at the texture's first
	// row, so the texture draws upright.
	void (*draw_to)(uint32_t framebuffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t v_width,
		uint32_t v_height);
};

// Whether the backend that PRENNET_RENDERER asks for needs a GL context
// from the window ("null" does not).
bool render_backend_needs_gl(void);
// Picks and initialises the backend once the window exists: the null one
// for PRENNET_RENDERER=null, else the GLSL one where it runs and
// PRENNET_FIXED_FUNCTION is unset, else the fixed-function one.
const RenderBackend* render_backend_open(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height);

// The tables, for render_backend_open and for tests.
extern const RenderBackend render_gl;
extern const RenderBackend render_gl_fixed;
extern const RenderBackend render_null;

// What the null backend was asked to do since its init.
struct RenderNullStats {
	uint32_t frames;          // present calls
	uint32_t clears;
	uint32_t blend_calls;
	BlendMode blend;          // the last mode set (normal at init)
	uint32_t quad_calls;      // draw_quads calls
	uint32_t runs, binds, quads;
	uint32_t line_calls, lines;
	uint32_t live_textures;
	uint32_t textures_made;
};
const RenderNullStats* render_null_stats(void);
// Size of a live null texture; false for an id it never made or destroyed.
bool render_null_tex_size(uint32_t texture, uint32_t* width, uint32_t* height);
