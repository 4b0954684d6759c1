// gl_pipeline: the renderer's two ways of drawing a batch, behind one table.
// Both see the same vertex arrays and blend state and draw the same pixels.
#include "gl_pipeline.h"

#include <stdlib.h>

#include <SDL/SDL.h>
#include <GL/glext.h>

// OpenGL 2.0 entry points, looked up at run time: the fixed-function path
// must still start where they are missing.
struct GlslApi {
	PFNGLCREATESHADERPROC create_shader;
	PFNGLSHADERSOURCEPROC shader_source;
	PFNGLCOMPILESHADERPROC compile_shader;
	PFNGLGETSHADERIVPROC get_shaderiv;
	PFNGLDELETESHADERPROC delete_shader;
	PFNGLCREATEPROGRAMPROC create_program;
	PFNGLATTACHSHADERPROC attach_shader;
	PFNGLLINKPROGRAMPROC link_program;
	PFNGLGETPROGRAMIVPROC get_programiv;
	PFNGLDELETEPROGRAMPROC delete_program;
	PFNGLUSEPROGRAMPROC use_program;
};
static GlslApi glsl;
static GLuint shader_program;

// ---------------------------------------------------------------------------
// Shader program
//
// Textured quads are drawn by the program below where OpenGL 2.0 is present:
// a software rasterizer runs it markedly faster than the fixed-function
// pipeline it equals (ftransform and texture times colour, as GL_MODULATE).

static const char* const VERTEX_SHADER =
	"void main() {\n"
	"\tgl_TexCoord[0] = gl_MultiTexCoord0;\n"
	"\tgl_FrontColor = gl_Color;\n"
	"\tgl_Position = ftransform();\n"
	"}\n";

static const char* const FRAGMENT_SHADER =
	"uniform sampler2D tex;\n"
	"void main() {\n"
	"\tgl_FragColor = texture2D(tex, gl_TexCoord[0].xy) * gl_Color;\n"
	"}\n";

template <typename F>
static bool _gl_proc(F* f, const char* name) {
	*f = (F)SDL_GL_GetProcAddress(name);
	return *f != NULL;
}

static bool _glsl_load(void) {
	const char* version = (const char*)glGetString(GL_VERSION);
	if (!version || atoi(version) < 2) return false;
	return _gl_proc(&glsl.create_shader, "glCreateShader") &&
		_gl_proc(&glsl.shader_source, "glShaderSource") &&
		_gl_proc(&glsl.compile_shader, "glCompileShader") &&
		_gl_proc(&glsl.get_shaderiv, "glGetShaderiv") &&
		_gl_proc(&glsl.delete_shader, "glDeleteShader") &&
		_gl_proc(&glsl.create_program, "glCreateProgram") &&
		_gl_proc(&glsl.attach_shader, "glAttachShader") &&
		_gl_proc(&glsl.link_program, "glLinkProgram") &&
		_gl_proc(&glsl.get_programiv, "glGetProgramiv") &&
		_gl_proc(&glsl.delete_program, "glDeleteProgram") &&
		_gl_proc(&glsl.use_program, "glUseProgram");
}

static GLuint _glsl_compile(GLenum type, const char* source) {
	GLuint shader = glsl.create_shader(type);
	glsl.shader_source(shader, 1, &source, NULL);
	glsl.compile_shader(shader);
	GLint ok = GL_FALSE;
	glsl.get_shaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (ok) return shader;
	glsl.delete_shader(shader);
	return 0;
}

// The linked program, or 0 when the driver cannot run it (or
// PRENNET_FIXED_FUNCTION is set, to compare or to work around a driver).
static GLuint _glsl_program(void) {
	if (getenv("PRENNET_FIXED_FUNCTION") || !_glsl_load()) return 0;
	GLuint vs = _glsl_compile(GL_VERTEX_SHADER, VERTEX_SHADER);
	GLuint fs = _glsl_compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
	GLuint program = 0;
	if (vs && fs) {
		program = glsl.create_program();
		glsl.attach_shader(program, vs);
		glsl.attach_shader(program, fs);
		glsl.link_program(program);
		GLint ok = GL_FALSE;
		glsl.get_programiv(program, GL_LINK_STATUS, &ok);
		if (!ok) {
			glsl.delete_program(program);
			program = 0;
		}
	}
	// Attached shaders live on with the program.
	if (vs) glsl.delete_shader(vs);
	if (fs) glsl.delete_shader(fs);
	while (glGetError() != GL_NO_ERROR) {}
	return program;
}

// ---------------------------------------------------------------------------
// The fixed-function pipeline

static void _fixed_begin(void) {}

static void _draw_quads(GLint first, GLsizei count) {
	glDrawArrays(GL_QUADS, first, count);
}

static void _fixed_draw_lines(GLsizei count) {
	glDisable(GL_TEXTURE_2D);
	glDrawArrays(GL_LINES, 0, count);
	glEnable(GL_TEXTURE_2D);
}

static void _fixed_end(void) {}

static const GlPipeline fixed_pipeline = {
	"the fixed-function pipeline", false,
	_fixed_begin, _draw_quads, _fixed_draw_lines, _fixed_end,
};

// ---------------------------------------------------------------------------
// The GLSL pipeline

static void _glsl_begin(void) {
	glsl.use_program(shader_program);
}

// Lines go through the fixed-function pipeline on this path too: untextured,
// they gain nothing from the program.
static void _glsl_draw_lines(GLsizei count) {
	glsl.use_program(0);
	_fixed_draw_lines(count);
	glsl.use_program(shader_program);
}

// The context is gone by now, and the program with it.
static void _glsl_end(void) {
	shader_program = 0;
}

static const GlPipeline glsl_pipeline = {
	"a shader program", true,
	_glsl_begin, _draw_quads, _glsl_draw_lines, _glsl_end,
};

const GlPipeline* gl_pipeline_choose(void) {
	shader_program = _glsl_program();
	return shader_program ? &glsl_pipeline : &fixed_pipeline;
}
