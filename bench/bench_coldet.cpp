// The collision pass against a twin built on Box2D's broad phase, frame by
// frame on one scene: N circles of radius 4 in a square of side sqrt(N) * 20,
// each moving up to 2 units a frame on either axis and bouncing off the
// sides. Both count the touching pairs of every frame and must agree.
//
// The twin does what Box2D's contact manager does: a proxy per circle moved
// with MoveProxy, the pairs UpdatePairs reports kept until their fat boxes
// stop overlapping, and every kept pair whose circles touch counted.
//
// The two run interleaved (which goes first alternates by frame) so that a
// busy machine slows both alike; the counters are the per-frame medians of
// the thread's processor time in milliseconds and their ratio (Box2D over
// coldet). Built without Box2D (libbox2d-dev), only the coldet side runs.
#include <benchmark/benchmark.h>

#include <math.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "coldet.h"

#ifdef PRENNET_BOX2D_TWIN
#include <box2d/b2_broad_phase.h>
#endif

namespace {

constexpr float RADIUS = 4.0f;
// The cell size the binding advises for circles of radius 4.
constexpr float CELL_SIZE = 24.0f;

struct Scene {
	float side;
	std::vector<float> x, y, vx, vy;

	explicit Scene(int n) : side(sqrtf((float)n) * 20.0f) {
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> at(RADIUS, side - RADIUS), speed(-2.0f, 2.0f);
		for (int i = 0; i < n; ++i) {
			x.push_back(at(rng));
			y.push_back(at(rng));
			vx.push_back(speed(rng));
			vy.push_back(speed(rng));
		}
	}
	// Turns back a circle that would leave the square, then moves it.
	void step() {
		for (size_t i = 0; i < x.size(); ++i) {
			if (x[i] + vx[i] < RADIUS || x[i] + vx[i] > side - RADIUS) vx[i] = -vx[i];
			if (y[i] + vy[i] < RADIUS || y[i] + vy[i] > side - RADIUS) vy[i] = -vy[i];
			x[i] += vx[i];
			y[i] += vy[i];
		}
	}
};

#ifdef PRENNET_BOX2D_TWIN
// Only the twin needs the narrow test; coldet does its own.
bool touch(float ax, float ay, float bx, float by) {
	float rs = RADIUS + RADIUS, dx = ax - bx, dy = ay - by;
	return rs * rs >= dx * dx + dy * dy;
}
#endif

uint32_t coldet_pairs;
void count_pair(CDObj*, CDObj*) { coldet_pairs++; }

// The world moves its objects by the same float additions as the scene.
struct ColdetSide {
	CDWorld world;
	std::vector<CDObj*> objs;

	ColdetSide(const Scene& s, float cell_size) {
		coldet_init(&world, cell_size);
		for (size_t i = 0; i < s.x.size(); ++i)
			objs.push_back(coldet_new_circle(&world, vec2(s.x[i], s.y[i]), RADIUS, 1, 0));
	}
	~ColdetSide() { coldet_close(&world); }
	uint32_t frame(const Scene& s) {
		for (size_t i = 0; i < objs.size(); ++i) objs[i]->offset = vec2(s.vx[i], s.vy[i]);
		coldet_pairs = 0;
		coldet_process(&world, count_pair);
		return coldet_pairs;
	}
};

#ifdef PRENNET_BOX2D_TWIN
struct Box2dSide {
	b2BroadPhase bp;
	std::vector<int32> proxies;
	std::vector<uint64_t> kept;
	std::unordered_set<uint64_t> known;
	const Scene* scene;

	static b2AABB box(float x, float y) {
		b2AABB a;
		a.lowerBound = b2Vec2(x - RADIUS, y - RADIUS);
		a.upperBound = b2Vec2(x + RADIUS, y + RADIUS);
		return a;
	}
	explicit Box2dSide(const Scene& s) : scene(&s) {
		for (size_t i = 0; i < s.x.size(); ++i) proxies.push_back(bp.CreateProxy(box(s.x[i], s.y[i]), (void*)(uintptr_t)i));
	}
	// Called by UpdatePairs.
	void AddPair(void* a, void* b) {
		uint64_t i = (uintptr_t)a, j = (uintptr_t)b;
		uint64_t key = i < j ? (i << 32 | j) : (j << 32 | i);
		if (known.insert(key).second) kept.push_back(key);
	}
	uint32_t frame(const Scene& s) {
		for (size_t i = 0; i < proxies.size(); ++i) bp.MoveProxy(proxies[i], box(s.x[i], s.y[i]), b2Vec2(s.vx[i], s.vy[i]));
		bp.UpdatePairs(this);
		uint32_t n = 0;
		for (size_t k = 0; k < kept.size();) {
			uint32_t i = (uint32_t)(kept[k] >> 32), j = (uint32_t)kept[k];
			if (!bp.TestOverlap(proxies[i], proxies[j])) {
				known.erase(kept[k]);
				kept[k] = kept.back();
				kept.pop_back();
				continue;
			}
			n += touch(s.x[i], s.y[i], s.x[j], s.y[j]);
			++k;
		}
		return n;
	}
};
#endif

double median(std::vector<double> v) {
	std::sort(v.begin(), v.end());
	return v.empty() ? 0.0 : v[v.size() / 2];
}

// Processor time of this thread: other work on a shared machine stretches
// wall-clock time but hardly this.
double thread_ms() {
	timespec t;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

template <typename F>
double time_ms(F f) {
	double t0 = thread_ms();
	f();
	return thread_ms() - t0;
}

// One iteration is one frame of both sides.
void BM_CollisionFrame(benchmark::State& state) {
	int n = (int)state.range(0);
	Scene scene(n);
	ColdetSide ours(scene, CELL_SIZE);
	std::vector<double> ours_ms, twin_ms;
	uint32_t pairs = 0;
#ifdef PRENNET_BOX2D_TWIN
	Box2dSide twin(scene);
	bool twin_first = false;
#endif
	for (auto _ : state) {
		scene.step();
		uint32_t a = 0;
#ifdef PRENNET_BOX2D_TWIN
		uint32_t b = 0;
		twin_first = !twin_first;
		if (twin_first) twin_ms.push_back(time_ms([&] { b = twin.frame(scene); }));
		ours_ms.push_back(time_ms([&] { a = ours.frame(scene); }));
		if (!twin_first) twin_ms.push_back(time_ms([&] { b = twin.frame(scene); }));
		if (a != b) {
			state.SkipWithError(("frame " + std::to_string(ours_ms.size()) + ": coldet counts " + std::to_string(a) +
			                     " touching pairs, the twin " + std::to_string(b)).c_str());
			break;
		}
#else
		ours_ms.push_back(time_ms([&] { a = ours.frame(scene); }));
#endif
		pairs += a;
	}
	state.counters["coldet_ms"] = median(ours_ms);
	state.counters["pairs"] = ours_ms.empty() ? 0 : (double)pairs / (double)ours_ms.size();
#ifdef PRENNET_BOX2D_TWIN
	state.counters["box2d_ms"] = median(twin_ms);
	state.counters["ratio"] = median(twin_ms) / median(ours_ms);
#endif
}
BENCHMARK(BM_CollisionFrame)->Arg(1000)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionFrame)->Arg(10000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollisionFrame)->Arg(50000)->Iterations(60)->Unit(benchmark::kMillisecond);

// The pass alone over cell sizes, for the binding's advice (three times
// the circles' diameter).
void BM_ColdetCellSize(benchmark::State& state) {
	Scene scene(10000);
	ColdetSide ours(scene, (float)state.range(0));
	std::vector<double> ms;
	for (auto _ : state) {
		scene.step();
		ms.push_back(time_ms([&] { ours.frame(scene); }));
	}
	state.counters["coldet_ms"] = median(ms);
}
BENCHMARK(BM_ColdetCellSize)->Arg(8)->Arg(12)->Arg(16)->Arg(24)->Arg(32)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
