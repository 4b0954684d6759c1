// coldet: a collision world of circles and axis-aligned boxes filed in a
// uniform grid of square cells. Only occupied cells exist, kept in a hash
// table with two places per key. Either axis may wrap around.
//
// Objects are filed by the cell of their bounding box's left-top corner and
// pairs are found in that cell and its eight neighbours, so every contact is
// found as long as no object is wider or taller than one cell.
//
// Callbacks may add and remove objects: while a query or a pass is running,
// a new object is filed, and a removed one unlinked and freed, only when the
// outermost of them ends. A removed object is never reported again. A
// callback must not run coldet_process or coldet_close on its own world.
#pragma once

#include <stdint.h>

#include "darray.h"
#include "datastruct.h"
#include "mempool.h"
#include "utils.h"

enum { CD_CIRCLE = 0, CD_AABB = 1 };

// Where an object is: filed in a cell, waiting to be filed when the running
// walk ends, removed and waiting to be freed then, or back in the pool.
enum { CD_FILED = 0, CD_ADDED = 1, CD_REMOVED = 2, CD_FREED = 3 };

// Cell indices are clamped to this magnitude: far and non-finite positions
// land in the border cells instead of overflowing the conversion.
constexpr int32_t CD_CELL_LIMIT = 1 << 24;

// Holds a list node (two pointers), so its size is whatever sizeof says.
struct CDObj {
	Vector2 pos;       // circle: centre; box: left-top corner
	Vector2 size;      // circle: radius, second unused; box: width, height
	Vector2 offset;    // pending displacement, applied and zeroed by coldet_process
	bool dirty;        // pos or size written by the owner: file again at the next pass
	uint8_t state;     // CD_FILED, CD_ADDED or CD_REMOVED
	uint32_t type;     // CD_CIRCLE or CD_AABB
	uint32_t mask;     // objects interact only when their masks share a bit
	uint32_t userdata; // the owner's (the script binding keeps a registry reference)
	uint32_t serial;   // differs for every object the block has held, 0 once freed:
	                   // lets an owner tell a stale pointer from a live object
	ListNode node;     // in its cell's list, in reinsert or in added
};

// A bucket of the cell table: free when its list is empty, whatever its key.
struct CDCell {
	int32_t x, y;
	List objects;  // oldest first
};

// The list heads point into the record: an initialised world must not move.
struct CDWorld {
	float cell_size;
	uint32_t occupied;      // buckets whose list is not empty
	uint32_t bucket_count;  // always one of the table sizes
	CDCell* buckets;
	bool wrap_x, wrap_y;
	float width, height;    // extent of a wrapping axis
	MemPool objects;
	List reinsert;          // objects taken out by coldet_process, to be filed again

	uint64_t bucket_magic;     // turns a hash into a bucket index without dividing
	int32_t tiles_x, tiles_y;  // cells across a wrapping axis
	uint32_t walks;            // queries and passes running, nested by callbacks
	List added;                // objects made by callbacks, filed when the walks end
	DArray removed;            // CDObj* removed by callbacks, freed when the walks end
	CDObj* probing;            // object coldet_process has moved to probe a wrapped cell,
	Vector2 probe_from, probe_to;  // from its own position to the one probed
	uint32_t serials;          // the last serial handed out
	DArray visits;             // cells a wide query visits, a stack shared by nested walks
};

typedef void (*CDQueryCallback)(CDObj* obj);
typedef void (*CDCollisionCallback)(CDObj* a, CDObj* b);

void coldet_init(CDWorld* world, float cell_size);
// An axis wraps when its flag is set; a cell size that does not divide a
// wrapped extent is widened so that a whole number of cells (one fewer than
// fit) covers it. A cell size that is not a positive finite number, and
// fewer than two or more than CD_CELL_LIMIT cells across a wrapped axis,
// are fatal.
void coldet_init_ex(CDWorld* world, float cell_size, float width, float height, bool wrap_x, bool wrap_y);
void coldet_close(CDWorld* world);

CDObj* coldet_new_circle(CDWorld* world, Vector2 centre, float radius, uint32_t mask, uint32_t userdata);
CDObj* coldet_new_aabb(CDWorld* world, const RectF* rect, uint32_t mask, uint32_t userdata);
void coldet_remove_obj(CDWorld* world, CDObj* obj);

// Both return how many objects they reported; the callback may be null.
// A query with a non-finite centre, radius or corner finds nothing. On a
// wrapping axis a query wider than the world sees each tile at most twice.
uint32_t coldet_query_circle(CDWorld* world, Vector2 centre, float radius, uint32_t mask, CDQueryCallback callback);
uint32_t coldet_query_aabb(CDWorld* world, const RectF* rect, uint32_t mask, CDQueryCallback callback);
// Calls back with every object of a shared mask bit whose bounding box
// touches the rect, and the translation of its tile on a wrapping axis.
typedef void (*CDBoxCallback)(void* ctx, CDObj* obj, Vector2 tile_offset);
void coldet_query_boxes(CDWorld* world, const RectF* rect, uint32_t mask, CDBoxCallback callback, void* ctx);
// A box's rect; a circle's bounding square.
RectF coldet_obj_box(const CDObj* obj);
// Moves an object and files it again at once, so that queries find it
// where it is; inside a walk, at the next pass as after writing pos.
void coldet_set_pos(CDWorld* world, CDObj* obj, Vector2 pos);

// The nearest object the segment meets and, in *hit, where; null, and *hit
// untouched, when it meets none. A segment of no length meets nothing, nor
// one with a non-finite end. A segment far longer than the table has cells
// tests every object instead of walking the grid; on a wrapping axis it is
// cut to that length.
CDObj* coldet_cast_segment(CDWorld* world, Vector2 start, Vector2 end, uint32_t mask, Vector2* hit);

// Applies pending moves, files moved objects again and reports every
// touching pair once, the object lower in memory first.
void coldet_process(CDWorld* world, CDCollisionCallback callback);

// For a caller whose callback left a query or a pass by a long jump (a
// script error): ends the walk that was cut short as if it had returned.
void coldet_walk_abort(CDWorld* world);

// The cell table's internals, for tests: the hash of a cell for place k
// (0 or 1), the cell of a point, and the bucket filing cell (x, y), null
// when it has no objects.
uint32_t coldet_hash(int32_t x, int32_t y, uint32_t k);
void coldet_point_cell(const CDWorld* world, Vector2 p, int32_t* cx, int32_t* cy);
CDCell* coldet_find_cell(CDWorld* world, int32_t x, int32_t y);
