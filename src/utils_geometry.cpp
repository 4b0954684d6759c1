// utils_geometry: vectors, rectangles, segments, triangles, their
// collision tests and ray casts.
#include "utils.h"

#include <math.h>

// ---------------------------------------------------------------------------
// Geometry

float vec2_length(Vector2 a) {
	return sqrtf(vec2_length_sq(a));
}

// Needs a vector of non-zero length; a zero vector comes out as NaN.
Vector2 vec2_normalize(Vector2 a) {
	return vec2_scale(a, 1.0f / vec2_length(a));
}

// As y points down, a positive angle turns clockwise on screen: (1, 0) turned by a quarter goes to
// (0, 1).
Vector2 vec2_rotate(Vector2 a, float angle) {
	float c = cosf(angle), s = sinf(angle);
	return vec2(a.x * c - a.y * s, a.x * s + a.y * c);
}

RectF rectf_null(void) {
	return RectF{0.0f, 0.0f, 0.0f, 0.0f};
}

RectF rectf(float left, float top, float right, float bottom) {
	return RectF{left, top, right, bottom};
}

float rectf_width(RectF r) {
	return r.right - r.left;
}

float rectf_height(RectF r) {
	return r.bottom - r.top;
}

Vector2 rectf_center(RectF r) {
	return vec2((r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f);
}

RectF rectf_bbox(RectF a, RectF b) {
	return RectF{fminf(a.left, b.left), fminf(a.top, b.top), fmaxf(a.right, b.right),
	             fmaxf(a.bottom, b.bottom)};
}

Segment segment(Vector2 p1, Vector2 p2) {
	return Segment{p1, p2};
}

float segment_length(Segment s) {
	return vec2_length(vec2_sub(s.p2, s.p1));
}

bool rectf_contains_point(RectF r, Vector2 p) {
	return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom;
}

bool rectf_contains_point_rotscale(RectF r, float angle, float scale, Vector2 p) {
	// Take the point into the rectangle's unrotated, unscaled frame instead.
	Vector2 m = rectf_center(r);
	// Undoes the rotation about the centre first, then the scale, which must not be 0. At scale 2,
	// a point 8 from the centre is tested as if it were 4 away.
	Vector2 d = vec2_rotate(vec2_sub(p, m), -angle);
	return rectf_contains_point(r, vec2_add(m, vec2_scale(d, 1.0f / scale)));
}

bool rectf_inside_circle(RectF r, Vector2 o, float radius) {
	float r2 = radius * radius;
	// The point of a rectangle farthest from o is one of its corners, so testing these four is
	// enough.
	Vector2 corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
	for (const Vector2& c : corners) {
		if (vec2_length_sq(vec2_sub(c, o)) >= r2) return false;
	}
	return true;
}

// How far v lies outside [lo, hi], 0 inside.
static float _outside(float v, float lo, float hi) {
	if (v < lo) return lo - v;
	if (v > hi) return v - hi;
	return 0.0f;
}

// Measures from o to the nearest point of r; both parts are 0 when o is inside. For r spanning
// 0..10 on both axes, o = (13, 14) and radius 5, the parts are 3 and 4, and 25 >= 25 counts as
// touching.
bool rectf_circle_collision(RectF r, Vector2 o, float radius) {
	float dx = _outside(o.x, r.left, r.right);
	float dy = _outside(o.y, r.top, r.bottom);
	return radius * radius >= dx * dx + dy * dy;
}

// The ends of each interval may come in either order. Two intervals share a point when each starts
// no later than the other ends.
static bool _intervals_touch(float a1, float a2, float b1, float b2) {
	return fminf(a1, a2) <= fmaxf(b1, b2) && fminf(b1, b2) <= fmaxf(a1, a2);
}

bool rectf_rectf_collision(RectF a, RectF b) {
	return _intervals_touch(a.left, a.right, b.left, b.right) &&
	       _intervals_touch(a.top, a.bottom, b.top, b.bottom);
}

// Positive when b lies clockwise from a on screen, y being downwards.
static float _cross(Vector2 a, Vector2 b) {
	return a.x * b.y - a.y * b.x;
}

// The corners must run clockwise on screen, as in (0,0), (1,0), (0,1). In the opposite order,
// inner points give negative products and are refused.
bool tri_contains_point(Triangle t, Vector2 p) {
	return _cross(vec2_sub(t.p2, t.p1), vec2_sub(p, t.p1)) >= 0.0f &&
	       _cross(vec2_sub(t.p3, t.p2), vec2_sub(p, t.p2)) >= 0.0f &&
	       _cross(vec2_sub(t.p1, t.p3), vec2_sub(p, t.p3)) >= 0.0f;
}

bool tri_rectf_collision(Triangle t, RectF r) {
	if (rectf_contains_point(r, t.p1) || rectf_contains_point(r, t.p2) || rectf_contains_point(r, t.p3))
		return true;
	Vector2 corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
	for (const Vector2& c : corners) {
		if (tri_contains_point(t, c)) return true;
	}
	return false;
}

// Treats the first circle as still and solves |d + v*t| = rsum, that is vv*t^2 + 2*b*t + k = 0,
// for the smaller root. Radii of 1, centres 7 apart and a closing speed of 10 give k = 45, b =
// -70, vv = 100, disc = 400 and t = (70 - 20) / 100 = 0.5.
float circle_circle_test(Vector2 c1, float r1, Vector2 v1, Vector2 c2, float r2, Vector2 v2) {
	Vector2 d = vec2_sub(c2, c1);
	float rsum = r1 + r2;
	float k = vec2_length_sq(d) - rsum * rsum;
	if (k < 0.0f) return 0.0f;

	Vector2 v = vec2_sub(v2, v1);
	float vv = vec2_length_sq(v);
	// Almost no relative motion: leaving here also keeps vv from being a near-zero divisor.
	if (vv < 0.00001f) return -1.0f;
	float b = vec2_dot(v, d);
	// b has the sign of the change in distance, so from 0 upwards the circles are not closing in.
	// Past this point b < 0 and k >= 0, hence t cannot be negative.
	if (b >= 0.0f) return -1.0f;
	float disc = b * b - k * vv;
	if (disc < 0.0f) return -1.0f;
	float t = (-b - sqrtf(disc)) / vv;
	return t <= 1.0f ? t : -1.0f;
}

// Narrows the range tmin..tmax of distances along the ray, first to the part between left and
// right, then to the part between top and bottom; an empty range is a miss. A start inside r keeps
// tmin at 0 and returns s.
Vector2 rectf_raycast(RectF r, Vector2 s, Vector2 e) {
	const float largest = 3.4028235e38f;
	Vector2 d = vec2_sub(e, s);
	// If s equals e, dir is NaN. The comparisons below then fail, fmaxf and fminf discard the NaN,
	// and the final length test returns e.
	Vector2 dir = vec2_scale(d, 1.0f / vec2_length(d));
	float tmin, tmax;

	// Nearly parallel to the left and right edges: no division, the start alone decides whether
	// the ray can hit.
	if (fabsf(dir.x) < 0.0001f) {
		if (s.x < r.left || s.x > r.right) return e;
		tmin = 0.0f;
		tmax = largest;
	} else {
		float t1 = (r.left - s.x) / dir.x;
		float t2 = (r.right - s.x) / dir.x;
		// A negative direction meets the right edge first, so the two distances change places.
		if (t1 > t2) {
			float t = t1;
			t1 = t2;
			t2 = t;
		}
		tmin = fmaxf(t1, 0.0f);  // fmaxf also turns a NaN into 0
		tmax = fminf(t2, largest);
		if (tmin > tmax) return e;
	}

	if (fabsf(dir.y) < 0.0001f) {
		if (s.y < r.top || s.y > r.bottom) return e;
	} else {
		float u1 = (r.top - s.y) / dir.y;
		float u2 = (r.bottom - s.y) / dir.y;
		if (u1 > u2) {
			float u = u1;
			u1 = u2;
			u2 = u;
		}
		tmin = fmaxf(tmin, u1);
		// No axis follows, so the narrowed upper limit need not be stored.
		if (tmin > fminf(tmax, u2)) return e;
	}

	// A hit at or beyond the end point is no hit.
	if (tmin * tmin >= vec2_length_sq(d)) return e;
	return vec2_add(s, vec2_scale(dir, tmin));
}

static bool _between(float v, float a, float b) {
	return fminf(a, b) <= v && v <= fmaxf(a, b);
}

// Solves t^2 + 2*b*t + k = 0 for the distance t along the unit direction. From (0,0) towards
// (20,0), with a circle of radius 2 at (10,0), b = -10, k = 96 and disc = 4, so t = 8.
Vector2 circle_raycast(Vector2 center, float radius, Vector2 s, Vector2 e) {
	Vector2 dir = vec2_normalize(vec2_sub(e, s));
	Vector2 m = vec2_sub(s, center);
	float b = vec2_dot(m, dir);
	float k = vec2_length_sq(m) - radius * radius;
	if (b > 0.0f && k > 0.0f) return e;  // outside and moving away

	float disc = b * b - k;
	if (disc < 0.0f) return e;
	// A start inside the circle has a negative smaller root; the clamp makes the start itself the
	// hit.
	float t = fmaxf(-b - sqrtf(disc), 0.0f);
	Vector2 h = vec2_add(s, vec2_scale(dir, t));
	// h is on the ray, so being within the box spanned by s and e means it is not beyond e.
	if (_between(h.x, s.x, e.x) && _between(h.y, s.y, e.y)) return h;
	return e;
}

bool segment_intersect(Segment s1, Segment s2, Vector2* out) {
	const float eps = 0.001f;
	// Each line is written as p*x + q*y = r and the pair is solved by determinants. (0,0)-(4,4)
	// and (0,4)-(4,0) give det = -32, x = -64 / -32 = 2 and y = 2.
	float p1 = s1.p2.y - s1.p1.y, q1 = s1.p1.x - s1.p2.x;
	float r1 = p1 * s1.p1.x + q1 * s1.p1.y;
	float p2 = s2.p2.y - s2.p1.y, q2 = s2.p1.x - s2.p2.x;
	float r2 = p2 * s2.p1.x + q2 * s2.p1.y;

	float det = p1 * q2 - q1 * p2;
	// Parallel segments return false even when they overlap. out is written only on success.
	if (fabsf(det) < eps) return false;
	float x = (q2 * r1 - q1 * r2) / det;
	float y = (p1 * r2 - p2 * r1) / det;

	const Segment* segs[2] = {&s1, &s2};
	for (const Segment* s : segs) {
		// The point must lie in the box of both segments. The slack matters for level or upright
		// ones, whose box has no thickness.
		if (fminf(s->p1.x, s->p2.x) > x + eps || fmaxf(s->p1.x, s->p2.x) < x - eps) return false;
		if (fminf(s->p1.y, s->p2.y) > y + eps || fmaxf(s->p1.y, s->p2.y) < y - eps) return false;
	}
	if (out) *out = vec2(x, y);
	return true;
}

// The result is signed: positive where cross is negative. For (0,0)-(10,0), the point (5,-3) has
// cross = -30 and gives 3, while (5,3) gives -3.
float segment_point_dist(Segment s, Vector2 p) {
	float x1 = s.p1.x, y1 = s.p1.y, x2 = s.p2.x, y2 = s.p2.y;
	float cross = (x2 - x1) * (p.y - y1) - (y2 - y1) * (p.x - x1);
	float sign = cross < 0.0f ? 1.0f : -1.0f;

	// The point lies before p1, so p1 is the nearest point; the next test does the same beyond p2.
	if ((p.x - x1) * (x1 - x2) + (p.y - y1) * (y1 - y2) > 0.0f) return sign * vec2_length(vec2_sub(p, s.p1));
	if ((p.x - x2) * (x2 - x1) + (p.y - y2) * (y2 - y1) > 0.0f) return sign * vec2_length(vec2_sub(p, s.p2));
	return -cross / segment_length(s);
}

Vector2 rectf_sweep(RectF obstacle, RectF moving, Vector2 offset) {
	// Only the corners that lead the motion are cast.
	Vector2 corners[4] = {{moving.left, moving.top}, {moving.right, moving.top},
	                      {moving.left, moving.bottom}, {moving.right, moving.bottom}};
	// Same order as corners. A move of (5, 0) casts only the two right-hand corners.
	bool leads[4] = {offset.x < 0.0f || offset.y < 0.0f, offset.x > 0.0f || offset.y < 0.0f,
	                 offset.x < 0.0f || offset.y > 0.0f, offset.x > 0.0f || offset.y > 0.0f};

	Vector2 best = offset;
	float best_sq = vec2_length_sq(offset);
	for (int i = 0; i < 4; ++i) {
		if (!leads[i]) continue;
		Vector2 k = corners[i];
		Vector2 step = vec2_sub(rectf_raycast(obstacle, k, vec2_add(k, offset)), k);
		float step_sq = vec2_length_sq(step);
		// A cast without a hit returns its end, a step equal to offset up to rounding, so only a
		// hit can shorten best noticeably.
		if (step_sq < best_sq) {
			best = step;
			best_sq = step_sq;
		}
	}

	// Sliding along an edge the moving rectangle already touches.
	if (offset.x == 0.0f && offset.y != 0.0f &&
	    (fabsf(obstacle.left - moving.right) < 0.01f || fabsf(obstacle.right - moving.left) < 0.01f))
		return offset;
	if (offset.y == 0.0f && offset.x != 0.0f &&
	    (fabsf(obstacle.top - moving.bottom) < 0.01f || fabsf(obstacle.bottom - moving.top) < 0.01f))
		return offset;

	// A remaining step of 0.002 or less counts as blocked and becomes zero.
	const double min_step_sq = (double)0.002f * (double)0.002f;
	if ((double)best_sq <= min_step_sq) return vec2(0.0f, 0.0f);
	return best;
}

// The side strips take the full height of r, the top and bottom pieces only the width between xa
// and xb, so pieces never overlap. Cutting 4..6 on both axes out of 0..10 leaves areas 40, 8, 8
// and 40, which is 100 - 4.
uint32_t rectf_cut(RectF r, RectF cut, RectF out[4]) {
	if (!rectf_rectf_collision(r, cut)) {
		out[0] = r;
		return 1;
	}

	float xa = fmaxf(cut.left, r.left);
	float xb = fminf(cut.right, r.right);
	// Each piece counts when its extent across the cut edge is positive.
	RectF pieces[4] = {
		{r.left, r.top, cut.left, r.bottom},    // left strip
		{xa, r.top, xb, cut.top},               // top piece
		{xa, cut.bottom, xb, r.bottom},         // bottom piece
		{cut.right, r.top, r.right, r.bottom},  // right strip
	};
	float thickness[4] = {cut.left - r.left, cut.top - r.top, r.bottom - cut.bottom, r.right - cut.right};
	uint32_t n = 0;
	for (int i = 0; i < 4; ++i) {
		// Pieces are packed from out[0] on; a cut that covers r leaves none and returns 0.
		if (thickness[i] > 0.0f) out[n++] = pieces[i];
	}
	return n;
}
