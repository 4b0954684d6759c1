// video_shapes: rectangles, circles, polygons and thick segments, cut into
// the quads the renderer fills (video_fill_quad).
#include <math.h>
#include <string.h>

#include "memory.h"
#include "sys_gfx_sdl.h"

// Polygons up to this many points are cut without touching the heap.
enum { POLYGON_STACK_POINTS = 64 };

static void _quad(uint32_t layer, Vector2 a, Vector2 b, Vector2 c, Vector2 d, Color color) {
	Vector2 corners[4] = {a, b, c, d};
	video_fill_quad(layer, corners, color);
}

static RectF _ordered(const RectF* r) {
	RectF o = *r;
	if (o.right < o.left) { float t = o.left; o.left = o.right; o.right = t; }
	if (o.bottom < o.top) { float t = o.top; o.top = o.bottom; o.bottom = t; }
	return o;
}

static void _rect(uint32_t layer, float l, float t, float r, float b, Color color) {
	if (r <= l || b <= t) return;
	_quad(layer, vec2(l, t), vec2(r, t), vec2(r, b), vec2(l, b), color);
}

void video_fill_rect(uint32_t layer, const RectF* rect, Color color) {
	RectF r = _ordered(rect);
	_rect(layer, r.left, r.top, r.right, r.bottom, color);
}

// Four bands that do not overlap, so a translucent outline is even.
void video_stroke_rect(uint32_t layer, const RectF* rect, float width, Color color) {
	RectF r = _ordered(rect);
	if (width <= 0.0f) return;
	if (2.0f * width >= r.right - r.left || 2.0f * width >= r.bottom - r.top) {
		_rect(layer, r.left, r.top, r.right, r.bottom, color);
		return;
	}
	_rect(layer, r.left, r.top, r.right, r.top + width, color);
	_rect(layer, r.left, r.bottom - width, r.right, r.bottom, color);
	_rect(layer, r.left, r.top + width, r.left + width, r.bottom - width, color);
	_rect(layer, r.right - width, r.top + width, r.right, r.bottom - width, color);
}

uint32_t video_circle_segments(float radius) {
	const float tolerance = 0.25f;
	if (!(radius > 1.0f)) return 8;
	float step = 2.0f * acosf(1.0f - tolerance / radius);
	float n = ceilf(2.0f * (float)M_PI / step);
	if (n > 1024.0f) return 1024;
	uint32_t segments = (uint32_t)n;
	segments += segments & 1u;
	return segments < 8 ? 8 : segments;
}

static Vector2 _on_circle(Vector2 c, float r, uint32_t k, uint32_t n) {
	float a = 2.0f * (float)M_PI * (float)(k % n) / (float)n;
	return vec2(c.x + r * cosf(a), c.y + r * sinf(a));
}

// Two segments a quad: the centre and three points of the rim make a
// convex quad whose diagonal from the centre splits it into two sectors.
void video_fill_circle(uint32_t layer, Vector2 centre, float radius, Color color) {
	if (!(radius > 0.0f)) return;
	uint32_t n = video_circle_segments(radius);
	Vector2 prev = _on_circle(centre, radius, 0, n);
	for (uint32_t k = 0; k < n; k += 2) {
		Vector2 mid = _on_circle(centre, radius, k + 1, n);
		Vector2 next = _on_circle(centre, radius, k + 2, n);
		_quad(layer, centre, prev, mid, next, color);
		prev = next;
	}
}

void video_stroke_circle(uint32_t layer, Vector2 centre, float radius, float width, Color color) {
	if (!(radius > 0.0f) || !(width > 0.0f)) return;
	if (width >= radius) {
		video_fill_circle(layer, centre, radius, color);
		return;
	}
	uint32_t n = video_circle_segments(radius);
	float inner = radius - width;
	Vector2 o0 = _on_circle(centre, radius, 0, n), i0 = _on_circle(centre, inner, 0, n);
	for (uint32_t k = 1; k <= n; ++k) {
		Vector2 o1 = _on_circle(centre, radius, k, n), i1 = _on_circle(centre, inner, k, n);
		_quad(layer, o0, o1, i1, i0, color);
		o0 = o1;
		i0 = i1;
	}
}

void video_draw_seg_width(uint32_t layer, Vector2 start, Vector2 end, float width, Color color) {
	float dx = end.x - start.x, dy = end.y - start.y;
	float len = sqrtf(dx * dx + dy * dy);
	if (!(len > 0.0f) || !(width > 0.0f)) return;
	float nx = -dy / len * width * 0.5f, ny = dx / len * width * 0.5f;
	_quad(layer, vec2(start.x + nx, start.y + ny), vec2(end.x + nx, end.y + ny),
		vec2(end.x - nx, end.y - ny), vec2(start.x - nx, start.y - ny), color);
}

// ---------------------------------------------------------------------------
// Ear clipping

static float _cross(Vector2 o, Vector2 a, Vector2 b) {
	return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

static bool _same(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }

// p within the triangle (a, b, c) of turning `sign`, edges included.
static bool _inside(Vector2 p, Vector2 a, Vector2 b, Vector2 c, float sign) {
	return sign * _cross(a, b, p) >= 0.0f && sign * _cross(b, c, p) >= 0.0f && sign * _cross(c, a, p) >= 0.0f;
}

// Whether corner i of the remaining ring is an ear: convex, and no other
// remaining point within the triangle it cuts off.
static bool _is_ear(const Vector2* pts, const uint32_t* ring, uint32_t m, uint32_t i, float sign) {
	Vector2 a = pts[ring[(i + m - 1) % m]], b = pts[ring[i]], c = pts[ring[(i + 1) % m]];
	if (sign * _cross(a, b, c) <= 0.0f) return false;
	for (uint32_t k = 0; k < m; ++k) {
		Vector2 p = pts[ring[k]];
		if (_same(p, a) || _same(p, b) || _same(p, c)) continue;
		if (_inside(p, a, b, c, sign)) return false;
	}
	return true;
}

uint32_t video_triangulate(const Vector2* pts, uint32_t n, uint32_t* tris, uint32_t* ring) {
	if (n < 3) return 0;
	float area = 0.0f;
	for (uint32_t i = 0; i < n; ++i) {
		const Vector2 &p = pts[i], &q = pts[(i + 1) % n];
		area += p.x * q.y - q.x * p.y;
	}
	float sign = area < 0.0f ? -1.0f : 1.0f;
	for (uint32_t i = 0; i < n; ++i) ring[i] = i;
	uint32_t m = n, count = 0, i = 0, misses = 0;
	while (m > 3) {
		// A full round without an ear (collinear or crossing edges): cut
		// the corner at hand anyway, so that the loop ends.
		if (_is_ear(pts, ring, m, i, sign) || misses >= m) {
			tris[count * 3] = ring[(i + m - 1) % m];
			tris[count * 3 + 1] = ring[i];
			tris[count * 3 + 2] = ring[(i + 1) % m];
			count++;
			memmove(&ring[i], &ring[i + 1], (size_t)(m - i - 1) * sizeof(uint32_t));
			m--;
			if (i >= m) i = 0;
			misses = 0;
		} else {
			i = (i + 1) % m;
			misses++;
		}
	}
	tris[count * 3] = ring[0];
	tris[count * 3 + 1] = ring[1];
	tris[count * 3 + 2] = ring[2];
	return count + 1;
}

void video_fill_polygon(uint32_t layer, const Vector2* points, uint32_t n, Color color) {
	if (n < 3) return;
	uint32_t stack_tris[3 * POLYGON_STACK_POINTS], stack_ring[POLYGON_STACK_POINTS];
	uint32_t *tris = stack_tris, *ring = stack_ring;
	if (n > POLYGON_STACK_POINTS) {
		tris = (uint32_t*)MEM_ALLOC((size_t)n * 3 * sizeof(uint32_t));
		ring = (uint32_t*)MEM_ALLOC((size_t)n * sizeof(uint32_t));
	}
	uint32_t count = video_triangulate(points, n, tris, ring);
	for (uint32_t t = 0; t < count; ++t) {
		Vector2 a = points[tris[t * 3]], b = points[tris[t * 3 + 1]], c = points[tris[t * 3 + 2]];
		_quad(layer, a, b, c, c, color);
	}
	if (tris != stack_tris) {
		MEM_FREE(tris);
		MEM_FREE(ring);
	}
}
