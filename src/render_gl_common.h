// render_gl_common: what the two GL backends share: the GL headers, entry
// points looked up at run time, textures, blending, clearing and the
// projection. Only calls that OpenGL ES 2.0 also has, bar the header names.
#pragma once

#include <stdint.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include "render_backend.h"

// An entry point of the current context's GL, or null.
void* render_gl_proc(const char* name);
template <typename F>
static inline bool render_gl_load(F* f, const char* name) {
	*f = (F)render_gl_proc(name);
	return *f != nullptr;
}

// Viewport, blending on with the normal function.
void render_gl_setup(uint32_t width, uint32_t height);
// Column-major orthographic projection of the virtual area: left 0, right
// v_width, top 0, bottom v_height, near -1, far 1, as glOrtho makes it.
void render_gl_ortho(float m[16], uint32_t v_width, uint32_t v_height);

uint32_t render_gl_max_texture_size(void);
uint32_t render_gl_tex_create(uint32_t width, uint32_t height, const void* rgba, bool nearest);
void render_gl_tex_update(uint32_t texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* rgba);
void render_gl_tex_replace(uint32_t texture, uint32_t width, uint32_t height, const void* rgba);
void render_gl_tex_destroy(uint32_t texture);
void render_gl_clear(float r, float g, float b, float a);
void render_gl_blend(BlendMode mode);
void render_gl_present(void);
bool render_gl_read_pixels(uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* rgba_out);
uint32_t render_gl_target_create(uint32_t texture);
void render_gl_target_destroy(uint32_t framebuffer);
// Binds the framebuffer (0: the window), sets the viewport and makes the
// projection draw_to describes, for the backend to load.
void render_gl_draw_to(uint32_t framebuffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t v_width,
	uint32_t v_height, float projection[16]);
