// coldet: the collision world. Cells live in a hash table in which a key has
// two places, one per hash function; a key whose two places are both taken
// displaces an occupant to its other place, in chains of at most eleven
// buckets, and the table grows through a fixed list of primes when that
// fails or when it is three quarters full.
#include "coldet.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "memory.h"

// The largest prime below 2^k for k = 6 ... 30.
static const uint32_t primes[] = {
	61, 127, 251, 509, 1021, 2039, 4093, 8191, 16381, 32749, 65521, 131071, 262139,
	524287, 1048573, 2097143, 4194301, 8388593, 16777213, 33554393, 67108859,
	134217689, 268435399, 536870909, 1073741789,
};
static constexpr uint32_t PRIME_COUNT = sizeof(primes) / sizeof(primes[0]);

static constexpr int32_t FRESH_KEY = 2147483647;

// A cell a wide query visits: where, through which bucket, and the offsets
// of its lookup.
struct CDVisit {
	int32_t j, i;
	CDCell* cell;
	float ox, oy;
};
static constexpr int MAX_MOVE_DEPTH = 10;  // a displacement chain touches at most 11 buckets

// ---------------------------------------------------------------------------
// Cells

// ORs a right and a left shift of different widths: not a rotation.
static inline uint32_t _mix(uint32_t h) {
	return h ^ ((h >> 16) | (h << 17));
}

static inline uint32_t _hash(int32_t x, int32_t y, uint32_t k) {
	uint32_t h = _mix((uint32_t)x * 422378729u + 1178803047u);
	h = _mix(h + (uint32_t)y * 2002318489u);
	return _mix(h + k * 615241643u);
}

uint32_t coldet_hash(int32_t x, int32_t y, uint32_t k) {
	return _hash(x, y, k);
}

// h mod bucket_count by two multiplications (exact for every 32-bit h and
// count); the pass looks up eight neighbours of every occupied cell.
static inline uint32_t _bucket_index(const CDWorld* w, uint32_t h) {
	uint64_t low = w->bucket_magic * h;
	return (uint32_t)(((unsigned __int128)low * w->bucket_count) >> 64);
}

static inline CDCell* _place(CDWorld* w, int32_t x, int32_t y, uint32_t k) {
	return &w->buckets[_bucket_index(w, _hash(x, y, k))];
}

// The next or previous cell index, wrapping like the hash's arithmetic at
// the ends of the range.
static inline int32_t _step(int32_t c, int32_t d) {
	return (int32_t)((uint32_t)c + (uint32_t)d);
}

static inline bool _holds(const CDCell* c, int32_t x, int32_t y) {
	return c->x == x && c->y == y;
}

// Truncation, one lower for negatives: an exact negative multiple of the
// cell size lands one cell lower than floor would put it.
static inline int32_t _pt_coord(float p, float cell_size) {
	// The conversion is defined only in range; NaN lands on the low border.
	float q = fminf(fmaxf(p / cell_size, (float)-CD_CELL_LIMIT), (float)CD_CELL_LIMIT);
	int32_t c = (int32_t)q;
	return p < 0.0f ? c - 1 : c;
}

void coldet_point_cell(const CDWorld* w, Vector2 p, int32_t* cx, int32_t* cy) {
	*cx = _pt_coord(p.x, w->cell_size);
	*cy = _pt_coord(p.y, w->cell_size);
}

// The index of cell c on a wrapping axis of n cells; *off gets the translation
// from the stored positions of the wrapped cell's objects to cell c.
static inline int32_t _wrap(int32_t c, int32_t n, float extent, float* off) {
	int32_t q = c / n, r = c % n;
	float o = extent * (float)q;
	if (c < 0 && r != 0) o -= extent;
	*off = o;
	return (r + n) % n;
}

// The filing cell on a wrapping axis, moving *pos by whole tiles so that the
// corner (*pos - reach) lies in the first one. The cell is always computed
// again from the stored position, so that a later pass, which computes it
// from that position, finds the same one: an exact negative multiple of the
// extent, or rounding next to an edge, can otherwise leave the corner on the
// far edge of the first tile.
static int32_t _wrap_filing(float* pos, float reach, float cell_size, int32_t n, float extent) {
	int32_t c = _pt_coord(*pos - reach, cell_size);
	if (c >= 0 && c < n) return c;
	float off;
	_wrap(c, n, extent, &off);
	*pos -= off;
	c = _pt_coord(*pos - reach, cell_size);
	if (c < 0) {
		*pos += extent;
		c = _pt_coord(*pos - reach, cell_size);
	}
	if (c >= n) {
		float far = *pos;
		*pos -= extent;
		c = _pt_coord(*pos - reach, cell_size);
		// The corner rounds onto the far edge from one side and below 0 from
		// the other: it stays on the edge, in the last cell.
		if (c < 0) {
			*pos = far;
			c = n - 1;
		}
	}
	return c < 0 ? 0 : c >= n ? n - 1 : c;
}

// The cell of the object's bounding box's left-top corner, the position
// moved into the first tile on a wrapping axis.
static void _obj_cell(const CDWorld* w, CDObj* o, int32_t* cx, int32_t* cy) {
	float reach = o->type == CD_CIRCLE ? o->size.x : 0.0f;
	float s = w->cell_size;
	*cx = w->wrap_x ? _wrap_filing(&o->pos.x, reach, s, w->tiles_x, w->width) : _pt_coord(o->pos.x - reach, s);
	*cy = w->wrap_y ? _wrap_filing(&o->pos.y, reach, s, w->tiles_y, w->height) : _pt_coord(o->pos.y - reach, s);
}

// The bucket of cell (x, y) when it has objects; *ox and *oy get the
// translation on a wrapping axis and are left alone on the others.
static CDCell* _hashmap_get(CDWorld* w, int32_t x, int32_t y, float* ox, float* oy) {
	if (w->wrap_x) x = _wrap(x, w->tiles_x, w->width, ox);
	if (w->wrap_y) y = _wrap(y, w->tiles_y, w->height, oy);
	CDCell* c = _place(w, x, y, 0);
	// A key in place 0 ends the search even when its list is empty.
	if (_holds(c, x, y)) return list_empty(&c->objects) ? NULL : c;
	c = _place(w, x, y, 1);
	return _holds(c, x, y) && !list_empty(&c->objects) ? c : NULL;
}

CDCell* coldet_find_cell(CDWorld* w, int32_t x, int32_t y) {
	float ox = 0.0f, oy = 0.0f;
	return _hashmap_get(w, x, y, &ox, &oy);
}

// ---------------------------------------------------------------------------
// The table

static void _new_table(CDWorld* w, uint32_t count) {
	w->buckets = (CDCell*)MEM_ALLOC(sizeof(CDCell) * count);
	for (uint32_t i = 0; i < count; ++i) {
		w->buckets[i].x = FRESH_KEY;
		w->buckets[i].y = FRESH_KEY;
		list_init(&w->buckets[i].objects);
	}
	w->bucket_count = count;
	w->bucket_magic = UINT64_MAX / count + 1;
}

// Moves a whole record, key and list, into a free bucket.
static void _move_record(CDCell* dst, CDCell* src) {
	dst->x = src->x;
	dst->y = src->y;
	dst->objects = src->objects;
	dst->objects.next->prev = &dst->objects;
	dst->objects.prev->next = &dst->objects;
	list_init(&src->objects);
}

// Frees bucket b by moving its record to the key's other place, displacing
// that place's occupant in turn; never through `avoid`.
static bool _coldet_cell_move(CDWorld* w, CDCell* b, CDCell* avoid, int depth) {
	CDCell* other = _place(w, b->x, b->y, 0);
	if (other == b) other = _place(w, b->x, b->y, 1);
	if (!list_empty(&other->objects)) {
		if (other == avoid || depth + 1 > MAX_MOVE_DEPTH) return false;
		if (!_coldet_cell_move(w, other, avoid, depth + 1)) return false;
	}
	_move_record(other, b);
	return true;
}

static void _coldet_hashmap_resize(CDWorld* w, bool force);

// Appends to a bucket holding the key, or claims a free one.
static bool _coldet_cell_insert(CDWorld* w, CDCell* c, int32_t x, int32_t y, CDObj* o) {
	if (!list_empty(&c->objects)) {
		if (!_holds(c, x, y)) return false;
		list_push_back(&c->objects, &o->node);
		return true;
	}
	w->occupied++;
	c->x = x;
	c->y = y;
	list_push_back(&c->objects, &o->node);
	_coldet_hashmap_resize(w, false);
	return true;
}

// Places an old table's record into the current table.
static bool _place_record(CDWorld* w, CDCell* rec) {
	CDCell* p0 = _place(w, rec->x, rec->y, 0);
	CDCell* p1 = _place(w, rec->x, rec->y, 1);
	if (list_empty(&p0->objects)) {
		_move_record(p0, rec);
	} else if (list_empty(&p1->objects)) {
		_move_record(p1, rec);
	} else if (p0 != p1 && _coldet_cell_move(w, p0, p1, 0)) {
		_move_record(p0, rec);
	} else {
		return false;
	}
	return true;
}

static void _coldet_hashmap_resize(CDWorld* w, bool force) {
	if (!force && w->occupied < (3 * w->bucket_count) / 4) return;
	uint32_t next = 0;
	while (next < PRIME_COUNT && primes[next] <= w->bucket_count) ++next;
	if (next == PRIME_COUNT) LOG_ERROR("Collision world of %u cells cannot grow", w->occupied);

	CDCell* old = w->buckets;
	uint32_t old_count = w->bucket_count;
	_new_table(w, primes[next]);
	for (uint32_t i = 0; i < old_count; ++i) {
		if (list_empty(&old[i].objects)) continue;
		while (!_place_record(w, &old[i])) {
			LOG_WARNING("_coldet_hashmap_insert_cell triggered table resize!");
			_coldet_hashmap_resize(w, true);
		}
	}
	MEM_FREE(old);
}

static void _coldet_hashmap_insert(CDWorld* w, CDObj* o) {
	int32_t x, y;
	_obj_cell(w, o, &x, &y);
	for (;;) {
		CDCell* p0 = _place(w, x, y, 0);
		CDCell* p1 = _place(w, x, y, 1);
		if (_holds(p1, x, y)) {
			_coldet_cell_insert(w, p1, x, y, o);
			return;
		}
		if (_coldet_cell_insert(w, p0, x, y, o)) return;
		if (list_empty(&p1->objects) || (p0 != p1 && _coldet_cell_move(w, p1, p0, 0))) {
			_coldet_cell_insert(w, p1, x, y, o);
			return;
		}
		_coldet_hashmap_resize(w, true);
	}
}

// Unlinks an object from its cell; the cell is free when it was the last.
static void _unlink(CDWorld* w, CDObj* o) {
	list_remove(&o->node);
	if (o->node.prev == o->node.next) w->occupied--;
}

// ---------------------------------------------------------------------------
// Walks: queries and the pass call back into the owner, who may add and
// remove objects. Lists stay as they are until the outermost walk ends.

// Back to the pool, marked so that the owner's stale pointers can be told.
static void _free_obj(CDWorld* w, CDObj* o) {
	o->state = CD_FREED;
	o->serial = 0;
	mempool_free(&w->objects, o);
}

static void _walk_end(CDWorld* w) {
	if (--w->walks) return;
	CDObj** removed = DARRAY_DATA(&w->removed, CDObj*);
	for (uint32_t i = 0; i < w->removed.size; ++i) {
		_unlink(w, removed[i]);
		_free_obj(w, removed[i]);
	}
	darray_clear(&w->removed);
	// Walks cut short by a callback's error leave their visits behind.
	darray_clear(&w->visits);
	while (!list_empty(&w->added)) {
		CDObj* o = LIST_ENTRY(list_pop_front(&w->added), CDObj, node);
		o->state = CD_FILED;
		_coldet_hashmap_insert(w, o);
	}
}

// An object moved for a probe goes back to its own position, unless the
// callback has put it somewhere else meanwhile.
static void _probe_restore(CDWorld* w) {
	CDObj* a = w->probing;
	if (a->pos.x == w->probe_to.x && a->pos.y == w->probe_to.y) a->pos = w->probe_from;
	w->probing = NULL;
}

void coldet_walk_abort(CDWorld* w) {
	if (!w->walks) return;
	if (w->probing && w->walks == 1) _probe_restore(w);
	_walk_end(w);
}

// ---------------------------------------------------------------------------
// Life cycle

// A cell size that does not divide a wrapped extent becomes the one that
// makes one cell fewer than fit wholly.
static float _fit_cells(float cell_size, float extent) {
	float q = extent / cell_size;
	float whole = truncf(q);
	if (fabsf(q - whole) > 0.001f) return extent / (whole - 1.0f);
	return cell_size;
}

// Cells across a wrapped axis; fewer than two would make the cell size
// infinite or the tile count zero.
static int32_t _tiles(float extent, float cell_size, const char* axis, float asked) {
	float q = extent / cell_size;
	if (!(q >= 1.5f)) LOG_ERROR("Wrapping %s %g holds fewer than two cells of size %g", axis, extent, asked);
	if (!(q <= (float)CD_CELL_LIMIT)) LOG_ERROR("Wrapping %s %g holds too many cells of size %g", axis, extent, asked);
	return (int32_t)lroundf(q);
}

void coldet_init_ex(CDWorld* w, float cell_size, float width, float height, bool wrap_x, bool wrap_y) {
	// Every cell index divides by it.
	if (!(cell_size > 0.0f && cell_size <= FLT_MAX)) LOG_ERROR("Collision cell size %g is not a positive number", cell_size);
	memset(w, 0, sizeof(*w));
	float asked = cell_size;
	if (wrap_x) cell_size = _fit_cells(cell_size, width);
	if (wrap_y) cell_size = _fit_cells(cell_size, height);
	w->cell_size = cell_size;
	w->wrap_x = wrap_x;
	w->wrap_y = wrap_y;
	w->width = width;
	w->height = height;
	// The height's fit sets the cell size last: a failure there is its own.
	if (wrap_y) w->tiles_y = _tiles(height, cell_size, "height", asked);
	if (wrap_x) w->tiles_x = _tiles(width, cell_size, "width", asked);
	mempool_init(&w->objects, sizeof(CDObj));
	list_init(&w->reinsert);
	list_init(&w->added);
	w->removed = darray_create(sizeof(CDObj*), 0);
	w->visits = darray_create(sizeof(CDVisit), 0);
	_new_table(w, primes[0]);
}

void coldet_init(CDWorld* w, float cell_size) {
	coldet_init_ex(w, cell_size, 0.0f, 0.0f, false, false);
}

void coldet_close(CDWorld* w) {
	if (w->walks) LOG_ERROR("Collision world closed from its own callback");
	MEM_FREE(w->buckets);
	w->buckets = NULL;
	w->bucket_count = 0;
	w->occupied = 0;
	mempool_drain(&w->objects);
	darray_free(&w->removed);
	darray_free(&w->visits);
}

// ---------------------------------------------------------------------------
// Objects

static CDObj* _new_obj(CDWorld* w, uint32_t type, Vector2 pos, Vector2 size, uint32_t mask, uint32_t userdata) {
	CDObj* o = (CDObj*)mempool_alloc(&w->objects);
	memset(o, 0, sizeof(*o));
	// 0 marks a freed block.
	if (++w->serials == 0) ++w->serials;
	o->serial = w->serials;
	o->pos = pos;
	o->size = size;
	o->type = type;
	o->mask = mask;
	o->userdata = userdata;
	if (w->walks) {
		int32_t x, y;
		_obj_cell(w, o, &x, &y);
		o->state = CD_ADDED;
		list_push_back(&w->added, &o->node);
	} else {
		_coldet_hashmap_insert(w, o);
	}
	return o;
}

CDObj* coldet_new_circle(CDWorld* w, Vector2 centre, float radius, uint32_t mask, uint32_t userdata) {
	return _new_obj(w, CD_CIRCLE, centre, vec2(radius, 0.0f), mask, userdata);
}

CDObj* coldet_new_aabb(CDWorld* w, const RectF* r, uint32_t mask, uint32_t userdata) {
	return _new_obj(w, CD_AABB, vec2(r->left, r->top), vec2(rectf_width(*r), rectf_height(*r)), mask, userdata);
}

void coldet_remove_obj(CDWorld* w, CDObj* o) {
	// Removed already: no block goes back to the pool twice.
	if (o->state == CD_REMOVED || o->state == CD_FREED) return;
	if (o->state == CD_ADDED) {
		list_remove(&o->node);
		_free_obj(w, o);
	} else if (w->walks) {
		// Stays linked, and out of every test, until the walks end.
		o->state = CD_REMOVED;
		o->mask = 0;
		darray_append(&w->removed, &o);
	} else {
		_unlink(w, o);
		_free_obj(w, o);
	}
}

// ---------------------------------------------------------------------------
// Tests

static inline RectF _obj_rect(const CDObj* o, float ox, float oy) {
	RectF r = {o->pos.x, o->pos.y, o->pos.x + o->size.x, o->pos.y + o->size.y};
	return RectF{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
}

static inline bool _circles_touch(Vector2 a, float ra, Vector2 b, float rb) {
	float rs = ra + rb, dx = a.x - b.x, dy = a.y - b.y;
	return rs * rs >= dx * dx + dy * dy;
}

static bool _objs_touch(const CDObj* a, const CDObj* b) {
	if (a->type == CD_CIRCLE) {
		if (b->type == CD_CIRCLE) return _circles_touch(a->pos, a->size.x, b->pos, b->size.x);
		return rectf_circle_collision(_obj_rect(b, 0.0f, 0.0f), a->pos, a->size.x);
	}
	if (b->type == CD_CIRCLE) return rectf_circle_collision(_obj_rect(a, 0.0f, 0.0f), b->pos, b->size.x);
	return rectf_rectf_collision(_obj_rect(a, 0.0f, 0.0f), _obj_rect(b, 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------
// Queries

// The columns of [a, b] that bucket column x stands for, with their offsets:
// x itself on an axis that does not wrap, every column wrapping to x on one
// that does (at most two, as the range is cut to n + 2 columns).
static int _columns(bool wraps, int32_t x, int32_t a, int32_t b, int32_t n, float extent, int32_t* out, float* off) {
	if (!wraps) {
		if (x < a || x > b) return 0;
		out[0] = x;
		off[0] = 0.0f;
		return 1;
	}
	int k = 0;
	for (int32_t i = a + ((x - a) % n + n) % n; i <= b && k < 2; i += n, ++k) {
		out[k] = i;
		_wrap(i, n, extent, &off[k]);
	}
	return k;
}

// The occupied cells of a range with more cells than the table has buckets,
// found from the buckets and put in scan order. They go on the world's visit
// stack, as a callback may run a wide query of its own; returns the first.
static uint32_t _collect_visits(CDWorld* w, int32_t ai, int32_t aj, int32_t bi, int32_t bj) {
	uint32_t base = w->visits.size;
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		CDCell* c = &w->buckets[b];
		if (list_empty(&c->objects)) continue;
		int32_t cols[2], rows[2];
		float cox[2], roy[2];
		int nc = _columns(w->wrap_x, c->x, ai, bi, w->tiles_x, w->width, cols, cox);
		int nr = nc ? _columns(w->wrap_y, c->y, aj, bj, w->tiles_y, w->height, rows, roy) : 0;
		for (int r = 0; r < nr; ++r) {
			for (int k = 0; k < nc; ++k) {
				CDVisit v = {rows[r], cols[k], c, cox[k], roy[r]};
				darray_append(&w->visits, &v);
			}
		}
	}
	CDVisit* v = DARRAY_DATA(&w->visits, CDVisit);
	std::sort(v + base, v + w->visits.size, [](const CDVisit& p, const CDVisit& q) {
		return p.j != q.j ? p.j < q.j : p.i < q.i;
	});
	return base;
}

// Visits the occupied cells of rows j0 - 1 ... j1 and columns i0 - 1 ... i1
// in row-major order. A range with more cells than the table has buckets is
// found from the buckets instead, so that far corners cost no more than the
// table; on a wrapping axis the range is cut to n + 2 cells.
template <class Visit>
static void _scan(CDWorld* w, int32_t i0, int32_t j0, int32_t i1, int32_t j1, Visit visit) {
	int32_t ai = i0 - 1, aj = j0 - 1;
	if (i1 < ai || j1 < aj) return;
	if (w->wrap_x && i1 - ai > w->tiles_x + 1) i1 = ai + w->tiles_x + 1;
	if (w->wrap_y && j1 - aj > w->tiles_y + 1) j1 = aj + w->tiles_y + 1;
	if ((uint64_t)(i1 - ai + 1) * (uint64_t)(j1 - aj + 1) <= w->bucket_count) {
		for (int32_t j = aj; j <= j1; ++j) {
			for (int32_t i = ai; i <= i1; ++i) {
				float ox = 0.0f, oy = 0.0f;
				CDCell* c = _hashmap_get(w, i, j, &ox, &oy);
				if (c) visit(i, j, c, ox, oy);
			}
		}
		return;
	}
	uint32_t base = _collect_visits(w, ai, aj, i1, j1), end = w->visits.size;
	for (uint32_t k = base; k < end; ++k) {
		// A callback's own wide query may move the stack.
		CDVisit v = DARRAY_DATA(&w->visits, CDVisit)[k];
		visit(v.i, v.j, v.cell, v.ox, v.oy);
	}
	darray_resize(&w->visits, base);
}

uint32_t coldet_query_circle(CDWorld* w, Vector2 p, float r, uint32_t mask, CDQueryCallback callback) {
	if (!isfinite(p.x) || !isfinite(p.y) || !isfinite(r)) return 0;
	float s = w->cell_size;
	int32_t i0, j0, i1, j1;
	coldet_point_cell(w, vec2(p.x - r, p.y - r), &i0, &j0);
	coldet_point_cell(w, vec2(p.x + r, p.y + r), &i1, &j1);
	// Objects filed in a cell inside the circle shrunk by one cell all meet it.
	bool wide = r - s > 2.0f * s;
	uint32_t count = 0;
	w->walks++;
	_scan(w, i0, j0, i1, j1, [&](int32_t i, int32_t j, CDCell* c, float ox, float oy) {
		bool inside = wide && rectf_inside_circle(rectf(i * s, j * s, (i + 1) * s, (j + 1) * s), p, r - s);
		for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) {
			CDObj* o = LIST_ENTRY(n, CDObj, node);
			if (!(o->mask & mask)) continue;
			if (!inside) {
				bool hit = o->type == CD_CIRCLE
					? _circles_touch(p, r, vec2(o->pos.x + ox, o->pos.y + oy), o->size.x)
					: rectf_circle_collision(_obj_rect(o, ox, oy), p, r);
				if (!hit) continue;
			}
			if (callback) callback(o);
			count++;
		}
	});
	_walk_end(w);
	return count;
}

// A box query for callers with their own state; every object whose
// bounding box touches the rect, seen from the tile of the query.
void coldet_query_boxes(CDWorld* w, const RectF* rect, uint32_t mask, CDBoxCallback callback, void* ctx) {
	RectF q = *rect;
	if (!isfinite(q.left) || !isfinite(q.top) || !isfinite(q.right) || !isfinite(q.bottom)) return;
	int32_t i0, j0, i1, j1;
	coldet_point_cell(w, vec2(q.left, q.top), &i0, &j0);
	coldet_point_cell(w, vec2(q.right, q.bottom), &i1, &j1);
	w->walks++;
	_scan(w, i0, j0, i1, j1, [&](int32_t, int32_t, CDCell* c, float ox, float oy) {
		for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) {
			CDObj* o = LIST_ENTRY(n, CDObj, node);
			if (!(o->mask & mask)) continue;
			RectF r = coldet_obj_box(o);
			r = rectf(r.left + ox, r.top + oy, r.right + ox, r.bottom + oy);
			if (rectf_rectf_collision(q, r)) callback(ctx, o, vec2(ox, oy));
		}
	});
	_walk_end(w);
}

RectF coldet_obj_box(const CDObj* o) {
	if (o->type == CD_CIRCLE) {
		float r = o->size.x;
		return rectf(o->pos.x - r, o->pos.y - r, o->pos.x + r, o->pos.y + r);
	}
	return rectf(o->pos.x, o->pos.y, o->pos.x + o->size.x, o->pos.y + o->size.y);
}

// The cell list an object is linked in: the list head is the node that
// lies in the bucket table.
static CDCell* _cell_of(CDWorld* w, CDObj* o) {
	const char* lo = (const char*)w->buckets;
	const char* hi = (const char*)(w->buckets + w->bucket_count);
	for (ListNode* n = o->node.next; n != &o->node; n = n->next) {
		const char* at = (const char*)n;
		if (at >= lo && at < hi) return LIST_ENTRY((List*)n, CDCell, objects);
	}
	return NULL;
}

void coldet_set_pos(CDWorld* w, CDObj* o, Vector2 pos) {
	o->pos = pos;
	// A walk's lists stay as they are; an object not filed yet is filed
	// where it is when it is.
	if (w->walks || o->state != CD_FILED) {
		o->dirty = true;
		return;
	}
	CDCell* c = _cell_of(w, o);
	int32_t x, y;
	_obj_cell(w, o, &x, &y);
	o->dirty = false;
	if (c && c->x == x && c->y == y) return;
	_unlink(w, o);
	_coldet_hashmap_insert(w, o);
}

uint32_t coldet_query_aabb(CDWorld* w, const RectF* rect, uint32_t mask, CDQueryCallback callback) {
	RectF q = *rect;
	if (!isfinite(q.left) || !isfinite(q.top) || !isfinite(q.right) || !isfinite(q.bottom)) return 0;
	int32_t i0, j0, i1, j1;
	coldet_point_cell(w, vec2(q.left, q.top), &i0, &j0);
	coldet_point_cell(w, vec2(q.right, q.bottom), &i1, &j1);
	uint32_t count = 0;
	w->walks++;
	_scan(w, i0, j0, i1, j1, [&](int32_t i, int32_t j, CDCell* c, float ox, float oy) {
		// A box filed in an inner cell has its corner, so a point, inside the
		// range; a circle's filed corner is its bounding box's, off the circle.
		bool inside = i0 < i && i < i1 && j0 < j && j < j1;
		for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) {
			CDObj* o = LIST_ENTRY(n, CDObj, node);
			if (!(o->mask & mask)) continue;
			if (o->type == CD_CIRCLE) {
				if (!rectf_circle_collision(q, vec2(o->pos.x + ox, o->pos.y + oy), o->size.x)) continue;
			} else if (!inside && !rectf_rectf_collision(q, _obj_rect(o, ox, oy))) {
				continue;
			}
			if (callback) callback(o);
			count++;
		}
	});
	_walk_end(w);
	return count;
}

// ---------------------------------------------------------------------------
// Segment cast

struct CastState {
	Vector2 start, end;
	uint32_t mask;
	float best;  // squared distance from start
	CDObj* obj;
	Vector2 hit;
};

// Keeps the nearest point where the segment meets an object of the cell;
// among equal distances the first object tested stays.
static void _coldet_cell_cast(CDCell* c, float ox, float oy, CastState* cs) {
	for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) {
		CDObj* o = LIST_ENTRY(n, CDObj, node);
		if (!(o->mask & cs->mask)) continue;
		Vector2 p = o->type == CD_CIRCLE
			? circle_raycast(vec2(o->pos.x + ox, o->pos.y + oy), o->size.x, cs->start, cs->end)
			: rectf_raycast(_obj_rect(o, ox, oy), cs->start, cs->end);
		// Both report a miss as the end point.
		if (p.x == cs->end.x && p.y == cs->end.y) continue;
		float dx = p.x - cs->start.x, dy = p.y - cs->start.y;
		float d = dx * dx + dy * dy;
		if (d < cs->best) {
			cs->best = d;
			cs->obj = o;
			cs->hit = p;
		}
	}
}

static void _cast_cell(CDWorld* w, int32_t i, int32_t j, CastState* cs) {
	float ox = 0.0f, oy = 0.0f;
	CDCell* c = _hashmap_get(w, i, j, &ox, &oy);
	if (c) _coldet_cell_cast(c, ox, oy, cs);
}

// The nearest hit among all objects, for segments whose walk would visit
// more cells than the table has.
static CDObj* _cast_all(CDWorld* w, CastState* cs, Vector2* hit) {
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		if (list_empty(&w->buckets[b].objects)) continue;
		_coldet_cell_cast(&w->buckets[b], 0.0f, 0.0f, cs);
	}
	if (cs->obj) *hit = cs->hit;
	return cs->obj;
}

// A grid walk along the segment. The cells one column left and one row up
// of the walk are tested too, as objects reach into the next cell.
CDObj* coldet_cast_segment(CDWorld* w, Vector2 a, Vector2 b, uint32_t mask, Vector2* hit) {
	float dx = b.x - a.x, dy = b.y - a.y;
	float len = sqrtf(dx * dx + dy * dy);
	// The squares of a long finite segment overflow where its length does not.
	if (isinf(len)) len = hypotf(dx, dy);
	// No direction to walk in.
	if (!(len > 0.0f && len <= FLT_MAX)) return NULL;
	float nx = dx / len, ny = dy / len;
	float s = w->cell_size;
	// The walk's cells must stay inside the clamped index range, and its
	// length within reach of the table's size.
	float half = 0.5f * (float)CD_CELL_LIMIT;
	float reach = fminf(4.0f * (float)w->bucket_count + 16.0f, 0.25f * half);
	bool far = fmaxf(fmaxf(fabsf(a.x), fabsf(a.y)), fmaxf(fabsf(b.x), fabsf(b.y))) / s > half;
	if (far || (fabsf(dx) + fabsf(dy)) / s > reach) {
		if (w->wrap_x || w->wrap_y) {
			// Every tile repeats the objects: walk the first stretch only.
			if (fmaxf(fabsf(a.x), fabsf(a.y)) / s > half) return NULL;
			b = vec2(a.x + nx * reach * s, a.y + ny * reach * s);
		} else {
			CastState all = {a, b, mask, FLT_MAX, NULL, {0.0f, 0.0f}};
			return _cast_all(w, &all, hit);
		}
	}
	int32_t cx, cy;
	coldet_point_cell(w, a, &cx, &cy);

	float tdx = s * sqrtf((ny / nx) * (ny / nx) + 1.0f);
	float tdy = s * sqrtf((nx / ny) * (nx / ny) + 1.0f);
	int32_t sx = nx >= 0.0f ? 1 : -1, sy = ny >= 0.0f ? 1 : -1;
	float distx = sx > 0 ? fabsf((cx + 1) * s - a.x) : fabsf(a.x - cx * s);
	float disty = sy > 0 ? fabsf((cy + 1) * s - a.y) : fabsf(a.y - cy * s);
	// Along a row (or column) the walk never crosses the other way; on a
	// boundary the distance to it is 0 and 0 * inf would make a NaN that
	// sends the walk across instead.
	float tmx = nx != 0.0f ? distx * tdx / s : INFINITY;
	float tmy = ny != 0.0f ? disty * tdy / s : INFINITY;

	CastState cs = {a, b, mask, FLT_MAX, NULL, {0.0f, 0.0f}};
	_cast_cell(w, cx - 1, cy - 1, &cs);
	_cast_cell(w, cx, cy - 1, &cs);
	_cast_cell(w, cx - 1, cy, &cs);
	_cast_cell(w, cx, cy, &cs);

	Vector2 at = a;  // where the walk crossed the last cell boundary
	for (;;) {
		// Every object that can hold a point of the segment before the
		// walk leaves this cell has been tested: a hit inside it is the
		// nearest. The margin keeps rounding from stopping a cell early.
		float leave = fminf(tmx, tmy) * 0.9999f;
		if (cs.obj && cs.best <= leave * leave) break;
		if (tmy > tmx) {
			float bx = sx > 0 ? (cx + 1) * s : cx * s;
			at = vec2(bx, at.y + (bx - at.x) * ny / nx);
			tmx += tdx;
			int32_t k = sx > 0 ? 1 : -2;
			_cast_cell(w, cx + k, cy - 1, &cs);
			_cast_cell(w, cx + k, cy, &cs);
			cx += sx;
			if (sx > 0 ? at.x > b.x : at.x < b.x) break;
		} else {
			float by = sy > 0 ? (cy + 1) * s : cy * s;
			at = vec2(at.x + (by - at.y) * nx / ny, by);
			tmy += tdy;
			int32_t k = sy > 0 ? 1 : -2;
			_cast_cell(w, cx - 1, cy + k, &cs);
			_cast_cell(w, cx, cy + k, &cs);
			cy += sy;
			if (sy > 0 ? at.y > b.y : at.y < b.y) break;
		}
	}
	if (cs.obj) *hit = cs.hit;
	return cs.obj;
}

// ---------------------------------------------------------------------------
// The pass

// Neighbours 0-2 lie up and left and are always probed; 3-4 only by objects
// that reach into the next column, 5-6 the next row, 7 both. Probing in this
// order keeps the order in which pairs are reported.
static const int32_t neighbours[8][2] = {
	{-1, -1}, {0, -1}, {-1, 0}, {1, -1}, {1, 0}, {-1, 1}, {0, 1}, {1, 1},
};
enum { REACH_RIGHT = 1, REACH_DOWN = 2 };
static const uint32_t neighbour_needs[8] = {
	0, 0, 0, REACH_RIGHT, REACH_RIGHT, REACH_DOWN, REACH_DOWN, REACH_RIGHT | REACH_DOWN,
};

// Tests A against every object of a cell, A seen from that cell's tile. The
// order in memory makes each pair come up once.
static inline void _probe(CDWorld* w, CDObj* a, CDCell* c, Vector2 off, CDCollisionCallback callback) {
	bool moved = off.x != 0.0f || off.y != 0.0f;
	if (moved) {
		w->probing = a;
		w->probe_from = a->pos;
		a->pos = vec2(a->pos.x - off.x, a->pos.y - off.y);
		w->probe_to = a->pos;
	}
	for (ListNode* n = c->objects.next; n != &c->objects; n = n->next) {
		CDObj* q = LIST_ENTRY(n, CDObj, node);
		if (a < q && (a->mask & q->mask) && _objs_touch(a, q)) callback(a, q);
	}
	if (moved) _probe_restore(w);
}

void coldet_process(CDWorld* w, CDCollisionCallback callback) {
	if (w->walks) LOG_ERROR("Collision pass run from a callback of its own world");
	// Moved objects leave their cells first, so that none is filed twice.
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		CDCell* c = &w->buckets[b];
		ListNode* next;
		for (ListNode* n = c->objects.next; n != &c->objects; n = next) {
			next = n->next;
			CDObj* o = LIST_ENTRY(n, CDObj, node);
			if (!o->dirty && o->offset.x == 0.0f && o->offset.y == 0.0f) continue;
			// The cell an object was filed in is the one its position gives,
			// until the owner writes the position and marks it dirty.
			int32_t x0 = c->x, y0 = c->y, x1, y1;
			if (o->dirty) _obj_cell(w, o, &x0, &y0);
			o->pos = vec2_add(o->pos, o->offset);
			_obj_cell(w, o, &x1, &y1);
			o->offset = vec2(0.0f, 0.0f);
			if (o->dirty || x0 != x1 || y0 != y1) {
				o->dirty = false;
				_unlink(w, o);
				list_push_back(&w->reinsert, n);
			}
		}
	}
	while (!list_empty(&w->reinsert))
		_coldet_hashmap_insert(w, LIST_ENTRY(list_pop_front(&w->reinsert), CDObj, node));

	// Without a callback the pairs would go nowhere.
	if (!callback) return;
	float s = w->cell_size;
	w->walks++;
	for (uint32_t b = 0; b < w->bucket_count; ++b) {
		CDCell* h = &w->buckets[b];
		if (list_empty(&h->objects)) continue;
		// Neighbours are looked up when the first object needs them.
		CDCell* near[8];
		Vector2 off[8];
		bool known[8] = {false};
		float left = h->x * s, top = h->y * s;
		for (ListNode* n = h->objects.next; n != &h->objects; n = n->next) {
			CDObj* a = LIST_ENTRY(n, CDObj, node);
			float reach_x = a->size.x, reach_y = a->type == CD_CIRCLE ? a->size.x : a->size.y;
			uint32_t reach = (a->pos.x - left + reach_x >= s ? REACH_RIGHT : 0) |
			                 (a->pos.y - top + reach_y >= s ? REACH_DOWN : 0);
			_probe(w, a, h, vec2(0.0f, 0.0f), callback);
			for (int k = 0; k < 8; ++k) {
				if ((neighbour_needs[k] & reach) != neighbour_needs[k]) continue;
				if (!known[k]) {
					known[k] = true;
					off[k] = vec2(0.0f, 0.0f);
					near[k] = _hashmap_get(w, _step(h->x, neighbours[k][0]), _step(h->y, neighbours[k][1]), &off[k].x, &off[k].y);
				}
				if (near[k]) _probe(w, a, near[k], off[k], callback);
			}
		}
	}
	_walk_end(w);
}
