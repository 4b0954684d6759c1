// utils_color: colour conversions and blending.
#include "utils.h"

#include <math.h>

// ---------------------------------------------------------------------------
// Colour

static uint32_t _channel_byte(float x) {
	// Truncates, so 0.5 gives 127. Only the low eight bits are kept and nothing is clamped, so x
	// has to be within 0..1.
	return (uint32_t)(int32_t)(x * 255.0f) & 0xFF;
}

static Color _rgba_from_floats(float r, float g, float b, float a) {
	return COLOR_RGBA(_channel_byte(r), _channel_byte(g), _channel_byte(b), _channel_byte(a));
}

Color hsv_to_rgb(float h, float s, float v, float a) {
	// Grey leaves before the hue is looked at, so any h will do here.
	if (s == 0.0f) return _rgba_from_floats(v, v, v, a);

	// The whole part of h6 picks the sector, the fraction blends inside it. For h = 0.25 and s = v
	// = 1, h6 is 1.5: sector 1 with q = 0.5, giving bytes 127, 255, 0.
	float h6 = h * 6.0f;
	float fi = floorf(h6);
	float f = h6 - fi;
	float p = v * (1.0f - s);
	float q = v * (1.0f - s * f);
	float t = v * (1.0f - s * (1.0f - f));
	// Hues past 7/6 or below 0 (or not a number) fall outside the six sectors.
	if (!(fi >= 0.0f && fi <= 6.0f)) return 0x00FFFFFF;
	switch ((int)fi) {
	case 0:
	// A hue of exactly 1 lands on 6 with f = 0, the same colour as hue 0.
	case 6: return _rgba_from_floats(v, t, p, a);
	case 1: return _rgba_from_floats(q, v, p, a);
	case 2: return _rgba_from_floats(p, v, t, a);
	case 3: return _rgba_from_floats(p, q, v, a);
	case 4: return _rgba_from_floats(t, p, v, a);
	default: return _rgba_from_floats(v, p, q, a);
	}
}

ColorHSV rgb_to_hsv(Color c) {
	float r = color_r(c) / 255.0f;
	float g = color_g(c) / 255.0f;
	float b = color_b(c) / 255.0f;
	float max = fmaxf(r, fmaxf(g, b));
	float min = fminf(r, fminf(g, b));
	// Black must leave before the division by max.
	if (max == 0.0f) return ColorHSV{0.0f, 0.0f, 0.0f, 0.0f};

	ColorHSV hsv;
	hsv.v = max;
	hsv.s = (max - min) / max;
	hsv.a = color_a(c) / 255.0f;
	float delta = max - min;
	if (delta == 0.0f) {
		hsv.h = 0.0f;  // grey has no hue
		return hsv;
	}
	float h;
	if (r == max) h = (g - b) / delta;
	else if (g == max) h = (b - r) / delta + 2.0f;
	else h = (r - g) / delta + 4.0f;
	h /= 6.0f;
	// Only the red case can go negative: r = 1, g = 0, b = 0.5 gives -0.5 / 6, which wraps to
	// about 0.917.
	if (h < 0.0f) h += 1.0f;
	hsv.h = h;
	return hsv;
}

// Division by 256 rounding towards minus infinity.
static int32_t _floor_div256(int32_t x) {
	// Plain division truncates towards zero; adding 255 first makes -1 give -1 instead of 0.
	return x >= 0 ? x / 256 : -((-x + 255) / 256);
}

Color color_lerp(Color c1, Color c2, float t) {
	if (t <= 0.0f) return c1;
	if (t >= 1.0f) return c2;

	// With t = 0.5, k is 127: a channel going from 0 to 255 gives 126, and from 255 to 0 gives
	// 128, because of the floor.
	int32_t k = (int32_t)floorf(255.0f * t);
	Color result = 0;
	for (uint32_t shift = 0; shift < 32; shift += 8) {
		int32_t ch1 = (int32_t)((c1 >> shift) & 0xFF);
		int32_t ch2 = (int32_t)((c2 >> shift) & 0xFF);
		uint32_t ch = (uint32_t)(ch1 + _floor_div256(k * (ch2 - ch1))) & 0xFF;
		result |= ch << shift;
	}
	return result;
}
