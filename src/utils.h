// utils: the engine log (log.h), the command-line parameter store, files,
// paths, byte codecs, hashing, geometry, colour and random numbers. One
// header for the callers; the code lies in utils_*.cpp, one file per job.
//
// File calls end the process through LOG_ERROR when they cannot open, read
// or write; paths and codecs return null for input they reject; the rest
// cannot fail.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "log.h"

// ---------------------------------------------------------------------------
// Command-line parameters (the store keeps the caller's strings, no copies)

extern uint32_t largc;
extern char** largv;

void params_init(uint32_t argc, char** argv);
int params_count(void);
const char* params_get(int i);
int params_find(const char* name);

// ---------------------------------------------------------------------------
// Hashing

// MurmurHash2 (m = 0x5BD1E995, r = 24) with the engine's own tail: the second
// tail byte is shifted by 6, not 8. Stored hashes depend on that quirk.
uint32_t hash_murmur(const void* data, size_t length, uint32_t seed);

// ---------------------------------------------------------------------------
// Files and paths
//
// Every failure to open, read or write ends the process through LOG_ERROR, so
// callers never see a short read. Multi-byte values are little-endian on disk
// and in memory alike.
//
// Paths are the game's (see gamefs.h): read from its folder or archive,
// written to its folder or save folder.

extern bool fs_devmode;               // set by "-fsdev"
extern const char* fs_devmode_prefix; // "../../bin/"

static inline uint16_t endian_swap2(uint16_t v) { return v; }
static inline uint32_t endian_swap4(uint32_t v) { return v; }

bool file_exists(const char* path);
FILE* file_open(const char* path);    // "rb", with the developer lookup
FILE* file_try_open(const char* path);  // file_open giving null instead of ending the process
FILE* file_create(const char* path);  // "wb"
FILE* file_create_try(const char* path);  // the same, null where file_create fails
void file_close(FILE* f);
size_t file_size(FILE* f);            // keeps the current position
void file_seek(FILE* f, size_t offset);

uint8_t file_read_byte(FILE* f);
uint16_t file_read_uint16(FILE* f);
uint32_t file_read_uint32(FILE* f);
float file_read_float(FILE* f);
void file_read(FILE* f, void* buffer, size_t length);

void file_write_byte(FILE* f, uint8_t value);
void file_write_uint16(FILE* f, uint16_t value);
void file_write_uint32(FILE* f, uint32_t value);
void file_write_float(FILE* f, float value);
void file_write(FILE* f, const void* data, size_t length);

// Whole text file as a NUL-terminated tracked buffer (release with mem_free).
char* txtfile_read(const char* path);
// The same, or null when the file cannot be opened or read whole.
char* txtfile_try_read(const char* path);
// Replaces the file whole (file_write_atomic); failure is fatal.
void txtfile_write(const char* path, const char* text);

// Saves: the bytes go to a temporary file of a unique name beside the file,
// which is written in full, synced and renamed over the file, and the folder
// synced. On any failure the temporary file is removed, the old file stays
// as it was, a WARNING names the reason and errno keeps it. Every save of
// the engine and of the scripts is written this way.
enum FileSaveStatus {
	FILE_SAVED = 0,
	FILE_SAVE_UNOPENED,   // the folder or the temporary file could not be made
	FILE_SAVE_UNWRITTEN,  // writing, syncing or the rename failed
};
FileSaveStatus file_write_atomic(const char* path, const void* data, size_t size);
// The file layer's message for a failed save ("Unable to open file %s for
// writing" or "File writing error").
void file_save_message(FileSaveStatus status, const char* path, char* out, size_t size);

// All three return true on success; the callers may ignore the answer.
bool file_remove(const char* path);
bool file_rename(const char* path, const char* target);  // replaces target
bool file_move(const char* path, const char* new_name);  // new_name stays in path's folder

// Tracked copies (release with mem_free), or null for the inputs they reject.
char* path_to_resource(const char* path);
char* path_get_folder(const char* path);
char* path_change_ext(const char* path, const char* ext);
// Points into path (no copy); null when path ends with a separator.
const char* path_get_file(const char* path);

// ---------------------------------------------------------------------------
// Strings, sorting and byte codecs

// Tracked copies (release with mem_free). _tracked: attributed to the given
// file and line (strclone passes the caller's); _untracked: to this module.
char* strclone_tracked(const char* s, const char* file, int line);
char* strclone_untracked(const char* s);
#define strclone(s) strclone_tracked((s), __FILE__, __LINE__)

// Index of the first occurrence of needle in haystack, or -1.
int strfind(const char* needle, const char* haystack);

typedef int (*SortCompareFunc)(const void* a, const void* b);
// In-place ascending heap sort; not stable.
void sort_heapsort(void* array, size_t count, size_t item_size, SortCompareFunc compare);
void sort_heapsort_int(int* array, size_t count);

// LZ codec. Both return tracked buffers (release with mem_free) and store the
// produced size in *out_size. lz_decompress returns null (and *out_size = 0)
// when the data is truncated or malformed; it never reads or writes out of
// bounds.
void* lz_compress(const void* data, size_t length, size_t* out_size);
void* lz_decompress(const void* data, size_t length, size_t* out_size);

// Base64 with the bits of each byte group taken from the least significant
// end (not the standard layout). The encoding is not NUL-terminated.
// base64_decode returns null when the length is not a multiple of four or
// more than two fill characters end the text.
char* base64_encode(const void* data, size_t length, size_t* out_length);
void* base64_decode(const char* text, size_t length, size_t* out_length);

// ---------------------------------------------------------------------------
// Geometry. Screen-like coordinates: x to the right, y downwards.

struct Vector2 {
	float x, y;
};

struct RectF {
	float left, top, right, bottom;
};

struct Segment {
	Vector2 p1, p2;
};

struct Triangle {
	Vector2 p1, p2, p3;
};

static_assert(sizeof(Vector2) == 8, "Vector2 is two floats");
static_assert(sizeof(RectF) == 16, "RectF is four floats");

static inline Vector2 vec2(float x, float y) { return Vector2{x, y}; }
static inline Vector2 vec2_add(Vector2 a, Vector2 b) { return Vector2{a.x + b.x, a.y + b.y}; }
static inline Vector2 vec2_sub(Vector2 a, Vector2 b) { return Vector2{a.x - b.x, a.y - b.y}; }
static inline Vector2 vec2_scale(Vector2 a, float s) { return Vector2{a.x * s, a.y * s}; }
static inline float vec2_dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
static inline float vec2_length_sq(Vector2 a) { return a.x * a.x + a.y * a.y; }
float vec2_length(Vector2 a);
Vector2 vec2_normalize(Vector2 a);
Vector2 vec2_rotate(Vector2 a, float angle);  // radians

RectF rectf_null(void);
RectF rectf(float left, float top, float right, float bottom);
float rectf_width(RectF r);
float rectf_height(RectF r);
Vector2 rectf_center(RectF r);
RectF rectf_bbox(RectF a, RectF b);
Segment segment(Vector2 p1, Vector2 p2);
float segment_length(Segment s);

// Tests: every boundary counts as inside or touching.
bool rectf_contains_point(RectF r, Vector2 p);
bool rectf_contains_point_rotscale(RectF r, float angle, float scale, Vector2 p);
bool rectf_inside_circle(RectF r, Vector2 o, float radius);
bool rectf_circle_collision(RectF r, Vector2 o, float radius);
bool rectf_rectf_collision(RectF a, RectF b);
bool tri_contains_point(Triangle t, Vector2 p);
bool tri_rectf_collision(Triangle t, RectF r);
// Fraction of the step at which two moving circles first touch, 0 when they
// already overlap, -1 when they do not meet within the step.
float circle_circle_test(Vector2 c1, float r1, Vector2 v1, Vector2 c2, float r2, Vector2 v2);

// Casts return the first hit point, or `end` itself when nothing is hit.
Vector2 rectf_raycast(RectF r, Vector2 start, Vector2 end);
Vector2 circle_raycast(Vector2 center, float radius, Vector2 start, Vector2 end);
bool segment_intersect(Segment s1, Segment s2, Vector2* out);
float segment_point_dist(Segment s, Vector2 p);
// How far `moving` can travel along offset before touching obstacle.
Vector2 rectf_sweep(RectF obstacle, RectF moving, Vector2 offset);
// Pieces of r outside cut (0 to 4) stored in out; r itself when they do not overlap.
uint32_t rectf_cut(RectF r, RectF cut, RectF out[4]);

// ---------------------------------------------------------------------------
// Colour

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
typedef uint32_t Color;

struct ColorHSV {
	float h, s, v, a;  // each 0..1; hue as a fraction of the full turn
};

#define COLOR_RGBA(r, g, b, a)                                                  \
	((Color)(((uint32_t)(r) & 0xFF) | (((uint32_t)(g) & 0xFF) << 8) |          \
	         (((uint32_t)(b) & 0xFF) << 16) | (((uint32_t)(a) & 0xFF) << 24)))
static inline uint8_t color_r(Color c) { return (uint8_t)(c & 0xFF); }
static inline uint8_t color_g(Color c) { return (uint8_t)((c >> 8) & 0xFF); }
static inline uint8_t color_b(Color c) { return (uint8_t)((c >> 16) & 0xFF); }
static inline uint8_t color_a(Color c) { return (uint8_t)(c >> 24); }

Color hsv_to_rgb(float h, float s, float v, float a);
ColorHSV rgb_to_hsv(Color c);
Color color_lerp(Color c1, Color c2, float t);

// ---------------------------------------------------------------------------
// Random numbers (Mersenne Twister MT19937)

struct RndState {
	uint32_t mt[624];
	uint32_t index;
};
static_assert(sizeof(RndState) == 2500, "generator state is 624 words and an index");
typedef RndState* RndContext;

extern RndState global_rnd;
extern RndContext global_rndctx;  // &global_rnd

// The _ex forms use a generator of their own instead of the global one.
void rand_init(uint32_t seed);
void rand_init_ex(RndContext* ctx, uint32_t seed);  // allocates (tracked)
void rand_seed_ex(RndContext ctx, uint32_t seed);
void rand_free_ex(RndContext ctx);

uint32_t rand_uint(void);
uint32_t rand_uint_ex(RndContext ctx);
// min <= result < max; min when max <= min.
int rand_int(int min, int max);
int rand_int_ex(RndContext ctx, int min, int max);
float rand_float(void);  // [0, 1)
float rand_float_ex(RndContext ctx);
float rand_float_range(float a, float b);
float rand_float_range_ex(RndContext ctx, float a, float b);

// ---------------------------------------------------------------------------
// Scalars

float lerp(float a, float b, float t);
float smoothstep(float a, float b, float t);
float smootherstep(float a, float b, float t);
float normalize(float x, float min, float max);
float clamp(float min, float max, float x);
bool feql(float a, float b);
bool is_pow2(uint32_t n);
uint32_t next_pow2(uint32_t n);
