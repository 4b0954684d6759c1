// The two ways the renderer feeds OpenGL, a small shader program and the
// fixed-function pipeline kept for drivers without OpenGL 2.0, must put the
// same pixels on screen: a busy scene is drawn through each and the frames
// are compared pixel for pixel.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "frame_grab.h"
#include "sys_gfx_sdl.h"

namespace {

constexpr uint32_t W = 160, H = 120;

// A texture with a colour and alpha gradient, so that filtering, tinting and
// blending all show in the low bits.
TexHandle gradient_tex(uint32_t size) {
	TexHandle t = tex_create(size, size);
	std::vector<Color> px((size_t)size * size);
	for (uint32_t y = 0; y < size; ++y)
		for (uint32_t x = 0; x < size; ++x)
			px[y * size + x] = COLOR_RGBA(x * 255 / size, y * 255 / size, 77 + x * 3, 255 - (x + y) * 127 / size);
	tex_blit(t, px.data(), 0, 0, size, size);
	return t;
}

// Every feature of the renderer on one frame: several layers and textures,
// tints with alpha, rotation, source rectangles, a scaled texture, the three
// blend modes, a layer transform and lines between quads.
void draw_scene(void) {
	static float shear[6] = {1.0f, 0.2f, -0.1f, 0.9f, 12.5f, -3.25f};
	TexHandle a = gradient_tex(16), b = gradient_tex(32);
	tex_scale(b, 2.0f);
	video_clear_color(COLOR_RGBA(30, 40, 50, 255));
	video_set_blendmode(2, BM_ADD);
	video_set_blendmode(3, BM_MULTIPLY);
	video_set_transform(4, shear);
	uint32_t seed = 7;
	auto rnd = [&seed](float range) {
		seed = seed * 1664525u + 1013904223u;
		return (float)(seed >> 8) / (float)(1u << 24) * range;
	};
	for (uint32_t i = 0; i < 120; ++i) {
		uint32_t layer = i % 6;
		float x = rnd(W) - 10.0f, y = rnd(H) - 10.0f, s = 4.0f + rnd(30.0f);
		RectF d{x, y, x + s, y + s * 0.75f};
		RectF src{rnd(8.0f), rnd(8.0f), 8.0f + rnd(24.0f), 8.0f + rnd(24.0f)};
		Color tint = COLOR_RGBA(55 + i * 2, 255 - i, 128 + i, 90 + i);
		video_draw_rect_rotated(i % 3 ? a : b, layer, i % 4 ? &src : nullptr, &d, rnd(6.3f), tint);
	}
	for (uint32_t i = 0; i < 20; ++i) {
		Vector2 p{rnd(W), rnd(H)}, q{rnd(W), rnd(H)};
		video_draw_line(i % 6, &p, &q, COLOR_RGBA(255 - i * 9, i * 12, 200, 150 + i * 5));
	}
	// Shapes on the same layers: filled and outlined, a concave polygon, a
	// thick segment.
	for (uint32_t i = 0; i < 12; ++i) {
		uint32_t layer = i % 6;
		Color c = COLOR_RGBA(40 + i * 17, 220 - i * 13, 90 + i * 11, 120 + i * 10);
		float x = rnd(W), y = rnd(H);
		RectF r{x, y, x + 5 + rnd(30), y + 5 + rnd(20)};
		if (i % 2) video_stroke_rect(layer, &r, 1 + rnd(4), c); else video_fill_rect(layer, &r, c);
		video_fill_circle(layer, vec2(rnd(W), rnd(H)), 2 + rnd(25), c);
		video_stroke_circle(layer, vec2(rnd(W), rnd(H)), 4 + rnd(25), 1 + rnd(5), c);
		video_draw_seg_width(layer, vec2(rnd(W), rnd(H)), vec2(rnd(W), rnd(H)), 1 + rnd(6), c);
	}
	Vector2 star[10];
	for (int k = 0; k < 10; ++k) {
		float r = k % 2 ? 12.0f : 30.0f, a = (float)k * (float)M_PI / 5;
		star[k] = vec2(80 + r * cosf(a), 60 + r * sinf(a));
	}
	video_fill_polygon(4, star, 10, COLOR_RGBA(250, 200, 40, 200));
	video_present();
	tex_free(a);
	tex_free(b);
	for (uint32_t layer = 0; layer < 6; ++layer) {
		video_set_blendmode(layer, BM_NORMAL);
		video_set_transform(layer, nullptr);
	}
}

Frame render(bool fixed_function, bool retro) {
	if (fixed_function)
		setenv("PRENNET_FIXED_FUNCTION", "1", 1);
	else
		unsetenv("PRENNET_FIXED_FUNCTION");
	if (retro)
		video_init_exr(W, H, W / 2, H / 2, "paths", false);
	else
		video_init(W, H, "paths");
	EXPECT_EQ(video_uses_shader(), !fixed_function);
	draw_scene();
	Frame f = grab_frame(W, H);
	video_close();
	unsetenv("PRENNET_FIXED_FUNCTION");
	return f;
}

TEST(VideoPaths, ShaderAndFixedFunctionDrawTheSamePixels) {
	for (bool retro : {false, true}) {
		SCOPED_TRACE(retro ? "nearest filtering, scaled" : "linear filtering");
		Frame fixed = render(true, retro), shader = render(false, retro);
		ASSERT_EQ(fixed.px.size(), shader.px.size());
		uint32_t differing = 0, first = 0;
		for (size_t i = 0; i < fixed.px.size(); ++i) {
			if (fixed.px[i] == shader.px[i]) continue;
			if (differing++ == 0) first = (uint32_t)i;
		}
		EXPECT_EQ(differing, 0u) << "first at x " << first % W << ", y " << first / W;
		// The scene is not blank: most of the frame is drawn on.
		uint32_t background = 0;
		for (Color c : fixed.px) background += near_rgb(c, COLOR_RGBA(30, 40, 50, 255), 0) ? 1 : 0;
		EXPECT_LT(background, fixed.px.size() / 2);
	}
}

}  // namespace
