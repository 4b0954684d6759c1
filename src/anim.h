// anim: named frame sequences over sprite-sheet animations. One description
// is loaded at a time; instances answer their current frame from the game
// clock, so nothing is updated per frame.
//
// A malformed description and an unknown animation or sequence name end the
// process through LOG_ERROR; instances are not checked (a null or deleted
// one is the caller's fault).
#pragma once

#include <stdint.h>

#include "sprsheet.h"
#include "utils.h"

enum {
	ANIM_LOOP = 1,
	ANIM_STOP = 2,
	ANIM_PLAY = 3,  // continue with next
	// Longest sequence key ("anim$seq") accepted, terminator excluded.
	ANIM_KEY_MAX = 63,
	// Room for the message of a refused description, terminator included.
	ANIM_ERROR_SIZE = 512
};

struct AnimSeq {
	uint8_t* frames;     // frame numbers of the sprite-sheet animation
	uint32_t frame_count;
	uint32_t on_finish;  // ANIM_LOOP, ANIM_STOP or ANIM_PLAY
	AnimSeq* next;       // for ANIM_PLAY
};

struct AnimDesc {
	uint32_t fps;
	AnimSeq* start;      // what a new instance plays
	AnimSeq* seqs;       // first of its consecutive sequences
	uint32_t seq_count;
};

// Pool block; points into the description, so invalid after anim_close.
struct AnimInstance {
	const char* name;  // the animation's name, in the description block
	AnimDesc* desc;
	AnimSeq* seq;      // current sequence
	float start;       // time_s when seq started
};

// Loads the description file; a refused one is fatal.
void anim_init(const char* path);
// The loader's core, free of files: reads a description held in memory
// (path only names it in messages). On refusal returns false with the
// message in error and nothing loaded, as after anim_close.
bool anim_parse(const char* text, const char* path, char error[ANIM_ERROR_SIZE]);
void anim_close(void);
// Replaces the open description with one held in memory when no instance
// is running (they point into it); false with the reason in error, the old
// description kept, otherwise.
bool anim_reload(const char* text, const char* path, char error[ANIM_ERROR_SIZE]);

AnimInstance* anim_new(const char* name);
void anim_del(AnimInstance* inst);
void anim_play(AnimInstance* inst, const char* seq_name);
uint32_t anim_frame(AnimInstance* inst);

void anim_draw(AnimInstance* inst, const char* spr_name, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint);
// _h: the sprite named by a sprite-sheet handle instead of its name.
void anim_draw_h(AnimInstance* inst, SprHandle spr, uint32_t layer, Vector2 pos,
	float rotation, float scale, Color tint);
