// Particle frame cost: 48 running systems of 2,000 live particles each,
// updated by a 60 Hz step, queued and presented, against the same scene in
// LÖVE 11.4's ParticleSystem (Debian's `love`, run once as a child on the
// same display; the same 8x8 texture, counts, rates and lifetimes). Both are
// reported in ms per frame; the LÖVE row carries the ratio to ours. Run
// under Xvfb.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image.h"
#include "particles.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"

namespace {

constexpr uint32_t WIN_W = 640, WIN_H = 480, SYSTEMS = 48;
constexpr float STEP = 1.0f / 60.0f;
// Lifetimes of 1 to 3 s at 1,200 per second keep every buffer full.
const char* const PSYSTEM = R"(
( particles _ ( psystem bench
    ( texture dot.png ) ( tex_source 0,0,8,8 ) ( max_particles 2000 )
    ( duration 1000000 ) ( direction 0 ) ( emission_rate 1200 )
    ( min_lifetime 1 ) ( max_lifetime 3 )
    ( min_start_dir 0 ) ( max_start_dir 360 ) ( min_start_speed 10 ) ( max_start_speed 50 )
    ( min_end_dir -200 ) ( max_end_dir -200 ) ( min_end_speed -200 ) ( max_end_speed -200 )
    ( min_start_size 0.5 ) ( max_start_size 0.5 ) ( min_end_size 1.5 ) ( max_end_size 1.5 )
    ( min_start_angle 0 ) ( max_start_angle 360 ) ( min_end_angle -200 ) ( max_end_angle -200 )
    ( min_start_color "255,200,50,255" ) ( max_start_color "255,200,50,255" )
    ( min_end_color "255,50,0,0" ) ( max_end_color "255,50,0,0" )
) )
)";

const char* const LOVE_CONF = R"(
function love.conf(t)
  t.window.width, t.window.height, t.window.vsync = 640, 480, 0
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
)";

// Warms up three seconds (updates only), then times `frames` frames and
// prints ms per frame.
const char* const LOVE_MAIN = R"(
function love.run()
  local frames = tonumber(arg[#arg]) or 60
  local img = love.graphics.newImage("dot.png")
  local systems = {}
  for i = 0, 47 do
    local ps = love.graphics.newParticleSystem(img, 2000)
    ps:setEmissionRate(1200)
    ps:setEmitterLifetime(-1)
    ps:setParticleLifetime(1, 3)
    ps:setDirection(0)
    ps:setSpread(2 * math.pi)
    ps:setSpeed(10, 50)
    ps:setSizes(0.5, 1.5)
    ps:setRotation(0, 2 * math.pi)
    ps:setColors(1, 200 / 255, 50 / 255, 1, 1, 50 / 255, 0, 0)
    ps:setPosition(40 + (i % 8) * 80, 40 + math.floor(i / 8) * 80)
    ps:start()
    systems[#systems + 1] = ps
  end
  local function frame()
    love.event.pump()
    love.graphics.clear(0, 0, 0, 1)
    for _, ps in ipairs(systems) do ps:update(1 / 60) end
    for _, ps in ipairs(systems) do love.graphics.draw(ps) end
    love.graphics.present()
  end
  for _ = 1, 180 do
    for _, ps in ipairs(systems) do ps:update(1 / 60) end
  end
  local live = 0
  for _, ps in ipairs(systems) do live = live + ps:getCount() end
  local t0 = love.timer.getTime()
  for _ = 1, frames do frame() end
  local ms = (love.timer.getTime() - t0) * 1000 / frames
  io.write(string.format("love_ms_per_frame %f live %d\n", ms, live))
  io.flush()
  return function() return 0 end
end
)";

const char* const FILES[] = {"dot.png", "particles.mml", "conf.lua", "main.lua"};

struct Scene {
	std::string dir;
	float t = 1.0f;
	~Scene() {
		for (const char* f : FILES) unlink((dir + "/" + f).c_str());
		rmdir(dir.c_str());
	}
};

void write_text(const std::string& path, const char* text) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) abort();
	fputs(text, f);
	fclose(f);
}

Scene* scene() {
	static Scene the_scene;
	static Scene* s = nullptr;
	if (s) return s;
	s = &the_scene;
	char tmpl[] = "/tmp/bench_particles_XXXXXX";
	if (!mkdtemp(tmpl)) abort();
	s->dir = tmpl;
	log_init(nullptr, LOG_LEVEL_WARNING);
	video_init(WIN_W, WIN_H, "bench");
	std::vector<Color> px(8 * 8, 0xFFFFFFFFu);
	image_write_png((s->dir + "/dot.png").c_str(), 8, 8, px.data());
	write_text(s->dir + "/particles.mml", PSYSTEM);
	write_text(s->dir + "/conf.lua", LOVE_CONF);
	write_text(s->dir + "/main.lua", LOVE_MAIN);
	particles_init((s->dir + "/").c_str(), 0);
	particles_update(s->t);
	for (uint32_t i = 0; i < SYSTEMS; ++i) {
		Vector2 pos = {40.0f + (float)(i % 8) * 80.0f, 40.0f + (float)(i / 8) * 80.0f};
		particles_spawn("bench", &pos, 0.0f);
	}
	// Three seconds fill every buffer.
	for (int i = 0; i < 180; ++i) particles_update(s->t += STEP);
	return s;
}

void BM_ParticlesFrame(benchmark::State& state) {
	Scene* s = scene();
	for (auto _ : state) {
		particles_update(s->t += STEP);
		particles_draw();
		video_present();
	}
	state.counters["live"] = particle_stats()->particles;
	state.counters["systems"] = particle_stats()->systems;
}

void BM_ParticlesUpdateOnly(benchmark::State& state) {
	Scene* s = scene();
	for (auto _ : state) particles_update(s->t += STEP);
	state.counters["live"] = particle_stats()->particles;
}

// Our frame timed by hand over the same frame count LÖVE is given, then
// LÖVE's own figure; the iteration time is LÖVE's ms per frame.
void BM_LoveFrame(benchmark::State& state) {
	Scene* s = scene();
	const int frames = 60;
	double t0 = (double)time_ms_current();
	for (int i = 0; i < frames; ++i) {
		particles_update(s->t += STEP);
		particles_draw();
		video_present();
	}
	double ours = ((double)time_ms_current() - t0) / frames;

	std::string cmd = "cd " + s->dir + " && love . " + std::to_string(frames) + " 2>/dev/null";
	FILE* p = popen(cmd.c_str(), "r");
	double love_ms = 0.0;
	int live = 0;
	if (p) {
		char line[256];
		while (fgets(line, sizeof(line), p))
			if (sscanf(line, "love_ms_per_frame %lf live %d", &love_ms, &live) == 2) break;
		pclose(p);
	}
	if (love_ms <= 0.0) {
		state.SkipWithError("love (package love) did not run");
		return;
	}
	for (auto _ : state) state.SetIterationTime(love_ms / 1000.0);
	state.counters["live"] = live;
	state.counters["prennet_ms"] = ours;
	state.counters["love_ms"] = love_ms;
	state.counters["love_over_prennet"] = love_ms / ours;
}

BENCHMARK(BM_ParticlesFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticlesUpdateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoveFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
