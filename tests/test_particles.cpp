// Particle systems: the description reader on texts in memory, emission and
// lifetime arithmetic against chosen update times, the random draws of a
// seeded generator, the instance table, drawing read back from a real
// window, the fatal errors and the particles script module.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <utility>
#include <vector>

#include "frame_grab.h"
#include "image.h"
#include "lua_harness.h"
#include "memory.h"
#include "particles.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"
#include "utils.h"

namespace {

constexpr uint32_t W = 128, H = 128, LAYER = 3;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color RED = COLOR_RGBA(255, 0, 0, 255);
const Color BLUE = COLOR_RGBA(0, 0, 255, 255);
const double DEG = 0.017453292516666667;

using Props = std::vector<std::pair<std::string, std::string>>;

// Every property in its required order: one still, white particle of 16x16
// a second, living one second, with every end value kept.
const Props BASE = {
	{"texture", "dot.png"}, {"tex_source", "0,0,16,16"}, {"max_particles", "100"},
	{"duration", "1"}, {"direction", "0"}, {"emission_rate", "1"},
	{"min_lifetime", "1"}, {"max_lifetime", "1"},
	{"min_start_dir", "0"}, {"max_start_dir", "0"}, {"min_start_speed", "0"}, {"max_start_speed", "0"},
	{"min_end_dir", "-200"}, {"max_end_dir", "-200"}, {"min_end_speed", "-200"}, {"max_end_speed", "-200"},
	{"min_start_size", "1"}, {"max_start_size", "1"}, {"min_end_size", "-200"}, {"max_end_size", "-200"},
	{"min_start_angle", "0"}, {"max_start_angle", "0"}, {"min_end_angle", "-200"}, {"max_end_angle", "-200"},
	{"min_start_color", "255,255,255,255"}, {"max_start_color", "255,255,255,255"},
	{"min_end_color", "0,0,0,0"}, {"max_end_color", "0,0,0,0"},
};

// A psystem node: BASE with some values replaced; a value "-" drops the property.
std::string psystem(const std::string& name, const Props& over = {}) {
	std::string s = "( psystem " + name;
	for (const auto& p : BASE) {
		std::string value = p.second;
		for (const auto& o : over)
			if (o.first == p.first) value = o.second;
		if (value != "-") s += " ( " + p.first + " \"" + value + "\" )";
	}
	return s + " )";
}

std::string doc(const std::string& systems) { return "( particles _ " + systems + " )"; }

struct Parsed {
	const char* error = nullptr;
	uint32_t count = 0;
	PSystemDesc descs[PARTICLES_MAX_DESCS];
	ParticleTexPath tex[PARTICLES_MAX_DESCS];
};

Parsed parse(const std::string& text, const char* prefix = "gfx/") {
	Parsed p;
	p.error = particles_parse(text.c_str(), "p.mml", prefix, p.descs, &p.count, p.tex);
	return p;
}

// ---------------------------------------------------------------------------
// Reading descriptions

TEST(ParticlesParse, ReadsPropertiesInOrderAndConvertsDegrees) {
	// Texture first among the children; other nodes may stand between the
	// properties.
	std::string spark = "( psystem spark ( note x ) ( texture s.png ) ( tex_source 1,2,17,34 ) ( max_particles 9 )"
		" ( duration 2.5 ) ( direction 1.5 ) ( emission_rate 40 ) ( min_lifetime 0.5 ) ( max_lifetime 0.75 )"
		" ( min_start_dir 90 ) ( max_start_dir 180 ) ( other 1 ) ( min_start_speed 10 ) ( max_start_speed 20 )"
		" ( min_end_dir -45 ) ( max_end_dir 45 ) ( min_end_speed 1 ) ( max_end_speed 2 )"
		" ( min_start_size 0.5 ) ( max_start_size 1 ) ( min_end_size 2 ) ( max_end_size 3 )"
		" ( min_start_angle 30 ) ( max_start_angle 60 ) ( min_end_angle -101 ) ( max_end_angle -300 )"
		" ( min_start_color 1,2,3,4 ) ( max_start_color 255,0,128,255 ) ( min_end_color 0,0,0,0 ) ( max_end_color 0,0,0,0 ) )";
	Parsed p = parse(doc(spark + psystem(std::string(32, 'n'))));
	ASSERT_EQ(p.error, nullptr) << p.error;
	ASSERT_EQ(p.count, 2u);
	const PSystemDesc& d = p.descs[0];
	EXPECT_STREQ(d.name, "spark");
	EXPECT_STREQ(p.tex[0], "gfx/s.png");
	EXPECT_EQ(d.texture, 0u);
	EXPECT_EQ(d.tex_source.left, 1.0f);
	EXPECT_EQ(d.tex_source.bottom, 34.0f);
	EXPECT_EQ(d.max_particles, 9u);
	EXPECT_EQ(d.duration, 2.5f);
	EXPECT_EQ(d.direction, 1.5f);  // radians as written
	EXPECT_EQ(d.emission_rate, 40.0f);
	EXPECT_EQ(d.max_lifetime, 0.75f);
	EXPECT_EQ(d.min_start_dir, (float)(90 * DEG));
	EXPECT_EQ(d.max_start_dir, (float)(180 * DEG));
	EXPECT_EQ(d.min_end_dir, (float)(-45 * DEG));
	EXPECT_EQ(d.max_start_speed, 20.0f);
	EXPECT_EQ(d.min_start_size, 0.5f);
	EXPECT_EQ(d.max_end_size, 3.0f);
	EXPECT_EQ(d.max_start_angle, (float)(60 * DEG));
	EXPECT_EQ(d.min_end_angle, (float)(-101 * DEG));
	EXPECT_EQ(d.min_start_color, COLOR_RGBA(1, 2, 3, 4));
	EXPECT_EQ(d.max_start_color, COLOR_RGBA(255, 0, 128, 255));
	EXPECT_STREQ(p.descs[1].name, std::string(32, 'n').c_str());
}

TEST(ParticlesParse, RejectsBadDescriptionsWithTheirMessage) {
	std::string many;
	for (int i = 0; i < 32; ++i) many += psystem("s" + std::to_string(i));
	ASSERT_EQ(parse(doc(many)).count, 32u);
	const std::string prefix(100, 'p');
	struct Case {
		const char* what;
		std::string text;
		std::string message;
	} cases[] = {
		{"unparsable", "( particles _ ( psystem a )", "Failed to deserialize particle description file"},
		{"wrong root", "( sprsheet _ )", "Invalid particle description file"},
		{"other child", doc(psystem("a") + "( emitter b )"), "Bad particle system description"},
		{"name of 33", doc(psystem(std::string(33, 'n'))), "Particle system name " + std::string(33, 'n') + " is too long"},
		{"no texture", doc(psystem("a", {{"texture", "-"}})), "Property texture is missing or in wrong place"},
		{"texture after the rest", doc("( psystem a ( tex_source 0,0,1,1 ) ( max_particles 1 ) ( texture t.png ) )"), "Missing prop"},
		{"no duration", doc(psystem("a", {{"duration", "-"}})), "Missing prop"},
		{"no last colour", doc(psystem("a", {{"max_end_color", "-"}})), "Missing prop"},
		{"swapped pair", doc("( psystem a ( texture t.png ) ( max_particles 1 ) ( tex_source 0,0,1,1 ) )"), "Missing prop"},
		// The table holds 32; a 33rd must not be written past it.
		{"33 systems", doc(many + psystem("extra")), "Particle description file p.mml has more than 32 systems"},
		{"texture path of 128", doc(psystem("a", {{"texture", std::string(28, 't')}})),
		 "Texture path of psystem a in p.mml longer than 127 characters"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Parsed p = parse(c.text, prefix.c_str());
		ASSERT_NE(p.error, nullptr);
		EXPECT_EQ(p.error, c.message);
	}
	// Exactly 127 characters is a path.
	Parsed p = parse(doc(psystem("a", {{"texture", std::string(27, 't')}})), prefix.c_str());
	ASSERT_EQ(p.error, nullptr);
	EXPECT_EQ(std::string(p.tex[0]), prefix + std::string(27, 't'));
}

void init_in_child(const std::string& prefix, const std::string& file) {
	particles_init_ex(prefix.c_str(), file.c_str(), LAYER);
	exit(0);
}

void spawn_in_child(const std::string& prefix, const std::string& file, const char* name) {
	particles_init_ex(prefix.c_str(), file.c_str(), LAYER);
	Vector2 pos = {0, 0};
	particles_spawn(name, &pos, 0);
	exit(0);
}

TEST(ParticlesDeathTest, LoadAndSpawnErrorsAreFatal) {
	TempDir dir;
	const std::string prefix = dir.path + "/";
	write_file(dir.file("bad.mml"), doc(psystem("a", {{"emission_rate", "-"}})));
	EXPECT_EXIT(init_in_child(prefix, "bad.mml"), testing::ExitedWithCode(1), "ERROR: Missing prop");
	std::string many;
	for (int i = 0; i < 33; ++i) many += psystem("s" + std::to_string(i));
	write_file(dir.file("many.mml"), doc(many));
	EXPECT_EXIT(init_in_child(prefix, "many.mml"), testing::ExitedWithCode(1),
	            "ERROR: Particle description file .*/many\\.mml has more than 32 systems");
	// 255 characters are a path (the missing file is reported), 256 are not.
	const std::string name255(255 - prefix.size(), 'f');
	EXPECT_EXIT(init_in_child(prefix, name255), testing::ExitedWithCode(1), "ERROR: .*" + name255);
	EXPECT_EXIT(init_in_child(prefix, name255 + "f"), testing::ExitedWithCode(1),
	            "ERROR: Particle description path longer than 255 characters: .*" + name255 + "f");
	write_file(dir.file("empty.mml"), doc(""));
	EXPECT_EXIT(spawn_in_child(prefix, "empty.mml", "spark"), testing::ExitedWithCode(1),
	            "ERROR: Trying to spawn psystem with non-existing description");
}

// ---------------------------------------------------------------------------
// Running instances on a real window

class Particles : public testing::Test {
protected:
	TempDir dir;
	bool loaded = false;

	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "particles");
		std::vector<Color> white(16 * 16, 0xFFFFFFFFu);
		image_write_png(dir.file("dot.png").c_str(), 16, 16, white.data());
	}
	void TearDown() override {
		if (loaded) particles_close();
		video_close();
	}
	void load(const std::string& systems) {
		if (loaded) particles_close();
		write_file(dir.file("p.mml"), doc(systems));
		particles_init_ex((dir.path + "/").c_str(), "p.mml", LAYER);
		loaded = true;
	}
	static const PSystem* spawn(const char* name, Vector2 pos = {0, 0}, float dir = 0) {
		return particles_spawn(name, &pos, dir);
	}
};

// Each row loads one system, spawns it after a first update at t 10 (which
// only records the time) and then updates at the listed ages.
struct EmitCase {
	const char* what;
	Props props;
	std::vector<float> ages;
	uint32_t count;     // live particles after the last update
	float accum;        // emission time left
	bool active;
	uint32_t emitted;   // by the statistics
};

TEST_F(Particles, EmissionFollowsRateDurationAndLifetime) {
	const EmitCase cases[] = {
		// 0.25 - 0.1 > 0 twice; 0.05 remains.
		{"rate 10, one update of 0.25", {{"emission_rate", "10"}}, {0.25f}, 2, 0.05f, true, 2},
		// Time accumulates at age 0.5 but not at 1.0; the particle born at
		// 0.5 dies at 0.8, yet the instance lives on until age passes 1.
		{"duration 1 in steps of 0.5", {{"emission_rate", "4"}, {"min_lifetime", "0.3"}, {"max_lifetime", "0.3"}}, {0.5f, 1.0f}, 0, 0.25f, true, 1},
		{"... freed once past it", {{"emission_rate", "4"}, {"min_lifetime", "0.3"}, {"max_lifetime", "0.3"}}, {0.5f, 1.0f, 1.5f}, 0, 0.25f, false, 1},
		{"still draining", {{"emission_rate", "4"}, {"min_lifetime", "2"}, {"max_lifetime", "2"}}, {0.5f, 1.5f}, 1, 0.25f, true, 1},
		// A full instance uses the time up all the same.
		{"full", {{"emission_rate", "10"}, {"max_particles", "3"}}, {0.55f}, 3, 0.05f, true, 5},
		{"rate 0", {{"emission_rate", "0"}}, {0.5f, 1.5f}, 0, 0.5f, false, 0},
		{"negative rate", {{"emission_rate", "-5"}}, {0.5f}, 0, 0.5f, true, 0},
		// Born and dead in the same breath: gone at the next update.
		{"lifetime 0", {{"emission_rate", "4"}, {"min_lifetime", "0"}, {"max_lifetime", "0"}}, {0.3f}, 1, 0.05f, true, 1},
		{"... dies at its first update", {{"emission_rate", "4"}, {"min_lifetime", "0"}, {"max_lifetime", "0"}}, {0.3f, 0.31f}, 0, 0.06f, true, 1},
	};
	for (const EmitCase& c : cases) {
		SCOPED_TRACE(c.what);
		load(psystem("s", c.props));
		particles_update(10.0f);
		const PSystem* s = spawn("s");
		ASSERT_NE(s, nullptr);
		for (float age : c.ages) particles_update(10.0f + age);
		EXPECT_EQ(s->count, c.count);
		EXPECT_NEAR(s->emit_accum, c.accum, 1e-5);
		EXPECT_EQ(s->active, c.active);
		EXPECT_EQ(particle_stats()->emitted, c.emitted);
	}
}

TEST_F(Particles, UpdatesCountTimeAndStatistics) {
	load(psystem("s", {{"emission_rate", "10"}, {"min_lifetime", "0.5"}, {"max_lifetime", "0.5"}}));
	const PSystem* a = spawn("s");
	// The first update only records the time.
	particles_update(100.0f);
	EXPECT_EQ(a->age, 0.0f);
	EXPECT_EQ(particle_stats()->systems, 0u);
	particles_update(100.25f);
	const PSystem* b = spawn("s");
	particles_update(100.5f);
	EXPECT_EQ(a->age, 0.5f);
	EXPECT_EQ(b->age, 0.25f);
	EXPECT_EQ(particle_stats()->systems, 2u);
	// Live particles are counted before this update's emission.
	EXPECT_EQ(particle_stats()->particles, 2u);
	// The same time again, or an earlier one, updates nothing.
	particles_update(100.5f);
	particles_update(100.4f);
	EXPECT_EQ(a->age, 0.5f);
	EXPECT_EQ(particle_stats()->systems, 0u);
	// Past one second the counts move to the previous-second fields.
	particles_update(100.9f);
	uint32_t emitted = particle_stats()->emitted, died = particle_stats()->died;
	EXPECT_GT(died, 0u);
	particles_update(101.3f);
	EXPECT_EQ(particle_stats()->emitted_last, emitted);
	EXPECT_EQ(particle_stats()->died_last, died);
	EXPECT_EQ(particle_stats()->descs, 1u);
}

// The values a particle gets from the generator draws r[0], r[1], ... in the
// fixed order; kept end values draw nothing.
TEST_F(Particles, SeededDrawsGiveKnownParticles) {
	const Props drawn = {
		{"direction", "0.25"}, {"emission_rate", "5"}, {"min_lifetime", "1"}, {"max_lifetime", "2"},
		{"min_start_dir", "0"}, {"max_start_dir", "90"}, {"min_start_speed", "10"}, {"max_start_speed", "20"},
		{"min_start_color", "0,0,0,0"}, {"max_start_color", "200,100,50,250"},
		{"min_start_size", "1"}, {"max_start_size", "2"}, {"min_start_angle", "0"}, {"max_start_angle", "45"},
		{"min_end_dir", "90"}, {"max_end_dir", "180"}, {"min_end_speed", "30"}, {"max_end_speed", "40"},
		{"min_end_color", "10,10,10,10"}, {"max_end_color", "250,250,250,250"},
		{"min_end_size", "3"}, {"max_end_size", "4"}, {"min_end_angle", "90"}, {"max_end_angle", "180"},
	};
	Props kept(drawn.begin(), drawn.begin() + 14);
	load(psystem("drawn", drawn) + psystem("kept", kept));
	for (const char* name : {"drawn", "kept"}) {
		SCOPED_TRACE(name);
		bool keep = name[0] == 'k';
		particles_update(10.0f);
		const PSystem* s = spawn(name, {40, 50}, 0.5f);
		rand_init(1234);
		particles_update(10.25f);
		const float after = rand_float();
		ASSERT_EQ(s->count, 1u);
		const Particle& p = s->particles[0];
		const PSystemDesc& d = *s->desc;

		rand_init(1234);
		float r[12];
		for (float& v : r) v = rand_float();
		auto at = [&](float a, float b, float t) { return a + (b - a) * t; };
		const float dir = 0.5f + 0.25f;
		EXPECT_EQ(s->direction, dir);
		EXPECT_EQ(p.birth, 0.25f);
		EXPECT_EQ(p.death, 0.25f + at(1, 2, r[0]));
		EXPECT_EQ(p.start_dir, at(0, d.max_start_dir, r[1]) + dir);
		EXPECT_EQ(p.start_speed, at(10, 20, r[2]));
		EXPECT_EQ(p.start_color, color_lerp(0, COLOR_RGBA(200, 100, 50, 250), r[3]));
		EXPECT_EQ(p.start_size, at(1, 2, r[4]));
		EXPECT_EQ(p.start_angle, at(0, d.max_start_angle, r[5]));
		// Not moved in the update that made it.
		EXPECT_EQ(p.pos.x, 40.0f);
		EXPECT_EQ(p.pos.y, 50.0f);
		if (keep) {
			EXPECT_EQ(p.end_dir, p.start_dir);
			EXPECT_EQ(p.end_speed, p.start_speed);
			EXPECT_EQ(p.end_color, p.start_color);
			EXPECT_EQ(p.end_size, p.start_size);
			EXPECT_EQ(p.end_angle, p.start_angle);
		} else {
			EXPECT_EQ(p.end_dir, at(d.min_end_dir, d.max_end_dir, r[6]) + dir);
			EXPECT_EQ(p.end_speed, at(30, 40, r[7]));
			EXPECT_EQ(p.end_color, color_lerp(COLOR_RGBA(10, 10, 10, 10), 0xFAFAFAFAu, r[8]));
			EXPECT_EQ(p.end_size, at(3, 4, r[9]));
			// The direction is not added to the angle.
			EXPECT_EQ(p.end_angle, at(d.min_end_angle, d.max_end_angle, r[10]));
		}
		// Exactly as many draws were taken.
		EXPECT_EQ(after, r[keep ? 6 : 11]);

		if (keep) {
			// Moves along its fixed heading at its fixed speed.
			Particle before = p;
			particles_update(10.35f);
			float step = (10.35f - 10.25f) * before.start_speed;
			EXPECT_NEAR(p.pos.x, 40.0f + step * cosf(before.start_dir), 1e-3);
			EXPECT_NEAR(p.pos.y, 50.0f + step * sinf(before.start_dir), 1e-3);
		}
		load(psystem("drawn", drawn) + psystem("kept", kept));
	}
}

// Each end property with both bounds below -100 keeps the start value; -100
// itself, or one bound above, is a range like any other. Angles are compared
// back in degrees from their stored radians, where -100 may land a hair
// below -100, so they are tried at -99.
TEST_F(Particles, EndValuesBelowMinus100KeepTheStart) {
	struct Case {
		const char* what;
		Props props;
		bool (*same)(const Particle&);  // the end value equals the start value
		bool kept;
	};
	auto speed = [](const Particle& p) { return p.end_speed == p.start_speed; };
	auto dir = [](const Particle& p) { return p.end_dir == p.start_dir; };
	auto color = [](const Particle& p) { return p.end_color == p.start_color; };
	auto size = [](const Particle& p) { return p.end_size == p.start_size; };
	auto angle = [](const Particle& p) { return p.end_angle == p.start_angle; };
	const Props varied = {{"emission_rate", "5"}, {"min_start_speed", "10"}, {"max_start_speed", "20"},
		{"min_start_dir", "0"}, {"max_start_dir", "90"}, {"min_start_color", "10,20,30,40"},
		{"max_start_color", "200,200,200,200"}, {"min_start_size", "1"}, {"max_start_size", "2"},
		{"min_start_angle", "0"}, {"max_start_angle", "90"}};
	const Case cases[] = {
		{"speed -200, -150", {{"min_end_speed", "-200"}, {"max_end_speed", "-150"}}, speed, true},
		{"speed -101, -101", {{"min_end_speed", "-101"}, {"max_end_speed", "-101"}}, speed, true},
		{"speed -200, 0", {{"min_end_speed", "-200"}, {"max_end_speed", "0"}}, speed, false},
		{"speed -100, -100", {{"min_end_speed", "-100"}, {"max_end_speed", "-100"}}, speed, false},
		{"dir -101 degrees", {{"min_end_dir", "-101"}, {"max_end_dir", "-500"}}, dir, true},
		{"dir -99 degrees", {{"min_end_dir", "-99"}, {"max_end_dir", "-99"}}, dir, false},
		{"colours 0", {{"min_end_color", "0,0,0,0"}, {"max_end_color", "0,0,0,0"}}, color, true},
		{"colour not 0", {{"min_end_color", "0,0,0,1"}, {"max_end_color", "0,0,0,0"}}, color, false},
		{"size -150", {{"min_end_size", "-150"}, {"max_end_size", "-150"}}, size, true},
		{"angle -101 degrees", {{"min_end_angle", "-101"}, {"max_end_angle", "-101"}}, angle, true},
		{"angle 10 degrees", {{"min_end_angle", "10"}, {"max_end_angle", "10"}}, angle, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		Props props = varied;
		props.insert(props.end(), c.props.begin(), c.props.end());
		load(psystem("s", props));
		particles_update(10.0f);
		const PSystem* s = spawn("s", {0, 0}, 1.0f);
		particles_update(10.25f);
		ASSERT_EQ(s->count, 1u);
		EXPECT_EQ(c.same(s->particles[0]), c.kept);
	}
	// A range that is not kept still draws: -99 degrees plus the direction.
	load(psystem("s", {{"emission_rate", "5"}, {"min_end_dir", "-99"}, {"max_end_dir", "-99"}}));
	particles_update(10.0f);
	const PSystem* s = spawn("s", {0, 0}, 1.0f);
	particles_update(10.25f);
	EXPECT_EQ(s->particles[0].end_dir, (float)(-99 * DEG) + 1.0f);
}

TEST_F(Particles, FortyEightInstancesAtMost) {
	MemStats before;
	mem_stats(&before);
	load(psystem("s", {{"max_particles", "9"}}) + psystem("big", {{"max_particles", "2000"}}));
	std::vector<const PSystem*> running;
	for (int i = 0; i < 48; ++i) {
		running.push_back(spawn(i % 2 ? "s" : "big", {(float)i, 0}));
		ASSERT_NE(running.back(), nullptr);
		EXPECT_EQ(running.back(), particles_system(i));
	}
	EXPECT_EQ(spawn("s"), nullptr);
	for (int i = 0; i < 48; ++i) EXPECT_EQ(running[i]->pos.x, (float)i);
	EXPECT_EQ(particles_system(48), nullptr);

	// A finished instance frees its slot, which the next spawn takes.
	particles_update(1.0f);
	particles_update(2.5f);
	EXPECT_FALSE(particles_system(7)->active);
	EXPECT_EQ(spawn("big", {99, 0}), particles_system(0));
	EXPECT_EQ(spawn("s"), particles_system(1));

	// Closing gives back every buffer, pooled or not.
	particles_close();
	loaded = false;
	MemStats after;
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
	load(psystem("s"));
	EXPECT_EQ(particle_stats()->descs, 1u);
}

Color rgb(const Frame& f, uint32_t x, uint32_t y) { return f.at(x, y) | 0xFF000000u; }

TEST_F(Particles, DrawsScaledTurnedAndTintedQuadsAtMidLife) {
	// Born at age 0.25 with a lifetime of 1, drawn at age 0.75: half-way.
	const Props grow = {{"duration", "0.3"}, {"emission_rate", "5"},
		{"min_end_size", "3"}, {"max_end_size", "3"},
		{"min_start_color", "255,0,0,255"}, {"max_start_color", "255,0,0,255"},
		{"min_end_color", "0,0,255,255"}, {"max_end_color", "0,0,255,255"}};
	Props turn = grow;
	turn.push_back({"min_end_angle", "90"});
	turn.push_back({"max_end_angle", "90"});
	// No lifetime: drawn as born (16x16) instead of from a division by zero.
	const Props flash = {{"duration", "2"}, {"emission_rate", "3"}, {"min_lifetime", "0"}, {"max_lifetime", "0"},
		{"min_end_size", "3"}, {"max_end_size", "3"}};
	load(psystem("grow", grow) + psystem("turn", turn) + psystem("flash", flash));
	particles_update(1.0f);
	spawn("grow", {32, 32});
	spawn("turn", {96, 96});
	particles_update(1.25f);
	spawn("flash", {96, 32});
	particles_update(1.75f);
	particles_draw();
	video_present();
	Frame f = grab_frame(W, H);

	const Color mid = color_lerp(RED, BLUE, 0.5f) | 0xFF000000u;
	// 32x32 around (32, 32): pixels 16..47.
	for (auto xy : std::vector<std::pair<int, int>>{{17, 17}, {46, 46}, {17, 46}, {32, 32}})
		EXPECT_TRUE(near_rgb(rgb(f, xy.first, xy.second), mid)) << xy.first << "," << xy.second;
	for (auto xy : std::vector<std::pair<int, int>>{{14, 32}, {49, 32}, {32, 14}, {32, 49}})
		EXPECT_EQ(rgb(f, xy.first, xy.second), BLACK) << xy.first << "," << xy.second;
	// Turned 45 degrees: the corners of the square are empty, the points
	// of the diamond reach past its sides.
	EXPECT_TRUE(near_rgb(rgb(f, 96 + 20, 96), mid));
	EXPECT_TRUE(near_rgb(rgb(f, 96, 96 - 20), mid));
	EXPECT_EQ(rgb(f, 96 + 13, 96 + 13), BLACK);
	EXPECT_EQ(rgb(f, 96 - 13, 96 - 13), BLACK);
	// The flash, spawned at t 1.25, emitted one particle at t 1.75, drawn at its start size.
	EXPECT_EQ(rgb(f, 96 + 6, 32 + 6), 0xFFFFFFFFu);
	EXPECT_EQ(rgb(f, 96 + 10, 32), BLACK);
	EXPECT_EQ(video_stats()->layer_rects[LAYER], 3u);
}

// ---------------------------------------------------------------------------
// Script module

class ParticlesScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "ml_particles");
		std::vector<Color> white(16 * 16, 0xFFFFFFFFu);
		image_write_png(dir.file("dot.png").c_str(), 16, 16, white.data());
		write_file(dir.file("particles.mml"), doc(psystem("s", {{"direction", "0.25"}, {"emission_rate", "10"}})));
		LuaTest::SetUp();
		lua_pushstring(L, (dir.path + "/").c_str());
		lua_setglobal(L, "DIR");
	}
	void TearDown() override {
		lua_run("particles.close()");
		LuaTest::TearDown();
		video_close();
		_time_set_ms(0);
	}
};

TEST_F(ParticlesScript, SpawnUpdateAndDraw) {
	ASSERT_LUA("particles.init(DIR, 5)");
	ASSERT_LUA("particles.update(1) particles.spawn('s', vec2(10, 20), 0.5) particles.spawn('s', vec2(64, 64))");
	const PSystem* a = particles_system(0);
	ASSERT_TRUE(a->active);
	EXPECT_EQ(a->pos.x, 10.0f);
	EXPECT_EQ(a->pos.y, 20.0f);
	EXPECT_EQ(a->direction, 0.75f);
	EXPECT_EQ(particles_system(1)->direction, 0.25f);

	ASSERT_LUA("particles.update(1.25)");
	EXPECT_EQ(a->count, 2u);
	// Without a time the game clock is used.
	_time_set_ms(1500);
	ASSERT_LUA("particles.update()");
	EXPECT_EQ(a->age, 0.5f);
	ASSERT_LUA("particles.update(1.5)");
	EXPECT_EQ(particle_stats()->systems, 0u);

	ASSERT_LUA("particles.draw()");
	video_present();
	EXPECT_EQ(video_stats()->layer_rects[5], a->count + particles_system(1)->count);
	EXPECT_EQ(rgb(grab_frame(W, H), 64, 64), 0xFFFFFFFFu);
}

TEST_F(ParticlesScript, SpawnedEmitterMovesAndStops) {
	write_file(dir.file("particles.mml"), doc(psystem("s", {{"emission_rate", "10"}, {"duration", "10"}})));
	ASSERT_LUA("particles.init(DIR, 5) particles.update(1) h = particles.spawn('s', vec2(10, 20))");
	EXPECT_LUA("check(particles.alive(h)) check_eq(getmetatable(h), debug.getregistry()['_PSystemHandle.mt'])");
	const PSystem* a = particles_system(0);
	ASSERT_LUA("particles.update(1.25) particles.move(h, vec2(64, 32)) particles.update(1.45)");
	ASSERT_EQ(a->count, 4u);
	// Still particles: each stays where the emitter was at its birth.
	int at_start = 0, moved = 0;
	for (uint32_t i = 0; i < a->count; ++i) {
		const Vector2 p = a->particles[i].pos;
		at_start += p.x == 10.0f && p.y == 20.0f;
		moved += p.x == 64.0f && p.y == 32.0f;
	}
	EXPECT_EQ(at_start, 2);
	EXPECT_EQ(moved, 2);

	// Stopped: no more particles, the live ones live out, then it ends.
	ASSERT_LUA("particles.stop(h) particles.update(1.95)");
	EXPECT_EQ(a->count, 4u);
	EXPECT_LUA("check(particles.alive(h))");
	ASSERT_LUA("particles.update(2.5)");
	EXPECT_FALSE(a->active);
	EXPECT_LUA(R"(
		check(not particles.alive(h))
		particles.move(h, vec2(0, 0)) particles.stop(h)
		-- the slot's next spawn is not the old handle's
		local h2 = particles.spawn('s', vec2(1, 1))
		check(particles.alive(h2)) check(not particles.alive(h))
		particles.stop(h)
		particles.update(2.75)
	)");
	EXPECT_TRUE(a->active);
	EXPECT_EQ(a->count, 2u);
	EXPECT_LUA(R"(
		check_error('wrong number of arguments provided to particles.move', particles.move, h)
		check_error('bad pos', particles.move, h, 5)
		check_error_match('_PSystemHandle.mt expected', particles.stop, 5)
	)");
}

TEST_F(ParticlesScript, ArgumentErrors) {
	EXPECT_LUA(R"(
		check_error('bad layer', particles.init, DIR, 16)
		check_error('bad layer', particles.init, DIR, -1)
		particles.init(DIR, 15)
		check_error('wrong number of arguments provided to particles.spawn', particles.spawn, 's')
		check_error('wrong number of arguments provided to particles.spawn', particles.spawn, 's', vec2(0, 0), 1, 2)
		check_error('bad pos', particles.spawn, 's', 5)
		check_error('bad pos', particles.spawn, 's', rect(0, 0, 1, 1))
		check_error('wrong number of arguments provided to particles.update', particles.update, 1, 2)
	)");
}

}  // namespace
