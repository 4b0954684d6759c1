// coldet_slide: swept boxes. Each step finds the earliest obstacle along
// what is left of the move (cells of the map walked in stretches of two
// tiles, objects from one box query), asks the filter what it does, moves
// the box to it and cuts or turns the rest. Arithmetic is in double: a box
// put against a wall is placed on the wall's edge exactly, and the test
// shrinks the moving box by a skin, so that float rounding of that place
// never reads as a contact or a missed one.
#include "coldet_slide.h"

#include <math.h>

// Contacts that change the move: a box in a corner or between bouncing
// walls still ends. Obstacles passed or crossed do not count, up to a
// bound of their own.
static constexpr int MAX_STEPS = 16;
static constexpr int MAX_PASSES = 1024;
// Obstacles whose answer is remembered: the box moves on to each obstacle
// it passes, which it then overlaps, so only the latest ones matter.
static constexpr int MAX_DECISIONS = 32;

struct Box {
	double l, t, r, b;
};

struct Decision {
	CDObj* obj;
	int64_t x, y;
	uint32_t response;
};

struct Hit {
	double t;  // fraction of the step's move
	int axis;  // 0: x, 1: y
	CDContact contact;
	Box obstacle;
};

struct SlideState {
	Tilemap* map;
	CDObj* self;
	CDSlideFilter filter;
	void* ctx;
	Box box;  // the moving box at the start of the step
	double dx, dy;
	Hit best;
	bool found;
	Decision decisions[MAX_DECISIONS];
	int n_decisions;
	int next_decision;
};

// A remembered answer for the obstacle, or -1.
static int _decided(const SlideState* s, CDObj* obj, int64_t x, int64_t y) {
	for (int i = 0; i < s->n_decisions; ++i) {
		const Decision* d = &s->decisions[i];
		if (d->obj == obj && (obj || (d->x == x && d->y == y))) return (int)d->response;
	}
	return -1;
}

static void _decide(SlideState* s, CDObj* obj, int64_t x, int64_t y, uint32_t response) {
	s->decisions[s->next_decision] = {obj, x, y, response};
	s->next_decision = (s->next_decision + 1) % MAX_DECISIONS;
	if (s->n_decisions < MAX_DECISIONS) s->n_decisions++;
}

// When the shrunk moving box first meets b along (dx, dy) within the step:
// false when it does not, when it only grazes a corner or slides along a
// face, and when it overlaps b already.
static bool _sweep(const Box& a0, double dx, double dy, const Box& b, double* t, int* axis) {
	Box a = {a0.l + CD_SLIDE_SKIN, a0.t + CD_SLIDE_SKIN, a0.r - CD_SLIDE_SKIN, a0.b - CD_SLIDE_SKIN};
	double tx0, tx1, ty0, ty1;
	if (dx > 0.0) {
		tx0 = (b.l - a.r) / dx;
		tx1 = (b.r - a.l) / dx;
	} else if (dx < 0.0) {
		tx0 = (b.r - a.l) / dx;
		tx1 = (b.l - a.r) / dx;
	} else {
		if (a.r <= b.l || a.l >= b.r) return false;
		tx0 = -INFINITY;
		tx1 = INFINITY;
	}
	if (dy > 0.0) {
		ty0 = (b.t - a.b) / dy;
		ty1 = (b.b - a.t) / dy;
	} else if (dy < 0.0) {
		ty0 = (b.b - a.t) / dy;
		ty1 = (b.t - a.b) / dy;
	} else {
		if (a.b <= b.t || a.t >= b.b) return false;
		ty0 = -INFINITY;
		ty1 = INFINITY;
	}
	double t0 = fmax(tx0, ty0), t1 = fmin(tx1, ty1);
	if (!(t0 < t1) || t0 > 1.0 || t0 < 0.0) return false;
	*t = t0;
	// Meeting both faces at once (a corner met square on): landing wins.
	*axis = tx0 > ty0 ? 0 : 1;
	return true;
}

static void _consider(SlideState* s, double t, int axis, const Box& obstacle, const CDContact& c) {
	if (s->found && t >= s->best.t) return;
	s->found = true;
	s->best.t = t;
	s->best.axis = axis;
	s->best.contact = c;
	s->best.obstacle = obstacle;
}

static Vector2 _normal(int axis, double dx, double dy) {
	if (axis == 0) return vec2(dx > 0.0 ? -1.0f : 1.0f, 0.0f);
	return vec2(0.0f, dy > 0.0 ? -1.0f : 1.0f);
}

static void _test_cell(SlideState* s, int64_t x, int64_t y) {
	const Tilemap* map = s->map;
	if (!tilemap_cell_solid(map, x, y)) return;
	int decided = _decided(s, NULL, x, y);
	if (decided == CD_PASS || decided == CD_CROSS) return;
	double tw = map->tile_width, th = map->tile_height;
	Box cell = {(double)x * tw, (double)y * th, (double)(x + 1) * tw, (double)(y + 1) * th};
	double t;
	int axis;
	if (!_sweep(s->box, s->dx, s->dy, cell, &t, &axis)) return;
	// A one-way cell stops only a box that was above it, met on its top.
	if (tilemap_cell_oneway(map, x, y) && !(axis == 1 && s->dy > 0.0 && s->box.b <= cell.t + CD_SLIDE_SKIN)) return;
	CDContact c = {NULL, (int32_t)x, (int32_t)y, tilemap_cell_kind(map, x, y), _normal(axis, s->dx, s->dy), {0, 0}, 0};
	_consider(s, t, axis, cell, c);
}

static Box _around(const Box& a, const Box& b) {
	return {fmin(a.l, b.l), fmin(a.t, b.t), fmax(a.r, b.r), fmax(a.b, b.b)};
}

static Box _moved(const Box& a, double dx, double dy) {
	return {a.l + dx, a.t + dy, a.r + dx, a.b + dy};
}

static int64_t _cell_index(double v, double tile) {
	double c = floor(v / tile);
	// Far from any map every cell is the solid border alike.
	return (int64_t)fmax(fmin(c, 4e15), -4e15);
}

// The cells the box sweeps, in stretches of at most two tiles of travel,
// stopping after the first stretch in which something is met: whatever a
// later stretch holds is met later.
static void _scan_map(SlideState* s) {
	const Tilemap* map = s->map;
	double tw = map->tile_width, th = map->tile_height;
	double steps = ceil(fmax(fabs(s->dx) / tw, fabs(s->dy) / th) / 2.0);
	int64_t n = steps < 1.0 ? 1 : (int64_t)fmin(steps, 1e6);
	for (int64_t k = 0; k < n; ++k) {
		double f0 = (double)k / (double)n, f1 = (double)(k + 1) / (double)n;
		Box sweep = _around(_moved(s->box, s->dx * f0, s->dy * f0), _moved(s->box, s->dx * f1, s->dy * f1));
		int64_t x0 = _cell_index(sweep.l, tw), x1 = _cell_index(sweep.r, tw);
		int64_t y0 = _cell_index(sweep.t, th), y1 = _cell_index(sweep.b, th);
		for (int64_t y = y0; y <= y1; ++y)
			for (int64_t x = x0; x <= x1; ++x) _test_cell(s, x, y);
		if (s->found && s->best.t <= f1) return;
	}
}

static void _test_obj(void* ctx, CDObj* o, Vector2 tile_offset) {
	SlideState* s = (SlideState*)ctx;
	if (o == s->self || o->state != CD_FILED) return;
	int decided = _decided(s, o, 0, 0);
	if (decided == CD_PASS || decided == CD_CROSS) return;
	RectF r = coldet_obj_box(o);
	Box b = {(double)r.left + tile_offset.x, (double)r.top + tile_offset.y, (double)r.right + tile_offset.x,
		(double)r.bottom + tile_offset.y};
	double t;
	int axis;
	if (!_sweep(s->box, s->dx, s->dy, b, &t, &axis)) return;
	CDContact c = {o, 0, 0, 0, _normal(axis, s->dx, s->dy), {0, 0}, 0};
	_consider(s, t, axis, b, c);
}

static void _scan_world(CDWorld* w, SlideState* s) {
	Box sweep = _around(s->box, _moved(s->box, s->dx, s->dy));
	RectF q = rectf((float)sweep.l, (float)sweep.t, (float)sweep.r, (float)sweep.b);
	// Widened by a float's rounding, so that nothing touching is left out.
	float pad = 1e-3f + 1e-6f * fmaxf(fmaxf(fabsf(q.left), fabsf(q.right)), fmaxf(fabsf(q.top), fabsf(q.bottom)));
	q = rectf(q.left - pad, q.top - pad, q.right + pad, q.bottom + pad);
	coldet_query_boxes(w, &q, s->self->mask, _test_obj, s);
}

static uint32_t _response(SlideState* s, const CDContact* c) {
	int decided = _decided(s, c->obj, c->cell_x, c->cell_y);
	if (decided >= 0) return (uint32_t)decided;
	uint32_t r = s->filter ? s->filter(s->ctx, c) : (uint32_t)CD_SLIDE;
	if (r > CD_BOUNCE) r = CD_SLIDE;
	_decide(s, c->obj, c->cell_x, c->cell_y, r);
	return r;
}

Vector2 coldet_slide(CDWorld* w, CDObj* o, Vector2 offset, Tilemap* map, CDSlideFilter filter, void* ctx,
	DArray* contacts) {
	RectF r = coldet_obj_box(o);
	// The object's pos relative to its box's corner (a circle's radius).
	double ox = (double)o->pos.x - r.left, oy = (double)o->pos.y - r.top;
	SlideState s;
	s.map = map;
	s.self = o;
	s.filter = filter;
	s.ctx = ctx;
	s.n_decisions = 0;
	s.next_decision = 0;
	s.box = {r.left, r.top, r.right, r.bottom};
	double w_box = s.box.r - s.box.l, h_box = s.box.b - s.box.t;
	double dx = offset.x, dy = offset.y;
	if (!isfinite(dx) || !isfinite(dy) || !isfinite(s.box.l) || !isfinite(s.box.t)) dx = dy = 0.0;

	int steps = 0, passes = 0;
	while (steps < MAX_STEPS && passes < MAX_PASSES && (dx != 0.0 || dy != 0.0)) {
		s.dx = dx;
		s.dy = dy;
		s.found = false;
		if (map) _scan_map(&s);
		_scan_world(w, &s);
		if (!s.found) {
			s.box = _moved(s.box, dx, dy);
			break;
		}
		CDContact* c = &s.best.contact;
		uint32_t response = _response(&s, c);
		// The filter removed the object: the move ends where it stood.
		if (o->state == CD_REMOVED || o->state == CD_FREED) return vec2((float)(s.box.l + ox), (float)(s.box.t + oy));
		if (response == CD_PASS || response == CD_CROSS) {
			// On to the obstacle, unchanged; it is behind or around the box now.
			double t = s.best.t;
			s.box = _moved(s.box, dx * t, dy * t);
			dx *= 1.0 - t;
			dy *= 1.0 - t;
			passes++;
			if (response == CD_PASS) continue;
			c->pos = vec2((float)(s.box.l + ox), (float)(s.box.t + oy));
			c->response = response;
			if (contacts) darray_append(contacts, c);
			continue;
		}
		steps++;
		// To the contact, on the obstacle's face exactly.
		double t = s.best.t;
		Box at = _moved(s.box, dx * t, dy * t);
		const Box& b = s.best.obstacle;
		if (s.best.axis == 0) {
			at.l = dx > 0.0 ? b.l - w_box : b.r;
			at.r = at.l + w_box;
		} else {
			at.t = dy > 0.0 ? b.t - h_box : b.b;
			at.b = at.t + h_box;
		}
		s.box = at;
		c->pos = vec2((float)(at.l + ox), (float)(at.t + oy));
		c->response = response;
		if (contacts) darray_append(contacts, c);
		double rx = dx * (1.0 - t), ry = dy * (1.0 - t);
		if (response == CD_TOUCH) {
			rx = ry = 0.0;
		} else if (s.best.axis == 0) {
			rx = response == CD_BOUNCE ? -rx : 0.0;
		} else {
			ry = response == CD_BOUNCE ? -ry : 0.0;
		}
		dx = rx;
		dy = ry;
	}
	Vector2 pos = vec2((float)(s.box.l + ox), (float)(s.box.t + oy));
	coldet_set_pos(w, o, pos);
	return o->pos;
}
