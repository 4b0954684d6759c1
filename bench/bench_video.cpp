// video_present CPU cost: sorting 10k quads of 8 textures on 4 layers and
// submitting them, against the same quads already grouped by texture and
// against two textures alternating (never sorted, one bind per quad) and
// against an empty frame (clear and swap only). Quads are 2x2 pixels on a
// small window so that software rasterisation stays out of the figures as
// far as possible. Run under Xvfb.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <vector>

#include "sys_gfx_sdl.h"

namespace {

constexpr uint32_t N_QUADS = 10000, N_TEXTURES = 8, N_LAYERS = 4;

struct Scene {
	TexHandle tex[N_TEXTURES];
	std::vector<TexHandle> shuffled;  // texture per quad, in queue order
	std::vector<TexHandle> grouped;
	std::vector<TexHandle> alternating;  // two textures, left unsorted: a bind per quad
};

Scene* scene() {
	static Scene* s = nullptr;
	if (s) return s;
	s = new Scene;
	log_init(nullptr, LOG_LEVEL_WARNING);
	video_init(64, 64, "bench");
	std::vector<Color> px(16 * 16, COLOR_RGBA(255, 255, 255, 255));
	for (uint32_t i = 0; i < N_TEXTURES; ++i) {
		s->tex[i] = tex_create(16, 16);
		tex_blit(s->tex[i], px.data(), 0, 0, 16, 16);
	}
	uint32_t seed = 12345;
	for (uint32_t i = 0; i < N_QUADS / N_LAYERS; ++i) {
		seed = seed * 1664525u + 1013904223u;
		s->shuffled.push_back(s->tex[(seed >> 16) % N_TEXTURES]);
		s->grouped.push_back(s->tex[i * N_TEXTURES / (N_QUADS / N_LAYERS)]);
		s->alternating.push_back(s->tex[i % 2]);
	}
	return s;
}

void queue(const std::vector<TexHandle>& order) {
	for (uint32_t layer = 0; layer < N_LAYERS; ++layer) {
		for (uint32_t i = 0; i < order.size(); ++i) {
			float x = (float)(i % 30) * 2.0f, y = (float)((i / 30) % 30) * 2.0f;
			RectF d{x, y, x + 2.0f, y + 2.0f};
			video_draw_rect(order[i], layer, nullptr, &d, COLOR_RGBA(255, 255, 255, 255));
		}
	}
}

void run(benchmark::State& state, const std::vector<TexHandle>* order) {
	scene();
	for (auto _ : state) {
		state.PauseTiming();
		if (order) queue(*order);
		state.ResumeTiming();
		video_present();
	}
	const VideoStats* st = video_stats();
	state.counters["binds"] = st->n_tex_binds;
	state.counters["runs"] = st->n_batches;
	state.counters["quads"] = st->n_rects;
}

void BM_PresentShuffled(benchmark::State& state) { run(state, &scene()->shuffled); }
void BM_PresentGrouped(benchmark::State& state) { run(state, &scene()->grouped); }
void BM_PresentAlternating(benchmark::State& state) { run(state, &scene()->alternating); }
void BM_PresentEmpty(benchmark::State& state) { run(state, nullptr); }

void BM_QueueOnly(benchmark::State& state) {
	Scene* s = scene();
	for (auto _ : state) {
		queue(s->shuffled);
		state.PauseTiming();
		video_present();
		state.ResumeTiming();
	}
}

BENCHMARK(BM_PresentShuffled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentGrouped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentAlternating)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueueOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
