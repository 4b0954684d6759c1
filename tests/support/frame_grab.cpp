// Reading the presented frame back from a real window.
#include "frame_grab.h"

#include <stdlib.h>

#include <GL/gl.h>

// Mesa keeps the back buffer intact across the swap; the front buffer of an
// Xvfb window reads back empty. So the presented frame is read from GL_BACK.
static void _read_back(int x, int y, int w, int h, void* out) {
	glReadBuffer(GL_BACK);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(x, y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

Frame grab_frame(uint32_t w, uint32_t h) {
	Frame f{w, h, std::vector<Color>((size_t)w * h)};
	std::vector<Color> rows((size_t)w * h);
	_read_back(0, 0, (int)w, (int)h, rows.data());
	// GL rows run bottom up.
	for (uint32_t y = 0; y < h; ++y)
		for (uint32_t x = 0; x < w; ++x) f.px[(size_t)y * w + x] = rows[(size_t)(h - 1 - y) * w + x];
	return f;
}

Color grab_pixel(int x, int y) {
	GLint vp[4];
	glGetIntegerv(GL_VIEWPORT, vp);
	uint8_t px[4] = {0, 0, 0, 0};
	_read_back(x, vp[3] - 1 - y, 1, 1, px);
	return COLOR_RGBA(px[0], px[1], px[2], px[3]);
}

::testing::AssertionResult near_rgb(Color got, Color want, int tolerance) {
	int d[3] = {color_r(got) - color_r(want), color_g(got) - color_g(want), color_b(got) - color_b(want)};
	for (int v : d)
		if (abs(v) > tolerance)
			return ::testing::AssertionFailure()
				<< "rgb (" << (int)color_r(got) << ", " << (int)color_g(got) << ", " << (int)color_b(got)
				<< ") is not within " << tolerance << " of (" << (int)color_r(want) << ", " << (int)color_g(want)
				<< ", " << (int)color_b(want) << ")";
	return ::testing::AssertionSuccess();
}
