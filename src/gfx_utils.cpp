// gfx_utils: sprite and outline helpers, point transforms and software
// pixel operations.
#include "gfx_utils.h"

#include <math.h>
#include <string.h>

#include "image.h"
#include "memory.h"

// The weights sum to 42, the value of gaussian_div, so a blur leaves a flat area as it was: a
// channel of 200 gives 200 * 42 / 42 = 200. Change a weight and the divisor must follow, or the
// image brightens or darkens.
static const int32_t gaussian_kernel[7] = {2, 4, 8, 14, 8, 4, 2};
static const int32_t gaussian_shifts[7] = {-3, -2, -1, 0, 1, 2, 3};
static const int32_t gaussian_div = 42;

enum { CIRCLE_SEGMENTS = 13 };

void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
	Vector2 dest, float rotation, float scale, Color tint) {
	RectF src;
	if (!source || (source->right == 0.0f && source->bottom == 0.0f)) {
		uint32_t w = 0, h = 0;
		tex_size(tex, &w, &h);
		src = rectf(0.0f, 0.0f, (float)w, (float)h);
	} else {
		src = *source;
	}
	float w = scale * (src.right - src.left);
	float h = scale * (src.bottom - src.top);
	// dest is the centre of the quad, not its corner: a 32x16 source at scale 2 and dest (100, 50)
	// covers (68, 34) to (132, 66).
	RectF dst = rectf(dest.x - w / 2.0f, dest.y - h / 2.0f, dest.x + w / 2.0f, dest.y + h / 2.0f);
	video_draw_rect_rotated(tex, layer, &src, &dst, rotation, tint);
}

void gfx_draw_point(uint32_t layer, Vector2 pos, Color color) {
	Vector2 a = vec2(pos.x - 5.0f, pos.y - 5.0f), b = vec2(pos.x + 5.0f, pos.y + 5.0f);
	video_draw_line(layer, &a, &b, color);
	a = vec2(pos.x + 5.0f, pos.y - 5.0f);
	b = vec2(pos.x - 5.0f, pos.y + 5.0f);
	video_draw_line(layer, &a, &b, color);
}

// The corners must come in order around the perimeter, since each is joined to the next and % 4
// joins the last back to the first.
static void _draw_quad_outline(uint32_t layer, const Vector2* c, Color color) {
	for (uint32_t i = 0; i < 4; ++i) video_draw_line(layer, &c[i], &c[(i + 1) % 4], color);
}

void gfx_draw_rect(uint32_t layer, RectF rect, Color color) {
	Vector2 c[4] = {
		vec2(rect.left, rect.top), vec2(rect.right, rect.top),
		vec2(rect.right, rect.bottom), vec2(rect.left, rect.bottom)};
	_draw_quad_outline(layer, c, color);
}

void gfx_draw_rect_rotscale(uint32_t layer, RectF rect, float angle, float scale, Color color) {
	Vector2 c[4] = {
		vec2(rect.left, rect.top), vec2(rect.right, rect.top),
		vec2(rect.right, rect.bottom), vec2(rect.left, rect.bottom)};
	// Scaling and rotation are both about the rectangle's own centre, so the centre stays where
	// rect puts it.
	Vector2 centre = vec2((rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f);
	float s = sinf(angle), co = cosf(angle);
	for (uint32_t i = 0; i < 4; ++i) {
		float dx = c[i].x - centre.x, dy = c[i].y - centre.y;
		c[i].x = centre.x + scale * (dx * co - dy * s);
		c[i].y = centre.y + scale * (dx * s + dy * co);
	}
	_draw_quad_outline(layer, c, color);
}

void gfx_draw_poly(uint32_t layer, const Vector2* points, uint32_t count, Color color) {
	// Without this return, count - 1 below would wrap around and index far outside the array.
	if (count == 0) return;
	for (uint32_t i = 0; i + 1 < count; ++i) video_draw_line(layer, &points[i], &points[i + 1], color);
	// Closes the outline. One point gives a zero-length line, and two points give the same line
	// twice, once each way.
	video_draw_line(layer, &points[count - 1], &points[0], color);
}

void gfx_draw_tri(uint32_t layer, const Vector2* points, Color color) {
	gfx_draw_poly(layer, points, 3, color);
}

void gfx_draw_circle_ex(uint32_t layer, Vector2 center, float radius, Color color, uint32_t segments) {
	if (segments == 0) return;
	float step = 6.283185306f / (float)segments;
	for (uint32_t i = 0; i < segments; ++i) {
		// The angle comes from i afresh rather than from a running sum, so rounding does not build
		// up around the circle. With 4 segments, i = 1 starts at about 1.571 radians.
		float a0 = ((float)i / (float)segments) * 3.141592653f * 2.0f;
		float a1 = a0 + step;
		Vector2 p0 = vec2(center.x + radius * cosf(a0), center.y + radius * sinf(a0));
		Vector2 p1 = vec2(center.x + radius * cosf(a1), center.y + radius * sinf(a1));
		video_draw_line(layer, &p0, &p1, color);
	}
}

void gfx_draw_circle(uint32_t layer, Vector2 center, float radius, Color color) {
	gfx_draw_circle_ex(layer, center, radius, color, CIRCLE_SEGMENTS);
}

void gfx_transform(Vector2* points, uint32_t count, Vector2 offset, float rotation, float scale) {
	float s = sinf(rotation), c = cosf(rotation);
	for (uint32_t i = 0; i < count; ++i) {
		// Both coordinates are copied before either is written, because the new y still needs the
		// old x. Point (1, 0) with scale 2, a quarter turn and offset (10, 10) ends at about (10,
		// 12).
		float x = points[i].x * scale, y = points[i].y * scale;
		points[i].x = offset.x + x * c - y * s;
		points[i].y = offset.y + x * s + y * c;
	}
}

void gfx_matmul(Vector2* points, uint32_t count, const float* m) {
	for (uint32_t i = 0; i < count; ++i) {
		float x = points[i].x, y = points[i].y;
		points[i].x = m[0] * x + m[1] * y + m[2];
		points[i].y = m[3] * x + m[4] * y + m[5];
	}
}

// ---------------------------------------------------------------------------
// Software pixel operations

static int _clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Coordinates outside the image read the nearest edge pixel. Width and height must be at least 1,
// as an empty image has no pixel to clamp to.
Color gfx_sample_img(const Color* img, uint32_t width, uint32_t height, int x, int y) {
	x = _clampi(x, 0, (int)width - 1);
	y = _clampi(y, 0, (int)height - 1);
	return img[(size_t)y * width + x];
}

// One 7-tap pass; (dx, dy) picks the direction.
static void _blur_pass(const Color* src, Color* dst, uint32_t width, uint32_t height, int dx, int dy) {
	for (uint32_t y = 0; y < height; ++y) {
		for (uint32_t x = 0; x < width; ++x) {
			int32_t sum[4] = {0, 0, 0, 0};
			for (int k = 0; k < 7; ++k) {
				int o = gaussian_shifts[k];
				// Near a border the clamped edge pixel is counted repeatedly: at x = 0 in the
				// horizontal pass, column 0 carries 2 + 4 + 8 + 14 = 28 of the 42 parts.
				Color c = gfx_sample_img(src, width, height, (int)x + o * dx, (int)y + o * dy);
				sum[0] += color_r(c) * gaussian_kernel[k];
				sum[1] += color_g(c) * gaussian_kernel[k];
				sum[2] += color_b(c) * gaussian_kernel[k];
				sum[3] += color_a(c) * gaussian_kernel[k];
			}
			dst[(size_t)y * width + x] = COLOR_RGBA(sum[0] / gaussian_div, sum[1] / gaussian_div,
				sum[2] / gaussian_div, sum[3] / gaussian_div);
		}
	}
}

// Blurs rows into scratch, then columns back into img, which takes 14 samples per pixel where a
// full 7x7 kernel takes 49. A pass cannot work in place, since later pixels would read neighbours
// already blurred.
void gfx_blur(Color* img, uint32_t width, uint32_t height) {
	if (!width || !height) return;
	Color* scratch = (Color*)MEM_ALLOC((size_t)width * height * sizeof(Color));
	_blur_pass(img, scratch, width, height, 1, 0);
	_blur_pass(scratch, img, width, height, 0, 1);
	MEM_FREE(scratch);
}

// The source alpha weighs the colours, while the result keeps dest's alpha. With alpha 128, 200
// over 100 gives (25600 + 12700) / 255 = 150, rounded down.
Color gfx_blend(Color src, Color dest) {
	uint32_t a = color_a(src);
	uint32_t r = (color_r(src) * a + color_r(dest) * (255 - a)) / 255;
	uint32_t g = (color_g(src) * a + color_g(dest) * (255 - a)) / 255;
	uint32_t b = (color_b(src) * a + color_b(dest) * (255 - a)) / 255;
	return COLOR_RGBA(r, g, b, color_a(dest));
}

Color* gfx_downscale(const Color* img, uint32_t width, uint32_t height) {
	// Halving rounds down, so an odd last column or row is dropped: 5x3 becomes 2x1.
	uint32_t w = width / 2, h = height / 2;
	// The extra byte keeps the request above zero when a halved side is 0, as for a 1x8 image.
	Color* out = (Color*)MEM_ALLOC((size_t)w * h * sizeof(Color) + 1);
	for (uint32_t y = 0; y < h; ++y) {
		for (uint32_t x = 0; x < w; ++x) {
			Color c[4] = {
				img[(size_t)(2 * y) * width + 2 * x], img[(size_t)(2 * y) * width + 2 * x + 1],
				img[(size_t)(2 * y + 1) * width + 2 * x], img[(size_t)(2 * y + 1) * width + 2 * x + 1]};
			uint32_t r = 0, g = 0, b = 0, a = 0;
			for (int i = 0; i < 4; ++i) {
				r += color_r(c[i]);
				g += color_g(c[i]);
				b += color_b(c[i]);
				a += color_a(c[i]);
			}
			out[(size_t)y * w + x] = COLOR_RGBA(r / 4, g / 4, b / 4, a / 4);
		}
	}
	return out;
}

static int _wrap(int v, uint32_t n) {
	int m = v % (int)n;
	// In C++ the remainder takes the sign of v, so -1 with n = 8 gives -1 and is moved up to 7.
	return m < 0 ? m + (int)n : m;
}

void gfx_blit_ex(Color* dest, uint32_t dest_w, uint32_t dest_h, const Color* src,
	uint32_t src_w, uint32_t src_h, int x, int y, int src_x, int src_y, uint32_t w, uint32_t h) {
	// _wrap divides by these sizes, so an empty source has to stop here.
	if (!src_w || !src_h) return;
	for (uint32_t j = 0; j < h; ++j) {
		int dy = y + (int)j;
		if (dy < 0 || dy >= (int)dest_h) continue;
		int sy = _wrap(src_y + (int)j, src_h);
		for (uint32_t i = 0; i < w; ++i) {
			int dx = x + (int)i;
			// Clipped pixels are skipped but still counted, so the source stays aligned: with x =
			// -3, the first column drawn comes from src_x + 3.
			if (dx < 0 || dx >= (int)dest_w) continue;
			int sx = _wrap(src_x + (int)i, src_w);
			Color* d = &dest[(size_t)dy * dest_w + dx];
			*d = gfx_blend(src[(size_t)sy * src_w + sx], *d);
		}
	}
}

void gfx_blit(Color* dest, uint32_t dest_w, uint32_t dest_h, const Color* src,
	uint32_t src_w, uint32_t src_h, int x, int y) {
	// Starting at (0, 0) with the source's full size, the block never reaches the wrap-around.
	gfx_blit_ex(dest, dest_w, dest_h, src, src_w, src_h, x, y, 0, 0, src_w, src_h);
}

void gfx_fill(Color* dest, uint32_t dest_w, uint32_t dest_h, int x, int y,
	uint32_t w, uint32_t h, Color color) {
	for (uint32_t j = 0; j < h; ++j) {
		int dy = y + (int)j;
		if (dy < 0 || dy >= (int)dest_h) continue;
		for (uint32_t i = 0; i < w; ++i) {
			int dx = x + (int)i;
			if (dx < 0 || dx >= (int)dest_w) continue;
			// Overwrites the pixel, alpha included, with no blending, so a translucent color
			// replaces what was there.
			dest[(size_t)dy * dest_w + dx] = color;
		}
	}
}

void gfx_save_tga(const char* filename, const Color* img, uint32_t width, uint32_t height) {
	image_write_tga(filename, width, height, img);
}
