// The window, textures and the layered renderer, checked on a real window:
// scenes are drawn and the presented frame is read back.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "frame_grab.h"
#include "input_inject.h"
#include "platform.h"
#include "sys_misc_sdl.h"
#include "image.h"
#include "memory.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"

namespace {

constexpr uint32_t W = 128, H = 128;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color WHITE = COLOR_RGBA(255, 255, 255, 255);
const Color RED = COLOR_RGBA(255, 0, 0, 255);
const Color GREEN = COLOR_RGBA(0, 255, 0, 255);
const Color BLUE = COLOR_RGBA(0, 0, 255, 255);

TexHandle solid_tex(Color c, uint32_t size = 8) {
	TexHandle t = tex_create(size, size);
	std::vector<Color> px((size_t)size * size, c);
	tex_blit(t, px.data(), 0, 0, size, size);
	return t;
}

RectF rect(float l, float t, float r, float b) { return RectF{l, t, r, b}; }

// Table slots, free and retired ones included, as the last present counted.
uint32_t textures_in_table() {
	video_present();
	return video_stats()->n_textures;
}

class Video : public ::testing::Test {
protected:
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "prennet test");
		white = solid_tex(WHITE);
	}
	void TearDown() override {
		::testing::internal::CaptureStderr();  // unfreed-texture warnings
		video_close();
		::testing::internal::GetCapturedStderr();
	}
	void quad(uint32_t layer, RectF d, Color tint, float rot = 0.0f) {
		video_draw_rect_rotated(white, layer, nullptr, &d, rot, tint);
	}
	TexHandle white = 0;
};

TEST_F(Video, PointDestinationDrawsAtSourceSize) {
	TexHandle t = solid_tex(RED, 8);
	RectF at = rect(10, 10, 0, 0);
	video_draw_rect(t, 0, nullptr, &at, WHITE);
	RectF one_zero = rect(60, 40, 0, 0);
	one_zero.bottom = 70;
	video_draw_rect(t, 1, nullptr, &one_zero, WHITE);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(10, 10), RED));
	EXPECT_TRUE(near_rgb(f.at(17, 17), RED));
	EXPECT_TRUE(near_rgb(f.at(18, 12), BLACK));
	EXPECT_TRUE(near_rgb(f.at(12, 18), BLACK));
	// Only the right edge is 0: not resized, the quad spans x 0..60, y 40..70.
	EXPECT_TRUE(near_rgb(f.at(5, 50), RED));
	EXPECT_TRUE(near_rgb(f.at(55, 65), RED));
	EXPECT_TRUE(near_rgb(f.at(65, 50), BLACK));
}

TEST_F(Video, SourceRectangleAndScale) {
	// Left half red, right half blue.
	TexHandle t = tex_create(16, 16);
	std::vector<Color> px(16 * 16);
	for (int i = 0; i < 256; ++i) px[i] = (i % 16) < 8 ? RED : BLUE;
	tex_blit(t, px.data(), 0, 0, 16, 16);
	RectF src = rect(8, 0, 16, 16), dst = rect(0, 0, 32, 32);
	video_draw_rect(t, 0, &src, &dst, WHITE);
	// Scale 2: source coordinates address a texture twice the texel size, so
	// (0, 0, 16, 32) is the left half.
	tex_scale(t, 2.0f);
	RectF src2 = rect(0, 0, 16, 32), dst2 = rect(64, 0, 96, 32);
	video_draw_rect(t, 0, &src2, &dst2, WHITE);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(4, 16), BLUE));
	EXPECT_TRUE(near_rgb(f.at(28, 16), BLUE));
	EXPECT_TRUE(near_rgb(f.at(68, 16), RED));
	EXPECT_TRUE(near_rgb(f.at(92, 16), RED));
}

TEST_F(Video, RotationTurnsClockwiseAboutTheCentre) {
	// A 60x10 bar centred at (64, 64); a quarter turn makes it vertical.
	quad(0, rect(34, 59, 94, 69), GREEN, (float)M_PI / 2);
	// A small turn: clockwise on screen, the right end goes down.
	quad(1, rect(34, 20, 94, 24), RED, 0.3f);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(64, 40), GREEN));
	EXPECT_TRUE(near_rgb(f.at(64, 88), GREEN));
	EXPECT_TRUE(near_rgb(f.at(40, 64), BLACK));
	EXPECT_TRUE(near_rgb(f.at(88, 64), BLACK));
	float dy = 28 * sinf(0.3f);
	EXPECT_TRUE(near_rgb(f.at(64 + 28 * cosf(0.3f), (uint32_t)(22 + dy)), RED));
	EXPECT_TRUE(near_rgb(f.at(64 - 28 * cosf(0.3f), (uint32_t)(22 - dy)), RED));
}

TEST_F(Video, TintMultipliesTheTexture) {
	TexHandle t = solid_tex(COLOR_RGBA(200, 100, 50, 255));
	RectF d = rect(0, 0, 32, 32);
	video_draw_rect(t, 0, nullptr, &d, COLOR_RGBA(128, 255, 64, 255));
	quad(0, rect(40, 0, 72, 32), COLOR_RGBA(10, 20, 30, 255));
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(16, 16), COLOR_RGBA(100, 100, 13, 255)));
	EXPECT_TRUE(near_rgb(f.at(56, 16), COLOR_RGBA(10, 20, 30, 255)));
}

TEST_F(Video, LayersStackBottomToTopAndLinesSitBetween) {
	Vector2 a{0, 50}, b{128, 50};
	// Queued top layer first: order of queuing does not matter across layers.
	quad(3, rect(60, 40, 80, 60), RED);
	video_draw_line(2, &a, &b, GREEN);
	quad(2, rect(0, 40, 128, 60), BLUE);
	quad(1, rect(0, 0, 128, 128), WHITE);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(20, 45), BLUE));   // layer 2 over layer 1
	EXPECT_TRUE(near_rgb(f.at(20, 50), GREEN));  // line over its own layer's quads
	EXPECT_TRUE(near_rgb(f.at(70, 50), RED));    // and under the next layer
	EXPECT_TRUE(near_rgb(f.at(20, 100), WHITE));
}

TEST_F(Video, BlendModes) {
	video_clear_color(COLOR_RGBA(100, 100, 100, 255));
	video_set_blendmode(1, BM_ADD);
	video_set_blendmode(2, BM_MULTIPLY);
	quad(0, rect(0, 0, 32, 32), COLOR_RGBA(255, 0, 0, 128));      // normal, half alpha
	quad(1, rect(32, 0, 64, 32), COLOR_RGBA(50, 60, 70, 255));     // add
	quad(1, rect(64, 0, 96, 32), COLOR_RGBA(100, 100, 100, 128));  // add, scaled by alpha
	quad(2, rect(96, 0, 128, 32), COLOR_RGBA(128, 255, 0, 255));   // multiply
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(16, 16), COLOR_RGBA(177, 50, 50, 255)));
	EXPECT_TRUE(near_rgb(f.at(48, 16), COLOR_RGBA(150, 160, 170, 255)));
	EXPECT_TRUE(near_rgb(f.at(80, 16), COLOR_RGBA(150, 150, 150, 255)));
	EXPECT_TRUE(near_rgb(f.at(112, 16), COLOR_RGBA(50, 100, 0, 255)));

	// The modes persist into the next frame; the queued quads do not.
	quad(1, rect(32, 0, 64, 32), COLOR_RGBA(50, 60, 70, 255));
	video_present();
	Frame g = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(g.at(48, 16), COLOR_RGBA(150, 160, 170, 255)));
	EXPECT_TRUE(near_rgb(g.at(16, 16), COLOR_RGBA(100, 100, 100, 255)));
	EXPECT_EQ(video_stats()->n_rects, 1u);
}

TEST_F(Video, LayerTransformMovesQuadsAndLinesAndPersists) {
	float m[6] = {2, 0, 10, 0, 2, 20};  // scale 2, then move by (10, 20)
	video_set_transform(4, m);
	quad(4, rect(0, 0, 8, 8), RED);
	Vector2 a{0, 30}, b{40, 30};
	video_draw_line(4, &a, &b, GREEN);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(12, 22), RED));
	EXPECT_TRUE(near_rgb(f.at(24, 34), RED));
	EXPECT_TRUE(near_rgb(f.at(28, 22), BLACK));
	EXPECT_TRUE(near_rgb(f.at(50, 80), GREEN));

	quad(4, rect(0, 0, 8, 8), BLUE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(12, 22), BLUE));
	video_set_transform(4, nullptr);
	quad(4, rect(0, 0, 8, 8), BLUE);
	video_present();
	Frame g = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(g.at(4, 4), BLUE));
	EXPECT_TRUE(near_rgb(g.at(12, 22), BLACK));
}

TEST_F(Video, ClearColourAndFrameCount) {
	video_clear_color(COLOR_RGBA(10, 200, 30, 255));
	uint32_t before = video_get_frame();
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(64, 64), COLOR_RGBA(10, 200, 30, 255)));
	EXPECT_EQ(video_get_frame(), before + 1);
	EXPECT_EQ(video_stats()->frame, before + 1);
	EXPECT_EQ(video_stats()->n_layers, 16u);
}

// ---------------------------------------------------------------------------
// Sorting and batching, seen through the statistics and the stacking of
// overlapping quads of different textures.

class Batching : public Video {
protected:
	void SetUp() override {
		Video::SetUp();
		// Slots 0..5 are taken; 0 is the fixture's white texture.
		tex.push_back(white);
		while (tex.size() <= 5) tex.push_back(solid_tex(WHITE, 1));
	}
	// Textures up to slot n; all of one generation, so they sort as their slots.
	void fill_to(uint32_t n) {
		while (tex.size() <= n) tex.push_back(tex_create(1, 1));
		ASSERT_EQ(tex_handle_slot(tex[n]), n);
	}
	// Queues a full-window quad of the texture in `slot` tinted `c` on `layer`.
	void q(uint32_t slot, Color c, uint32_t layer = 0) {
		RectF d = rect(0, 0, (float)W, (float)H);
		video_draw_rect(tex[slot], layer, nullptr, &d, c);
	}
	const VideoStats* s() { return video_stats(); }
	std::vector<TexHandle> tex;  // by slot
};

TEST_F(Batching, TwoQuadsAreDrawnInQueueOrder) {
	q(5, RED);
	q(3, BLUE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(64, 64), BLUE));
	EXPECT_EQ(s()->n_tex_binds, 2u);
	EXPECT_EQ(s()->n_layers_sorted, 0u);
	EXPECT_EQ(s()->n_rects, 2u);
	EXPECT_EQ(s()->layer_rects[0], 2u);
}

TEST_F(Batching, ThreeQuadsAreSortedByHandle) {
	q(5, RED);
	q(3, BLUE);
	q(5, GREEN);
	video_present();
	// Drawn 3 (blue), 5 (red), 5 (green): one bind per texture.
	EXPECT_EQ(s()->n_tex_binds, 2u);
	EXPECT_EQ(s()->n_layers_sorted, 1u);
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(64, 64), GREEN));
}

TEST_F(Batching, SortPutsTheBlueQuadUnderTheRedOne) {
	// 5 red over the top half, 3 blue over all, 5 red again elsewhere: after
	// the sort the blue quad is drawn first, so red shows on the top half.
	RectF top = rect(0, 0, (float)W, 64), all = rect(0, 0, (float)W, (float)H), dot = rect(0, 120, 8, 128);
	video_draw_rect(tex[5], 0, nullptr, &top, RED);
	video_draw_rect(tex[3], 0, nullptr, &all, BLUE);
	video_draw_rect(tex[5], 0, nullptr, &dot, RED);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(64, 32), RED));
	EXPECT_TRUE(near_rgb(f.at(64, 96), BLUE));
}

TEST_F(Batching, InsertionSortUsesTheFullHandle) {
	fill_to(257);
	tex_blit(tex[257], &WHITE, 0, 0, 1, 1);
	q(257, RED);
	q(1, BLUE);
	q(257, RED);
	video_present();
	// 1 sorts before 257 with at most 8 quads: two binds, the red quads on top.
	EXPECT_EQ(s()->n_tex_binds, 2u);
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(64, 64), RED));
	EXPECT_EQ(s()->n_textures, 258u);
}

TEST_F(Batching, CountingSortCases) {
	fill_to(257);
	struct Case {
		const char* name;
		std::vector<uint32_t> queue;  // slots
		uint32_t binds;
		uint32_t top;  // the slot of the quad drawn last
	} cases[] = {
		// Two textures: left in queue order.
		{"two textures", {5, 3, 5, 3, 5, 3, 5, 3, 5, 3}, 10, 3},
		// Sorted on the low byte, stable: 1 and 257 share key 1 and keep their order.
		{"shared low byte", {257, 2, 1, 257, 2, 1, 3, 3, 3}, 6, 3},
		{"sorted by key", {4, 2, 3, 1, 4, 2, 3, 1, 4}, 4, 4},
		// As many texture changes as keys: left as queued.
		{"changes equal keys", {1, 1, 1, 2, 2, 2, 3, 3, 1}, 4, 1},
		// Already grouped: sorting runs (changes 2 != keys 3) and keeps key order.
		{"grouped", {3, 3, 3, 1, 1, 1, 2, 2, 2}, 3, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The tint tells the slot of the top quad: red channel = slot & 0xFF,
		// green = slot >> 8.
		for (uint32_t t : c.queue) q(t, COLOR_RGBA(t & 0xFF, (t >> 8) * 100, 40, 255));
		video_present();
		EXPECT_EQ(s()->n_tex_binds, c.binds);
		EXPECT_EQ(s()->n_layers_sorted, 1u);
		EXPECT_TRUE(near_rgb(grab_frame(W, H).at(64, 64), COLOR_RGBA(c.top & 0xFF, (c.top >> 8) * 100, 40, 255), 0));
	}
}

TEST_F(Batching, BindsCarryAcrossLayersButRunsDoNot) {
	// Layer 1 is moved right by 64: its quads show only where its own
	// transform puts them, so they were not drawn in layer 0's run.
	float right[6] = {1, 0, 64, 0, 1, 0};
	video_set_transform(1, right);
	RectF top = rect(0, 0, 32, 32), middle = rect(0, 40, 32, 72), bottom = rect(0, 96, (float)W, (float)H);
	video_draw_rect(3, 0, nullptr, &top, RED);
	video_draw_rect(3, 1, nullptr, &top, GREEN);
	video_draw_rect(3, 1, nullptr, &middle, GREEN);
	video_draw_rect(4, 5, nullptr, &bottom, BLUE);
	Vector2 a{0, 80}, b{(float)W, 80};
	video_draw_line(7, &a, &b, WHITE);
	video_present();
	EXPECT_EQ(s()->n_tex_binds, 2u);
	EXPECT_EQ(s()->n_rects, 4u);
	EXPECT_EQ(s()->n_lines, 1u);
	EXPECT_EQ(s()->layer_rects[1], 2u);
	EXPECT_EQ(s()->layer_lines[7], 1u);
	EXPECT_EQ(s()->n_layers_sorted, 0u);

	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(16, 16), RED));
	EXPECT_TRUE(near_rgb(f.at(80, 16), GREEN));
	EXPECT_TRUE(near_rgb(f.at(80, 56), GREEN));
	EXPECT_TRUE(near_rgb(f.at(16, 56), BLACK));
	EXPECT_TRUE(near_rgb(f.at(64, 112), BLUE));
	EXPECT_TRUE(near_rgb(f.at(64, 80), WHITE));
	EXPECT_TRUE(near_rgb(f.at(64, 88), BLACK));
	video_set_transform(1, nullptr);
}

TEST_F(Batching, LargeLayersGrowTheScratchAndKeepWorking) {
	for (int frame = 0; frame < 3; ++frame) {
		for (int i = 0; i < 1000; ++i) q(1 + (i * 7) % 5, COLOR_RGBA(i % 256, 0, 0, 255), frame % 2);
		video_present();
		EXPECT_EQ(s()->n_tex_binds, 5u);
		EXPECT_EQ(s()->n_rects, 1000u);
	}
}

TEST_F(Batching, LayersLongerThanOneDrawCallAreDrawnWholeAndInOrder) {
	// 40,000 quads on one layer, more than 16-bit indices reach in one draw
	// call, in two runs of one texture each (two keys: left as queued). The
	// marked quads go to spots of their own, around the 16,384-quad steps;
	// where two share a spot the later must cover the earlier. The rest pile
	// up on pixel (0, 0).
	const uint32_t n = 40000, second_run = 20000;
	struct Mark {
		uint32_t index, spot;
		Color c;
	} marks[] = {
		{0, 0, RED}, {16383, 1, RED}, {16384, 1, BLUE}, {19999, 2, GREEN},
		{20000, 3, BLUE}, {32767, 4, RED}, {32768, 4, GREEN}, {39999, 5, BLUE},
	};
	auto spot = [](uint32_t k) { return rect(8.0f + 16.0f * (float)k, 40.0f, 16.0f + 16.0f * (float)k, 48.0f); };
	RectF pile = rect(0, 0, 1, 1);
	const Mark* next = marks;
	for (uint32_t i = 0; i < n; ++i) {
		TexHandle t = i < second_run ? white : 1;
		if (next != std::end(marks) && next->index == i) {
			RectF d = spot(next->spot);
			video_draw_rect(t, 0, nullptr, &d, next->c);
			++next;
		} else {
			video_draw_rect(t, 0, nullptr, &pile, WHITE);
		}
	}
	video_present();
	EXPECT_EQ(s()->n_tex_binds, 2u);
	EXPECT_EQ(s()->n_batches, 2u + 16);
	Frame f = grab_frame(W, H);
	const Color want[] = {RED, BLUE, GREEN, BLUE, GREEN, BLUE};
	for (uint32_t k = 0; k < 6; ++k) {
		SCOPED_TRACE(k);
		EXPECT_TRUE(near_rgb(f.at(12 + 16 * k, 44), want[k]));
	}

	// A short layer and lines right after: nothing of the long frame's
	// drawing state lingers.
	RectF d = spot(0);
	video_draw_rect(white, 0, nullptr, &d, GREEN);
	Vector2 a{0.0f, 100.0f}, b{(float)W, 100.0f};
	video_draw_line(1, &a, &b, BLUE);
	video_present();
	f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(12, 44), GREEN));
	EXPECT_TRUE(near_rgb(f.at(28, 44), BLACK));
	EXPECT_TRUE(near_rgb(f.at(64, 100), BLUE));
}

// ---------------------------------------------------------------------------
// Textures

TEST_F(Video, LoadedTexturesAreSharedAndCounted) {
	TempDir dir;
	std::string png = dir.file("t.png");
	std::vector<Color> px(16 * 8, GREEN);
	image_write_png(png.c_str(), 16, 8, px.data());

	TexHandle a = tex_load(png.c_str());
	TexHandle b = tex_load(png.c_str());
	EXPECT_EQ(a, b);
	uint32_t w, h;
	tex_size(a, &w, &h);
	EXPECT_EQ(w, 16u);
	EXPECT_EQ(h, 8u);

	RectF d = rect(0, 0, 16, 8);
	video_draw_rect(a, 0, nullptr, &d, WHITE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(8, 4), GREEN));

	tex_free(a);
	tex_size(a, &w, &h);
	EXPECT_EQ(w, 16u);  // one reference left
	tex_free(a);
	tex_size(a, &w, &h);
	EXPECT_EQ(w, 0u);  // gone
	EXPECT_FALSE(tex_valid(a));
	// A freed slot is reused, by created and by loaded textures alike, under
	// a new handle: the old one names nothing.
	TexHandle c = tex_create(4, 4);
	EXPECT_EQ(tex_handle_slot(c), tex_handle_slot(a));
	EXPECT_NE(c, a);
	tex_size(a, &w, &h);
	EXPECT_EQ(w, 0u);
	tex_free(a);  // ignored: c lives on
	EXPECT_TRUE(tex_valid(c));
	tex_free(c);
	TexHandle l = tex_load(png.c_str());
	EXPECT_EQ(tex_handle_slot(l), tex_handle_slot(a));
	EXPECT_NE(l, c);
	// Drawing with the dead handles, or freeing them again, is ignored.
	tex_free(a);
	tex_free(c);
	video_draw_rect(a, 0, nullptr, &d, WHITE);
	video_draw_rect(c, 0, nullptr, &d, WHITE);
	video_present();
	EXPECT_EQ(video_stats()->n_rects, 0u);
	tex_size(l, &w, &h);
	EXPECT_EQ(w, 16u);
	tex_free(l);
}

// One slot freed and taken again through every generation: each texture
// gets a handle no earlier one had, and the slot retires after the last.
TEST_F(Video, ASlotRetiresAfterItsLastGeneration) {
	TexHandle first = tex_create(1, 1);
	uint32_t slot = tex_handle_slot(first);
	uint32_t generations = (TEX_GENERATION_MASK + 1) - (first >> TEX_SLOT_BITS);
	TexHandle last = first;
	uint32_t made = 1;
	for (;;) {
		tex_free(last);
		ASSERT_FALSE(tex_valid(last));
		TexHandle next = tex_create(1, 1);
		if (tex_handle_slot(next) != slot) {
			last = next;
			break;
		}
		ASSERT_EQ(next >> TEX_SLOT_BITS, (last >> TEX_SLOT_BITS) + 1) << "after " << made;
		ASSERT_FALSE(tex_valid(first));
		last = next;
		++made;
	}
	EXPECT_EQ(made, generations);
	// The retired slot stays out of use; the new texture took a fresh one.
	EXPECT_EQ(tex_handle_slot(last), textures_in_table() - 1);
	tex_free(last);
	EXPECT_NE(tex_handle_slot(tex_create(1, 1)), slot);
}

// A window closed and opened again starts past the old generations: handles
// kept from the first window name nothing in the second.
TEST_F(Video, HandlesOfAClosedWindowNameNothingInTheNext) {
	TexHandle old_white = white;
	::testing::internal::CaptureStderr();
	video_close();
	::testing::internal::GetCapturedStderr();
	video_init(W, H, "again");
	white = solid_tex(WHITE);
	EXPECT_EQ(tex_handle_slot(white), tex_handle_slot(old_white));
	EXPECT_NE(white, old_white);
	EXPECT_FALSE(tex_valid(old_white));
	tex_free(old_white);
	EXPECT_TRUE(tex_valid(white));
}

// Scripts free only the references they took; a module's stay whole.
TEST_F(Video, ScriptsFreeOnlyTheirOwnReferences) {
	TempDir dir;
	std::string png = dir.file("shared.png");
	std::vector<Color> px(4 * 4, GREEN);
	image_write_png(png.c_str(), 4, 4, px.data());

	TexHandle module = tex_load(png.c_str());
	EXPECT_FALSE(tex_free_as(module, OWNER_SCRIPT)) << "the script loaded nothing";
	TexHandle script = tex_load_as(png.c_str(), OWNER_SCRIPT);
	EXPECT_EQ(script, module);
	EXPECT_TRUE(tex_free_as(script, OWNER_SCRIPT));
	EXPECT_FALSE(tex_free_as(script, OWNER_SCRIPT));
	EXPECT_TRUE(tex_valid(module));
	tex_free(module);
	EXPECT_FALSE(tex_valid(module));

	// Nor does a module free what only a script holds.
	script = tex_load_as(png.c_str(), OWNER_SCRIPT);
	tex_free(script);
	EXPECT_TRUE(tex_valid(script));
	EXPECT_TRUE(tex_free_as(script, OWNER_SCRIPT));
	EXPECT_FALSE(tex_valid(script));
}

void _swap_red_blue(Color* px, uint32_t w, uint32_t h) {
	for (uint32_t i = 0; i < w * h; ++i)
		px[i] = COLOR_RGBA(color_b(px[i]), color_g(px[i]), color_r(px[i]), color_a(px[i]));
}

TEST_F(Video, LoadFilterChangesPixelsAndVokLoads) {
	TempDir dir;
	std::vector<Color> px(8 * 8, RED);
	std::string vok = dir.file("r.vok");
	image_write_vok_hc(vok.c_str(), 8, 8, PF_RGBA8888, px.data());
	TexHandle t = tex_load_filter(vok.c_str(), _swap_red_blue);
	RectF d = rect(0, 0, 8, 8);
	video_draw_rect(t, 0, nullptr, &d, WHITE);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(4, 4), BLUE));
}

TEST_F(Video, BadLayersAndHandlesAreIgnored) {
	RectF d = rect(0, 0, 8, 8);
	Vector2 a{0, 0}, b{5, 5};
	video_draw_rect(white, 16, nullptr, &d, WHITE);
	video_draw_rect(white, 0xFFFFFFFF, nullptr, &d, WHITE);
	video_draw_rect(9999, 0, nullptr, &d, WHITE);
	video_draw_line(16, &a, &b, WHITE);
	video_set_blendmode(99, BM_ADD);
	video_set_transform(99, nullptr);
	tex_scale(9999, 2.0f);
	tex_blit(9999, nullptr, 0, 0, 1, 1);
	tex_free(9999);
	uint32_t w = 1, h = 1;
	tex_size(9999, &w, &h);
	EXPECT_EQ(w, 0u);
	video_present();
	EXPECT_EQ(video_stats()->n_rects, 0u);
	EXPECT_EQ(video_stats()->n_lines, 0u);
}

TEST_F(Video, CloseWarnsAboutUnfreedTextures) {
	TempDir dir;
	std::vector<Color> px(4 * 4, GREEN);
	std::string png = dir.file("left.png");
	image_write_png(png.c_str(), 4, 4, px.data());
	tex_load(png.c_str());
	::testing::internal::CaptureStderr();
	video_close();
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("WARNING: Texture " + png + " still unfreed!"), std::string::npos) << err;
	EXPECT_NE(err.find("WARNING: Texture (null) still unfreed!"), std::string::npos) << err;
	EXPECT_NE(err.find("INFO: Video closed"), std::string::npos);
	// Reopening in the same process works.
	video_init(W, H, "again");
	white = solid_tex(WHITE);
	quad(0, rect(0, 0, 8, 8), RED);
	video_present();
	EXPECT_TRUE(near_rgb(grab_frame(W, H).at(4, 4), RED));
}

// A 20x12 logo, left half red, right half blue, loads at its own size and
// draws at it; a source rectangle picks pixels of the image, not of the
// padded texture behind it.
TEST_F(Video, ImagesOfAnySizeDrawAtTheirOwnSize) {
	TempDir dir;
	std::vector<Color> px(20 * 12);
	for (uint32_t i = 0; i < px.size(); ++i) px[i] = (i % 20) < 10 ? RED : BLUE;
	std::string logo = dir.file("logo.png");
	image_write_png(logo.c_str(), 20, 12, px.data());
	TexHandle t = tex_load(logo.c_str());
	uint32_t w = 0, h = 0;
	tex_size(t, &w, &h);
	EXPECT_EQ(w, 20u);
	EXPECT_EQ(h, 12u);
	RectF at = rect(10, 10, 0, 0);
	video_draw_rect(t, 0, nullptr, &at, WHITE);
	RectF src = rect(10, 0, 20, 12), dst = rect(50, 10, 90, 58);
	video_draw_rect(t, 0, &src, &dst, WHITE);
	RectF whole = rect(0, 70, 100, 100);
	video_draw_rect(t, 1, nullptr, &whole, WHITE);
	video_present();
	Frame f = grab_frame(W, H);
	EXPECT_TRUE(near_rgb(f.at(10, 10), RED));
	EXPECT_TRUE(near_rgb(f.at(18, 20), RED));
	EXPECT_TRUE(near_rgb(f.at(21, 15), BLUE));
	EXPECT_TRUE(near_rgb(f.at(29, 21), BLUE));
	EXPECT_TRUE(near_rgb(f.at(30, 15), BLACK));
	EXPECT_TRUE(near_rgb(f.at(15, 22), BLACK));
	// Only the blue half, stretched 4x; its right edge keeps its colour
	// under linear filtering.
	EXPECT_TRUE(near_rgb(f.at(56, 11), BLUE));
	EXPECT_TRUE(near_rgb(f.at(89, 57), BLUE));
	// The whole image stretched over 100x30: halves meet at 50.
	EXPECT_TRUE(near_rgb(f.at(2, 85), RED));
	EXPECT_TRUE(near_rgb(f.at(45, 85), RED));
	EXPECT_TRUE(near_rgb(f.at(55, 85), BLUE));
	EXPECT_TRUE(near_rgb(f.at(99, 99), BLUE));
	EXPECT_TRUE(near_rgb(f.at(101, 85), BLACK));
	tex_free(t);
}

TEST_F(Video, ScreenshotHoldsThePresentedFrame) {
	TempDir dir;
	video_clear_color(COLOR_RGBA(20, 30, 40, 128));
	quad(0, rect(5, 5, 60, 40), RED);
	quad(1, rect(30, 20, 100, 90), COLOR_RGBA(0, 255, 0, 100), 0.4f);
	RectF r = rect(70, 10, 120, 30);
	video_fill_rect(2, &r, BLUE);
	video_present();
	std::string shot = dir.file("shot.png");
	ASSERT_TRUE(gfx_screenshot(shot.c_str()));
	Frame f = grab_frame(W, H);
	uint32_t w = 0, h = 0, format = 0;
	Color* px = (Color*)image_load(shot.c_str(), &w, &h, &format);
	ASSERT_NE(px, nullptr);
	ASSERT_EQ(w, W);
	ASSERT_EQ(h, H);
	uint32_t differing = 0;
	for (uint32_t i = 0; i < W * H; ++i) {
		if (!near_rgb(px[i], f.px[i], 0)) differing++;
		EXPECT_EQ(color_a(px[i]), 255u);
	}
	EXPECT_EQ(differing, 0u);
	EXPECT_TRUE(near_rgb(px[10 * W + 10], RED, 0));
	free(px);
	// A folder that is not there: false, and the game goes on.
	::testing::internal::CaptureStderr();
	EXPECT_FALSE(gfx_screenshot(dir.file("missing/shot.png").c_str()));
	EXPECT_NE(::testing::internal::GetCapturedStderr().find("WARNING: Unable to write screenshot"), std::string::npos);
}

void expect_fatal(void (*body)(const std::string&), const std::string& arg, const std::string& re) {
	EXPECT_EXIT(body(arg), ::testing::ExitedWithCode(1), re);
}

TEST_F(Video, TextureFailuresAreFatal) {
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	TempDir dir;
	std::vector<Color> px(16, RED);
	std::string v565 = dir.file("565.vok");
	image_write_vok_quick(v565.c_str(), 4, 4, PF_RGB565, px.data());
	std::string junk = dir.file("junk.png");
	write_file(junk, "not an image, just words");

	auto load = [](const std::string& f) { tex_load(f.c_str()); exit(0); };
	expect_fatal(load, junk, "ERROR: /tmp/.*/junk\\.png: Unable to decode image");
	expect_fatal(load, v565, "ERROR: /tmp/.*/565\\.vok: Only RGBA8888 pixel format is supported");
	expect_fatal(load, dir.file("missing.png"), "ERROR: Unable to open file");
	expect_fatal([](const std::string&) { tex_create(3, 4); exit(0); }, "", "ERROR: Texture dimensions must be power of 2");
	expect_fatal([](const std::string&) { tex_create(4, 0); exit(0); }, "", "ERROR: Texture dimensions must be power of 2");
	expect_fatal([](const std::string&) { tex_create(1u << 20, 4); exit(0); }, "", "ERROR: Can't create texture so large!");
}

// ---------------------------------------------------------------------------
// Virtual resolution and life without a window

TEST(VideoVirtual, VirtualAreaStretchesOverTheWindow) {
	video_clear_color(BLACK);
	video_init_ex(200, 100, 100, 100, "stretched", false);
	EXPECT_FLOAT_EQ(x_size_factor, 0.5f);
	EXPECT_FLOAT_EQ(y_size_factor, 1.0f);
	TexHandle t = solid_tex(RED);
	RectF d = rect(10, 10, 20, 20);
	video_draw_rect(t, 0, nullptr, &d, WHITE);
	video_present();
	Frame f = grab_frame(200, 100);
	EXPECT_TRUE(near_rgb(f.at(21, 11), RED));
	EXPECT_TRUE(near_rgb(f.at(38, 18), RED));
	EXPECT_TRUE(near_rgb(f.at(42, 15), BLACK));
	EXPECT_TRUE(near_rgb(f.at(18, 15), BLACK));
	tex_free(t);
	video_close();
}

// The player resizes a 100x100 window showing 50x50 virtual pixels: the
// area is fitted with bars, whole-number steps on request, and the pointer
// still reads virtual pixels. (Under Xvfb, with no window manager, SDL 1.2
// does not grow the X window, so the picture is checked through the
// viewport rather than read back.)
TEST(VideoVirtual, ResizedWindowsLetterboxAndKeepVirtualCoordinates) {
	video_clear_color(BLACK);
	video_init_ex(100, 100, 50, 50, "resizable", false);
	TexHandle t = solid_tex(BLUE);
	auto viewport = [] {
		GLint vp[4];
		glGetIntegerv(GL_VIEWPORT, vp);
		return std::vector<int>{vp[0], vp[1], vp[2], vp[3]};
	};
	auto mouse_at = [](uint16_t x, uint16_t y) {
		inject_motion(x, y);
		platform_poll_events();
		uint32_t mx = 0, my = 0;
		mouse_pos(&mx, &my);
		return std::make_pair(mx, my);
	};
	ASSERT_TRUE(inject_attach());
	EXPECT_EQ(mouse_at(40, 60), std::make_pair(20u, 30u));
	inject_resize(300, 200);
	platform_poll_events();
	uint32_t w = 0, h = 0;
	ASSERT_TRUE(platform_window_size(&w, &h));
	EXPECT_EQ(w, 300u);
	EXPECT_EQ(h, 200u);
	ASSERT_TRUE(video_virtual_size(&w, &h));
	EXPECT_EQ(w, 50u);
	EXPECT_EQ(h, 50u);
	// Scale 4: 200x200 from x 50.
	EXPECT_EQ(viewport(), (std::vector<int>{50, 0, 200, 200}));
	EXPECT_EQ(mouse_at(90, 20), std::make_pair(10u, 5u));
	EXPECT_EQ(mouse_at(10, 20), std::make_pair(0u, 5u));  // on a bar: clamped to the edge

	// Whole-number steps: 230x130 fits 2.6 times, drawn at 2 (100x100 from
	// 65, 15).
	video_set_whole_scaling(true);
	inject_resize(230, 130);
	platform_poll_events();
	EXPECT_EQ(viewport(), (std::vector<int>{65, 15, 100, 100}));
	EXPECT_EQ(mouse_at(65 + 40, 15 + 60), std::make_pair(20u, 30u));

	// Fullscreen at the screen's size, and back to the window's size.
	uint32_t nw = 0, nh = 0;
	video_get_native_resolution(&nw, &nh);
	ASSERT_TRUE(video_set_fullscreen(true));
	ASSERT_TRUE(platform_window_size(&w, &h));
	EXPECT_EQ(w, nw);
	EXPECT_EQ(h, nh);
	uint32_t s = std::min(nw / 50, nh / 50);
	EXPECT_EQ(viewport(), (std::vector<int>{(int)(nw - 50 * s) / 2, (int)(nh - 50 * s) / 2, (int)(50 * s), (int)(50 * s)}));
	ASSERT_TRUE(video_set_fullscreen(false));
	ASSERT_TRUE(platform_window_size(&w, &h));
	EXPECT_EQ(w, 230u);
	EXPECT_EQ(h, 130u);
	// The texture made before lives on through the changes of context.
	RectF all = rect(0, 0, 50, 50);
	video_draw_rect(t, 0, nullptr, &all, WHITE);
	video_present();
	EXPECT_TRUE(tex_valid(t));
	tex_free(t);
	video_close();
}

TEST(VideoVirtual, RetroFilteringIsNearest) {
	video_clear_color(BLACK);
	video_init_exr(128, 128, 128, 128, "retro", false);
	TexHandle t = tex_create(2, 2);
	Color px[4] = {RED, BLUE, BLUE, RED};
	tex_blit(t, px, 0, 0, 2, 2);
	RectF d = rect(0, 0, 128, 128);
	video_draw_rect(t, 0, nullptr, &d, WHITE);
	video_present();
	Frame f = grab_frame(W, H);
	// Nearest filtering: hard edge between the texels, no mixing at 63/64.
	EXPECT_TRUE(near_rgb(f.at(63, 10), RED, 0));
	EXPECT_TRUE(near_rgb(f.at(64, 10), BLUE, 0));
	tex_free(t);
	video_close();

	// Closing ends it: the next window filters linearly again.
	video_init_ex(128, 128, 128, 128, "smooth", false);
	t = tex_create(2, 2);
	tex_blit(t, px, 0, 0, 2, 2);
	video_draw_rect(t, 0, nullptr, &d, WHITE);
	video_present();
	f = grab_frame(W, H);
	EXPECT_FALSE(near_rgb(f.at(63, 10), RED, 0)) << "texels mixed next to the edge";
	tex_free(t);
	video_close();
}

TEST(VideoHeadless, CallsBeforeInitDoNotCrash) {
	RectF d = rect(0, 0, 8, 8);
	Vector2 a{0, 0}, b{5, 5};
	video_draw_line(0, &a, &b, WHITE);
	video_draw_rect(0, 0, nullptr, &d, WHITE);
	video_set_blendmode(3, BM_ADD);
	tex_free(0);
	tex_scale(0, 1.0f);
	uint32_t w = 7, h = 7;
	tex_size(0, &w, &h);
	EXPECT_EQ(w, 0u);
	uint32_t frame = video_get_frame();
	for (int i = 0; i < 3; ++i) video_present();
	EXPECT_EQ(video_get_frame(), frame);
	video_close();

	// The lines queued without a window are not drawn in the first real frame.
	video_clear_color(BLACK);
	video_init(W, H, "late");
	video_present();
	EXPECT_EQ(video_stats()->n_lines, 0u);
	video_close();
}

TEST(VideoHeadless, CloseReleasesEverything) {
	TempDir dir;
	std::vector<Color> px(4 * 4, GREEN);
	std::string png = dir.file("k.png");
	image_write_png(png.c_str(), 4, 4, px.data());
	MemStats before;
	mem_stats(&before);
	video_init(W, H, "leaks");
	TexHandle left = tex_load(png.c_str());  // left loaded on purpose
	TexHandle t = solid_tex(WHITE);
	RectF d = rect(0, 0, 4, 4);
	Vector2 a{0, 0}, b{1, 1};
	for (uint32_t layer = 0; layer < 16; ++layer) {
		for (int i = 0; i < 40; ++i) video_draw_rect(i % 2 ? t : left, layer, nullptr, &d, WHITE);
		video_draw_line(layer, &a, &b, WHITE);
	}
	video_present();
	::testing::internal::CaptureStderr();
	video_close();
	::testing::internal::GetCapturedStderr();
	MemStats after;
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
}

TEST(VideoHeadless, NativeResolutionWithoutAWindow) {
	uint32_t w = 0, h = 0;
	video_get_native_resolution(&w, &h);
	EXPECT_GT(w, 0u);
	EXPECT_GT(h, 0u);
	video_close();
}

TEST(VideoHeadless, TexturesNeedAWindow) {
	EXPECT_EXIT({ tex_create(4, 4); exit(0); }, ::testing::ExitedWithCode(1), "ERROR: Textures need an initialized video");
}

}  // namespace
