// gl_pipeline: how the renderer's batches reach OpenGL. The renderer fills
// the vertex arrays and sets blending; a pipeline only draws them. Two exist:
// a GLSL program where OpenGL 2.0 runs it, and the fixed-function pipeline.
// A third would be one more table.
#pragma once

#include <GL/gl.h>

struct GlPipeline {
	const char* description;  // for the log: "Drawing through <description>"
	bool uses_shader;
	void (*begin)(void);                          // once the window exists
	void (*draw_quads)(GLint first, GLsizei count);
	void (*draw_lines)(GLsizei count);            // from the first vertex
	void (*end)(void);                            // after the context is gone
};

// Needs a current context. The GLSL pipeline where the driver compiles and
// links its program and PRENNET_FIXED_FUNCTION is unset, else the
// fixed-function one.
const GlPipeline* gl_pipeline_choose(void);
