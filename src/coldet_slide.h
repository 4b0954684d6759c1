// coldet_slide: moves a collision object as a box against a tile map's solid
// cells and the world's other objects, stopping at the first contact and
// going on along it, as platformers and top-down games move their actors.
// Swept, so that no speed carries a box through a wall or a thin object.
#pragma once

#include <stdint.h>

#include "coldet.h"
#include "darray.h"
#include "tilemap.h"

// What a contact does to the rest of the move.
enum CDResponse {
	CD_PASS = 0,    // as if the obstacle were not there; not reported
	CD_SLIDE = 1,   // stop on the contact's axis, go on along the other
	CD_TOUCH = 2,   // stop there
	CD_CROSS = 3,   // go on through it, reporting the contact
	CD_BOUNCE = 4,  // turn back on the contact's axis for the rest of the move
};

struct CDContact {
	CDObj* obj;              // the object met, or null for a map cell
	int32_t cell_x, cell_y;  // the cell met (outside the map too)
	uint32_t kind;           // the cell's kind
	Vector2 normal;          // away from the obstacle: (-1, 0) for a wall met moving right
	Vector2 pos;             // the moving object's pos at the contact
	uint32_t response;       // CDResponse
};

// Asked once per obstacle and move, when the obstacle is the next the box
// meets; answers a CDResponse. c->pos and c->response are not set yet.
typedef uint32_t (*CDSlideFilter)(void* ctx, const CDContact* c);

// Moves obj by offset as its bounding box (a circle as its bounding square),
// against the solid cells of map (may be null) and the objects of the world
// that share a mask bit with it. Obstacles the box already overlaps do not
// stop it; a one-way cell stops only a box coming down onto its top. Every
// contact, in order, is appended to contacts (CDContact records) when that
// is given. The object is filed again at once; returns its new pos. A
// filter may remove the moving object, which ends the move; it must not
// add, remove or move other objects.
Vector2 coldet_slide(CDWorld* world, CDObj* obj, Vector2 offset, Tilemap* map, CDSlideFilter filter, void* ctx,
	DArray* contacts);

// The gap below which a box counts as touching: positions are floats, and a
// box put against a wall lands within rounding of it on either side.
constexpr double CD_SLIDE_SKIN = 0.01;
