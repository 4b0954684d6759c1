// gfx_utils: sprite and outline drawing on top of the layer queues, point
// transforms, and software pixel operations on RGBA buffers.
//
// Nothing here fails or checks: layers and textures go to the video queues
// as given, and the pixel operations trust the sizes they are handed.
// gfx_save_tga writes through the file layer, whose failures are fatal.
#pragma once

#include <stdint.h>

#include "sys_gfx_sdl.h"
#include "utils.h"

// A centred, scaled, rotated textured quad; a null source or one with right
// and bottom 0 means the whole texture.
void gfx_draw_textured_rect(TexHandle tex, uint32_t layer, const RectF* source,
	Vector2 dest, float rotation, float scale, Color tint);

void gfx_draw_point(uint32_t layer, Vector2 pos, Color color);
void gfx_draw_rect(uint32_t layer, RectF rect, Color color);
void gfx_draw_rect_rotscale(uint32_t layer, RectF rect, float angle, float scale, Color color);
void gfx_draw_poly(uint32_t layer, const Vector2* points, uint32_t count, Color color);
void gfx_draw_tri(uint32_t layer, const Vector2* points, Color color);
// _ex: with the number of segments (none for 0); the plain one uses 13.
void gfx_draw_circle_ex(uint32_t layer, Vector2 center, float radius, Color color, uint32_t segments);
void gfx_draw_circle(uint32_t layer, Vector2 center, float radius, Color color);

// p' = offset + R(rotation) * (scale * p), in place.
void gfx_transform(Vector2* points, uint32_t count, Vector2 offset, float rotation, float scale);
// x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5, in place.
void gfx_matmul(Vector2* points, uint32_t count, const float* m);

// Software pixel operations on RGBA images (rows top-down, no padding).
Color gfx_sample_img(const Color* img, uint32_t width, uint32_t height, int x, int y);
void gfx_blur(Color* img, uint32_t width, uint32_t height);
Color gfx_blend(Color src, Color dest);
// A new tracked image of width/2 x height/2; release with MEM_FREE.
Color* gfx_downscale(const Color* img, uint32_t width, uint32_t height);
// Blends the whole source onto dest at (x, y), clipped to dest.
void gfx_blit(Color* dest, uint32_t dest_w, uint32_t dest_h, const Color* src,
	uint32_t src_w, uint32_t src_h, int x, int y);
// Blends a w x h block read from the source at (src_x, src_y), wrapping
// around the source edges, onto dest at (x, y), clipped to dest.
void gfx_blit_ex(Color* dest, uint32_t dest_w, uint32_t dest_h, const Color* src,
	uint32_t src_w, uint32_t src_h, int x, int y, int src_x, int src_y, uint32_t w, uint32_t h);
void gfx_fill(Color* dest, uint32_t dest_w, uint32_t dest_h, int x, int y,
	uint32_t w, uint32_t h, Color color);
void gfx_save_tga(const char* filename, const Color* img, uint32_t width, uint32_t height);
