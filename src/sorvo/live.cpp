// live: reloads what the game's files describe while the game runs. Script
// swapping is written in Lua (the table walks are simplest there); the file
// watching is live_watch's, the texture upload sys_gfx_sdl's.
#include "live.h"

#include <stdio.h>
#include <string.h>

#include "anim.h"
#include "clock.h"
#include "darray.h"
#include "live_watch.h"
#include "localization.h"
#include "memory.h"
#include "mfx.h"
#include "mml.h"
#include "particles.h"
#include "sprsheet.h"
#include "sys_gfx_sdl.h"
#include "tilemap.h"
#include "utils.h"

enum { LIVE_PATH_MAX = 256, LIVE_ERROR_MAX = 4096, LIVE_BATCH_MAX = 256 };

// Runs a changed script in an environment of its own that reads through to
// the globals, so that a chunk that fails leaves nothing behind. When it ran,
// its functions are copied into the tables the game already holds (the
// module's table, the globals, registered states); tables the new code
// closes over are pointed at the old ones, so the new functions work on the
// game's data. Afterwards the environment writes through to the globals.
static const char SWAP_SOURCE[] = R"lua(
local G, pairs, ipairs, type, tostring, rawget, rawset, setmetatable, getmetatable, loadfile, setfenv, xpcall =
	_G, pairs, ipairs, type, tostring, rawget, rawset, setmetatable, getmetatable, loadfile, setfenv, xpcall
local traceback, getupvalue, setupvalue, gsub = debug.traceback, debug.getupvalue, debug.setupvalue, string.gsub
local loaded, states = package.loaded, states
local replaced = setmetatable({}, {__mode = "k"})
local firsts = {}  -- per script: its plain upvalues' values when it last ran
local fonts = {}   -- per script: the fonts its last run loaded, by arguments
local concat, select, pcall, next = table.concat, select, pcall, next

-- The error with the stack it was raised in, without this file's frames.
local function handler(e)
	local t = traceback(tostring(e), 2)
	t = gsub(t, "\n\tlive:[^\n]*", "")
	t = gsub(t, "\n\t%[C%]: in function 'xpcall'", "")
	return t
end

-- A swap's bookkeeping: old table of each new one, the new functions, and
-- what the replaced functions closed over, by name.
local function note_old(ctx, f)
	local i = 1
	while true do
		local name, value = getupvalue(f, i)
		if not name then break end
		local t = type(value)
		if t == "table" or t == "userdata" then
			-- Two locals of one name (in different scopes) that hold
			-- different things: the name says nothing about either.
			local seen = ctx.by_name[name]
			if seen == nil then
				ctx.by_name[name] = value
			elseif seen ~= value then
				ctx.ambiguous[name] = true
			end
		end
		if t == "function" and ctx.fns[name] == nil then ctx.fns[name] = value end
		if t ~= "table" and t ~= "userdata" and t ~= "function" and ctx.scalars[name] == nil then
			ctx.scalars[name] = value
		end
		i = i + 1
	end
end

-- Copies src's functions into dst; with `data`, also src's other values
-- dst lacks, and nested tables the same way.
local function merge(ctx, dst, src, data)
	if ctx.into[src] then return end
	ctx.into[src] = dst
	for k, v in pairs(src) do
		local old = rawget(dst, k)
		if type(v) == "function" then
			if type(old) == "function" and old ~= v then
				replaced[old] = v
				note_old(ctx, old)
			end
			rawset(dst, k, v)
			ctx.installed[#ctx.installed + 1] = v
		elseif not data then
			-- a private table's data is the game's: left as it is
		elseif type(v) == "table" and type(old) == "table" and old ~= v then
			merge(ctx, old, v, data)
		elseif old == nil then
			rawset(dst, k, v)
		end
	end
end

-- Points the new functions' upvalues at the game's values: a table the new
-- code made is replaced by the old one it stands for (reached through the
-- game's tables, or closed over under the same name by a replaced function),
-- whose functions are updated and whose data stays. Handles are kept too,
-- and plain values the game set. Local functions are followed by name, so
-- the locals they close over are found too. Names met late are seen by a
-- second pass.
-- The game's value a name stands for; none when the name was ambiguous.
local function by_name(ctx, name)
	if ctx.ambiguous[name] then return nil end
	return ctx.by_name[name]
end

-- "list", "record" or nil (empty): what a table holds, by its keys.
local function shape(t)
	if rawget(t, 1) ~= nil then return "list" end
	if next(t) ~= nil then return "record" end
	return nil
end

-- Whether the game's table can stand for the one the new code made: the same
-- metatable, and not a list for a record or the other way round. In doubt
-- the new code's table is kept.
local function same_role(old, new)
	if getmetatable(old) ~= getmetatable(new) then return false end
	local a, b = shape(old), shape(new)
	return a == nil or b == nil or a == b
end

local function rebind_one(ctx, f, first_visit)
	local i = 1
	while true do
		local name, value = getupvalue(f, i)
		if not name then break end
		local t = type(value)
		if first_visit and t ~= "table" and t ~= "userdata" and t ~= "function" then ctx.started[name] = value end
		if t == "table" then
			local old = ctx.into[value]
			local named = by_name(ctx, name)
			if old == nil and type(named) == "table" and named ~= value and same_role(named, value) then
				merge(ctx, named, value, false)
				old = named
			end
			if old ~= nil and old ~= value then setupvalue(f, i, old) end
		elseif t == "userdata" then
			local named = by_name(ctx, name)
			if type(named) == "userdata" and named ~= value and getmetatable(named) == getmetatable(value) then
				setupvalue(f, i, named)
			end
		elseif t == "function" then
			if not ctx.seen[value] then
				ctx.seen[value] = true
				local old = ctx.fns[name]
				if type(old) == "function" and old ~= value then
					replaced[old] = value
					note_old(ctx, old)
				end
				ctx.installed[#ctx.installed + 1] = value
			end
		elseif value == nil then
			-- Only declared by the new code (`local hero`): the game's value.
			local old = by_name(ctx, name)
			if old == nil then old = ctx.scalars[name] end
			if old ~= nil then setupvalue(f, i, old) end
		elseif ctx.scalars[name] ~= nil then
			-- A plain value keeps the game's when the new code only
			-- declares it, or when the game changed it since the last
			-- reload; an edited constant takes its new value.
			local old = ctx.scalars[name]
			local first = ctx.firsts[name]
			if value == nil or (first ~= nil and old ~= first) then setupvalue(f, i, old) end
		end
		i = i + 1
	end
end

local function rebind(ctx)
	for _ = 1, 2 do
		local n = 1
		while n <= #ctx.installed do
			local f = ctx.installed[n]
			ctx.seen[f] = true
			rebind_one(ctx, f, not ctx.recorded[f])
			ctx.recorded[f] = true
			n = n + 1
		end
	end
end

local function write_through(env)
	for k in pairs(env) do env[k] = nil end
	setmetatable(env, {__index = G, __newindex = G})
end

-- require keeps a module under the name it was asked for: "lib.b" or "lib/b".
local function swap(path, dotted, slashed)
	local module = dotted
	if module and loaded[module] == nil then module = slashed end
	if module and loaded[module] == nil then return nil end
	local pending = {}
	local env = setmetatable({}, {__index = G})
	env.states = setmetatable({register = function(name, t) pending[#pending + 1] = {name, t} end},
		{__index = states})
	-- A font loaded at the script's top level is the one its last run
	-- loaded: reloads must not fill the font pool.
	local font, before, now = rawget(G, "font"), fonts[path] or {}, {}
	if type(font) == "table" and type(font.load) == "function" then
		local load, size = font.load, font.size
		env.font = setmetatable({load = function(...)
			local key = concat({tostring(select("#", ...)), ...}, "\0")
			local h = before[key]
			if h == nil or not pcall(size, h, "") then h = load(...) end
			now[key] = h
			return h
		end}, {__index = font})
	end
	local chunk, err = loadfile(path)
	if not chunk then write_through(env) return false, err end
	setfenv(chunk, env)
	local ok, result = xpcall(function() return chunk(module) end, handler)
	if not ok then write_through(env) return false, tostring(result) end
	env.states, env.font = nil, nil
	fonts[path] = now
	firsts[path] = firsts[path] or {}
	local ctx = {into = {}, installed = {}, by_name = {}, ambiguous = {}, fns = {}, scalars = {}, seen = {}, recorded = {},
		firsts = firsts[path], started = {}}
	if module and type(result) == "table" and type(loaded[module]) == "table" then
		merge(ctx, loaded[module], result, true)
	end
	merge(ctx, G, env, true)
	for _, p in ipairs(pending) do
		local old = type(states.storage) == "table" and states.storage[p[1]]
		if type(old) == "table" then merge(ctx, old, p[2], true) else states.register(p[1], p[2]) end
	end
	rebind(ctx)
	-- The values this version started with, before the new code wrote them
	-- again after a rebind: a later reload tells the game's changes by them.
	firsts[path] = ctx.started
	write_through(env)
	return true
end

local function newest(f)
	while replaced[f] do f = replaced[f] end
	return f
end

-- The game's own hook after a batch of reloads, with the changed paths.
local function changed(paths)
	local f = rawget(G, "game_reloaded")
	if type(f) ~= "function" then return true end
	local ok, err = xpcall(function() f(paths) end, handler)
	return ok, err
end

return swap, newest, changed
)lua";

// Descriptions the game opened through the script modules, by kind.
enum LiveKind { LIVE_SPRSHEET, LIVE_ANIM, LIVE_PARTICLES, LIVE_EFFECTS, LIVE_LANGUAGE, LIVE_KINDS };

struct LiveDescription {
	bool open;
	char path[LIVE_PATH_MAX];    // the file, as the watcher names it
	char prefix[LIVE_PATH_MAX];  // particles: the folder prefix
	uint32_t layer;              // particles: the draw layer
	char* text;                  // effects: the text in use, to fall back on
};

static const char* const KIND_NAMES[LIVE_KINDS] = {
	"sprite sheet", "animation description", "particle description", "effect description", "language file"};

struct LiveHook {
	const char* table;
	const char* function;
	LiveKind kind;
	bool opens;
};

static const LiveHook HOOKS[] = {
	{"sprsheet", "init", LIVE_SPRSHEET, true},  {"sprsheet", "close", LIVE_SPRSHEET, false},
	{"anim", "init", LIVE_ANIM, true},          {"anim", "close", LIVE_ANIM, false},
	{"particles", "init", LIVE_PARTICLES, true}, {"particles", "close", LIVE_PARTICLES, false},
	{"mfx", "init", LIVE_EFFECTS, true},        {"mfx", "close", LIVE_EFFECTS, false},
	{"loc", "select", LIVE_LANGUAGE, true},     {"loc", "close", LIVE_LANGUAGE, false},
};

// A file that changed and waits to be still for LIVE_SETTLE_MS.
struct LivePending {
	char path[LIVE_PATH_MAX];
	uint32_t last_ms;  // when it last changed
	bool complete;     // its last event was a finished write
};

// A script whose last save did not reload, with why.
struct LiveFailure {
	char path[LIVE_PATH_MAX];
	char message[LIVE_ERROR_MAX];
};

static lua_State* live_l = NULL;
static bool live = false;
static int swap_ref = LUA_NOREF, newest_ref = LUA_NOREF, changed_ref = LUA_NOREF;
static char main_path[LIVE_PATH_MAX];
static char script_folder[LIVE_PATH_MAX];
static LiveDescription described[LIVE_KINDS];
static DArray pending;   // LivePending, in the order the files first changed
static DArray failures;  // LiveFailure
// Maps the game loaded, so that a changed file reaches its handle.
struct LiveMap {
	Tilemap* map;
	char path[LIVE_PATH_MAX];
};
static DArray maps;  // LiveMap

static char last_error[LIVE_ERROR_MAX];
static bool scripts_run;  // this frame's batch ran a script: the collector waits
static char batch[LIVE_BATCH_MAX][LIVE_PATH_MAX];  // the files one frame applied

static const char* _plain(const char* path) {
	while (path[0] == '.' && path[1] == '/') path += 2;
	return path;
}

static void _copy(char* dst, const char* src) {
	snprintf(dst, LIVE_PATH_MAX, "%s", _plain(src));
}

// ---------------------------------------------------------------------------
// Knowing which descriptions are open

static void _forget(LiveDescription* d) {
	d->open = false;
	MEM_FREE(d->text);
	d->text = NULL;
}

// Stands in for a module function that opens or closes a description: calls
// it, and when it returned, notes the file.
static int _noting(lua_State* l) {
	LiveKind kind = (LiveKind)lua_tointeger(l, lua_upvalueindex(2));
	bool opens = lua_toboolean(l, lua_upvalueindex(3));
	char path[LIVE_PATH_MAX] = "", prefix[LIVE_PATH_MAX] = "";
	uint32_t layer = 0;
	if (opens && lua_type(l, 1) == LUA_TSTRING) {
		if (kind == LIVE_PARTICLES) {
			_copy(prefix, lua_tostring(l, 1));
			snprintf(path, sizeof(path), "%sparticles.mml", prefix);
			layer = (uint32_t)lua_tointeger(l, 2);
		} else {
			_copy(path, lua_tostring(l, 1));
		}
	}

	lua_pushvalue(l, lua_upvalueindex(1));
	lua_insert(l, 1);
	lua_call(l, lua_gettop(l) - 1, LUA_MULTRET);

	LiveDescription* d = &described[kind];
	_forget(d);
	if (opens && path[0] && !(kind == LIVE_LANGUAGE && strcmp(path, "base") == 0)) {
		d->open = true;
		memcpy(d->path, path, sizeof(path));
		memcpy(d->prefix, prefix, sizeof(prefix));
		d->layer = layer;
		if (kind == LIVE_EFFECTS) d->text = txtfile_read(path);
	}
	return lua_gettop(l);
}

static void _hook(lua_State* l, const LiveHook* h) {
	lua_getglobal(l, h->table);
	if (lua_istable(l, -1)) {
		lua_getfield(l, -1, h->function);
		if (lua_isfunction(l, -1)) {
			lua_pushinteger(l, h->kind);
			lua_pushboolean(l, h->opens);
			lua_pushcclosure(l, _noting, 3);
			lua_setfield(l, -2, h->function);
		} else {
			lua_pop(l, 1);
		}
	}
	lua_pop(l, 1);
}

// Stands in for tilemap.load and tilemap.free: notes which file each map
// came from, by the map the handle holds.
static int _noting_map(lua_State* l) {
	bool opens = lua_toboolean(l, lua_upvalueindex(2));
	char path[LIVE_PATH_MAX] = "";
	Tilemap* freed = NULL;
	if (opens && lua_type(l, 1) == LUA_TSTRING) _copy(path, lua_tostring(l, 1));
	if (!opens && lua_type(l, 1) == LUA_TUSERDATA && lua_objlen(l, 1) == sizeof(Tilemap*))
		freed = *(Tilemap**)lua_touserdata(l, 1);

	lua_pushvalue(l, lua_upvalueindex(1));
	lua_insert(l, 1);
	lua_call(l, lua_gettop(l) - 1, LUA_MULTRET);

	LiveMap* m = DARRAY_DATA(&maps, LiveMap);
	if (freed) {
		for (uint32_t i = 0; i < maps.size; ++i)
			if (m[i].map == freed) {
				darray_remove_fast(&maps, i);
				break;
			}
	} else if (path[0] && lua_gettop(l) >= 1 && lua_type(l, 1) == LUA_TUSERDATA) {
		LiveMap entry;
		entry.map = *(Tilemap**)lua_touserdata(l, 1);
		memcpy(entry.path, path, sizeof(path));
		darray_append(&maps, &entry);
	}
	return lua_gettop(l);
}

static void _hook_map(lua_State* l, const char* function, bool opens) {
	lua_getglobal(l, "tilemap");
	if (lua_istable(l, -1)) {
		lua_getfield(l, -1, function);
		if (lua_isfunction(l, -1)) {
			lua_pushboolean(l, opens);
			lua_pushcclosure(l, _noting_map, 2);
			lua_setfield(l, -2, function);
		} else {
			lua_pop(l, 1);
		}
	}
	lua_pop(l, 1);
}

// Every map loaded from the file gets its new contents; false when none was.
static bool _reload_maps(const char* path) {
	bool found = false;
	LiveMap* m = DARRAY_DATA(&maps, LiveMap);
	for (uint32_t i = 0; i < maps.size; ++i) {
		if (strcmp(m[i].path, path) != 0) continue;
		found = true;
		char reason[LIVE_PATH_MAX];
		if (tilemap_reload(m[i].map, path, reason, sizeof(reason)))
			LOG_INFO("Reloaded map %s", path);
		else
			LOG_WARNING("%s not reloaded, the map stays as it was: %s", path, reason);
	}
	return found;
}

// ---------------------------------------------------------------------------
// Scripts

// The error screen's text: every script whose last save failed.
static void _failures_text(void) {
	last_error[0] = '\0';
	size_t used = 0;
	const LiveFailure* f = DARRAY_DATA(&failures, LiveFailure);
	for (uint32_t i = 0; i < failures.size && used + 1 < sizeof(last_error); ++i) {
		int n = snprintf(last_error + used, sizeof(last_error) - used, "%s%s", i ? "\n\n" : "", f[i].message);
		if (n < 0) break;
		used += (size_t)n;
	}
}

static void _failure_set(const char* path, const char* message) {
	LiveFailure* f = DARRAY_DATA(&failures, LiveFailure);
	uint32_t i = 0;
	while (i < failures.size && strcmp(f[i].path, path) != 0) ++i;
	if (!message) {
		if (i < failures.size) darray_remove(&failures, i);
	} else {
		if (i == failures.size) {
			darray_append_nulls(&failures, 1);
			f = DARRAY_DATA(&failures, LiveFailure);
			snprintf(f[i].path, sizeof(f[i].path), "%s", path);
		}
		snprintf(f[i].message, sizeof(f[i].message), "%s", message);
	}
	_failures_text();
}

static void _report_failure(const char* path, const char* message) {
	_failure_set(path, message);
	LOG_WARNING("Live reload of %s failed, the old code keeps running:\n%s", path, message);
}

// The module name require knows a script under the script folder by.
static bool _module_name(const char* path, char* name) {
	size_t folder_len = strlen(script_folder);
	if (strncmp(path, script_folder, folder_len) != 0) return false;
	const char* rel = path + folder_len;
	const char* dot = strrchr(rel, '.');
	if (!dot || (strcmp(dot, ".lua") != 0 && strcmp(dot, ".lc") != 0)) return false;
	size_t len = (size_t)(dot - rel);
	if (len == 0 || len >= LIVE_PATH_MAX) return false;
	for (size_t i = 0; i < len; ++i) name[i] = rel[i] == '/' ? '.' : rel[i];
	name[len] = '\0';
	return true;
}

// Returns whether the file is a script (reloaded or not).
static bool _reload_script(const char* path, uint32_t* swapped) {
	char module[LIVE_PATH_MAX];
	bool is_main = strcmp(path, main_path) == 0;
	if (!is_main && !_module_name(path, module)) return false;

	lua_State* l = live_l;
	int top = lua_gettop(l);
	// debug.setupvalue guards the function it writes through, not the
	// upvalue: an upvalue the collector has already marked, shared with a
	// function it has not, would hold a table it never marks and frees
	// under the game. The collector waits until the batch is swapped in,
	// then marks everything again from the roots (live_frame).
	lua_gc(l, LUA_GCSTOP, 0);
	scripts_run = true;
	lua_rawgeti(l, LUA_REGISTRYINDEX, swap_ref);
	lua_pushstring(l, path);
	if (is_main) {
		lua_pushnil(l);
		lua_pushnil(l);
	} else {
		lua_pushstring(l, module);
		for (char* c = module; *c; ++c)
			if (*c == '.') *c = '/';
		lua_pushstring(l, module);
	}
	if (lua_pcall(l, 3, 2, 0) != 0) {
		_report_failure(path, lua_tostring(l, -1));
	} else if (lua_toboolean(l, -2)) {
		_failure_set(path, NULL);
		++*swapped;
		LOG_INFO("Reloaded script %s", path);
	} else if (!lua_isnil(l, -2)) {
		const char* message = lua_tostring(l, -1);
		_report_failure(path, message ? message : "(error object is not a string)");
	}
	lua_settop(l, top);
	return true;
}

// ---------------------------------------------------------------------------
// Descriptions

static bool _reload_particles(LiveDescription* d, const char* text) {
	static PSystemDesc descs[PARTICLES_MAX_DESCS];
	static ParticleTexPath tex_paths[PARTICLES_MAX_DESCS];
	uint32_t count = 0;
	const char* error = particles_parse(text, d->path, d->prefix, descs, &count, tex_paths);
	if (error) {
		LOG_WARNING("%s not reloaded: %s", d->path, error);
		return false;
	}
	for (uint32_t i = 0; i < count; ++i) {
		char why[LIVE_PATH_MAX];
		if (tex_file_usable(tex_paths[i], why, sizeof(why))) continue;
		LOG_WARNING("%s not reloaded: texture %s: %s", d->path, tex_paths[i], why);
		return false;
	}
	// Running systems point at the old descriptions: they end with them.
	particles_close();
	particles_init(d->prefix, d->layer);
	return true;
}

static bool _reload_effects(LiveDescription* d, char* text) {
	float volume = mfx_snd_volume();
	mfx_close();
	const char* error = mfx_parse(text, d->path);
	mfx_close();
	if (error) {
		LOG_WARNING("%s not reloaded: %s", d->path, error);
		// The text in use was accepted before; the file no longer holds it.
		mfx_parse(d->text, d->path);
		mfx_load_sounds();
	} else {
		mfx_init(d->path);
		MEM_FREE(d->text);
		d->text = text;
	}
	mfx_snd_set_volume(volume);
	return error == NULL;
}

static bool _reload_language(LiveDescription* d, const char* text) {
	MMLObject mml;
	if (loc_parse(text, &mml, NULL) != LOC_OK) {
		LOG_WARNING("%s not reloaded: Unable to parse lang %s", d->path, d->path);
		return false;
	}
	mml_free(&mml);
	loc_select("base");  // selecting the same file again would keep the old text
	loc_select(d->path);
	return true;
}

static bool _reload_sprsheet(LiveDescription* d, const char* text) {
	char error[SPRSHEET_ERROR_SIZE];
	if (!sprsheet_reload(text, d->path, error)) {
		LOG_WARNING("%s not reloaded: %s", d->path, error);
		return false;
	}
	return true;
}

// Instances point into the descriptions: only a description no running
// instance uses is replaced.
static bool _reload_anim(LiveDescription* d, const char* text) {
	char error[ANIM_ERROR_SIZE];
	if (!anim_reload(text, d->path, error)) {
		LOG_WARNING("%s not reloaded: %s", d->path, error);
		return false;
	}
	return true;
}

static void _reload_description(LiveKind kind) {
	LiveDescription* d = &described[kind];
	char* text = txtfile_try_read(d->path);
	if (!text) {
		LOG_WARNING("%s not reloaded: unable to read the file", d->path);
		return;
	}
	bool done = false;
	switch (kind) {
	case LIVE_SPRSHEET: done = _reload_sprsheet(d, text); break;
	case LIVE_PARTICLES: done = _reload_particles(d, text); break;
	case LIVE_EFFECTS:
		done = _reload_effects(d, text);
		if (done) text = NULL;  // kept as the text in use
		break;
	case LIVE_LANGUAGE: done = _reload_language(d, text); break;
	case LIVE_ANIM: done = _reload_anim(d, text); break;
	default: break;
	}
	MEM_FREE(text);
	if (done) LOG_INFO("Reloaded %s %s", KIND_NAMES[kind], d->path);
}

// ---------------------------------------------------------------------------
// The frame

static void _apply(const char* path, uint32_t* swapped) {
	if (_reload_script(path, swapped)) return;
	char reason[LIVE_ERROR_MAX];
	switch (tex_reload(path, reason, sizeof(reason))) {
	case TEX_RELOADED: LOG_INFO("Reloaded texture %s", path); return;
	case TEX_REFUSED: LOG_WARNING("%s not reloaded, the texture keeps its old pixels: %s", path, reason); return;
	case TEX_NOT_LOADED: break;
	}
	if (_reload_maps(path)) return;
	for (uint32_t k = 0; k < LIVE_KINDS; ++k)
		if (described[k].open && strcmp(described[k].path, path) == 0) _reload_description((LiveKind)k);
}

// Notes a file event; an editor may close a file several times in one save,
// and a tool may write it in steps: only its last event counts.
static void _note(const char* path, WatchKind kind, uint32_t now) {
	LivePending* p = DARRAY_DATA(&pending, LivePending);
	uint32_t i = 0;
	while (i < pending.size && strcmp(p[i].path, path) != 0) ++i;
	if (i == pending.size) {
		if (strlen(path) >= LIVE_PATH_MAX) return;  // no file the game loaded
		darray_append_nulls(&pending, 1);
		p = DARRAY_DATA(&pending, LivePending);
		memcpy(p[i].path, path, strlen(path) + 1);
	}
	p[i].last_ms = now;
	p[i].complete = kind == WATCH_WRITTEN;
}

// Tells the game which files were applied, as the table it gets.
static void _tell_game(lua_State* l, const char* const* paths, uint32_t count) {
	int top = lua_gettop(l);
	lua_rawgeti(l, LUA_REGISTRYINDEX, changed_ref);
	lua_createtable(l, (int)count, 0);
	for (uint32_t i = 0; i < count; ++i) {
		lua_pushstring(l, paths[i]);
		lua_rawseti(l, -2, (int)i + 1);
	}
	if (lua_pcall(l, 1, 2, 0) != 0 || !lua_toboolean(l, -2)) {
		const char* message = lua_tostring(l, -1);
		LOG_WARNING("game_reloaded failed:\n%s", message ? message : "(error object is not a string)");
	}
	lua_settop(l, top);
}

uint32_t live_frame(void) {
	if (!live) return 0;
	uint32_t now = clock_ms();
	WatchKind kind;
	while (const char* path = watch_next(&kind)) _note(_plain(path), kind, now);
	if (!pending.size) return 0;

	// Files still for the settle time are applied in the order they changed;
	// files that were only touched or removed are forgotten.
	uint32_t swapped = 0, applied = 0;
	for (uint32_t i = 0; i < pending.size;) {
		LivePending p = DARRAY_DATA(&pending, LivePending)[i];
		if (now - p.last_ms < LIVE_SETTLE_MS) {
			++i;
			continue;
		}
		darray_remove(&pending, i);
		if (!p.complete) continue;
		_apply(p.path, &swapped);
		++applied;
		if (applied <= LIVE_BATCH_MAX) memcpy(batch[applied - 1], p.path, sizeof(p.path));
	}
	if (scripts_run) {
		// A full collection starts the collector again with every mark redone.
		scripts_run = false;
		lua_gc(live_l, LUA_GCCOLLECT, 0);
	}
	if (applied) {
		const char* paths[LIVE_BATCH_MAX];
		uint32_t count = applied < (uint32_t)LIVE_BATCH_MAX ? applied : (uint32_t)LIVE_BATCH_MAX;
		for (uint32_t i = 0; i < count; ++i) paths[i] = batch[i];
		_tell_game(live_l, paths, count);
	}
	return swapped;
}

// ---------------------------------------------------------------------------
// Lifecycle

void live_init(lua_State* l, const char* main_script) {
	if (!watch_init(".")) {
		LOG_WARNING("Live reload is off: unable to watch the game folder");
		return;
	}
	live_l = l;
	_copy(main_path, main_script);
	const char* slash = strrchr(main_path, '/');
	size_t folder_len = slash ? (size_t)(slash - main_path) + 1 : 0;
	memcpy(script_folder, main_path, folder_len);
	script_folder[folder_len] = '\0';

	if (luaL_loadbuffer(l, SWAP_SOURCE, sizeof(SWAP_SOURCE) - 1, "=live") != 0)
		LOG_ERROR("Live reload: %s", lua_tostring(l, -1));
	lua_call(l, 0, 3);
	changed_ref = luaL_ref(l, LUA_REGISTRYINDEX);
	newest_ref = luaL_ref(l, LUA_REGISTRYINDEX);
	swap_ref = luaL_ref(l, LUA_REGISTRYINDEX);
	pending = darray_create(sizeof(LivePending), 16);
	failures = darray_create(sizeof(LiveFailure), 4);
	last_error[0] = '\0';
	// What a reload refuses must be seen while the game runs.
	log_echo_warnings(true);
	for (const LiveHook& h : HOOKS) _hook(l, &h);
	maps = darray_create(sizeof(LiveMap), 4);
	_hook_map(l, "load", true);
	_hook_map(l, "free", false);
	live = true;
	LOG_INFO("Live reload on: watching the game folder");
}

void live_close(void) {
	if (!live) return;
	watch_close();
	for (LiveDescription& d : described) _forget(&d);
	luaL_unref(live_l, LUA_REGISTRYINDEX, swap_ref);
	luaL_unref(live_l, LUA_REGISTRYINDEX, newest_ref);
	luaL_unref(live_l, LUA_REGISTRYINDEX, changed_ref);
	swap_ref = newest_ref = changed_ref = LUA_NOREF;
	darray_free(&pending);
	darray_free(&failures);
	darray_free(&maps);
	last_error[0] = '\0';
	log_echo_warnings(false);
	live_l = NULL;
	live = false;
}

bool live_on(void) {
	return live;
}

const char* live_last_error(void) {
	return last_error[0] ? last_error : NULL;
}

void live_push_newest(lua_State* l, int idx) {
	idx = idx < 0 ? lua_gettop(l) + idx + 1 : idx;
	if (!live) {
		lua_pushvalue(l, idx);
		return;
	}
	lua_rawgeti(l, LUA_REGISTRYINDEX, newest_ref);
	lua_pushvalue(l, idx);
	lua_call(l, 1, 1);
}
