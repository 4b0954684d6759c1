// particles: named particle systems described in one MML file. Running
// instances live in a fixed table; each keeps its live particles in one flat
// buffer, advanced by particles_update and queued as rotated, tinted quads on
// one video layer by particles_draw. Main thread only.
#pragma once

#include <stdint.h>

#include "sys_gfx_sdl.h"
#include "utils.h"

enum {
	PARTICLES_MAX_DESCS = 32,
	PARTICLES_MAX_SYSTEMS = 48,
	// Longest system name, terminator excluded.
	PARTICLES_NAME_MAX = 32,
	// Longest prefix + description file name, terminator excluded.
	PARTICLES_PATH_MAX = 255,
	// Longest prefix + texture name, terminator excluded.
	PARTICLES_TEX_PATH_MAX = 127,
	// Particle buffers of up to this many particles come from the block pool.
	PARTICLES_POOL_BLOCK = 512,
	PARTICLES_POOL_CHUNK = 32768,
	// A handle is the spawn's serial above the slot's bits.
	PARTICLES_SLOT_BITS = 6,
	PARTICLES_SERIAL_MAX = (1u << (32 - PARTICLES_SLOT_BITS)) - 1
};
static_assert(PARTICLES_MAX_SYSTEMS <= 1 << PARTICLES_SLOT_BITS, "a slot fits its bits");

// Directions and angles in radians.
struct PSystemDesc {
	char name[PARTICLES_NAME_MAX + 1];
	TexHandle texture;
	RectF tex_source;
	uint32_t max_particles;
	float duration;
	float direction;
	float emission_rate;
	float min_lifetime, max_lifetime;
	float min_start_dir, max_start_dir;
	float min_start_speed, max_start_speed;
	float min_end_dir, max_end_dir;
	float min_end_speed, max_end_speed;
	float min_start_size, max_start_size;
	float min_end_size, max_end_size;
	float min_start_angle, max_start_angle;
	float min_end_angle, max_end_angle;
	Color min_start_color, max_start_color;
	Color min_end_color, max_end_color;
	// End values that repeat the start value (both bounds below -100, or
	// both colours 0), decided once at load.
	bool keep_end_dir, keep_end_speed, keep_end_color, keep_end_size, keep_end_angle;
};

struct Particle {
	float birth;  // the instance's age at birth
	float death;  // birth + lifetime
	Vector2 pos;
	float start_dir, start_speed, end_dir, end_speed;
	Color start_color, end_color;
	float start_size, end_size;
	float start_angle, end_angle;
};
static_assert(sizeof(Particle) == 56, "particle is fourteen 4-byte fields");
static_assert(9 * sizeof(Particle) <= PARTICLES_POOL_BLOCK, "nine particles fit one pool block");

// Holds pointers, so its size is whatever sizeof says.
struct PSystem {
	const PSystemDesc* desc;
	Vector2 pos;
	float direction;   // spawn direction + desc->direction
	float age;
	float emit_accum;  // seconds not yet turned into particles
	uint32_t count;
	Particle* particles;
	bool active;
	bool stopped;      // emits no more; ends when its particles died
	uint32_t serial;   // tells this spawn's handle from a later one's
};

struct ParticleStats {
	uint32_t descs;
	uint32_t systems;         // updated in the last update
	uint32_t particles;       // live, counted in the last update
	uint32_t emitted;         // since the last roll-over
	uint32_t emitted_last;    // in the previous second
	uint32_t died;
	uint32_t died_last;
};
static_assert(sizeof(ParticleStats) == 28, "ParticleStats is seven 32-bit counters");

// Paths of the textures a parse found, prefix included.
typedef char ParticleTexPath[PARTICLES_TEX_PATH_MAX + 1];

// Reads a whole description text into descs (room for PARTICLES_MAX_DESCS)
// and their texture paths; textures are not loaded (texture stays 0). file
// only names the file in messages. Returns null on success, else the message
// particles_init_ex reports (valid until the next call).
const char* particles_parse(const char* text, const char* file, const char* prefix,
	PSystemDesc* descs, uint32_t* count, ParticleTexPath* tex_paths);

void particles_init_ex(const char* prefix, const char* filename, uint32_t layer);
void particles_init(const char* prefix, uint32_t layer);
void particles_close(void);
// Null when all instances are busy.
PSystem* particles_spawn(const char* name, const Vector2* pos, float direction);
void particles_update(float time);
// A spawned instance's handle (0 for null). It names that spawn only: once
// the instance ended, its slot's next spawn has another handle, and the
// calls below do nothing with the old one.
uint32_t particles_handle(const PSystem* s);
bool particles_alive(uint32_t handle);
// New particles start at pos; those alive fly on from where they were.
void particles_move(uint32_t handle, const Vector2* pos);
// Emits no more; the instance ends once its particles lived out.
void particles_stop(uint32_t handle);
void particles_draw(void);
const ParticleStats* particle_stats(void);
// The instance in a slot below PARTICLES_MAX_SYSTEMS, running or not; for
// tools and tests that look inside.
const PSystem* particles_system(uint32_t slot);
