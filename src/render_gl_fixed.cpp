// render_gl_fixed: the desktop fixed-function backend, for drivers without
// OpenGL 2.0: client-side vertex arrays, GL_QUADS and the projection matrix
// of OpenGL 1.x. It draws the same pixels as the GLSL backend.
#include "render_gl_common.h"

// Sets up the OpenGL 1.x state once, then draws straight from the caller's vertex array, with no
// buffer objects or copies of its own. The draw functions count on the client arrays and texturing
// enabled here, so each must leave them on when it returns.
static bool _init(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height) {
	glEnable(GL_TEXTURE_2D);
	glShadeModel(GL_SMOOTH);
	glClearDepth(1.0);
	render_gl_setup(width, height);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glEnableClientState(GL_COLOR_ARRAY);
	float projection[16];
	render_gl_ortho(projection, v_width, v_height);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
	return true;
}

static void _close(void) {}

static void _point_arrays(const BatchVertex* v) {
	// GL keeps only these addresses and reads the vertices during glDrawArrays, so v must stay
	// valid until the draws are done.
	glVertexPointer(2, GL_FLOAT, sizeof(BatchVertex), &v->x);
	glTexCoordPointer(2, GL_FLOAT, sizeof(BatchVertex), &v->s);
	glColorPointer(4, GL_FLOAT, sizeof(BatchVertex), &v->r);
}

static void _draw_quads(const BatchVertex* v, uint32_t n_quads, const QuadRun* runs, uint32_t n_runs) {
	(void)n_quads;
	_point_arrays(v);
	for (uint32_t i = 0; i < n_runs; ++i) {
		if (runs[i].bind) glBindTexture(GL_TEXTURE_2D, runs[i].texture);
		// Four vertices a quad: a run with first 10 and count 3 draws vertices 40 to 51.
		glDrawArrays(GL_QUADS, (GLint)(runs[i].first * 4), (GLsizei)(runs[i].count * 4));
	}
}

static void _draw_lines(const BatchVertex* v, uint32_t n_lines) {
	_point_arrays(v);
	// Lines take their plain vertex colour; with texturing on they would be multiplied by whatever
	// texture is bound.
	glDisable(GL_TEXTURE_2D);
	glDrawArrays(GL_LINES, 0, (GLsizei)(n_lines * 2));
	glEnable(GL_TEXTURE_2D);
}

static void _draw_to(uint32_t framebuffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t v_width,
	uint32_t v_height) {
	float projection[16];
	render_gl_draw_to(framebuffer, x, y, w, h, v_width, v_height, projection);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(projection);
}

const RenderBackend render_gl_fixed = {
	"the fixed-function pipeline", false,
	_init, _close,
	render_gl_max_texture_size, render_gl_tex_create, render_gl_tex_update, render_gl_tex_replace,
	render_gl_tex_destroy,
	render_gl_clear, render_gl_blend, _draw_quads, _draw_lines, render_gl_present,
	render_gl_read_pixels, render_gl_target_create, render_gl_target_destroy, _draw_to,
};
