// particles: description loading, the instance table, the per-frame update
// and drawing. A dead particle is replaced by the last live one, so removal
// moves one record and buffers never move or grow after spawning.

#include "particles.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "memory.h"
#include "mempool.h"
#include "mml.h"

// pi taken as 3.141592653, both ways, so that stored files keep their meaning.
constexpr double PARTICLES_DEG_TO_RAD = 0.017453292516666667;
constexpr double PARTICLES_RAD_TO_DEG = 57.29577952383886;
// Both bounds of an end range at or below this keep the start value.
constexpr double PARTICLES_KEEP_BELOW = -100.0;
// 512 / 56 rounds down to 9, so systems of up to nine particles use the pool. Spawn and release
// both compare max_particles with this bound, and they must agree or a buffer goes back to the
// wrong allocator.
constexpr uint32_t PARTICLES_POOLED_MAX = PARTICLES_POOL_BLOCK / sizeof(Particle);

// Running instances point into this array, and releasing a buffer reads max_particles through that
// pointer, so entries must stay unchanged while instances run.
static PSystemDesc descs[PARTICLES_MAX_DESCS];
static uint32_t desc_count;
static PSystem systems[PARTICLES_MAX_SYSTEMS];
static uint32_t layer;
static char prefix[PARTICLES_PATH_MAX + 1];
static MemPool pool;
static bool pool_ready;
// A last_time of 0 means no update has come yet: the next one only records its time.
static float last_time, stats_time;
static ParticleStats stats;

// ---------------------------------------------------------------------------
// Description

struct FloatProp {
	const char* name;
	size_t offset;
	// The file gives this value in degrees; _read_props stores it in radians.
	bool degrees;
};

// In the order the properties must appear after max_particles.
static const FloatProp float_props[] = {
	{"duration", offsetof(PSystemDesc, duration), false},
	{"direction", offsetof(PSystemDesc, direction), false},
	{"emission_rate", offsetof(PSystemDesc, emission_rate), false},
	{"min_lifetime", offsetof(PSystemDesc, min_lifetime), false},
	{"max_lifetime", offsetof(PSystemDesc, max_lifetime), false},
	{"min_start_dir", offsetof(PSystemDesc, min_start_dir), true},
	{"max_start_dir", offsetof(PSystemDesc, max_start_dir), true},
	{"min_start_speed", offsetof(PSystemDesc, min_start_speed), false},
	{"max_start_speed", offsetof(PSystemDesc, max_start_speed), false},
	{"min_end_dir", offsetof(PSystemDesc, min_end_dir), true},
	{"max_end_dir", offsetof(PSystemDesc, max_end_dir), true},
	{"min_end_speed", offsetof(PSystemDesc, min_end_speed), false},
	{"max_end_speed", offsetof(PSystemDesc, max_end_speed), false},
	{"min_start_size", offsetof(PSystemDesc, min_start_size), false},
	{"max_start_size", offsetof(PSystemDesc, max_start_size), false},
	{"min_end_size", offsetof(PSystemDesc, min_end_size), false},
	{"max_end_size", offsetof(PSystemDesc, max_end_size), false},
	{"min_start_angle", offsetof(PSystemDesc, min_start_angle), true},
	{"max_start_angle", offsetof(PSystemDesc, max_start_angle), true},
	{"min_end_angle", offsetof(PSystemDesc, min_end_angle), true},
	{"max_end_angle", offsetof(PSystemDesc, max_end_angle), true},
};

static const struct {
	const char* name;
	size_t offset;
} color_props[] = {
	{"min_start_color", offsetof(PSystemDesc, min_start_color)},
	{"max_start_color", offsetof(PSystemDesc, max_start_color)},
	{"min_end_color", offsetof(PSystemDesc, min_end_color)},
	{"max_end_color", offsetof(PSystemDesc, max_end_color)},
};

// Static, so that a message stays readable after the parse returns and the document is freed. The
// next formatted message overwrites it.
static char parse_error[PARTICLES_PATH_MAX + PARTICLES_TEX_PATH_MAX + 96];

// Bounds are compared in the file's units, since an angle already turned into radians would hardly
// ever reach -100. The test is strict and needs both: -101 and -101 keep the start value, while
// -100 and -101, or -101 and 5, do not.
static bool _keep_below(float min_v, float max_v, double to_file_units) {
	return min_v * to_file_units < PARTICLES_KEEP_BELOW && max_v * to_file_units < PARTICLES_KEEP_BELOW;
}

// Each property is the first sibling of that name after the previous one;
// null when there is none.
static const char* _read_props(MMLObject* doc, NodeIdx prop, PSystemDesc* d) {
	char* base = (char*)d;
	// The search starts at the texture node and prop moves on with every match, so a property
	// placed before its turn counts as missing.
	if (!(prop = mml_get_sibling(doc, prop, "tex_source"))) return "Missing prop";
	d->tex_source = mml_getval_rectf(doc, prop);
	if (!(prop = mml_get_sibling(doc, prop, "max_particles"))) return "Missing prop";
	d->max_particles = mml_getval_uint(doc, prop);
	for (const FloatProp& f : float_props) {
		if (!(prop = mml_get_sibling(doc, prop, f.name))) return "Missing prop";
		float v = mml_getval_float(doc, prop);
		if (f.degrees) v = (float)(v * PARTICLES_DEG_TO_RAD);
		memcpy(base + f.offset, &v, sizeof(v));
	}
	for (const auto& c : color_props) {
		if (!(prop = mml_get_sibling(doc, prop, c.name))) return "Missing prop";
		Color v = mml_getval_color(doc, prop);
		memcpy(base + c.offset, &v, sizeof(v));
	}
	d->keep_end_dir = _keep_below(d->min_end_dir, d->max_end_dir, PARTICLES_RAD_TO_DEG);
	d->keep_end_speed = _keep_below(d->min_end_speed, d->max_end_speed, 1.0);
	// Both bounds must be 0 here; a single non-zero colour makes the end colour a random draw
	// between the two.
	d->keep_end_color = d->min_end_color == 0 && d->max_end_color == 0;
	d->keep_end_size = _keep_below(d->min_end_size, d->max_end_size, 1.0);
	d->keep_end_angle = _keep_below(d->min_end_angle, d->max_end_angle, PARTICLES_RAD_TO_DEG);
	return NULL;
}

static const char* _parse_desc(MMLObject* doc, NodeIdx node, const char* file,
	const char* tex_prefix, PSystemDesc* d, char* tex_path) {
	if (strcmp(mml_get_name(doc, node), "psystem") != 0) return "Bad particle system description";
	const char* name = mml_getval_str(doc, node);
	// This check is what lets the strcpy below fit: name holds 32 characters and the terminator.
	if (strlen(name) > PARTICLES_NAME_MAX) {
		snprintf(parse_error, sizeof(parse_error), "Particle system name %.*s is too long",
			PARTICLES_PATH_MAX, name);
		return parse_error;
	}
	memset(d, 0, sizeof(*d));
	strcpy(d->name, name);

	NodeIdx tex = mml_get_child(doc, node, "texture");
	if (!tex) return "Property texture is missing or in wrong place";
	const char* tex_name = mml_getval_str(doc, tex);
	// snprintf returns the length the whole path needs, even when it cut the text, so a result
	// above 127 reveals a path that did not fit.
	int len = snprintf(tex_path, PARTICLES_TEX_PATH_MAX + 1, "%s%s", tex_prefix, tex_name);
	if (len < 0 || len > PARTICLES_TEX_PATH_MAX) {
		snprintf(parse_error, sizeof(parse_error),
			"Texture path of psystem %s in %s longer than %d characters",
			d->name, file, PARTICLES_TEX_PATH_MAX);
		return parse_error;
	}
	return _read_props(doc, tex, d);
}

// Stops at the first error. By then count covers the descriptions completed before it, and the
// entry after them may be half filled.
const char* particles_parse(const char* text, const char* file, const char* tex_prefix,
	PSystemDesc* out, uint32_t* count, ParticleTexPath* tex_paths) {
	*count = 0;
	MMLObject doc;
	if (!mml_deserialize(&doc, text)) return "Failed to deserialize particle description file";
	const char* error = NULL;
	if (strcmp(mml_get_name(&doc, mml_root(&doc)), "particles") != 0)
		error = "Invalid particle description file";
	for (NodeIdx n = mml_get_first_child(&doc, mml_root(&doc)); n && !error; n = mml_get_next(&doc, n)) {
		// Checked before the entry is parsed, because out and tex_paths have no element 32 to
		// write into.
		if (*count == PARTICLES_MAX_DESCS) {
			snprintf(parse_error, sizeof(parse_error),
				"Particle description file %s has more than %d systems", file, PARTICLES_MAX_DESCS);
			error = parse_error;
			break;
		}
		error = _parse_desc(&doc, n, file, tex_prefix, &out[*count], tex_paths[*count]);
		if (!error) (*count)++;
	}
	// The error can outlive the document: it is either a literal or parse_error, never text owned
	// by the document.
	mml_free(&doc);
	return error;
}

// ---------------------------------------------------------------------------
// Lifecycle

void particles_init_ex(const char* file_prefix, const char* filename, uint32_t draw_layer) {
	if (!file_prefix) file_prefix = "";
	char path[PARTICLES_PATH_MAX + 1];
	int len = snprintf(path, sizeof(path), "%s%s", file_prefix, filename);
	if (len < 0 || len > PARTICLES_PATH_MAX)
		LOG_ERROR("Particle description path longer than %d characters: %s%s",
			PARTICLES_PATH_MAX, file_prefix, filename);
	// No longer than the path it starts.
	strcpy(prefix, file_prefix);
	layer = draw_layer;
	mempool_init_ex(&pool, PARTICLES_POOL_BLOCK, PARTICLES_POOL_CHUNK);
	pool_ready = true;

	char* text = txtfile_read(path);
	// Static keeps the 32 paths of 128 bytes, 4096 in all, off the stack. Path i belongs to
	// descs[i].
	static ParticleTexPath tex_paths[PARTICLES_MAX_DESCS];
	const char* error = particles_parse(text, path, prefix, descs, &desc_count, tex_paths);
	MEM_FREE(text);
	if (error) LOG_ERROR("%s", error);
	for (uint32_t i = 0; i < desc_count; ++i) descs[i].texture = tex_load(tex_paths[i]);

	for (PSystem& s : systems) s.active = false;
	last_time = stats_time = 0.0f;
	memset(&stats, 0, sizeof(stats));
	stats.descs = desc_count;
}

void particles_init(const char* file_prefix, uint32_t draw_layer) {
	particles_init_ex(file_prefix, "particles.mml", draw_layer);
}

// Needs the description and the pool still in place: max_particles tells which allocator the
// buffer came from.
static void _release_buffer(PSystem* s) {
	if (s->desc->max_particles <= PARTICLES_POOLED_MAX)
		mempool_free(&pool, s->particles);
	else
		MEM_FREE(s->particles);
	s->particles = NULL;
	s->active = false;
}

// Buffers go first, while their descriptions and the pool still exist, then the textures, then the
// pool. A second call finds no active instance, no description and no ready pool, so it does
// nothing.
void particles_close(void) {
	for (PSystem& s : systems)
		if (s.active) _release_buffer(&s);
	for (uint32_t i = 0; i < desc_count; ++i) tex_free(descs[i].texture);
	desc_count = 0;
	stats.descs = 0;
	if (pool_ready) mempool_drain(&pool);
	pool_ready = false;
}

// Starts at 1, so that even slot 0 gets a non-zero handle. Neither close nor init resets it, which
// keeps handles from before a reload from matching the first spawns after it.
static uint32_t next_serial = 1;

// Serial 5 in slot 3 gives 5 * 64 + 3 = 323. The slot comes from the pointer's distance to the
// table, so s must point into systems.
uint32_t particles_handle(const PSystem* s) {
	return s ? s->serial << PARTICLES_SLOT_BITS | (uint32_t)(s - systems) : 0;
}

static PSystem* _find(uint32_t handle) {
	uint32_t slot = handle & ((1u << PARTICLES_SLOT_BITS) - 1);
	// Six bits can name slots up to 63, but the table ends at 47.
	if (slot >= PARTICLES_MAX_SYSTEMS) return NULL;
	PSystem* s = &systems[slot];
	// Handle 323 splits back into slot 3 and serial 5. Handle 0 asks for serial 0, which no spawn
	// gets, so it finds nothing.
	return s->active && s->serial == handle >> PARTICLES_SLOT_BITS ? s : NULL;
}

bool particles_alive(uint32_t handle) { return _find(handle) != NULL; }

void particles_move(uint32_t handle, const Vector2* pos) {
	PSystem* s = _find(handle);
	if (s) s->pos = *pos;
}

// The handle stays alive after this call: the buffer is released by the first later update that
// finds no particles left.
void particles_stop(uint32_t handle) {
	PSystem* s = _find(handle);
	if (s) s->stopped = true;
}

PSystem* particles_spawn(const char* name, const Vector2* pos, float direction) {
	const PSystemDesc* d = NULL;
	// With duplicate names the first description in the file wins.
	for (uint32_t i = 0; i < desc_count && !d; ++i)
		if (strcmp(descs[i].name, name) == 0) d = &descs[i];
	if (!d) LOG_ERROR("Trying to spawn psystem with non-existing description");

	for (PSystem& s : systems) {
		if (s.active) continue;
		s.desc = d;
		s.pos = *pos;
		s.direction = direction + d->direction;
		s.age = 0.0f;
		s.emit_accum = 0.0f;
		s.count = 0;
		s.stopped = false;
		s.serial = next_serial;
		// Wraps within the bits a handle leaves it; 0 is never made.
		next_serial = next_serial % PARTICLES_SERIAL_MAX + 1;
		if (d->max_particles <= PARTICLES_POOLED_MAX)
			s.particles = (Particle*)mempool_alloc(&pool);
		else
			s.particles = (Particle*)MEM_ALLOC((size_t)d->max_particles * sizeof(Particle));
		s.active = true;
		// The slot is reused once this instance ends, so a caller that keeps hold of it should
		// store the handle instead of the pointer.
		return &s;
	}
	return NULL;
}

const ParticleStats* particle_stats(void) {
	return &stats;
}

const PSystem* particles_system(uint32_t slot) {
	return slot < PARTICLES_MAX_SYSTEMS ? &systems[slot] : NULL;
}

// ---------------------------------------------------------------------------
// Update

static inline float _lerp(float a, float b, float t) {
	return a + (b - a) * t;
}

// The random draws come in this fixed order from the global generator, so a
// seeded run repeats itself.
static void _emit(PSystem* s, Particle* p) {
	const PSystemDesc* d = s->desc;
	p->birth = s->age;
	p->pos = s->pos;
	// Start values take six draws and each end value that is not kept takes one more, so a
	// particle uses 6 to 11. Reordering these lines changes what a given seed produces.
	p->death = p->birth + _lerp(d->min_lifetime, d->max_lifetime, rand_float());
	p->start_dir = _lerp(d->min_start_dir, d->max_start_dir, rand_float()) + s->direction;
	p->start_speed = _lerp(d->min_start_speed, d->max_start_speed, rand_float());
	p->start_color = color_lerp(d->min_start_color, d->max_start_color, rand_float());
	p->start_size = _lerp(d->min_start_size, d->max_start_size, rand_float());
	p->start_angle = _lerp(d->min_start_angle, d->max_start_angle, rand_float());
	// The kept value copies start_dir, which already includes the instance's direction; a drawn
	// one has to add it.
	p->end_dir = d->keep_end_dir ? p->start_dir
		: _lerp(d->min_end_dir, d->max_end_dir, rand_float()) + s->direction;
	p->end_speed = d->keep_end_speed ? p->start_speed
		: _lerp(d->min_end_speed, d->max_end_speed, rand_float());
	p->end_color = d->keep_end_color ? p->start_color
		: color_lerp(d->min_end_color, d->max_end_color, rand_float());
	p->end_size = d->keep_end_size ? p->start_size
		: _lerp(d->min_end_size, d->max_end_size, rand_float());
	p->end_angle = d->keep_end_angle ? p->start_angle
		: _lerp(d->min_end_angle, d->max_end_angle, rand_float());
}

static void _update_system(PSystem* s, float dt) {
	const PSystemDesc* d = s->desc;
	s->age += dt;
	// Past the duration no emission time is added, though what has been saved up can still be
	// spent below.
	if (s->age < d->duration && !s->stopped) s->emit_accum += dt;
	const float age = s->age;

	Particle* ps = s->particles;
	uint32_t count = s->count;
	for (uint32_t j = 0; j < count;) {
		Particle* p = &ps[j];
		// Testing for death first also protects the division below: age is never less than birth,
		// so a survivor has death above birth and u lies from 0 up to, but not including, 1.
		if (age >= p->death) {
			stats.died++;
			*p = ps[--count];
			// j stays put because the record just moved in has not been looked at yet. With three
			// particles and the first one dead, the third lands in slot 0 and is tested next.
			continue;
		}
		float u = (age - p->birth) / (p->death - p->birth);
		float dir = _lerp(p->start_dir, p->end_dir, u);
		float step = dt * _lerp(p->start_speed, p->end_speed, u);
		p->pos.x += step * cosf(dir);
		p->pos.y += step * sinf(dir);
		j++;
	}
	// Counted before emission, so particles born in this update first show up in the next one's
	// figure.
	stats.particles += count;

	// A rate of 0 (or below, or not a number) emits nothing rather than
	// looping for ever on a period that never uses the time up.
	if (d->emission_rate > 0.0f && !s->stopped) {
		const float period = 1.0f / d->emission_rate;
		// At a rate of 10 the period is 0.1 s: 0.25 s saved up gives two births and carries about
		// 0.05 s over. This keeps the rate independent of the frame length.
		while (s->emit_accum - period > 0.0f) {
			s->emit_accum -= period;
			// Also counts births that a full buffer turns away.
			stats.emitted++;
			// A full instance still uses the time up.
			if (count < d->max_particles) _emit(s, &ps[count++]);
		}
	}
	s->count = count;

	// Runs after emission, so an instance whose last particles died but which has just emitted
	// again lives on.
	if ((age > d->duration || s->stopped) && count == 0) _release_buffer(s);
}

void particles_update(float t) {
	if (last_time == 0.0f) {
		last_time = t;
		return;
	}
	stats.systems = 0;
	stats.particles = 0;
	// Rolls over on the first call more than a second after the last roll-over, so the period
	// covered can be somewhat longer than a second.
	if (t - stats_time > 1.0f) {
		stats.emitted_last = stats.emitted;
		stats.died_last = stats.died;
		stats.emitted = stats.died = 0;
		stats_time = t;
	}
	// Written as a negation so that a NaN time returns here too. If time stands still or runs
	// back, nothing moves and last_time is kept, while the two counters cleared above stay at 0.
	if (!(t > last_time)) return;
	float dt = t - last_time;
	last_time = t;
	for (PSystem& s : systems) {
		if (!s.active) continue;
		_update_system(&s, dt);
		// An instance that ended during this very update is still counted.
		stats.systems++;
	}
}

// ---------------------------------------------------------------------------
// Drawing

void particles_draw(void) {
	for (const PSystem& s : systems) {
		if (!s.active) continue;
		const PSystemDesc* d = s.desc;
		const RectF* src = &d->tex_source;
		const float w = src->right - src->left, h = src->bottom - src->top;
		for (uint32_t j = 0; j < s.count; ++j) {
			const Particle* p = &s.particles[j];
			// A particle of no lifetime is drawn as born until its first update.
			float span = p->death - p->birth;
			float u = span > 0.0f ? (s.age - p->birth) / span : 0.0f;
			float size = _lerp(p->start_size, p->end_size, u);
			// Size scales the source rectangle around the particle's position: a source 32 wide at
			// size 0.5 gives hw = 8, a quad 16 wide.
			float hw = w * size * 0.5f, hh = h * size * 0.5f;
			RectF dest = {p->pos.x - hw, p->pos.y - hh, p->pos.x + hw, p->pos.y + hh};
			video_draw_rect_rotated(d->texture, layer, src, &dest,
				_lerp(p->start_angle, p->end_angle, u), color_lerp(p->start_color, p->end_color, u));
		}
	}
}
