// render_gl_fixed_web: WebGL has no fixed-function pipeline. The shader
// backend always starts there; should it not, the game cannot draw, and
// says so.
#include "render_backend.h"
#include "utils.h"

static bool _init(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height) {
	(void)width;
	(void)height;
	(void)v_width;
	(void)v_height;
	LOG_ERROR("Unable to draw: the browser's WebGL could not compile or link the shader program");
}

static void _nothing(void) {}

const RenderBackend render_gl_fixed = {
	"no pipeline", false, _init, _nothing,
	NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, _nothing,
	NULL, NULL, NULL, NULL,
};
