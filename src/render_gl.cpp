// render_gl: the GLSL backend. Vertices stream through one vertex buffer,
// quads are indexed triangles from a static index buffer, and the
// projection is a uniform, so the same code and shaders serve OpenGL 2.0
// and OpenGL ES 2.0 (WebGL 1): no client-side arrays, no GL_QUADS, no
// fixed-function state.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "memory.h"
#include "render_gl_common.h"

// 16-bit indices (all that ES 2.0 promises) reach 65,536 vertices: a longer
// run is drawn in pieces, each with the attributes pointed at its start.
enum { QUADS_PER_DRAW = 65536 / 4, FIRST_INDEX_QUADS = 1024, FIRST_VERTEX_BYTES = 64 * 1024 };
enum { ATTR_POSITION = 0, ATTR_TEXCOORD = 1, ATTR_COLOR = 2 };

// OpenGL 2.0 entry points, looked up at run time: the fixed-function
// backend must still start where they are missing.
struct GlslApi {
	PFNGLCREATESHADERPROC create_shader;
	PFNGLSHADERSOURCEPROC shader_source;
	PFNGLCOMPILESHADERPROC compile_shader;
	PFNGLGETSHADERIVPROC get_shaderiv;
	PFNGLDELETESHADERPROC delete_shader;
	PFNGLCREATEPROGRAMPROC create_program;
	PFNGLATTACHSHADERPROC attach_shader;
	PFNGLBINDATTRIBLOCATIONPROC bind_attrib_location;
	PFNGLLINKPROGRAMPROC link_program;
	PFNGLGETPROGRAMIVPROC get_programiv;
	PFNGLDELETEPROGRAMPROC delete_program;
	PFNGLUSEPROGRAMPROC use_program;
	PFNGLGETUNIFORMLOCATIONPROC get_uniform_location;
	PFNGLUNIFORMMATRIX4FVPROC uniform_matrix4fv;
	PFNGLUNIFORM1IPROC uniform1i;
	PFNGLGENBUFFERSPROC gen_buffers;
	PFNGLBINDBUFFERPROC bind_buffer;
	PFNGLBUFFERDATAPROC buffer_data;
	PFNGLBUFFERSUBDATAPROC buffer_sub_data;
	PFNGLDELETEBUFFERSPROC delete_buffers;
	PFNGLVERTEXATTRIBPOINTERPROC vertex_attrib_pointer;
	PFNGLENABLEVERTEXATTRIBARRAYPROC enable_vertex_attrib_array;
};
static GlslApi glsl;

static GLuint textured_program, plain_program, current_program;
static GLuint vertex_buffer, index_buffer;
static size_t vertex_capacity;     // bytes of the vertex buffer's storage
static uint32_t index_quads;       // quads the index buffer covers
static uint32_t attrib_base;       // vertex the attributes point at

// ---------------------------------------------------------------------------
// Shaders, in the subset GLSL 1.10 and GLSL ES 1.00 share.

static const char* const VERTEX_SHADER =
	"uniform mat4 u_projection;\n"
	"attribute vec2 a_position;\n"
	"attribute vec2 a_texcoord;\n"
	"attribute vec4 a_color;\n"
	"varying vec2 v_texcoord;\n"
	"varying vec4 v_color;\n"
	"void main() {\n"
	"\tv_texcoord = a_texcoord;\n"
	"\tv_color = a_color;\n"
	"\tgl_Position = u_projection * vec4(a_position, 0.0, 1.0);\n"
	"}\n";

#define FRAGMENT_PRECISION \
	"#ifdef GL_ES\n" \
	"#ifdef GL_FRAGMENT_PRECISION_HIGH\n" \
	"precision highp float;\n" \
	"#else\n" \
	"precision mediump float;\n" \
	"#endif\n" \
	"#endif\n"

// Texture times colour, as the fixed-function GL_MODULATE.
static const char* const TEXTURED_FRAGMENT_SHADER =
	FRAGMENT_PRECISION
	"uniform sampler2D u_texture;\n"
	"varying vec2 v_texcoord;\n"
	"varying vec4 v_color;\n"
	"void main() {\n"
	"\tgl_FragColor = texture2D(u_texture, v_texcoord) * v_color;\n"
	"}\n";

static const char* const PLAIN_FRAGMENT_SHADER =
	FRAGMENT_PRECISION
	"varying vec4 v_color;\n"
	"void main() {\n"
	"\tgl_FragColor = v_color;\n"
	"}\n";

static bool _version_2(void) {
	const char* version = (const char*)glGetString(GL_VERSION);
	if (!version) return false;
	if (strncmp(version, "OpenGL ES", 9) == 0) return true;
	return atoi(version) >= 2;
}

static bool _load_api(void) {
	return _version_2() &&
		render_gl_load(&glsl.create_shader, "glCreateShader") &&
		render_gl_load(&glsl.shader_source, "glShaderSource") &&
		render_gl_load(&glsl.compile_shader, "glCompileShader") &&
		render_gl_load(&glsl.get_shaderiv, "glGetShaderiv") &&
		render_gl_load(&glsl.delete_shader, "glDeleteShader") &&
		render_gl_load(&glsl.create_program, "glCreateProgram") &&
		render_gl_load(&glsl.attach_shader, "glAttachShader") &&
		render_gl_load(&glsl.bind_attrib_location, "glBindAttribLocation") &&
		render_gl_load(&glsl.link_program, "glLinkProgram") &&
		render_gl_load(&glsl.get_programiv, "glGetProgramiv") &&
		render_gl_load(&glsl.delete_program, "glDeleteProgram") &&
		render_gl_load(&glsl.use_program, "glUseProgram") &&
		render_gl_load(&glsl.get_uniform_location, "glGetUniformLocation") &&
		render_gl_load(&glsl.uniform_matrix4fv, "glUniformMatrix4fv") &&
		render_gl_load(&glsl.uniform1i, "glUniform1i") &&
		render_gl_load(&glsl.gen_buffers, "glGenBuffers") &&
		render_gl_load(&glsl.bind_buffer, "glBindBuffer") &&
		render_gl_load(&glsl.buffer_data, "glBufferData") &&
		render_gl_load(&glsl.buffer_sub_data, "glBufferSubData") &&
		render_gl_load(&glsl.delete_buffers, "glDeleteBuffers") &&
		render_gl_load(&glsl.vertex_attrib_pointer, "glVertexAttribPointer") &&
		render_gl_load(&glsl.enable_vertex_attrib_array, "glEnableVertexAttribArray");
}

static GLuint _compile(GLenum type, const char* source) {
	GLuint shader = glsl.create_shader(type);
	glsl.shader_source(shader, 1, &source, NULL);
	glsl.compile_shader(shader);
	GLint ok = GL_FALSE;
	glsl.get_shaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (ok) return shader;
	glsl.delete_shader(shader);
	return 0;
}

// The linked program with the projection and texture unit 0 set, or 0.
static GLuint _program(const char* fragment_source, const float* projection) {
	GLuint vs = _compile(GL_VERTEX_SHADER, VERTEX_SHADER);
	GLuint fs = _compile(GL_FRAGMENT_SHADER, fragment_source);
	GLuint program = 0;
	if (vs && fs) {
		program = glsl.create_program();
		glsl.attach_shader(program, vs);
		glsl.attach_shader(program, fs);
		// Position at 0: desktop GL draws nothing without attribute 0 enabled.
		glsl.bind_attrib_location(program, ATTR_POSITION, "a_position");
		glsl.bind_attrib_location(program, ATTR_TEXCOORD, "a_texcoord");
		glsl.bind_attrib_location(program, ATTR_COLOR, "a_color");
		glsl.link_program(program);
		GLint ok = GL_FALSE;
		glsl.get_programiv(program, GL_LINK_STATUS, &ok);
		if (ok) {
			glsl.use_program(program);
			glsl.uniform_matrix4fv(glsl.get_uniform_location(program, "u_projection"), 1, GL_FALSE, projection);
			GLint sampler = glsl.get_uniform_location(program, "u_texture");
			if (sampler >= 0) glsl.uniform1i(sampler, 0);
		} else {
			glsl.delete_program(program);
			program = 0;
		}
	}
	// Attached shaders live on with the program.
	if (vs) glsl.delete_shader(vs);
	if (fs) glsl.delete_shader(fs);
	return program;
}

// ---------------------------------------------------------------------------
// Buffers

static void _use(GLuint program) {
	if (program == current_program) return;
	glsl.use_program(program);
	current_program = program;
}

// A byte offset into the bound buffer, where GL takes a pointer.
static const void* _offset(size_t bytes) { return (const void*)(uintptr_t)bytes; }

// The attributes read from vertex `first` of the buffer on.
static void _point_attributes(uint32_t first) {
	size_t base = (size_t)first * sizeof(BatchVertex);
	GLsizei stride = sizeof(BatchVertex);
	glsl.vertex_attrib_pointer(ATTR_POSITION, 2, GL_FLOAT, GL_FALSE, stride, _offset(base + offsetof(BatchVertex, x)));
	glsl.vertex_attrib_pointer(ATTR_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride, _offset(base + offsetof(BatchVertex, s)));
	glsl.vertex_attrib_pointer(ATTR_COLOR, 4, GL_FLOAT, GL_FALSE, stride, _offset(base + offsetof(BatchVertex, r)));
	attrib_base = first;
}

// Replaces the buffer's contents with n vertices. The old storage is
// orphaned rather than overwritten, so that a GPU still reading the previous
// batch need not be waited for; it only grows, doubling.
static void _upload(const BatchVertex* v, uint32_t n) {
	size_t bytes = (size_t)n * sizeof(BatchVertex);
	while (vertex_capacity < bytes) vertex_capacity *= 2;
	glsl.buffer_data(GL_ARRAY_BUFFER, (GLsizeiptr)vertex_capacity, NULL, GL_STREAM_DRAW);
	glsl.buffer_sub_data(GL_ARRAY_BUFFER, 0, (GLsizeiptr)bytes, v);
}

// Indices 0 1 3, 1 2 3 for every quad, the diagonal the fixed-function
// pipeline cuts GL_QUADS along, so both backends fill the same pixels.
static void _cover_quads(uint32_t n_quads) {
	if (n_quads > QUADS_PER_DRAW) n_quads = QUADS_PER_DRAW;
	if (n_quads <= index_quads) return;
	uint32_t quads = index_quads;
	while (quads < n_quads) quads *= 2;
	if (quads > QUADS_PER_DRAW) quads = QUADS_PER_DRAW;
	uint16_t* indices = (uint16_t*)MEM_ALLOC((size_t)quads * 6 * sizeof(uint16_t));
	static const uint16_t corners[6] = {0, 1, 3, 1, 2, 3};
	for (uint32_t q = 0; q < quads; ++q)
		for (uint32_t k = 0; k < 6; ++k) indices[q * 6 + k] = (uint16_t)(q * 4 + corners[k]);
	glsl.buffer_data(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)((size_t)quads * 6 * sizeof(uint16_t)), indices,
		GL_STATIC_DRAW);
	MEM_FREE(indices);
	index_quads = quads;
}

// ---------------------------------------------------------------------------
// The table

static bool _init(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height) {
	if (!_load_api()) return false;
	float projection[16];
	render_gl_ortho(projection, v_width, v_height);
	textured_program = _program(TEXTURED_FRAGMENT_SHADER, projection);
	plain_program = textured_program ? _program(PLAIN_FRAGMENT_SHADER, projection) : 0;
	if (!plain_program) {
		if (textured_program) glsl.delete_program(textured_program);
		textured_program = 0;
		glsl.use_program(0);
		while (glGetError() != GL_NO_ERROR) {}
		return false;
	}
	glsl.use_program(textured_program);
	current_program = textured_program;

	render_gl_setup(width, height);
	glsl.gen_buffers(1, &vertex_buffer);
	glsl.gen_buffers(1, &index_buffer);
	glsl.bind_buffer(GL_ARRAY_BUFFER, vertex_buffer);
	glsl.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
	vertex_capacity = FIRST_VERTEX_BYTES;
	index_quads = 1;
	_cover_quads(FIRST_INDEX_QUADS);
	glsl.enable_vertex_attrib_array(ATTR_POSITION);
	glsl.enable_vertex_attrib_array(ATTR_TEXCOORD);
	glsl.enable_vertex_attrib_array(ATTR_COLOR);
	_point_attributes(0);
	while (glGetError() != GL_NO_ERROR) {}
	return true;
}

// The context may be gone, and every GL name with it: only forget them.
static void _close(void) {
	textured_program = plain_program = current_program = 0;
	vertex_buffer = index_buffer = 0;
	vertex_capacity = 0;
	index_quads = 0;
	attrib_base = 0;
}

static void _draw_quads(const BatchVertex* v, uint32_t n_quads, const QuadRun* runs, uint32_t n_runs) {
	_use(textured_program);
	_upload(v, n_quads * 4);
	_cover_quads(n_quads);
	for (uint32_t i = 0; i < n_runs; ++i) {
		const QuadRun* run = &runs[i];
		if (run->bind) glBindTexture(GL_TEXTURE_2D, run->texture);
		uint32_t first = run->first, left = run->count;
		while (left > 0) {
			// Quads of this draw, counted from the vertex the attributes
			// point at: a run past the indices' reach moves the attributes.
			uint32_t base_quad = attrib_base / 4;
			if (first < base_quad || first - base_quad >= QUADS_PER_DRAW) {
				_point_attributes(first * 4);
				base_quad = first;
			}
			uint32_t n = QUADS_PER_DRAW - (first - base_quad);
			if (n > left) n = left;
			size_t offset = (size_t)(first - base_quad) * 6 * sizeof(uint16_t);
			glDrawElements(GL_TRIANGLES, (GLsizei)(n * 6), GL_UNSIGNED_SHORT, _offset(offset));
			first += n;
			left -= n;
		}
	}
}

static void _draw_to(uint32_t framebuffer, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t v_width,
	uint32_t v_height) {
	float projection[16];
	render_gl_draw_to(framebuffer, x, y, w, h, v_width, v_height, projection);
	GLuint programs[2] = {textured_program, plain_program};
	for (GLuint program : programs) {
		glsl.use_program(program);
		glsl.uniform_matrix4fv(glsl.get_uniform_location(program, "u_projection"), 1, GL_FALSE, projection);
	}
	glsl.use_program(current_program);
}

static void _draw_lines(const BatchVertex* v, uint32_t n_lines) {
	_use(plain_program);
	_upload(v, n_lines * 2);
	if (attrib_base != 0) _point_attributes(0);
	glDrawArrays(GL_LINES, 0, (GLsizei)(n_lines * 2));
}

const RenderBackend render_gl = {
	"a shader program", true,
	_init, _close,
	render_gl_max_texture_size, render_gl_tex_create, render_gl_tex_update, render_gl_tex_replace,
	render_gl_tex_destroy,
	render_gl_clear, render_gl_blend, _draw_quads, _draw_lines, render_gl_present,
	render_gl_read_pixels, render_gl_target_create, render_gl_target_destroy, _draw_to,
};
