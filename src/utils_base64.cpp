// utils_base64: the Base64 codec (least-significant bits first).
#include "utils.h"

#include "memory.h"

// ---------------------------------------------------------------------------
// Base64, least-significant bits first

static constexpr char _base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One slot for each value of a byte, so a lookup by uint8_t cannot run past the end whatever the
// text holds.
struct Base64Inverse {
	uint8_t value[256];
};

// Built at compile time, so concurrent first uses cannot race. Characters
// outside the alphabet read as 0.
static constexpr Base64Inverse _base64_make_inverse(void) {
	Base64Inverse inv{};
	// The fill character '=' is outside the alphabet and keeps the 0 of the initialiser, so it
	// adds no bits when decoded.
	for (int i = 0; i < 64; ++i) inv.value[(uint8_t)_base64_alphabet[i]] = (uint8_t)i;
	return inv;
}
static constexpr Base64Inverse _base64_inverse = _base64_make_inverse();

// Three bytes become four characters, low bits first. The single byte 77 gives 77 & 63 = 13 ('N')
// and 77 >> 6 = 1 ('B'), then two fills: "NB==".
char* base64_encode(const void* data, size_t length, size_t* out_length) {
	const uint8_t* in = (const uint8_t*)data;
	size_t n = 4 * ((length + 2) / 3);
	char* out = (char*)MEM_ALLOC(n ? n : 1);

	char* o = out;
	for (size_t i = 0; i < length; i += 3) {
		size_t left = length - i;
		uint32_t b0 = in[i];
		uint32_t b1 = left > 1 ? in[i + 1] : 0;
		uint32_t b2 = left > 2 ? in[i + 2] : 0;
		o[0] = _base64_alphabet[b0 & 63];
		o[1] = _base64_alphabet[(b0 >> 6) | ((b1 & 15) << 2)];
		o[2] = left > 1 ? _base64_alphabet[(b1 >> 4) | ((b2 & 3) << 4)] : '=';
		o[3] = left > 2 ? _base64_alphabet[b2 >> 2] : '=';
		o += 4;
	}
	*out_length = n;
	return out;
}

void* base64_decode(const char* text, size_t length, size_t* out_length) {
	*out_length = 0;
	if (length % 4 != 0) return NULL;

	// The bound on fill ends the scan on empty text and on text made up only of '='.
	size_t fill = 0;
	while (fill < length && text[length - 1 - fill] == '=') fill++;
	if (fill > 2) return NULL;

	// "NB==" has one group and two fills, so n = 3 - 2 = 1.
	size_t n = 3 * (length / 4) - fill;
	uint8_t* out = (uint8_t*)MEM_ALLOC(n ? n : 1);
	const uint8_t* inv = _base64_inverse.value;

	size_t o = 0;
	for (size_t i = 0; i < length; i += 4) {
		uint32_t c0 = inv[(uint8_t)text[i]];
		uint32_t c1 = inv[(uint8_t)text[i + 1]];
		uint32_t c2 = inv[(uint8_t)text[i + 2]];
		uint32_t c3 = inv[(uint8_t)text[i + 3]];
		// The last group holds fewer bytes when it ends in fill characters.
		size_t bytes = n - o < 3 ? n - o : 3;
		// The cast drops the upper bits of c1, which belong to the next byte: 13 | (1 << 6) = 77.
		out[o++] = (uint8_t)(c0 | (c1 << 6));
		if (bytes > 1) out[o++] = (uint8_t)((c1 >> 2) | (c2 << 4));
		if (bytes > 2) out[o++] = (uint8_t)((c2 >> 4) | (c3 << 2));
	}
	*out_length = n;
	return out;
}
