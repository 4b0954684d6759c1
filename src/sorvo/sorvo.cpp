// sorvo: the script host core. Creates the one Lua state, opens the script
// modules in their fixed order, runs the main script and the entry points.
#include "sorvo.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "memory.h"
#include "mempool.h"
#include "utils.h"
#include "error_screen.h"
#include "gamefs.h"
#include "live.h"
#include "lua_utf8.h"
#include "ml_anim.h"
#include "ml_coldet.h"
#include "ml_gamecenter.h"
#include "ml_http.h"
#include "ml_keyval.h"
#include "ml_localization.h"
#include "ml_mfx.h"
#include "ml_mml.h"
#include "ml_os.h"
#include "ml_sprsheet.h"
#include "ml_states.h"
#include "ml_system.h"
#include "ml_utils.h"
#include "platform.h"
#include "profiler.h"
#include "sorvo_files.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"

static lua_State* l = NULL;
static int ml_argc = 0;
static char** ml_argv = NULL;
static bool profiling = false;
static bool live_requested = false;

// The state whose scripts are running engine calls now, and the one thread
// allowed to read it: a fatal error on that thread names the script line
// that made the failing call.
static lua_State* script_state = NULL;
static pthread_t host_thread;

// Lua's small blocks come in a few sizes; pooling those three avoids most
// trips to the system heap when the pooled allocator is chosen.
static bool pools_allocated = false;
static MemPool table_pool;   // 32-byte blocks
static MemPool vector_pool;  // 64-byte blocks
static MemPool rect_pool;    // 128-byte blocks

// ---------------------------------------------------------------------------
// Allocation

static MemPool* _pool_for(size_t size) {
	switch (size) {
	case 32: return &table_pool;
	case 64: return &vector_pool;
	case 128: return &rect_pool;
	default: return NULL;
	}
}

void* sorvo_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
	(void)ud;
	MemPool* old_pool = _pool_for(osize);
	// A block of a pool size may still come from the heap: test ownership.
	if (old_pool && (!ptr || !mempool_owner(old_pool, ptr))) old_pool = NULL;

	if (nsize == 0) {
		if (old_pool)
			mempool_free(old_pool, ptr);
		else
			free(ptr);
		return NULL;
	}

	if (osize == 0 || !ptr) {
		MemPool* pool = _pool_for(nsize);
		return pool ? mempool_alloc(pool) : realloc(ptr, nsize);
	}

	if (old_pool) {
		// A resized block leaves its pool for good, even for another pool size.
		void* block = malloc(nsize);
		if (!block) return NULL;
		memcpy(block, ptr, osize < nsize ? osize : nsize);
		mempool_free(old_pool, ptr);
		return block;
	}
	return realloc(ptr, nsize);
}

int sorvo_panic(lua_State* state) {
	fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(state, -1));
	return 0;
}

// Message handler of the engine's top-level calls: the error with the stack
// it was raised in. debug.traceback may be gone (a script can remove it);
// the bare error is kept then.
static int _traceback(lua_State* state) {
	if (!lua_isstring(state, 1)) return 1;
	lua_getglobal(state, "debug");
	if (lua_istable(state, -1)) {
		lua_getfield(state, -1, "traceback");
		if (lua_isfunction(state, -1)) {
			lua_pushvalue(state, 1);
			lua_pushinteger(state, 2);
			lua_call(state, 2, 1);
			return 1;
		}
	}
	lua_settop(state, 1);
	return 1;
}

static const char TRACEBACK_HEADER[] = "\nstack traceback:";

// Writes a script error at the top as a fatal one is written: the ERROR
// line with the traceback in the log and on standard error, then the PANIC
// line.
static void _write_script_error(lua_State* state) {
	const char* trace = lua_tostring(state, -1);
	if (!trace) trace = "(error object is not a string)";
	// The message ends where the (last) traceback begins.
	const char* cut = NULL;
	for (const char* p = strstr(trace, TRACEBACK_HEADER); p; p = strstr(p + 1, TRACEBACK_HEADER)) cut = p;
	int msg_len = cut ? (int)(cut - trace) : (int)strlen(trace);

	LogFatal fatal;
	snprintf(fatal.message, sizeof(fatal.message), "%.*s", msg_len, trace);
	fatal.file[0] = '\0';
	snprintf(fatal.traceback, sizeof(fatal.traceback), "%s", cut ? cut + 1 : "");
	log_fatal_write(&fatal);
	// The PANIC line keeps its old form: the error without the traceback.
	fprintf(stderr, "PANIC: unprotected error in call to Lua API (%.*s)\n", msg_len, trace);
	fflush(stderr);
}

[[noreturn]] static void _fatal_script_error(lua_State* state) {
	_write_script_error(state);
	log_fatal_exit();
}

// ---------------------------------------------------------------------------
// -live: the error mode
//
// With -live and a window, an error at the top of a call is written as a
// fatal one, but the error screen shows instead of the game ending, and the
// call is made again, at the newest version of its function, once a fixed
// script is saved. Escape or closing the window ends the game as a fatal
// error does.
//
// Inside the frame step the failing call returns at once, its results nil:
// the step sees sorvo_error_mode, runs sorvo_error_frame instead of the
// game's frame until a fix, then makes the call again (sorvo_retry_failed)
// and goes on with the frame it interrupted. Outside the step (game_init,
// the loop's start and end) there is no frame to return to: the platform
// runs error frames until the fix, then the call is made again in place.
// Calls that fail while the screen shows (task callbacks in its frames) are
// kept too and made again first.

static bool error_mode = false;
static uint32_t step_depth = 0;
static int failed_ref = LUA_NOREF;  // the call that stopped the step
static int extra_ref = LUA_NOREF;   // a list of calls failed while the screen showed

// A call kept for later, as a table: the function, its arguments, n and r.
static void _pack_call(lua_State* state, int first, int nargs, int nresults) {
	lua_createtable(state, nargs + 1, 2);
	for (int i = 0; i <= nargs; ++i) {
		lua_pushvalue(state, first + i);
		lua_rawseti(state, -2, i + 1);
	}
	lua_pushinteger(state, nargs);
	lua_setfield(state, -2, "n");
	lua_pushinteger(state, nresults);
	lua_setfield(state, -2, "r");
}

// Makes the kept call on the top of the stack again, with the newest
// version of its function; leaves its results. Returns how many.
static int _call_packed(lua_State* state) {
	int t = lua_gettop(state);
	lua_getfield(state, t, "n");
	int nargs = (int)lua_tointeger(state, -1);
	lua_getfield(state, t, "r");
	int nresults = (int)lua_tointeger(state, -1);
	lua_pop(state, 2);
	lua_rawgeti(state, t, 1);
	live_push_newest(state, -1);
	lua_replace(state, -2);
	for (int i = 1; i <= nargs; ++i) lua_rawgeti(state, t, i + 1);
	lua_remove(state, t);
	sorvo_call_script(state, nargs, nresults);
	return nresults == LUA_MULTRET ? lua_gettop(state) - t + 1 : nresults;
}

static void _keep_extra(lua_State* state) {
	if (extra_ref == LUA_NOREF) {
		lua_newtable(state);
		extra_ref = luaL_ref(state, LUA_REGISTRYINDEX);
	}
	lua_rawgeti(state, LUA_REGISTRYINDEX, extra_ref);
	lua_insert(state, -2);
	lua_rawseti(state, -2, (int)lua_objlen(state, -2) + 1);
	lua_pop(state, 1);
}

// Shows the error on top of the stack; a screen that cannot show ends the
// game as the error would have.
static void _show(lua_State* state) {
	const char* message = lua_tostring(state, -1);
	if (!error_screen_show(message ? message : "(error object is not a string)")) log_fatal_exit();
	error_mode = true;
}

static bool _error_frame_until_fixed(void) {
	return !sorvo_error_frame();
}

static void _call_script_live(lua_State* state, int nargs, int nresults) {
	int handler = lua_gettop(state) - nargs;
	lua_pushcfunction(state, _traceback);
	lua_insert(state, handler);
	for (;;) {
		// The call consumes the function and its arguments: keep them.
		for (int i = 1; i <= nargs + 1; ++i) lua_pushvalue(state, handler + i);
		if (lua_pcall(state, nargs, nresults, handler) == 0) break;
		if (!error_screen_possible()) _fatal_script_error(state);
		_write_script_error(state);
		if (log_file) fflush(log_file);  // the log is read while the screen waits
		if (error_mode || step_depth > 0) {
			bool stops_step = !error_mode;
			_show(state);
			_pack_call(state, handler + 1, nargs, nresults);
			if (stops_step)
				failed_ref = luaL_ref(state, LUA_REGISTRYINDEX);
			else
				_keep_extra(state);
			lua_settop(state, handler - 1);
			for (int i = 0; i < nresults; ++i) lua_pushnil(state);
			return;
		}
		_show(state);
		platform_run(_error_frame_until_fixed);
		lua_pop(state, 1);
		live_push_newest(state, handler + 1);
		lua_replace(state, handler + 1);
	}
	for (int i = 0; i < nargs + 2; ++i) lua_remove(state, handler);
}

// Makes the calls that failed while the screen showed again; the mode stays
// on while they run, so one that fails again is kept again.
static bool _retry_extras(void) {
	int list = extra_ref;
	extra_ref = LUA_NOREF;
	if (list != LUA_NOREF) {
		lua_rawgeti(l, LUA_REGISTRYINDEX, list);
		luaL_unref(l, LUA_REGISTRYINDEX, list);
		int t = lua_gettop(l);
		int n = (int)lua_objlen(l, t);
		for (int i = 1; i <= n; ++i) {
			lua_rawgeti(l, t, i);
			_call_packed(l);
			lua_settop(l, t);
		}
		lua_pop(l, 1);
	}
	if (extra_ref != LUA_NOREF) return false;
	error_mode = false;
	error_screen_hide();
	return true;
}

bool sorvo_error_mode(void) {
	return error_mode;
}

bool sorvo_error_frame(void) {
	error_screen_draw();
	video_present();
	if (!system_update() || key_down(KEY_QUIT)) {
		error_screen_hide();
		log_fatal_exit();
	}
	uint32_t swapped = live_frame();
	if (live_last_error()) {
		error_screen_show(live_last_error());
		return false;
	}
	return swapped > 0 && _retry_extras();
}

int sorvo_retry_failed(void) {
	if (failed_ref == LUA_NOREF) return 0;
	lua_rawgeti(l, LUA_REGISTRYINDEX, failed_ref);
	luaL_unref(l, LUA_REGISTRYINDEX, failed_ref);
	failed_ref = LUA_NOREF;
	return _call_packed(l);
}

void sorvo_step_begin(void) {
	++step_depth;
}

void sorvo_step_end(void) {
	if (step_depth > 0) --step_depth;
}

static void _error_mode_close(void) {
	error_screen_hide();
	error_mode = false;
	step_depth = 0;
	failed_ref = extra_ref = LUA_NOREF;  // the registry goes with the state
}

void sorvo_call_script(lua_State* state, int nargs, int nresults) {
	lua_Debug ar;
	if (lua_getstack(state, 0, &ar)) {
		// A script further up is running: an error unwinds past this frame,
		// so the state recorded by the outermost call stays.
		lua_call(state, nargs, nresults);
		return;
	}
	lua_State* outer = script_state;
	script_state = state;
	if (live_on()) {
		// A callback the engine holds may have been replaced by a reload.
		int func = lua_gettop(state) - nargs;
		live_push_newest(state, func);
		lua_replace(state, func);
		_call_script_live(state, nargs, nresults);
		script_state = outer;
		return;
	}
	int func = lua_gettop(state) - nargs;
	lua_pushcfunction(state, _traceback);
	lua_insert(state, func);
	if (lua_pcall(state, nargs, nresults, func) != 0) _fatal_script_error(state);
	lua_remove(state, func);
	script_state = outer;
}

// With -live an engine error inside a script's call is a script error: it
// unwinds to the engine's protected call, which shows it on the error screen
// (or reports a reload that failed) instead of the game ending.
static void _catch_fatal(const LogFatal* fatal) {
	if (!live_on() || !script_state || !pthread_equal(pthread_self(), host_thread)) return;
	lua_Debug ar;
	if (!lua_getstack(script_state, 0, &ar)) return;
	if (fatal->file[0])
		lua_pushfstring(script_state, "%s\nRefused file %s", fatal->message, fatal->file);
	else
		lua_pushstring(script_state, fatal->message);
	lua_error(script_state);
}

// The log's traceback source: the frames above the engine call that is
// failing, when a script made it.
static void _running_script_traceback(char* out, size_t size) {
	out[0] = '\0';
	if (!script_state || !pthread_equal(pthread_self(), host_thread)) return;
	sorvo_traceback(script_state, 0, out, size);
}

lua_State* sorvo_newstate(void) {
	lua_State* state = lua_newstate(sorvo_alloc, NULL);
	if (state) lua_atpanic(state, sorvo_panic);
	return state;
}

// ---------------------------------------------------------------------------
// Module openers, in registration order: a later opener may add to a table
// an earlier one made.

static int _open_stdlibs(lua_State* state) {
	luaL_openlibs(state);
	sorvo_files_install(state);  // scripts come through the file layer
	return 1;
}

static int _open_bit(lua_State* state) {
	luaopen_bit(state);
	lua_pop(state, 1);
	return 1;
}

static const lua_CFunction openers[] = {
	_open_stdlibs,                // base, package, table, io, os, string, math, debug
	_open_bit,                    // bit
	luaopen_libluautf8,           // string.nextutf8, utf8len, seekutf8, utf8code, utf8char
	sorvo_open_vec2,              // vec2 & co, "_vec2.mt"
	sorvo_open_rect,              // rect & co, "_rect.mt"
	sorvo_open_colors,            // rgba, hsva, to_rgba, to_hsva
	sorvo_open_misc,              // lerp, smoothstep, clamp, hash
	sorvo_open_rand,              // rand
	sorvo_open_log,               // log
	sorvo_open_file,              // file
	sorvo_open_mml,               // mml
	sorvo_open_states,            // states
	sorvo_open_system,            // time, tex, font, video, sound, key, char, mouse, touch, ...
	sorvo_open_sprsheet,          // sprsheet
	sorvo_open_mfx,               // mfx
	sorvo_open_coldet,            // coldet, cdobj
	sorvo_open_keyval,            // keyval
	sorvo_open_gamecenter,        // gamecenter = nil
	sorvo_open_os,                // additions to os
	sorvo_open_http,              // http
	sorvo_open_localization,      // loc
	sorvo_open_anim,              // anim
};

// ---------------------------------------------------------------------------
// Lifecycle

void sorvo_init_ex(bool use_pools) {
	if (use_pools) {
		mempool_init_ex(&table_pool, 32, 0x20000);
		mempool_init_ex(&vector_pool, 64, 0x20000);
		mempool_init_ex(&rect_pool, 128, 0x40000);
		l = sorvo_newstate();
		pools_allocated = true;
	} else {
		l = luaL_newstate();
		lua_atpanic(l, sorvo_panic);
	}

	for (lua_CFunction opener : openers) {
		opener(l);
		lua_settop(l, 0);
	}

	script_state = l;
	host_thread = pthread_self();
	log_set_traceback_source(_running_script_traceback);
	log_set_fatal_catcher(_catch_fatal);
	ml_states_init();
}

void sorvo_init(void) {
	sorvo_init_ex(false);
}

void sorvo_params(int argc, char** argv) {
	ml_argc = argc;
	ml_argv = argv;
}

void sorvo_close(void) {
	_error_mode_close();
	ml_states_close();
	live_close();
	live_requested = false;
	if (profiling) profiler_close();
	log_set_traceback_source(NULL);
	log_set_fatal_catcher(NULL);
	script_state = NULL;
	lua_close(l);
	l = NULL;
	if (pools_allocated) {
		mempool_drain(&rect_pool);
		mempool_drain(&vector_pool);
		mempool_drain(&table_pool);
		pools_allocated = false;
	}
}

int sorvo_register(lua_CFunction opener) {
	return opener(l);
}

lua_State* sorvo_lua_state(void) {
	return l;
}

bool sorvo_profiling(void) {
	return profiling;
}

// ---------------------------------------------------------------------------
// Running scripts

static void _publish_args(void) {
	if (!ml_argv) {
		lua_pushnil(l);
		lua_setglobal(l, "argv");
		return;
	}
	lua_createtable(l, ml_argc, 0);
	for (int i = 0; i < ml_argc; ++i) {
		if (strcmp(ml_argv[i], "-fsdev") == 0) fs_devmode = true;
		if (strcmp(ml_argv[i], "-profile") == 0) profiling = true;
		if (strcmp(ml_argv[i], "-live") == 0) live_requested = true;
		lua_pushstring(l, ml_argv[i]);
		lua_rawseti(l, -2, i + 1);
	}
	lua_setglobal(l, "argv");
}

static void _set_package_path(const char* module_path) {
	lua_getglobal(l, "package");
	lua_pushfstring(l, "./%s?.lc;./%s?.lua", module_path, module_path);
	lua_setfield(l, -2, "path");
	lua_pop(l, 1);
}

// Message handler of the main script: keeps the error as it is (the
// output and the log show the message alone) and notes where it was raised.
static char main_traceback[LOG_TRACEBACK_MAX];

static int _note_main_traceback(lua_State* state) {
	sorvo_traceback(state, 1, main_traceback, sizeof(main_traceback));
	return 1;
}

static bool _run_main_chunk(const char* chosen) {
	main_traceback[0] = '\0';
	lua_pushcfunction(l, _note_main_traceback);
	if (sorvo_loadfile(l, chosen) != 0) return false;
	return lua_pcall(l, 0, LUA_MULTRET, 1) == 0;
}

int sorvo_run_ex(const char* path) {
	// A precompiled twin beside the source wins.
	char* compiled = path_change_ext(path, "lc");
	char* chosen;
	if (compiled && gamefs_exists_game(compiled)) {
		chosen = compiled;
	} else {
		MEM_FREE(compiled);
		chosen = strclone(path);
	}

	char* module_path = path_get_folder(chosen);
	LOG_INFO("module_path = %s", module_path ? module_path : "");
	_set_package_path(module_path ? module_path : "");
	MEM_FREE(module_path);

	_publish_args();
	if (profiling) profiler_init(l);
	if (live_requested && !live_on()) live_init(l, chosen);

	// The main script is the only one run protected: its errors are reported
	// and the game still starts with whatever it defined; the exit status
	// tells that it failed.
	int status = 0;
	if (!_run_main_chunk(chosen)) {
		const char* msg = lua_tostring(l, -1);
		if (!msg) msg = "(error object is not a string)";
		LOG_WARNING("error in lua script:\n%s\n", msg);
		// "occured" as spelled: tools that watch the output match this line.
		printf("An error occured:\n%s\n", msg);
		fflush(stdout);
		fprintf(stderr, "Main script %s failed:\n%s\n%s", chosen, msg, main_traceback);
		fflush(stderr);
		status = 1;
	}
	lua_settop(l, 0);

	MEM_FREE(chosen);
	return status;
}

int sorvo_run(const char* path) {
	sorvo_init();
	sorvo_run_ex(path);
	sorvo_close();
	return 0;
}

static void _call_global_entry(const char* name) {
	lua_getglobal(l, name);
	if (lua_isfunction(l, -1))
		sorvo_call_script(l, 0, 0);
	else
		lua_pop(l, 1);
}

void sorvo_states_postinit(void) {
	_call_global_entry("game_init");
}

void sorvo_states_init(const char* path) {
	sorvo_run_ex(path);
	sorvo_states_postinit();
}

void sorvo_states_close(void) {
	_call_global_entry("game_close");
}

int sorvo_states_run(const char* path) {
	int status = sorvo_run_ex(path);
	sorvo_states_postinit();
	ml_states_run();
	sorvo_states_close();
	return status;
}

// ---------------------------------------------------------------------------
// Calls from engine code

double sorvo_call(const char* name, const char* fmt, ...) {
	lua_getglobal(l, name);
	if (!lua_isfunction(l, -1)) LOG_ERROR("Unable to call %s - no such function", name);

	va_list args;
	va_start(args, fmt);
	int nargs = 0;
	for (const char* c = fmt; *c; ++c, ++nargs) {
		switch (*c) {
		case 'd': lua_pushinteger(l, va_arg(args, int32_t)); break;
		case 'u': lua_pushinteger(l, (int32_t)va_arg(args, uint32_t)); break;
		case 'f': lua_pushnumber(l, va_arg(args, double)); break;
		case 's': lua_pushstring(l, va_arg(args, const char*)); break;
		default:
			va_end(args);
			LOG_ERROR("Unknown sorvo_call fmt type %c", *c);
		}
	}
	va_end(args);

	sorvo_call_script(l, nargs, 1);
	double result = lua_tonumber(l, -1);
	lua_pop(l, 1);
	return result;
}

void sorvo_gc(uint32_t ms) {
	uint32_t deadline = time_ms_current() + ms;
	for (;;) {
		int before = lua_gc(l, LUA_GCCOUNT, 0);
		lua_gc(l, LUA_GCSTEP, 0);
		if (lua_gc(l, LUA_GCCOUNT, 0) >= before) break;
		if ((int32_t)(time_ms_current() - deadline) >= 0) break;
	}
}

void sorvo_full_gc(void) {
	lua_gc(l, LUA_GCCOLLECT, 0);
}
