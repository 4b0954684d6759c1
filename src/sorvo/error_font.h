// The error screen's font, compiled in: a BFT glyph table and its PNG glyph
// texture, baked at build time (see CMakeLists.txt).
#pragma once

#include <stddef.h>

extern const unsigned char error_font_bft[];
extern const size_t error_font_bft_size;
extern const unsigned char error_font_png[];
extern const size_t error_font_png_size;
