// Move and slide, frame by frame: N boxes of 10 x 10 in a 256 x 256 map of
// 16-pixel cells (a solid border, scattered solid cells and one-way
// platforms), crowded into its middle 80 x 80 cells, each moved every frame
// by its velocity with coldet_slide against the map and the other boxes.
// A box turns its velocity back along the normal of every contact, so the
// crowd keeps bumping into walls and into each other.
//
// The counter is the per-frame median of the thread's processor time in
// milliseconds (a busy machine stretches wall-clock time but hardly this),
// with the contacts per frame. At the end no two boxes may overlap.
#include <benchmark/benchmark.h>

#include <math.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <vector>

#include "btm_build.h"
#include "btm_format.h"
#include "coldet_slide.h"

namespace {

constexpr uint32_t SIDE = 256, TILE = 16;
constexpr uint32_t CROWD_FROM = 88, CROWD_TO = 168;  // cells of the crowded middle

std::string map_bytes() {
	BtmBuild b;
	b.tile_w = b.tile_h = TILE;
	b.width = b.height = SIDE;
	std::vector<uint8_t> cells(SIDE * SIDE, 0);
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(0.0f, 1.0f);
	for (uint32_t y = 0; y < SIDE; ++y)
		for (uint32_t x = 0; x < SIDE; ++x) {
			bool border = x == 0 || y == 0 || x == SIDE - 1 || y == SIDE - 1;
			float r = u(rng);
			if (border || r < 0.06f) b.set_solid(x, y);
			else if (r < 0.08f) {
				b.set_solid(x, y);
				cells[x + SIDE * y] = BTM_CELL_ONEWAY;
			}
		}
	b.extension = "BTMX";
	BtmBuild::u32(b.extension, 1);
	BtmBuild::u32(b.extension, 0);
	BtmBuild::u32(b.extension, 0);
	BtmBuild::u32(b.extension, 0);
	BtmBuild::block(b.extension, cells);
	return b.bytes();
}

double thread_ms() {
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

void BM_SlideFrame(benchmark::State& state) {
	int n = (int)state.range(0);
	std::string bytes = map_bytes();
	BtmData data;
	if (tilemap_parse_btm((const uint8_t*)bytes.data(), bytes.size(), &data) != BTM_OK) {
		state.SkipWithError("the map does not parse");
		return;
	}
	Tilemap* map = data.map;
	CDWorld world;
	coldet_init(&world, 32.0f);
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> at((float)(CROWD_FROM * TILE), (float)(CROWD_TO * TILE)), speed(-3.0f, 3.0f);
	std::vector<CDObj*> boxes;
	std::vector<Vector2> vel;
	while ((int)boxes.size() < n) {
		RectF r = rectf(at(rng), at(rng), 0, 0);
		r.right = r.left + 10;
		r.bottom = r.top + 10;
		// Start clear of cells and boxes.
		if (tilemap_collide(map, rectf(r.left - 1, r.top - 1, r.right + 2, r.bottom + 2))) continue;
		RectF pad = rectf(r.left - 1, r.top - 1, r.right + 1, r.bottom + 1);
		if (coldet_query_aabb(&world, &pad, ~0u, NULL)) continue;
		boxes.push_back(coldet_new_aabb(&world, &r, 1, 0));
		vel.push_back(vec2(speed(rng), speed(rng)));
	}
	DArray contacts = darray_create(sizeof(CDContact), 64);
	std::vector<double> ms;
	uint64_t total_contacts = 0;
	for (auto _ : state) {
		double t0 = thread_ms();
		for (size_t i = 0; i < boxes.size(); ++i) {
			darray_clear(&contacts);
			coldet_slide(&world, boxes[i], vel[i], map, NULL, NULL, &contacts);
			const CDContact* c = DARRAY_DATA(&contacts, CDContact);
			for (uint32_t k = 0; k < contacts.size; ++k) {
				if (c[k].normal.x != 0.0f) vel[i].x = c[k].normal.x * fabsf(vel[i].x);
				if (c[k].normal.y != 0.0f) vel[i].y = c[k].normal.y * fabsf(vel[i].y);
			}
			total_contacts += contacts.size;
		}
		ms.push_back(thread_ms() - t0);
	}
	// Swept moves never leave two boxes overlapping (beyond the skin).
	for (size_t i = 0; i < boxes.size(); ++i)
		for (size_t j = i + 1; j < boxes.size(); ++j) {
			Vector2 a = boxes[i]->pos, b = boxes[j]->pos;
			if (fabsf(a.x - b.x) < 10.0f - 0.05f && fabsf(a.y - b.y) < 10.0f - 0.05f) {
				state.SkipWithError("two boxes overlap");
				i = boxes.size();
				break;
			}
		}
	std::sort(ms.begin(), ms.end());
	state.counters["slide_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
	state.counters["contacts"] = ms.empty() ? 0.0 : (double)total_contacts / (double)ms.size();
	darray_free(&contacts);
	coldet_close(&world);
	tilemap_parsed_free(&data);
}
BENCHMARK(BM_SlideFrame)->Arg(1000)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlideFrame)->Arg(5000)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
