// Image input of the asset tools that link the engine: the engine's own
// decoder for every format it loads (the same checks guard the tools against
// damaged files as the game against them).
#pragma once

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "image.h"
#include "tool_common.h"

// Reads and decodes path into 8-bit RGBA. Returns null on success, or why
// it failed.
inline const char* tool_load_image(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
	std::vector<uint8_t> bytes;
	if (tool_read_file(path.c_str(), &bytes) != TOOL_READ_OK) return strerror(errno);
	uint32_t width = 0, height = 0;
	uint8_t* px = image_decode_foreign(bytes.data(), bytes.size(), &width, &height);
	if (!px) return "not an image the engine decodes, or larger than 16384 pixels a side";
	rgba->assign(px, px + (size_t)width * height * 4);
	free(px);
	*w = (int)width;
	*h = (int)height;
	return nullptr;
}
