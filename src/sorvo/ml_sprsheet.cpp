// ml_sprsheet: the `sprsheet` script module. A sprite argument is a name (any
// value Lua reads as a string) or a SprHandle userdata tagged with
// "_SprHandle.mt"; each binding picks the by-name or by-handle engine call.
#include "ml_sprsheet.h"

#include <stdint.h>

#include "ml_kernel.h"
#include "sprsheet.h"

// Sprite handles name entries of the open sheet; the engine knows which.
static HandleKind spr_handles = {"_SprHandle.mt", 1, sprsheet_handle_valid};

// Either a name (the handle is then unused) or a handle (name is null).
struct SprArg {
	const char* name;
	SprHandle handle;
};

static SprArg _check_sprite(lua_State* l, int i, const char* name) {
	SprArg s = {NULL, 0};
	if (lua_isstring(l, i))
		s.name = lua_tostring(l, i);
	else
		s.handle = _check_handle(l, i, &spr_handles, name);
	return s;
}

static uint32_t _check_u32(lua_State* l, int i) { return (uint32_t)luaL_checkinteger(l, i); }

static int ml_sprsheet_init(lua_State* l) {
	sprsheet_init(luaL_checkstring(l, 1));
	return 0;
}

static int ml_sprsheet_close(lua_State* l) {
	(void)l;
	sprsheet_close();
	return 0;
}

static int ml_sprsheet_get_handle(lua_State* l) {
	_new_handle(l, sprsheet_get_handle(luaL_checkstring(l, 1)), &spr_handles);
	return 1;
}

static int _push_tex_rect(lua_State* l, TexHandle tex, RectF r) {
	_new_texhandle(l, tex);
	_new_rect(l, r.left, r.top, r.right, r.bottom);
	return 2;
}

static int ml_sprsheet_get(lua_State* l) {
	SprArg s = _check_sprite(l, 1, "sprsheet.get");
	TexHandle tex;
	RectF src;
	if (s.name)
		sprsheet_get(s.name, &tex, &src);
	else
		sprsheet_get_h(s.handle, &tex, &src);
	return _push_tex_rect(l, tex, src);
}

static int ml_sprsheet_get_anim(lua_State* l) {
	SprArg s = _check_sprite(l, 1, "sprsheet.get_anim");
	uint32_t frame = _check_u32(l, 2);
	TexHandle tex;
	RectF src;
	if (s.name)
		sprsheet_get_anim(s.name, frame, &tex, &src);
	else
		sprsheet_get_anim_h(s.handle, frame, &tex, &src);
	return _push_tex_rect(l, tex, src);
}

static int ml_sprsheet_anim_frames(lua_State* l) {
	SprArg s = _check_sprite(l, 1, "sprsheet.anim_frames");
	uint32_t n = s.name ? sprsheet_get_anim_frames(s.name) : sprsheet_get_anim_frames_h(s.handle);
	lua_pushinteger(l, (lua_Integer)n);
	return 1;
}

// The draws report every argument fault, a wrong count included, as
// "bad arguments to <name>".
static int _bad_draw_args(lua_State* l, const char* name) {
	return luaL_error(l, "bad arguments to %s", name);
}

// What every draw starts with: sprite [, frame], layer; the arguments that
// follow begin at `next`.
struct DrawHead {
	const char* name;
	int n, next;
	SprArg sprite;
	uint32_t frame, layer;
};

static DrawHead _read_head(lua_State* l, const char* name, int min_n, int max_n, bool framed) {
	DrawHead h;
	h.name = name;
	h.n = lua_gettop(l);
	if (h.n < min_n || h.n > max_n) _bad_draw_args(l, name);
	h.sprite = _check_sprite(l, 1, name);
	h.frame = framed ? _check_u32(l, 2) : 0;
	h.layer = _check_u32(l, framed ? 3 : 2);
	h.next = framed ? 4 : 3;
	return h;
}

struct DestArgs {
	RectF dest;
	Color tint;
};

// dest [, tint] after the head.
static DestArgs _read_dest(lua_State* l, const DrawHead* h) {
	DestArgs d;
	d.tint = OPAQUE_WHITE;
	if (!_get_dest(l, h->next, &d.dest) || (h->n > h->next && !_check_color(l, h->next + 1, &d.tint)))
		_bad_draw_args(l, h->name);
	return d;
}

// sprite, layer, dest [, tint]
static int ml_sprsheet_draw(lua_State* l) {
	DrawHead h = _read_head(l, "sprsheet.draw", 3, 4, false);
	DestArgs d = _read_dest(l, &h);
	if (h.sprite.name)
		spr_draw(h.sprite.name, h.layer, d.dest, d.tint);
	else
		spr_draw_h(h.sprite.handle, h.layer, d.dest, d.tint);
	return 0;
}

// sprite, frame, layer, dest [, tint]
static int ml_sprsheet_draw_anim(lua_State* l) {
	DrawHead h = _read_head(l, "sprsheet.draw_anim", 4, 5, true);
	DestArgs d = _read_dest(l, &h);
	if (h.sprite.name)
		spr_draw_anim(h.sprite.name, h.frame, h.layer, d.dest, d.tint);
	else
		spr_draw_anim_h(h.sprite.handle, h.frame, h.layer, d.dest, d.tint);
	return 0;
}

struct CentredArgs {
	Vector2 pos;
	float rotation, scale;
	Color tint;
};

// pos [, rotation [, scale]] [, tint] starting at stack index `first`, up to
// index n; which optional argument is which depends on the count and, at the
// last position, on whether it is a number or a colour.
static bool _read_centred(lua_State* l, int first, int n, CentredArgs* a) {
	a->rotation = 0.0f;
	a->scale = 1.0f;
	a->tint = OPAQUE_WHITE;
	if (!_check_vec2(l, first, &a->pos)) return false;
	int extra = n - first;  // arguments after pos: 0..3
	if (extra >= 1 && extra <= 2) {
		int last = first + extra;
		if (extra == 2) a->rotation = (float)lua_tonumber(l, first + 1);
		if (lua_isnumber(l, last)) {
			if (extra == 1)
				a->rotation = (float)lua_tonumber(l, last);
			else
				a->scale = (float)lua_tonumber(l, last);
		} else if (!_check_color(l, last, &a->tint)) {
			return false;
		}
	} else if (extra == 3) {
		a->rotation = (float)lua_tonumber(l, first + 1);
		a->scale = (float)lua_tonumber(l, first + 2);
		if (!_check_color(l, first + 3, &a->tint)) return false;
	}
	return true;
}

// sprite, layer, pos [, rotation [, scale]] [, tint]
static int ml_sprsheet_draw_centered(lua_State* l) {
	DrawHead h = _read_head(l, "sprsheet.draw_centered", 3, 6, false);
	CentredArgs a;
	if (!_read_centred(l, h.next, h.n, &a)) return _bad_draw_args(l, h.name);
	if (h.sprite.name)
		spr_draw_cntr(h.sprite.name, h.layer, a.pos, a.rotation, a.scale, a.tint);
	else
		spr_draw_cntr_h(h.sprite.handle, h.layer, a.pos, a.rotation, a.scale, a.tint);
	return 0;
}

// sprite, frame, layer, pos [, rotation [, scale]] [, tint]
int ml_sprsheet_draw_anim_centered(lua_State* l) {
	DrawHead h = _read_head(l, "sprsheet.draw_anim_centered", 4, 7, true);
	CentredArgs a;
	if (!_read_centred(l, h.next, h.n, &a)) return _bad_draw_args(l, h.name);
	if (h.sprite.name)
		spr_draw_anim_cntr(h.sprite.name, h.frame, h.layer, a.pos, a.rotation, a.scale, a.tint);
	else
		spr_draw_anim_cntr_h(h.sprite.handle, h.frame, h.layer, a.pos, a.rotation, a.scale, a.tint);
	return 0;
}

static const luaL_Reg sprsheet_funcs[] = {
	{"init", ml_sprsheet_init},
	{"close", ml_sprsheet_close},
	{"get_handle", ml_sprsheet_get_handle},
	{"get", ml_sprsheet_get},
	{"get_anim", ml_sprsheet_get_anim},
	{"anim_frames", ml_sprsheet_anim_frames},
	{"draw", ml_sprsheet_draw},
	{"draw_anim", ml_sprsheet_draw_anim},
	{"draw_centered", ml_sprsheet_draw_centered},
	{"draw_anim_centered", ml_sprsheet_draw_anim_centered},
	{NULL, NULL}
};

int sorvo_open_sprsheet(lua_State* l) {
	_open_module(l, "sprsheet", sprsheet_funcs, {spr_handles.mt});
	return 1;
}
