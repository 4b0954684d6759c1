// sys_gfx_sdl: the window, the texture table and the layered 2-D renderer.
// Quads and lines are queued per layer during the frame and drawn, sorted by
// texture, by video_present.
//
// SDL, window, OpenGL and texture-file failures end the process through
// LOG_ERROR. A texture handle that names no live texture is ignored (its
// size reads 0); layers are not checked here, the script bindings reject
// those above 15.
#pragma once

#include <stdint.h>

#include "darray.h"
#include "utils.h"

// A texture handle holds its table slot in the low TEX_SLOT_BITS and the
// slot's generation above them. Freeing a texture moves its slot to the next
// generation, so every handle to it stops naming anything, also once the
// slot holds another texture. A slot freed in its last generation is retired
// and never handed out again; a window closed and opened again starts its
// slots past every generation used before, so handles from the earlier
// window name nothing either.
typedef uint32_t TexHandle;

enum {
	TEX_SLOT_BITS = 16,
	TEX_SLOT_MASK = (1u << TEX_SLOT_BITS) - 1,  // also the most slots the table holds
	TEX_GENERATION_MASK = 0xFFFFu                // generations 0..this
};

static inline uint32_t tex_handle_slot(TexHandle tex) { return tex & TEX_SLOT_MASK; }

// Who holds a reference: scripts may release only what scripts loaded, never
// a texture a module (a sprite sheet, a font, the GUI skin) loaded for itself.
enum HandleOwner { OWNER_MODULE = 0, OWNER_SCRIPT = 1 };

enum { VIDEO_LAYERS = 16 };

typedef int BlendMode;
enum { BM_NORMAL = 0, BM_ADD = 1, BM_MULTIPLY = 2 };

struct VideoStats {
	uint32_t frame;          // number of the frame being presented
	uint32_t n_textures;     // texture table slots, free ones included
	uint32_t n_layers_sorted;// layers with more than two quads
	uint32_t n_batches;      // finished draw runs (texture runs + a line pass per layer)
	uint32_t n_rects;
	uint32_t n_lines;
	uint32_t n_tex_binds;
	uint32_t n_layers;       // 16
	uint32_t* layer_rects;   // 16 per-layer quad counts
	uint32_t* layer_lines;   // 16 per-layer line counts
};

// Pixel filter run on decoded pixels before upload.
typedef void (*TexFilter)(Color* pixels, uint32_t width, uint32_t height);

extern float x_size_factor;
extern float y_size_factor;

void video_init(uint32_t width, uint32_t height, const char* name);
// _ex: a virtual resolution scaled to the window, optionally fullscreen;
// _exr: the same with nearest-pixel filtering for every texture made after.
void video_init_ex(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height,
	const char* name, bool fullscreen);
void video_init_exr(uint32_t width, uint32_t height, uint32_t v_width, uint32_t v_height,
	const char* name, bool fullscreen);
void video_close(void);
void video_get_native_resolution(uint32_t* width, uint32_t* height);
void video_clear_color(Color c);
void video_present(void);
// Draws what the layers hold into a render target instead of the window,
// over transparent pixels, and empties them; the frame is not presented.
// False, and nothing done, when the handle names no render target.
bool video_present_to(TexHandle target);
uint32_t video_get_frame(void);
// Writes the window's drawing buffer as a PNG file where the game writes
// (an archive game's save folder): before the swap the frame just drawn,
// after it the frame last presented (the GL drivers this runs on keep the
// back buffer across the swap). False without a window, with a renderer
// that keeps no pixels (null), or when the file cannot be written.
bool gfx_screenshot(const char* path);
const VideoStats* video_stats(void);
bool video_uses_shader(void);

void video_set_blendmode(uint32_t layer, BlendMode bmode);
// The 6 floats belong to the caller and must stay valid while set; null removes.
void video_set_transform(uint32_t layer, float* matrix);
// What the two calls above set last, so that a caller borrowing a layer can
// put it back.
BlendMode video_blendmode(uint32_t layer);
float* video_transform(uint32_t layer);
// Fullscreen at the desktop's size, or back to the window's size; the
// virtual area is then fitted in with bars. False without a window or when
// the system refused.
bool video_set_fullscreen(bool on);
// Fits the virtual area into the window now and after every resize, scaled
// in whole-number steps (crisp pixels) when whole is set, else as large as
// fits; bars fill the rest, in the clear colour.
void video_set_whole_scaling(bool whole);
// The virtual resolution; false when no window is open.
bool video_virtual_size(uint32_t* width, uint32_t* height);

void video_draw_rect_rotated(TexHandle tex, uint32_t layer, const RectF* source,
	const RectF* dest, float rotation, Color tint);
void video_draw_rect(TexHandle tex, uint32_t layer, const RectF* source,
	const RectF* dest, Color tint);
void video_draw_line(uint32_t layer, const Vector2* start, const Vector2* end, Color color);

// Shapes, filled in a colour and queued with the sprites of their layer
// (batched together, under its blend mode and transform). A quad's corners
// go round its edge; a triangle repeats its last corner.
void video_fill_quad(uint32_t layer, const Vector2 corners[4], Color color);
// The outlines lie inside the shape: a stroke's outer edge is the shape's.
void video_fill_rect(uint32_t layer, const RectF* rect, Color color);
void video_stroke_rect(uint32_t layer, const RectF* rect, float width, Color color);
void video_fill_circle(uint32_t layer, Vector2 centre, float radius, Color color);
void video_stroke_circle(uint32_t layer, Vector2 centre, float radius, float width, Color color);
// Any simple polygon, convex or not, its points in either turning order.
void video_fill_polygon(uint32_t layer, const Vector2* points, uint32_t n, Color color);
// A segment width pixels wide, with square ends at start and end.
void video_draw_seg_width(uint32_t layer, Vector2 start, Vector2 end, float width, Color color);
// Segments of a circle of this radius, enough that no chord strays a
// quarter pixel from the arc; even, from 8 to 1024.
uint32_t video_circle_segments(float radius);
// Cuts a simple polygon into n - 2 triangles written to tris as index
// triples (3 * (n - 2) entries); work holds n indices. Returns the count.
uint32_t video_triangulate(const Vector2* points, uint32_t n, uint32_t* tris, uint32_t* work);

TexHandle tex_create(uint32_t width, uint32_t height);
// A texture to draw into (video_present_to) of any size up to the GL's
// largest, transparent at first, in *out; false where the GL cannot draw
// into textures. The reference is owner's, released as for tex_free_as.
bool tex_create_target(uint32_t width, uint32_t height, HandleOwner owner, TexHandle* out);
bool tex_is_target(TexHandle tex);
uint32_t video_max_texture_size(void);  // 0 without a window
// Images of any size up to the GL's largest texture; one whose sides are not
// powers of 2 is padded into a texture that has them, while tex_size and
// drawing see the image's own size.
TexHandle tex_load(const char* filename);
// _filter: the filter runs on the decoded pixels before upload.
TexHandle tex_load_filter(const char* filename, TexFilter filter);
void tex_size(TexHandle tex, uint32_t* width, uint32_t* height);
void tex_scale(TexHandle tex, float s);
void tex_blit(TexHandle tex, const Color* data, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void tex_free(TexHandle tex);
// Whether the handle names a live texture.
bool tex_valid(TexHandle tex);
// tex_load whose reference belongs to owner; tex_load is the module's.
TexHandle tex_load_as(const char* filename, HandleOwner owner);
// Releases one of owner's references. False, and nothing done, when the
// handle names no texture or owner holds no reference to it.
bool tex_free_as(TexHandle tex, HandleOwner owner);
// Gives the texture loaded from the file (a leading "./" ignored on both
// sides) the file's current pixels under the same handle; the size may
// change. Never ends the process: a file that cannot be read or decoded,
// or an image the renderer cannot take, keeps the old pixels and says why
// in reason (size bytes).
enum TexReloadResult { TEX_NOT_LOADED, TEX_RELOADED, TEX_REFUSED };
TexReloadResult tex_reload(const char* filename, char* reason, size_t size);
// Whether the file holds an image tex_load would take, without loading it;
// when not, reason says why.
bool tex_file_usable(const char* filename, char* reason, size_t size);

// The size of the frame gfx_read_frame reads (the window's); false when
// there is no window or the renderer keeps no pixels (null).
bool gfx_frame_size(uint32_t* width, uint32_t* height);
// Reads the frame drawn since the last swap into rgba (width x height, rows
// top first, alpha 255 as shown); called before the swap.
bool gfx_read_frame(uint8_t* rgba, uint32_t width, uint32_t height);
