// utils_random: the Mersenne Twister generators and scalar helpers.
#include "utils.h"

#include <math.h>

#include "memory.h"

// ---------------------------------------------------------------------------
// Random numbers: Mersenne Twister MT19937

enum { MT_N = 624, MT_M = 397 };

static constexpr void _mt_seed(RndState* st, uint32_t seed) {
	st->mt[0] = seed;
	for (uint32_t i = 1; i < MT_N; ++i) st->mt[i] = 1812433253u * (st->mt[i - 1] ^ (st->mt[i - 1] >> 30)) + i;
	// Marks the block as used up, so the first draw regenerates it before reading.
	st->index = MT_N;
}

static constexpr RndState _mt_seeded(uint32_t seed) {
	RndState st{};
	_mt_seed(&st, seed);
	return st;
}

// Usable before anything seeds it: starts with the generator's customary
// default seed.
RndState global_rnd = _mt_seeded(5489u);
RndContext global_rndctx = &global_rnd;

static void _mt_regenerate(RndState* st) {
	for (uint32_t i = 0; i < MT_N; ++i) {
		uint32_t y = (st->mt[i] & 0x80000000u) | (st->mt[(i + 1) % MT_N] & 0x7FFFFFFFu);
		// Works in place: from i = 227 on, the index wraps to words already renewed in this pass
		// (227 reads the new mt[0]), so the order matters.
		st->mt[i] = st->mt[(i + MT_M) % MT_N] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
	}
	st->index = 0;
}

void rand_init(uint32_t seed) {
	_mt_seed(global_rndctx, seed);
}

// Allocates the state; the caller releases it with rand_free_ex.
void rand_init_ex(RndContext* ctx, uint32_t seed) {
	*ctx = (RndContext)MEM_ALLOC(sizeof(RndState));
	_mt_seed(*ctx, seed);
}

void rand_seed_ex(RndContext ctx, uint32_t seed) {
	_mt_seed(ctx, seed);
}

void rand_free_ex(RndContext ctx) {
	MEM_FREE(ctx);
}

uint32_t rand_uint_ex(RndContext ctx) {
	if (ctx->index >= MT_N) _mt_regenerate(ctx);
	uint32_t y = ctx->mt[ctx->index++];
	// Tempering changes only the returned value; the stored word must stay raw for the next
	// regeneration.
	y ^= y >> 11;
	y ^= (y << 7) & 0x9D2C5680u;
	y ^= (y << 15) & 0xEFC60000u;
	y ^= y >> 18;
	return y;
}

int rand_int_ex(RndContext ctx, int min, int max) {
	// An empty range has no value to draw; min is the only sensible answer.
	if (max <= min) return min;
	// Unsigned arithmetic holds spans beyond INT_MAX: -2000000000 to 2000000000 gives 4000000000.
	// max itself is never drawn.
	uint32_t range = (uint32_t)max - (uint32_t)min;
	return (int)((uint32_t)min + rand_uint_ex(ctx) % range);
}

float rand_float_ex(RndContext ctx) {
	float f = (float)(rand_uint_ex(ctx) >> 1) * (1.0f / 2147483648.0f);
	// The top draws round up to 1 in single precision; keep the range open.
	return f < 1.0f ? f : 0x1.fffffep-1f;
}

float rand_float_range_ex(RndContext ctx, float a, float b) {
	return a + rand_float_ex(ctx) * (b - a);
}

uint32_t rand_uint(void) {
	return rand_uint_ex(global_rndctx);
}

int rand_int(int min, int max) {
	return rand_int_ex(global_rndctx, min, max);
}

float rand_float(void) {
	return rand_float_ex(global_rndctx);
}

float rand_float_range(float a, float b) {
	return rand_float_range_ex(global_rndctx, a, b);
}

// ---------------------------------------------------------------------------
// Scalars

float lerp(float a, float b, float t) {
	return a + (b - a) * t;
}

float smoothstep(float a, float b, float t) {
	// t is not clamped; 0.25 gives the weight 0.0625 * 2.5 = 0.15625.
	return a + (b - a) * t * t * (3.0f - 2.0f * t);
}

float smootherstep(float a, float b, float t) {
	return a + (b - a) * t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

float normalize(float x, float min, float max) {
	return (x - min) / (max - min);
}

float clamp(float min, float max, float x) {
	// With max below min every x yields min; a NaN x fails both tests and yields min too.
	if (x > max) return max < min ? min : max;
	if (x > min) return x;
	return min;
}

bool feql(float a, float b) {
	// The tolerance is absolute: from 128 up, neighbouring floats lie further apart than this, so
	// only equal values pass.
	return fabsf(a - b) < 0.00001f;
}

bool is_pow2(uint32_t n) {
	// n & (n - 1) clears the lowest set bit: 12 & 11 leaves 8, 8 & 7 leaves 0. Zero would pass,
	// hence its own test.
	return n != 0 && (n & (n - 1)) == 0;
}

// Returns 1 for 0 and 8 for 5; above 2^31 the shift drops the only bit, which ends the loop and
// returns 0.
uint32_t next_pow2(uint32_t n) {
	uint32_t p = 1;
	while (p < n && p != 0) p <<= 1;
	return p;
}
