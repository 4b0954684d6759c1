// The renderer without a display: PRENNET_RENDERER=null puts the null
// backend below the batch, so a scene runs on SDL's dummy video driver, no X
// server and no GL. What the renderer decided (sorting, runs, binds, blend
// changes) is read from video_stats and checked against what the backend
// was asked to do.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "image.h"
#include "log_capture.h"
#include "memory.h"
#include "render_backend.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

constexpr uint32_t W = 64, H = 48;
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);

class NullRenderer : public ::testing::Test {
protected:
	void SetUp() override {
		setenv("PRENNET_RENDERER", "null", 1);
		setenv("SDL_VIDEODRIVER", "dummy", 1);
		video_init(W, H, "null renderer");
		for (TexHandle& t : tex) t = tex_create(8, 8);
	}
	void TearDown() override {
		for (TexHandle t : tex) tex_free(t);
		video_close();
		unsetenv("PRENNET_RENDERER");
		unsetenv("SDL_VIDEODRIVER");
	}
	void quad(uint32_t layer, uint32_t t) {
		RectF d{1.0f, 2.0f, 5.0f, 6.0f};
		video_draw_rect(tex[t], layer, nullptr, &d, WHITE);
	}
	void line(uint32_t layer) {
		Vector2 a{0.0f, 0.0f}, b{10.0f, 10.0f};
		video_draw_line(layer, &a, &b, WHITE);
	}
	TexHandle tex[3] = {0, 0, 0};
};

TEST_F(NullRenderer, OpensWithoutGl) {
	EXPECT_FALSE(video_uses_shader());
	uint32_t w = 0, h = 0;
	ASSERT_TRUE(video_virtual_size(&w, &h));
	EXPECT_EQ(w, W);
	EXPECT_EQ(h, H);
	// A window without GL can still say which backend draws.
	video_close();
	LogCapture log;
	video_init(W, H, "again");
	EXPECT_EQ(log.count("INFO: Drawing through the null renderer"), 1) << log.text();
	for (TexHandle& t : tex) t = tex_create(8, 8);
}

// Each scene is one frame; layers are given as the texture of each quad, in
// queue order, and a count of lines.
struct Scene {
	const char* what;
	std::vector<std::vector<uint32_t>> layers;
	std::vector<uint32_t> lines;
	uint32_t runs, binds, sorted;
};

TEST_F(NullRenderer, TheBackendDrawsTheRunsAndBindsTheStatsReport) {
	const Scene scenes[] = {
		{"two quads keep queue order", {{1, 0}}, {}, 2, 2, 0},
		{"three quads are sorted by handle", {{1, 0, 1}}, {}, 2, 2, 1},
		{"a bind carries across layers, a run does not", {{0}, {0, 0}}, {}, 2, 1, 0},
		{"a long layer of two textures is left as queued", {{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}}, {}, 10, 10, 1},
		{"a long layer of three textures is grouped", {{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}}, {}, 3, 3, 1},
		{"lines only", {}, {0, 0, 3, 1}, 0, 0, 0},
		{"quads and lines on several layers", {{2, 2}, {}, {0, 1, 2}}, {1, 0, 2}, 4, 4, 1},
	};
	for (const Scene& s : scenes) {
		SCOPED_TRACE(s.what);
		RenderNullStats before = *render_null_stats();
		uint32_t n_quads = 0, n_lines = 0, quad_layers = 0, line_layers = 0;
		for (uint32_t layer = 0; layer < s.layers.size(); ++layer) {
			for (uint32_t t : s.layers[layer]) quad(layer, t);
			n_quads += (uint32_t)s.layers[layer].size();
			quad_layers += s.layers[layer].empty() ? 0 : 1;
		}
		for (uint32_t layer = 0; layer < s.lines.size(); ++layer) {
			for (uint32_t i = 0; i < s.lines[layer]; ++i) line(layer);
			n_lines += s.lines[layer];
			line_layers += s.lines[layer] ? 1 : 0;
		}
		video_present();

		const VideoStats* st = video_stats();
		EXPECT_EQ(st->n_rects, n_quads);
		EXPECT_EQ(st->n_lines, n_lines);
		EXPECT_EQ(st->n_batches, s.runs + VIDEO_LAYERS);  // and a line pass per layer
		EXPECT_EQ(st->n_tex_binds, s.binds);
		EXPECT_EQ(st->n_layers_sorted, s.sorted);

		const RenderNullStats* null = render_null_stats();
		EXPECT_EQ(null->frames - before.frames, 1u);
		EXPECT_EQ(null->clears - before.clears, 1u);
		EXPECT_EQ(null->quad_calls - before.quad_calls, quad_layers);
		EXPECT_EQ(null->quads - before.quads, n_quads);
		EXPECT_EQ(null->runs - before.runs, s.runs);
		EXPECT_EQ(null->binds - before.binds, s.binds);
		EXPECT_EQ(null->line_calls - before.line_calls, line_layers);
		EXPECT_EQ(null->lines - before.lines, n_lines);
	}
}

TEST_F(NullRenderer, BlendIsSetOnlyWhenALayersModeDiffers) {
	video_set_blendmode(1, BM_ADD);
	video_set_blendmode(2, BM_ADD);
	video_set_blendmode(4, BM_MULTIPLY);
	for (uint32_t layer : {0u, 1u, 2u, 3u, 4u}) quad(layer, 0);
	video_present();
	// add, normal, multiply; layer 2 keeps layer 1's.
	EXPECT_EQ(render_null_stats()->blend_calls, 3u);
	EXPECT_EQ(render_null_stats()->blend, BM_MULTIPLY);
	// Modes persist over frames, and the one in force too: layer 0 now
	// changes it back.
	for (uint32_t layer : {0u, 4u}) quad(layer, 0);
	video_present();
	EXPECT_EQ(render_null_stats()->blend_calls, 5u);
	// Lines draw with the function left in force, so a layer of lines only
	// sets none.
	line(1);
	video_present();
	EXPECT_EQ(render_null_stats()->blend_calls, 5u);
	for (uint32_t layer : {1u, 2u, 4u}) video_set_blendmode(layer, BM_NORMAL);
}

TEST_F(NullRenderer, TexturesLiveInTheBackend) {
	const RenderNullStats* null = render_null_stats();
	EXPECT_EQ(null->live_textures, 3u);
	TexHandle t = tex_create(16, 32);
	EXPECT_EQ(null->live_textures, 4u);
	uint32_t w = 0, h = 0;
	tex_size(t, &w, &h);
	EXPECT_EQ(w, 16u);
	EXPECT_EQ(h, 32u);
	tex_free(t);
	EXPECT_EQ(null->live_textures, 3u);

	// A reload hands the backend the new size under the same id.
	TempDir dir;
	std::string png = dir.file("r.png");
	std::vector<Color> px(16 * 16, WHITE);
	image_write_png(png.c_str(), 4, 4, px.data());
	TexHandle r = tex_load(png.c_str());
	EXPECT_EQ(null->live_textures, 4u);
	image_write_png(png.c_str(), 16, 8, px.data());
	char reason[128];
	ASSERT_EQ(tex_reload(png.c_str(), reason, sizeof(reason)), TEX_RELOADED) << reason;
	tex_size(r, &w, &h);
	EXPECT_EQ(w, 16u);
	EXPECT_EQ(h, 8u);
	// The draw still reaches the backend with that texture bound.
	RectF at{0.0f, 0.0f, 0.0f, 0.0f};
	video_draw_rect(r, 0, nullptr, &at, WHITE);
	video_present();
	EXPECT_EQ(video_stats()->n_tex_binds, 1u);
	tex_free(r);
	EXPECT_EQ(null->live_textures, 3u);
}

TEST_F(NullRenderer, TooLargeATextureIsRefused) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({ tex_create(1u << 16, 8); exit(0); }, ::testing::ExitedWithCode(1),
		"ERROR: Can't create texture so large!");
}

TEST_F(NullRenderer, SteadyFramesAllocateNothing) {
	auto frame = [this]() {
		for (uint32_t i = 0; i < 300; ++i) quad(i % 4, i % 3);
		for (uint32_t i = 0; i < 20; ++i) line(i % 5);
		video_present();
	};
	frame();
	frame();
	MemStats before, after;
	mem_stats(&before);
	for (int i = 0; i < 10; ++i) frame();
	mem_stats(&after);
	EXPECT_EQ(after.n_allocations, before.n_allocations);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
	EXPECT_EQ(after.peak_bytes_allocated, before.peak_bytes_allocated);
}

// An image larger than the backend's largest texture (8192 here) is refused
// with both sizes named; one of any smaller size loads padded.
TEST_F(NullRenderer, ImageSizesAreCheckedAgainstTheBackendsLimit) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	TempDir dir;
	std::vector<Color> px(8193, WHITE);
	std::string wide = dir.file("wide.png");
	image_write_png(wide.c_str(), 8193, 1, px.data());
	EXPECT_EXIT((tex_load(wide.c_str()), exit(0)), ::testing::ExitedWithCode(1),
		"ERROR: /tmp/.*/wide\\.png: Texture of 8193x1 pixels does not fit the GL's largest, 8192x8192");
	std::string odd = dir.file("odd.png");
	image_write_png(odd.c_str(), 100, 3, px.data());
	TexHandle t = tex_load(odd.c_str());
	uint32_t w = 0, h = 0;
	tex_size(t, &w, &h);
	EXPECT_EQ(w, 100u);
	EXPECT_EQ(h, 3u);
	EXPECT_EQ(render_null_stats()->live_textures, 4u);
	tex_free(t);
}

}  // namespace
