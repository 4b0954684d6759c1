---@meta prennet
-- Type definitions of the prennet script API for the Lua language server
-- (LuaLS). Not run by the engine: point the editor at this file (see the
-- README) and it completes and checks calls. docs/scripting.md is the
-- reference; this file follows it function for function.

---@class vec2: number[]
---@field x number
---@field y number
---@operator add(vec2): vec2
---@operator sub(vec2): vec2
---@operator mul(number): vec2
---@operator div(number): vec2
---@operator unm: vec2

---@class rect: number[]
---@field l number
---@field t number
---@field r number
---@field b number

---An rgba colour; channels are normally 0 to 1.
---@class colour
---@field r number
---@field g number
---@field b number
---@field a number
---@operator add(colour): colour
---@operator sub(colour): colour
---@operator mul(number|colour): colour
---@operator div(number): colour

---An hsva colour; hue 0 to 1 is one turn.
---@class colour_hsva
---@field h number
---@field s number
---@field v number
---@field a number
---@operator add(colour_hsva): colour_hsva
---@operator sub(colour_hsva): colour_hsva
---@operator mul(number|colour_hsva): colour_hsva
---@operator div(number): colour_hsva

---@class TexHandle: userdata
---@class FontHandle: userdata
---@class SoundHandle: userdata
---@class SourceHandle: userdata
---@class SprHandle: userdata
---@class TilemapHandle: userdata
---@class CDWorld: userdata
---@class CDObj: userdata
---An animation instance, refused once deleted or after anim.close.
---@class AnimInstance: userdata

---A node of an MML document.
---@class mml_node
---@field name string
---@field value string
---@field childs? mml_node[]

---A game state: a table of callbacks, every one optional.
---@class state
---@field init? fun()
---@field close? fun()
---@field preenter? fun()
---@field enter? fun()
---@field update? fun(): boolean?
---@field render? fun(t: number): boolean?
---@field leave? fun()
---@field postleave? fun()
---@field save? fun(): string
---@field load? fun(s: string)
---Input callbacks: called before `update`, in the order the input came.
---@field keypressed? fun(code: integer, name: string?, is_repeat: boolean)
---@field keyreleased? fun(code: integer, name: string?)
---@field textinput? fun(text: string)
---@field mousepressed? fun(pos: vec2, button: integer)
---@field mousereleased? fun(pos: vec2, button: integer)
---@field wheelmoved? fun(dx: number, dy: number)
---@field padpressed? fun(pad: integer, button: pad_button)
---@field padreleased? fun(pad: integer, button: pad_button)

---@alias pad_button "a"|"b"|"x"|"y"|"back"|"guide"|"start"|"leftstick"|"rightstick"|"leftshoulder"|"rightshoulder"|"dpup"|"dpdown"|"dpleft"|"dpright"
---@alias pad_axis "leftx"|"lefty"|"rightx"|"righty"|"triggerleft"|"triggerright"

---A running particle system, from `particles.spawn`.
---@class PSystemHandle: userdata

---@class touch_point
---@field pos vec2
---@field hit_pos vec2
---@field hit_time number

---A custom property from Tiled: colours are rgba values, files and
---strings strings, objects the id of the object named.
---@alias tiled_value string|integer|number|boolean|colour

---@class tilemap_object
---@field pos vec2 the top-left corner of the object's tile
---@field id integer
---@field name string
---@field type string Tiled's class
---@field size vec2
---@field rect rect where it was placed
---@field props table<string, tiled_value>

---A solid cell's kind ("solid" unless a tile or layer names another), or an array of kinds.
---@alias tile_kinds string|string[]

---@alias slide_response "slide"|"touch"|"cross"|"bounce"

---What cdobj.slide met: an object, or a map cell and its kind.
---@class slide_contact
---@field obj? CDObj
---@field cell? vec2
---@field kind? string
---@field normal vec2
---@field pos vec2
---@field response slide_response

---The skin of the GUI.
---@class gui_style: table
---@field texture TexHandle
---@field text_color colour
---@field font? FontHandle

---The command line: the program name, then every argument.
---@type string[]
argv = {}

-- Entry points the game defines; the engine calls them, it does not register them.

---Called once after the main script has run.
---@type fun()?
game_init = nil

---Called once after the main loop has ended.
---@type fun()?
game_close = nil

---With -live: called after each frame's batch of applied file changes with
---their paths ("data/level.txt"), every changed file included, so the game can
---read its own data files again. An error in it is a WARNING.
---@type fun(paths: string[])?
game_reloaded = nil

---nil: the online game service does not exist on the desktop.
---@type nil
gamecenter = nil

-- vec2, rect and colours

---Makes a vector: `vec2()` is (0, 0); `vec2(t)` copies a table's first two elements.
---@param x number
---@param y number
---@return vec2
---@overload fun(): vec2
---@overload fun(t: number[]): vec2
function vec2(x, y) end

---Parses the text "x,y"; missing numbers are 0.
---@param s string
---@return vec2
function vec2_from_str(s) end

---@param a vec2
---@param b vec2
---@return number
function dot(a, b) end

---@param v vec2
---@return number
function length(v) end

---@param v vec2
---@return number
function length_sq(v) end

---@param v vec2
---@return vec2
function normalize(v) end

---@param v vec2
---@param angle number radians
---@return vec2
function rotate(v, angle) end

---Makes a rectangle: `rect()` is all 0; `rect(t)` copies four elements; `rect(l, t)` gives (l, t, 0, 0).
---@param l number
---@param t number
---@param r number
---@param b number
---@return rect
---@overload fun(): rect
---@overload fun(t: number[]): rect
---@overload fun(l: number, t: number): rect
function rect(l, t, r, b) end

---Parses the text "l,t,r,b", each number times scale (default 1).
---@param s string
---@param scale? number
---@return rect
function rect_from_str(s, scale) end

---@param r rect
---@return number
function width(r) end

---@param r rect
---@return number
function height(r) end

---@param a rect
---@param b rect
---@return boolean
function rect_rect_collision(a, b) end

---@param r rect
---@param p vec2
---@return boolean
function rect_point_collision(r, p) end

---@param r rect
---@param centre vec2
---@param radius number
---@return boolean
function rect_circle_collision(r, centre, radius) end

---@param r rect
---@param p1 vec2
---@param p2 vec2
---@param p3 vec2
---@return boolean
function rect_tri_collision(r, p1, p2, p3) end

---The first point where the segment meets the rect's edge, or `end_` when it misses.
---@param r rect
---@param start vec2
---@param end_ vec2
---@return vec2
function rect_raycast(r, start, end_) end

---The part of offset the rect `moving` can travel before it touches `obstacle`.
---@param obstacle rect
---@param moving rect
---@param offset vec2
---@return vec2
function rect_rect_sweep(obstacle, moving, offset) end

---The crossing point of the segments a1–a2 and b1–b2, or nil.
---@param a1 vec2
---@param a2 vec2
---@param b1 vec2
---@param b2 vec2
---@return vec2?
function segment_intersect(a1, a2, b1, b2) end

---The distance from p to the segment s1–s2.
---@param s1 vec2
---@param s2 vec2
---@param p vec2
---@return number
function segment_to_point(s1, s2, p) end

---@param r number
---@param g number
---@param b number
---@param a? number default 1
---@return colour
function rgba(r, g, b, a) end

---@param h number
---@param s number
---@param v number
---@param a? number default 1
---@return colour_hsva
function hsva(h, s, v, a) end

---@param c colour_hsva
---@return colour
function to_rgba(c) end

---@param c colour
---@return colour_hsva
function to_hsva(c) end

---a + (b − a) × t on numbers, vec2 or colours; t is not clamped.
---@generic T: number|vec2|colour|colour_hsva
---@param a T
---@param b T
---@param t number
---@return T
function lerp(a, b, t) end

---As `lerp`, with t clamped to 0..1 and eased.
---@generic T: number|vec2|colour|colour_hsva
---@param a T
---@param b T
---@param t number
---@return T
function smoothstep(a, b, t) end

---@param min number
---@param max number
---@param x number
---@return number
function clamp(min, max, x) end

---The engine's 32-bit string hash, as a signed integer.
---@param s string
---@param seed? integer default 0
---@return integer
function hash(s, seed) end

-- rand

rand = {}

---@param n integer
function rand.seed(n) end

---A random integer, min ≤ result < max.
---@param min integer
---@param max integer
---@return integer
function rand.int(min, max) end

---A random number, min ≤ result < max (0 ≤ result < 1 without arguments).
---@param min number
---@param max number
---@return number
---@overload fun(): number
function rand.float(min, max) end

-- log

log = {}

---@param msg string
function log.info(msg) end

---@param msg string
function log.warning(msg) end

---Writes an ERROR line and ends the game with status 1.
---@param msg string
function log.error(msg) end

-- file

file = {}

---@param path string
---@return boolean
function file.exists(path) end

---@param path string
---@return string
function file.read(path) end

---@param path string
---@param text string
function file.write(path, text) end

-- string (UTF-8)

---The index of the next character and the character at byte i, or nil past the end.
---@param s string
---@param i integer
---@return integer?
---@return string?
function string.nextutf8(s, i) end

---@param s string
---@return integer
function string.utf8len(s) end

---The byte index n characters after (or before) the one at byte i, or nil.
---@param s string
---@param i integer
---@param n integer
---@return integer?
function string.seekutf8(s, i, n) end

---@param ch string
---@return integer
function string.utf8code(ch) end

---@param code integer
---@return string
function string.utf8char(code) end

-- mml

mml = {}

---@param path string
---@return mml_node
function mml.read(path) end

---@param text string
---@return mml_node
function mml.read_str(text) end

---@param node mml_node
---@param path string
function mml.write(node, path) end

---@param node mml_node
---@return string
function mml.write_str(node) end

-- states

states = {}

---@param name string
---@param state state
function states.register(name, state) end

---@param name string
function states.push(name) end

---@param names string[]
function states.push_multi(names) end

function states.pop() end

---@param name string
function states.replace(name) end

---Sets (or with nil removes) the function called every frame before the frame is shown.
---@param fn fun()?
function states.prerender_callback(fn) end

---@return integer
function states.size() end

---@return string
function states.top() end

---The name of the state i places below the top.
---@param i integer
---@return string
function states.at(i) end

---Seconds the state (default the top one) has been active.
---@param name? string
---@return number
function states.time(name) end

---@param path string
function states.save(path) end

---@param path string
---@return boolean
function states.load(path) end

-- time

time = {}

---@return number
function time.ms_current() end

---@return number
function time.ms() end

---@return number
function time.s() end

---@return number
function time.dt() end

---@return integer
function time.fps() end

---Real milliseconds between the last two frames, whatever the scale.
---@return number
function time.real_dt() end

---@return number
function time.scale() end

---Game clock speed: 0 pauses it (and what it drives), 1 is real time.
---@param s number 0 or more
function time.set_scale(s) end

-- tex

tex = {}

---@param path string
---@return TexHandle
function tex.load(path) end

---@param tex TexHandle
---@return vec2
function tex.size(tex) end

---@param tex TexHandle
function tex.free(tex) end

---A texture video.present_to draws into; tex.free frees it.
---@param width integer
---@param height integer
---@return TexHandle
function tex.new_target(width, height) end

---@param tex TexHandle
---@param s number
function tex.scale(tex, s) end

-- font

font = {}

---@param path string
---@param scale? number
---@param prefix? string
---@return FontHandle
---@overload fun(path: string, prefix: string): FontHandle
function font.load(path, scale, prefix) end

---The width of the text and the font's line height.
---@param font FontHandle
---@param text string
---@return number width
---@return number height
function font.size(font, text) end

---@param font FontHandle
---@param text string
---@param centre vec2
---@param scale? number
---@return rect
function font.rect(font, text, centre, scale) end

---Lines no wider than width, and their total height.
---@param font FontHandle
---@param text string
---@param width number
---@param scale? number
---@return string[] lines
---@return number height
function font.wrap(font, text, width, scale) end

---@param font FontHandle
function font.free(font) end

-- video

video = {}

---@return integer width
---@return integer height
function video.native_resolution() end

---@param width integer
---@param height integer
---@param caption string
function video.init(width, height, caption) end

---@param width integer
---@param height integer
---@param vwidth integer
---@param vheight integer
---@param caption string
---@param fullscreen boolean
function video.init_ex(width, height, vwidth, vheight, caption, fullscreen) end

---As `video.init_ex`, textures filtered nearest-neighbour.
---@param width integer
---@param height integer
---@param vwidth integer
---@param vheight integer
---@param caption string
---@param fullscreen boolean
function video.init_exr(width, height, vwidth, vheight, caption, fullscreen) end

function video.close() end

---@param colour colour
function video.clear_color(colour) end

---Shows the frame now; false once the window has been asked to close.
---@return boolean
function video.present() end

---Forms by count: dest · dest, rot · src, dest · dest, tint · dest, rot, tint · src, dest, rot · src, dest, tint · src, dest, rot, tint.
---@param tex TexHandle
---@param layer integer 0..15
---@param dest rect|vec2
---@param rot? number
---@param tint? colour
---@overload fun(tex: TexHandle, layer: integer, dest: rect|vec2, tint: colour)
---@overload fun(tex: TexHandle, layer: integer, src: rect, dest: rect|vec2, rot?: number, tint?: colour)
---@overload fun(tex: TexHandle, layer: integer, src: rect, dest: rect|vec2, tint: colour)
function video.draw_rect(tex, layer, dest, rot, tint) end

---Forms by count: see docs/scripting.md.
---@param tex TexHandle
---@param layer integer 0..15
---@param pos vec2
---@param rot? number
---@param scale? number
---@param tint? colour
---@overload fun(tex: TexHandle, layer: integer, pos: vec2, tint: colour)
---@overload fun(tex: TexHandle, layer: integer, pos: vec2, rot: number, tint: colour)
---@overload fun(tex: TexHandle, layer: integer, src: rect, pos: vec2, rot?: number, scale?: number, tint?: colour)
---@overload fun(tex: TexHandle, layer: integer, src: rect, pos: vec2, rot: number, tint: colour)
---@overload fun(tex: TexHandle, layer: integer, src: rect, pos: vec2, tint: colour)
function video.draw_rect_centered(tex, layer, pos, rot, scale, tint) end

---@param layer integer 0..15
---@param start vec2
---@param end_ vec2
---@param width? number pixels; drawn as a band
---@param colour? colour default white
---@overload fun(layer: integer, start: vec2, end_: vec2, colour: colour)
function video.draw_seg(layer, start, end_, width, colour) end

---@param layer integer 0..15
---@param r rect
---@param colour? colour default white
function video.fill_rect(layer, r, colour) end

---Outline inside the rect.
---@param layer integer 0..15
---@param r rect
---@param width? number default 1
---@param colour? colour default white
---@overload fun(layer: integer, r: rect, colour: colour)
function video.stroke_rect(layer, r, width, colour) end

---@param layer integer 0..15
---@param centre vec2
---@param radius number
---@param colour? colour default white
function video.fill_circle(layer, centre, radius, colour) end

---Ring inside the radius.
---@param layer integer 0..15
---@param centre vec2
---@param radius number
---@param width? number default 1
---@param colour? colour default white
---@overload fun(layer: integer, centre: vec2, radius: number, colour: colour)
function video.stroke_circle(layer, centre, radius, width, colour) end

---Any simple polygon, convex or not.
---@param layer integer 0..15
---@param points vec2[] 3 or more
---@param colour? colour default white
function video.fill_polygon(layer, points, colour) end

---@param font FontHandle
---@param layer integer 0..15
---@param text string
---@param box rect
---@param align? "left"|"center"|"right" default "left"
---@param scale? number default 1
---@param colour? colour default black
function video.draw_text_box(font, layer, text, box, align, scale, colour) end

---Draws the layers into a render target instead of the window and empties them.
---@param target TexHandle from tex.new_target
function video.present_to(target) end

---@param path string PNG file, in the save folder for archive games
---@return boolean written
function video.screenshot(path) end

---@param on boolean
---@return boolean done
function video.set_fullscreen(on) end

---@param mode "fit"|"whole"
function video.set_scaling(mode) end

---@param font FontHandle
---@param layer integer 0..15
---@param text string
---@param topleft vec2
---@param colour? colour default black
function video.draw_text(font, layer, text, topleft, colour) end

---@param font FontHandle
---@param layer integer 0..15
---@param text string
---@param centre vec2
---@param scale? number
---@param colour? colour default black
---@overload fun(font: FontHandle, layer: integer, text: string, centre: vec2, colour: colour)
function video.draw_text_centered(font, layer, text, centre, scale, colour) end

---@param font FontHandle
---@param layer integer 0..15
---@param text string
---@param centre vec2
---@param angle number radians
---@param scale? number
---@param colour? colour default black
---@overload fun(font: FontHandle, layer: integer, text: string, centre: vec2, angle: number, colour: colour)
function video.draw_text_rotated(font, layer, text, centre, angle, scale, colour) end

---@param layer integer 0..15
---@param mode "normal"|"add"|"multiply"
function video.set_blendmode(layer, mode) end

---A 2×3 affine matrix row by row; anything but a table removes the transform.
---@param layer integer 0..15
---@param matrix number[]?
function video.set_transform(layer, matrix) end

-- sound

sound = {}

function sound.init() end

function sound.close() end

function sound.update() end

---@param path string
---@return SoundHandle
function sound.load_sample(path) end

---@param path string
---@return SoundHandle
function sound.load_stream(path) end

---@param sound SoundHandle
function sound.free(sound) end

---@param sound SoundHandle
---@param volume number
function sound.set_volume(sound, volume) end

---@param sound SoundHandle
---@return number
function sound.volume(sound) end

---@param sound SoundHandle
---@return number seconds
function sound.length(sound) end

---Starts a playback; nil when no source is free.
---@param sound SoundHandle
---@param loop? boolean
---@return SourceHandle?
function sound.play(sound, loop) end

---@param source SourceHandle
function sound.pause(source) end

---@param source SourceHandle
function sound.resume(source) end

---@param source SourceHandle
function sound.stop(source) end

---@param source SourceHandle
---@param volume number
function sound.set_src_volume(source, volume) end

---@param source SourceHandle
---@return number
function sound.src_volume(source) end

---@param source SourceHandle
---@param seconds number
function sound.set_pos(source, seconds) end

---@param source SourceHandle
---@return number seconds
function sound.pos(source) end

---Speed and pitch together: 2 is an octave up and twice as fast.
---@param source SourceHandle
---@param pitch number 0.05..8
function sound.set_pitch(source, pitch) end

---@param source SourceHandle
---@return number
function sound.pitch(source) end

---@param source SourceHandle
---@param pan number -1 left .. 1 right
function sound.set_pan(source, pan) end

---@param source SourceHandle
---@return number
function sound.pan(source) end

-- key, char, mouse

key = {}

---@param code integer
---@return boolean
function key.pressed(code) end

---@param code integer
---@return boolean
function key.down(code) end

---@param code integer
---@return boolean
function key.up(code) end

---The code of a key by name ("return", "f1", "lshift", "a", ...); nil if none.
---@param name string
---@return integer?
function key.code(name) end

---@param code integer
---@return string?
function key.name(code) end

char = {}

---@param c string
---@return boolean
function char.pressed(c) end

---@param c string
---@return boolean
function char.down(c) end

---@param c string
---@return boolean
function char.up(c) end

mouse = {}

---@param button integer
---@return boolean
function mouse.pressed(button) end

---@param button integer
---@return boolean
function mouse.down(button) end

---@param button integer
---@return boolean
function mouse.up(button) end

---@return vec2
function mouse.pos() end

-- pad

pad = {}

---Slots to look at: pads keep their number while plugged in.
---@return integer
function pad.count() end

---@param pad integer 1..8
---@return boolean
function pad.connected(pad) end

---@param pad integer 1..8
---@return string?
function pad.name(pad) end

---@param pad integer 1..8
---@param button pad_button
---@return boolean
function pad.pressed(pad, button) end

---@param pad integer 1..8
---@param button pad_button
---@return boolean
function pad.down(pad, button) end

---@param pad integer 1..8
---@param button pad_button
---@return boolean
function pad.up(pad, button) end

---Sticks -1..1, triggers 0..1, 0 within the dead zone.
---@param pad integer 1..8
---@param axis pad_axis
---@return number
function pad.axis(pad, axis) end

-- touch, orientation, acceleration, runstate

touch = {}

---@return integer
function touch.count() end

---@param i integer 0-based
---@return touch_point?
function touch.get(i) end

orientation = {}

---@return integer
function orientation.current() end

---nil, or the new orientation, the start time and the length of the rotation.
---@return integer?
---@return number?
---@return number?
function orientation.did_change() end

---@param o integer
---@return number radians
function orientation.angle(o) end

---The screen's x and y axes for the orientation.
---@param o integer
---@return vec2
---@return vec2
function orientation.basis(o) end

acceleration = {}

---@param fn fun()?
function acceleration.shake_callback(fn) end

runstate = {}

---@param fn fun()?
function runstate.background_callback(fn) end

---@param fn fun()?
function runstate.foreground_callback(fn) end

-- gui

gui = {}

---@param prefix string
---@return gui_style
function gui.default_style(prefix) end

---@param style gui_style
function gui.init(style) end

function gui.close() end

---@param pos vec2
---@param text string
function gui.label(pos, text) end

---True in the frame the button is clicked.
---@param pos vec2
---@param text string
---@return boolean
function gui.button(pos, text) end

---@param pos vec2
---@param text string
---@return boolean
function gui.switch(pos, text) end

---@param pos vec2
---@return number 0..1
function gui.slider(pos) end

---@param pos vec2
---@return boolean
function gui.switch_state(pos) end

---@param pos vec2
---@param on boolean
function gui.switch_set_state(pos, on) end

---@param pos vec2
---@return number
function gui.slider_state(pos) end

---@param pos vec2
---@param value number
function gui.slider_set_state(pos, value) end

---The focused widget, counted from 1 in call order; nil for none.
---@return integer?
function gui.focus() end

---@param index? integer nil takes the focus away
function gui.set_focus(index) end

-- particles

particles = {}

---Loads `prefix .. "particles.mml"`; particles are drawn on the layer.
---@param prefix string
---@param layer integer 0..15
function particles.init(prefix, layer) end

function particles.close() end

---@param name string
---@param pos vec2
---@param direction? number radians
---@return PSystemHandle? system nil when all 48 are running
function particles.spawn(name, pos, direction) end

---New particles start at pos.
---@param system PSystemHandle
---@param pos vec2
function particles.move(system, pos) end

---Emits no more; the system ends when its particles lived out.
---@param system PSystemHandle
function particles.stop(system) end

---@param system PSystemHandle
---@return boolean
function particles.alive(system) end

---@param time? number seconds, default `time.s()`
function particles.update(time) end

function particles.draw() end

-- tilemap

tilemap = {}

---@param path string
---@return TilemapHandle
function tilemap.load(path) end

---@param map TilemapHandle
function tilemap.free(map) end

---The camera centre, the zoom and the rotation.
---@param map TilemapHandle
---@return vec2 centre
---@return number zoom
---@return number rotation
function tilemap.camera(map) end

---@param map TilemapHandle
---@param centre vec2
---@param zoom? number
---@param rotation? number
function tilemap.set_camera(map, centre, zoom, rotation) end

---@param map TilemapHandle
---@return tilemap_object[]
function tilemap.objects(map) end

---The properties of the tile the layer shows at the cell, or nil.
---@param map TilemapHandle
---@param layer integer|string index from 0, or name
---@param cell vec2 cell coordinates
---@return table<string, tiled_value>?
function tilemap.tile_props(map, layer, cell) end

---@param map TilemapHandle
---@param viewport rect
---@param time? number
function tilemap.render(map, viewport, time) end

---@param map TilemapHandle
---@param point_or_rect vec2|rect
---@param kinds? tile_kinds only solid cells of these kinds count
---@return boolean
function tilemap.collide(map, point_or_rect, kinds) end

---@param map TilemapHandle
---@param start vec2
---@param end_ vec2
---@param kinds? tile_kinds
---@return vec2
function tilemap.raycast(map, start, end_, kinds) end

---@param map TilemapHandle
---@param rect rect
---@param offset vec2
---@param kinds? tile_kinds
---@return vec2
function tilemap.collide_swept(map, rect, offset, kinds) end

---@generic T: vec2|rect
---@param map TilemapHandle
---@param viewport rect
---@param point_or_rect T
---@return T
function tilemap.world2screen(map, viewport, point_or_rect) end

---@generic T: vec2|rect
---@param map TilemapHandle
---@param viewport rect
---@param point_or_rect T
---@return T
function tilemap.screen2world(map, viewport, point_or_rect) end

-- sprsheet

sprsheet = {}

---@param path string
function sprsheet.init(path) end

function sprsheet.close() end

---@param name string
---@return SprHandle
function sprsheet.get_handle(name) end

---The image's texture and its source rect.
---@param sprite SprHandle
---@return TexHandle
---@return rect
function sprsheet.get(sprite) end

---The animation's texture and the frame's source rect.
---@param sprite SprHandle
---@param frame integer
---@return TexHandle
---@return rect
function sprsheet.get_anim(sprite, frame) end

---@param sprite SprHandle
---@return integer
function sprsheet.anim_frames(sprite) end

---@param sprite SprHandle
---@param layer integer 0..15
---@param dest vec2|rect
---@param tint? colour
function sprsheet.draw(sprite, layer, dest, tint) end

---@param sprite SprHandle
---@param frame integer
---@param layer integer 0..15
---@param dest vec2|rect
---@param tint? colour
function sprsheet.draw_anim(sprite, frame, layer, dest, tint) end

---@param sprite SprHandle
---@param layer integer 0..15
---@param pos vec2
---@param rotation? number
---@param scale? number
---@param tint? colour
---@overload fun(sprite: SprHandle, layer: integer, pos: vec2, tint: colour)
---@overload fun(sprite: SprHandle, layer: integer, pos: vec2, rotation: number, tint: colour)
function sprsheet.draw_centered(sprite, layer, pos, rotation, scale, tint) end

---@param sprite SprHandle
---@param frame integer
---@param layer integer 0..15
---@param pos vec2
---@param rotation? number
---@param scale? number
---@param tint? colour
---@overload fun(sprite: SprHandle, frame: integer, layer: integer, pos: vec2, tint: colour)
---@overload fun(sprite: SprHandle, frame: integer, layer: integer, pos: vec2, rotation: number, tint: colour)
function sprsheet.draw_anim_centered(sprite, frame, layer, pos, rotation, scale, tint) end

-- mfx

mfx = {}

---@param path string
function mfx.init(path) end

function mfx.close() end

function mfx.update() end

---@param name string
---@param pos? vec2 default (0, 0)
---@param dir? number radians
function mfx.trigger(name, pos, dir) end

---@return number
function mfx.snd_volume() end

---@param volume number 0..1
function mfx.snd_set_volume(volume) end

---@param name string
function mfx.snd_play(name) end

---@param name string
---@param level number 0..1
function mfx.snd_ambient(name, level) end

-- coldet

coldet = {}

---@param cell_size number
---@param width? number
---@param height? number
---@return CDWorld
function coldet.init(cell_size, width, height) end

---@param world CDWorld
function coldet.close(world) end

---@param world CDWorld
---@param centre vec2
---@param radius number
---@param mask? integer
---@param userdata? any
---@return CDObj
function coldet.new_circle(world, centre, radius, mask, userdata) end

---@param world CDWorld
---@param rect rect
---@param mask? integer
---@param userdata? any
---@return CDObj
function coldet.new_aabb(world, rect, mask, userdata) end

---@param world CDWorld
---@param object CDObj
function coldet.remove(world, object) end

---The number of objects touching the circle.
---@param world CDWorld
---@param centre vec2
---@param radius number
---@param mask? integer
---@param callback? fun(object: CDObj)
---@return integer
---@overload fun(world: CDWorld, centre: vec2, radius: number, callback: fun(object: CDObj)): integer
function coldet.query_circle(world, centre, radius, mask, callback) end

---@param world CDWorld
---@param rect rect
---@param mask? integer
---@param callback? fun(object: CDObj)
---@return integer
---@overload fun(world: CDWorld, rect: rect, callback: fun(object: CDObj)): integer
function coldet.query_aabb(world, rect, mask, callback) end

---The first point hit and its object; just `end_` when nothing is hit.
---@param world CDWorld
---@param start vec2
---@param end_ vec2
---@param mask? integer
---@return vec2
---@return CDObj?
function coldet.cast_segment(world, start, end_, mask) end

---@param world CDWorld
---@param callback? fun(a: CDObj, b: CDObj)
function coldet.process(world, callback) end

-- cdobj

cdobj = {}

---@param o CDObj
---@return boolean
function cdobj.is_circle(o) end

---@param o CDObj
---@return boolean
function cdobj.is_aabb(o) end

---@param o CDObj
---@return vec2
function cdobj.pos(o) end

---@param o CDObj
---@param pos vec2
function cdobj.set_pos(o, pos) end

---@param o CDObj
---@param offset vec2
function cdobj.move(o, offset) end

---A circle's radius, or a box's width and height.
---@param o CDObj
---@return number
---@return number?
function cdobj.size(o) end

---@param o CDObj
---@param a number
---@param b? number
function cdobj.set_size(o, a, b) end

---@param o CDObj
---@return rect
function cdobj.rect(o) end

---@param o CDObj
---@return any
function cdobj.userdata(o) end

---@param o CDObj
---@param value any
function cdobj.set_userdata(o, value) end

---@param o CDObj
---@return integer
function cdobj.mask(o) end

---@param o CDObj
---@param mask integer
function cdobj.set_mask(o, mask) end

---Moves the object as a box against the map's solid cells and the world's objects, sliding along them.
---@param o CDObj
---@param offset vec2
---@param map? TilemapHandle
---@param filter? table<string, slide_response|false>|fun(other: CDObj?, kind: string?, cell: vec2?): slide_response?
---@return vec2 pos where it ended
---@return slide_contact[] contacts in order
function cdobj.slide(o, offset, map, filter) end

-- keyval

keyval = {}

---@param path string
function keyval.init(path) end

function keyval.close() end

---The stored value converted to the default's type, or the default.
---@generic T: number|boolean|string
---@param key string
---@param default T
---@return T
function keyval.get(key, default) end

---@param key string
---@param value number|boolean|string
function keyval.set(key, value) end

function keyval.flush() end

function keyval.gc() end

function keyval.wipe() end

-- os (device services; stubs on the desktop)

---@param url string
function os.open(url) end

---@param title string
---@param text string
function os.alert(title, text) end

---@return boolean
function os.has_twitter() end

---@param text string
function os.tweet(text) end

---@return boolean
function os.has_facebook() end

---@param text string
function os.facebook_post(text) end

---@return boolean
function os.has_mail() end

---@param to string
---@param subject string
---@param body string
function os.mail(to, subject, body) end

---@param path string
---@param new_name string
function os.move(path, new_name) end

-- http

http = {}

---@param url string
---@param callback fun(code: integer, body: string, header?: string)
---@param get_header? boolean
function http.get(url, callback, get_header) end

---@param url string
---@param body string
---@param content_type string
---@param callback fun(code: integer, body: string, header?: string)
---@param get_header? boolean
---@overload fun(url: string, body: string, callback: fun(code: integer, body: string, header?: string), get_header?: boolean)
function http.post(url, body, content_type, callback, get_header) end

-- loc

loc = {}

---@param path string
---@param no_base? boolean
function loc.init(path, no_base) end

function loc.close() end

---@param path string
function loc.select(path) end

---@param s string
---@return string
function loc.str(s) end

-- anim

anim = {}

---@param path string
function anim.init(path) end

function anim.close() end

---@param name string
---@return AnimInstance
function anim.new(name) end

---@param instance AnimInstance
function anim.del(instance) end

---@param instance AnimInstance
---@param sequence string
function anim.play(instance, sequence) end

---@param instance AnimInstance
---@return integer
function anim.frame(instance) end

---@param instance AnimInstance
---@param sprite SprHandle
---@param layer integer 0..15
---@param pos vec2
---@param rotation? number
---@param scale? number
---@param tint? colour
function anim.draw(instance, sprite, layer, pos, rotation, scale, tint) end
