// The LZ compressor done literally, one window position at a time, oldest
// first: the output the engine's fast match search must reproduce byte for
// byte, and the baseline its benchmark is measured against.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

inline std::vector<uint8_t> lz_reference(const std::vector<uint8_t>& in) {
	size_t n = in.size();
	std::vector<uint8_t> out = {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), (uint8_t)(n >> 24)};
	out.reserve(4 + n + (n + 7) / 8);
	size_t flag_pos = 0;
	int items = 8;
	size_t p = 0;
	while (p < n) {
		if (items == 8) {
			flag_pos = out.size();
			out.push_back(0);
			items = 0;
		}
		size_t ws = p <= 2048 ? 0 : p - 2048;
		size_t max_len = std::min<size_t>(34, n - p);
		size_t best = 0, best_q = 0;
		for (size_t q = ws; q < p; ++q) {
			size_t len = 0;
			while (len < max_len && in[q + len] == in[p + len]) len++;
			if (len > best) {
				best = len;
				best_q = q;
			}
		}
		if (best >= 3) {
			uint32_t v = (uint32_t)((best - 3) << 11) | (uint32_t)(best_q - ws);
			out.push_back((uint8_t)v);
			out.push_back((uint8_t)(v >> 8));
			out[flag_pos] |= (uint8_t)(1u << items);
			p += best;
		} else {
			out.push_back(in[p]);
			p++;
		}
		items++;
	}
	return out;
}
