// render_backend: which backend draws, chosen once the window exists.
#include "render_backend.h"

#include <stdlib.h>
#include <string.h>

static bool _null_wanted(void) {
	const char* name = getenv("PRENNET_RENDERER");
	return name && strcmp(name, "null") == 0;
}

bool render_backend_needs_gl(void) { return !_null_wanted(); }

const RenderBackend* render_backend_open(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height) {
	if (_null_wanted()) {
		render_null.init(width, height, v_width, v_height);
		return &render_null;
	}
	// PRENNET_FIXED_FUNCTION forces the older path, to compare or to work
	// around a driver.
	if (!getenv("PRENNET_FIXED_FUNCTION") && render_gl.init(width, height, v_width, v_height)) return &render_gl;
	render_gl_fixed.init(width, height, v_width, v_height);
	return &render_gl_fixed;
}
