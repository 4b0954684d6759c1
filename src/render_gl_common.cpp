// render_gl_common: the GL calls both GL backends make alike.
#include "render_gl_common.h"

#include <stdio.h>
#include <string.h>

#include "platform.h"
#include "utils.h"

// Wraps the texture, blending, clearing, read-back and framebuffer calls that both backends list
// in their tables or call from their own functions. render_gl_setup needs a current context, and
// render_gl_draw_to hands back a matrix that the backend must load itself. The state kept here is
// the table of framebuffer entry points, looked up when a target is first created; the rest lives
// in the GL context.
void* render_gl_proc(const char* name) { return platform_gl_proc_address(name); }

void render_gl_setup(uint32_t width, uint32_t height) {
	glViewport(0, 0, (GLsizei)width, (GLsizei)height);
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void render_gl_ortho(float m[16], uint32_t v_width, uint32_t v_height) {
	// The arithmetic of glOrtho, in single precision, so that the shader's
	// matrix and the fixed-function one put vertices on the same spots.
	float left = 0.0f, right = (float)v_width, bottom = (float)v_height, top = 0.0f;
	float nearval = -1.0f, farval = 1.0f;
	for (int i = 0; i < 16; ++i) m[i] = 0.0f;
	// For a 640 by 480 area m[0] is 2/640, m[5] is -2/480, m[12] is -1 and m[13] is 1, so (0, 0)
	// lands at clip (-1, 1), the top left corner. Both sizes are divisors and must not be zero.
	m[0] = 2.0f / (right - left);
	m[5] = 2.0f / (top - bottom);
	m[10] = -2.0f / (farval - nearval);
	m[12] = -(right + left) / (right - left);
	m[13] = -(top + bottom) / (top - bottom);
	m[14] = -(farval + nearval) / (farval - nearval);
	m[15] = 1.0f;
}

uint32_t render_gl_max_texture_size(void) {
	GLint max_size = 0;
	glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
	return max_size > 0 ? (uint32_t)max_size : 0;
}

uint32_t render_gl_tex_create(uint32_t width, uint32_t height, const void* rgba, bool nearest) {
	GLuint id = 0;
	glGenTextures(1, &id);
	glBindTexture(GL_TEXTURE_2D, id);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)width, (GLsizei)height, 0,
		GL_RGBA, GL_UNSIGNED_BYTE, rgba);
	GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
	// GL's default minifying filter wants mipmaps, and only level 0 is uploaded: without this the
	// texture would be incomplete and sample as black.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
	GLenum err = glGetError();
	if (err != GL_NO_ERROR) LOG_ERROR("OpenGL error while loading texture, id %u", (unsigned)err);
	return id;
}

void render_gl_tex_update(uint32_t texture, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* rgba) {
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h,
		GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

// The id gets new storage, so the size may change, while the filters set at creation stay.
void render_gl_tex_replace(uint32_t texture, uint32_t width, uint32_t height, const void* rgba) {
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)width, (GLsizei)height, 0,
		GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void render_gl_tex_destroy(uint32_t texture) {
	GLuint id = texture;
	glDeleteTextures(1, &id);
}

void render_gl_clear(float r, float g, float b, float a) {
	glClearColor(r, g, b, a);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void render_gl_blend(BlendMode mode) {
	switch (mode) {
	case BM_NORMAL: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
	case BM_ADD: glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
	// Source times destination, with the source's alpha ignored: 0.5 over 0.8 gives 0.4.
	case BM_MULTIPLY: glBlendFunc(GL_DST_COLOR, GL_ZERO); break;
	default: break;
	}
}

// The platform swaps buffers; GL has nothing to finish before that.
void render_gl_present(void) {}

// The back buffer, which GL reads by default: the drivers this runs on keep
// it across the swap, so it holds the frame last shown.
bool render_gl_read_pixels(uint32_t x, uint32_t y, uint32_t w, uint32_t h, void* rgba_out) {
	// Rows are packed without padding, so rgba_out needs w * h * 4 bytes; GL writes the bottom row
	// first.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, rgba_out);
	return glGetError() == GL_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Framebuffer objects: core in OpenGL 3.0 and ES 2.0, else the ARB or EXT
// extension of older desktop drivers (the same entry points and values).

struct FboApi {
	PFNGLGENFRAMEBUFFERSPROC gen;
	PFNGLBINDFRAMEBUFFERPROC bind;
	PFNGLFRAMEBUFFERTEXTURE2DPROC attach;
	PFNGLCHECKFRAMEBUFFERSTATUSPROC status;
	PFNGLDELETEFRAMEBUFFERSPROC destroy;
};
static FboApi fbo;

static bool _fbo_load(const char* suffix) {
	char name[64];
	const char* names[5] = {"glGenFramebuffers", "glBindFramebuffer", "glFramebufferTexture2D",
		"glCheckFramebufferStatus", "glDeleteFramebuffers"};
	void** slots[5] = {(void**)&fbo.gen, (void**)&fbo.bind, (void**)&fbo.attach, (void**)&fbo.status,
		(void**)&fbo.destroy};
	for (int i = 0; i < 5; ++i) {
		snprintf(name, sizeof(name), "%s%s", names[i], suffix);
		*slots[i] = render_gl_proc(name);
		if (!*slots[i]) return false;
	}
	return true;
}

static bool _fbo_available(void) {
	if (fbo.gen) return true;
	if (_fbo_load("") || _fbo_load("EXT")) return true;
	// A failed lookup may have filled the first slots, and a non-null gen is taken above to mean
	// that the whole table is loaded.
	memset(&fbo, 0, sizeof(fbo));
	return false;
}

uint32_t render_gl_target_create(uint32_t texture) {
	if (!_fbo_available()) return 0;
	GLuint id = 0;
	fbo.gen(1, &id);
	fbo.bind(GL_FRAMEBUFFER, id);
	fbo.attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
	GLenum status = fbo.status(GL_FRAMEBUFFER);
	// The window is bound afterwards, whatever was bound before, so a caller drawing to another
	// target must select it again.
	fbo.bind(GL_FRAMEBUFFER, 0);
	if (status == GL_FRAMEBUFFER_COMPLETE) return id;
	fbo.destroy(1, &id);
	return 0;
}

void render_gl_target_destroy(uint32_t framebuffer) {
	GLuint id = framebuffer;
	if (fbo.destroy && id) fbo.destroy(1, &id);
}

void render_gl_draw_to(uint32_t framebuffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t v_width,
	uint32_t v_height, float projection[16]) {
	if (fbo.bind) fbo.bind(GL_FRAMEBUFFER, framebuffer);
	glViewport((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h);
	render_gl_ortho(projection, v_width, v_height);
	// GL stores a texture's bottom row first, so the picture is flipped to put its top row there.
	// With v_height 480, m[5] turns from -2/480 to 2/480 and m[13] from 1 to -1, which moves y = 0
	// to clip -1.
	if (framebuffer) {
		projection[5] = -projection[5];
		projection[13] = -projection[13];
	}
}
