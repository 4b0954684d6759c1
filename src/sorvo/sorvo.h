// sorvo: the script host. Owns the one Lua state, opens every script module,
// runs the main script and the game's entry points.
#pragma once

#include <stdint.h>
#include <stddef.h>

#include "sorvo_lua.h"

void* sorvo_alloc(void* ud, void* ptr, size_t osize, size_t nsize);
int sorvo_panic(lua_State* l);
lua_State* sorvo_newstate(void);

// _ex: whether the script state's small blocks come from block pools of
// 32, 64 and 128 bytes; the plain one uses the ordinary allocator.
void sorvo_init_ex(bool use_pools);
void sorvo_init(void);
void sorvo_params(int argc, char** argv);
void sorvo_close(void);
int sorvo_register(lua_CFunction opener);

// _ex: runs the script in the open host; the plain one opens the host
// around it and closes it after. 1 when the main script did not compile or
// raised (the game still goes on), else 0.
int sorvo_run_ex(const char* path);
int sorvo_run(const char* path);

void sorvo_states_postinit(void);
void sorvo_states_init(const char* path);
void sorvo_states_close(void);
// The process's exit status: 1 when the main script failed, else 0.
int sorvo_states_run(const char* path);

// Calls the function below its nargs arguments, as lua_call does, for every
// call the engine makes into scripts. With a script running further up (a
// binding calling back) an error goes on to that script as before; at the top
// (main loop, entry points) an error is fatal: its traceback is logged as an
// ERROR line and printed, the PANIC line follows, the log is closed and the
// process ends with status 1.
void sorvo_call_script(lua_State* l, int nargs, int nresults);

// With -live and a window an error at the top does not end the game: the
// error screen shows as a mode of the frame step. The step brackets its
// work with sorvo_step_begin/_end; a call inside that raises returns at
// once with nil results and turns sorvo_error_mode on. The step then runs
// sorvo_error_frame (the screen, live reload, the quit keys: Escape or a
// closed window end the game with status 1) instead of its frame until that
// returns true, and makes the failed call again with sorvo_retry_failed,
// which leaves its results on the main state's stack and returns how many.
void sorvo_step_begin(void);
void sorvo_step_end(void);
bool sorvo_error_mode(void);
bool sorvo_error_frame(void);
int sorvo_retry_failed(void);

// Writes the call stack of `l` from `level` up (0: the running function) in
// the form of debug.traceback ("stack traceback:" and a line per frame),
// cut to fit `size`; false, with empty text, when nothing runs there.
bool sorvo_traceback(lua_State* l, int level, char* out, size_t size);

// Calls a global script function; fmt gives one char per argument:
// d (int), u (unsigned), f (double), s (string). Returns its first result.
double sorvo_call(const char* name, const char* fmt, ...);
void sorvo_gc(uint32_t ms);
void sorvo_full_gc(void);

lua_State* sorvo_lua_state(void);
bool sorvo_profiling(void);
