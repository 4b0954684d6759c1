// sprsheet: one sprite-sheet description at a time. Names rectangles of
// textures as single sprites ("img") and grid-laid frame animations
// ("anim"); textures load on first use or at init when preloaded.
//
// Every fault ends the process through LOG_ERROR: a malformed description
// (more than 65,536 sprites included), an unknown name or handle, a frame out of range, a sprite asked for as an
// animation or the other way round. Each call has a by-name form and an _h
// twin taking the handle sprsheet_get_handle returned, which skips the
// name lookup.
#pragma once

#include <stdint.h>

#include "sys_gfx_sdl.h"
#include "utils.h"

// The entry's index in the low SPR_INDEX_BITS, the sheet's generation above:
// sprsheet_close moves on to the next generation, so the handles of a closed
// sheet name nothing, also once another sheet is open. A reload keeps the
// generation (and so the handles). Generations wrap after 65,536 closes.
typedef uint32_t SprHandle;

enum { SPR_INDEX_BITS = 16, SPR_INDEX_MASK = (1u << SPR_INDEX_BITS) - 1 };

static inline uint32_t spr_handle_index(SprHandle handle) { return handle & SPR_INDEX_MASK; }

enum {
	// Longest texture prefix accepted, terminator excluded.
	SPRSHEET_PREFIX_MAX = 63,
	// Longest prefix + texture name accepted, terminator excluded.
	SPRSHEET_PATH_MAX = 127,
	// Room for the message of a refused description, terminator included.
	SPRSHEET_ERROR_SIZE = 512
};

// Loads the description file; a refused one is fatal.
void sprsheet_init(const char* path);
// The loader's core, free of files and GL: reads a description held in
// memory (path only names it in messages) and preloads nothing. On refusal
// returns false with the message in error and the sheet left closed.
bool sprsheet_parse(const char* text, const char* path, char error[SPRSHEET_ERROR_SIZE]);
// Swaps a new description held in memory in for the open sheet when every
// name of the open sheet keeps its handle (names may be added, not removed
// or reordered), so that handles scripts hold stay valid; textures load
// anew. Otherwise returns false with the message in error and the open
// sheet untouched.
bool sprsheet_reload(const char* text, const char* path, char error[SPRSHEET_ERROR_SIZE]);
void sprsheet_close(void);

SprHandle sprsheet_get_handle(const char* name);
// Whether the handle names an entry of the open sheet.
bool sprsheet_handle_valid(SprHandle handle);

void sprsheet_get(const char* name, TexHandle* tex, RectF* src);
void sprsheet_get_h(SprHandle handle, TexHandle* tex, RectF* src);
// As sprsheet_get; pivot (may be null) receives the scaled pivot offset.
void sprsheet_get_ex(const char* name, TexHandle* tex, RectF* src, Vector2* pivot);
void sprsheet_get_ex_h(SprHandle handle, TexHandle* tex, RectF* src, Vector2* pivot);
void sprsheet_get_anim(const char* name, uint32_t frame, TexHandle* tex, RectF* src);
void sprsheet_get_anim_h(SprHandle handle, uint32_t frame, TexHandle* tex, RectF* src);
uint32_t sprsheet_get_anim_frames(const char* name);
uint32_t sprsheet_get_anim_frames_h(SprHandle handle);
// Size of src times the sheet scale.
Vector2 sprsheet_get_size(const char* name);
Vector2 sprsheet_get_size_h(SprHandle handle);

// dest with right and bottom 0 takes the sprite's scaled size.
void spr_draw(const char* name, uint32_t layer, RectF dest, Color tint);
void spr_draw_h(SprHandle handle, uint32_t layer, RectF dest, Color tint);
void spr_draw_anim(const char* name, uint32_t frame, uint32_t layer, RectF dest, Color tint);
void spr_draw_anim_h(SprHandle handle, uint32_t frame, uint32_t layer, RectF dest, Color tint);
// Centred, rotated and scaled so that the sprite's pivot lands on pos.
void spr_draw_cntr(const char* name, uint32_t layer, Vector2 pos, float rotation,
	float scale, Color tint);
void spr_draw_cntr_h(SprHandle handle, uint32_t layer, Vector2 pos, float rotation,
	float scale, Color tint);
// Frames have no pivot: the frame's middle lands on pos.
void spr_draw_anim_cntr(const char* name, uint32_t frame, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint);
void spr_draw_anim_cntr_h(SprHandle handle, uint32_t frame, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint);
