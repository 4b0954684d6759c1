// ml_states: the game state stack and the main loop.
//
// Script states are tables in `states.storage`, engine states are StateDesc
// records; both share one registry of names and one stack of registry
// indices. Every table here has a fixed size: the script functions check
// their limits before changing anything, so a bad call is a script error
// and never a write past a table.
#include "ml_states.h"

#include <stdio.h>
#include <string.h>

#include "input_events.h"
#include "keynames.h"
#include "live.h"
#include "memory.h"
#include "ml_kernel.h"
#include "pad.h"
#include "platform.h"
#include "replay.h"
#include "sorvo.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "utils.h"

struct CState {
	const char* name;  // points into state_names
	StateDesc desc;
};

static char state_names[STATES_MAX][STATES_NAME_SIZE];
static uint32_t n_state_names;
static CState c_states[STATES_C_MAX];
static uint32_t n_c_states;
static int32_t state_stack[STATES_STACK_DEPTH];
static uint32_t state_stack_size;
static float states_enter_t[STATES_MAX];
static float states_acc_t[STATES_MAX];
static int32_t states_from, states_to;
static float states_transition_t;
static const char* top_name;
static bool breakout;
static char end_reason[96];  // why the loop ends: the first cause found
static PreRenderCallback pre_render_cb;
static lua_State* cb_l;
static int cb_prerender_ref = -1;

static const char SAVE_MAGIC[4] = {'S', 'S', 'V', '0'};

static void _frame_reset(void);

// ---------------------------------------------------------------------------
// Registry

static int32_t _names_find(const char* name) {
	for (uint32_t i = 0; i < n_state_names; ++i) {
		if (strcmp(state_names[i], name) == 0) return (int32_t)i;
	}
	return -1;
}

static const CState* _c_state_find(const char* name) {
	for (uint32_t i = 0; i < n_c_states; ++i) {
		if (strcmp(c_states[i].name, name) == 0) return &c_states[i];
	}
	return NULL;
}

// Null when the name fits and the registry has room, else the reason.
static const char* _names_check(const char* name) {
	if (n_state_names >= STATES_MAX) return "Too many states registered!";
	if (strlen(name) >= STATES_NAME_SIZE) return "State name is too long!";
	return NULL;
}

static int32_t _names_add(const char* name) {
	strcpy(state_names[n_state_names], name);
	return (int32_t)n_state_names++;
}

static int32_t _top(void) {
	return state_stack[state_stack_size - 1];
}

// ---------------------------------------------------------------------------
// Calling state functions

static bool _call_c_state(const CState* s, const char* func, float number) {
	const StateDesc* d = &s->desc;
	if (strcmp(func, "update") == 0) return d->update ? d->update() : true;
	if (strcmp(func, "render") == 0) return d->render ? d->render(number) : true;

	void (*fn)(void) = NULL;
	if (strcmp(func, "init") == 0) fn = d->init;
	else if (strcmp(func, "close") == 0) fn = d->close;
	else if (strcmp(func, "preenter") == 0) fn = d->preenter;
	else if (strcmp(func, "enter") == 0) fn = d->enter;
	else if (strcmp(func, "leave") == 0) fn = d->leave;
	else if (strcmp(func, "postleave") == 0) fn = d->postleave;
	else if (strcmp(func, "load") == 0) {
		if (d->load) d->load(NULL);
		return true;
	} else if (strcmp(func, "save") == 0) {
		LOG_WARNING("Skipped save");
		return false;
	} else {
		return false;
	}
	if (fn) fn();
	return true;
}

// Calls one callback of a state, engine states first. `number` and `str`
// are the optional single argument; for "save" a string result is stored
// through `out` as a tracked copy. A state table without the function
// counts as success.
static bool _call_state_func(lua_State* l, const char* state, const char* func,
                             const float* number, const char* str, char** out) {
	const CState* cs = _c_state_find(state);
	if (cs) return _call_c_state(cs, func, number ? *number : 0.0f);

	int base = lua_gettop(l);
	lua_getglobal(l, "states");
	if (lua_istable(l, -1)) {
		lua_getfield(l, -1, "storage");
		if (lua_istable(l, -1)) lua_getfield(l, -1, state);
	}
	if (!lua_istable(l, -1)) LOG_ERROR("Unable to call state func %s.%s! No such state.", state, func);

	lua_getfield(l, -1, func);
	if (!lua_isfunction(l, -1)) {
		lua_settop(l, base);
		return true;
	}
	int nargs = 0;
	if (number) {
		lua_pushnumber(l, *number);
		nargs = 1;
	} else if (str) {
		lua_pushstring(l, str);
		nargs = 1;
	}
	int below = lua_gettop(l) - nargs - 1;
	sorvo_call_script(l, nargs, LUA_MULTRET);
	int results = lua_gettop(l) - below;
	bool result = results > 0 && lua_toboolean(l, below + 1);
	if (out && results > 0 && lua_type(l, below + 1) == LUA_TSTRING) *out = strclone(lua_tostring(l, below + 1));
	lua_settop(l, base);
	// A function that forgot its result ends the game like false does, but
	// it is a slip, not a decision: say what keeps the game running.
	if (results == 0 && !sorvo_error_mode() && (strcmp(func, "update") == 0 || strcmp(func, "render") == 0))
		log_warning_to_terminal("State %s: %s returned nothing, which ends the game; return true from it to "
		                        "keep the game running", state, func);
	return result;
}

static bool _call(lua_State* l, int32_t state, const char* func) {
	return _call_state_func(l, state_names[state], func, NULL, NULL, NULL);
}

// ---------------------------------------------------------------------------
// Stack operations. Callers have checked names and room; the guards here
// only catch callbacks that changed the stack under an operation.

static void _stack_put(lua_State* l, int32_t state) {
	if (state_stack_size >= STATES_STACK_DEPTH) luaL_error(l, "States stack is full!");
	state_stack[state_stack_size++] = state;
}

static void _leave_and_account(lua_State* l, int32_t s) {
	_call(l, s, "leave");
	states_acc_t[s] += time_s() - states_enter_t[s];
}

static void _begin_transition(int32_t from, int32_t to) {
	states_from = from;
	states_to = to;
	states_transition_t = time_s();
}

static void _push(lua_State* l, int32_t n) {
	if (state_stack_size == 0) {
		_stack_put(l, n);
		_call(l, n, "preenter");
		return;
	}
	int32_t a = _top();
	_leave_and_account(l, a);
	_stack_put(l, n);
	_call(l, n, "preenter");
	_begin_transition(a, n);
}

static void _push_multi(lua_State* l, const int32_t* states, uint32_t count) {
	bool was_empty = state_stack_size == 0;
	int32_t a = was_empty ? -1 : _top();
	if (!was_empty) _leave_and_account(l, a);
	for (uint32_t i = 0; i < count; ++i) _stack_put(l, states[i]);
	// An empty list after a "leave" that emptied the stack has no new top.
	if (!was_empty && state_stack_size != 0) {
		_begin_transition(a, _top());
		_call(l, _top(), "preenter");
	}
}

static void _pop(lua_State* l) {
	int32_t b = _top();
	_leave_and_account(l, b);
	if (state_stack_size > 0) --state_stack_size;
	if (state_stack_size == 0) {
		LOG_WARNING("Stack was just emptied");
		return;
	}
	_begin_transition(b, _top());
	_call(l, _top(), "preenter");
}

static void _replace(lua_State* l, int32_t n) {
	int32_t a = _top();
	_call(l, a, "leave");
	_call(l, n, "preenter");
	states_acc_t[a] += time_s() - states_enter_t[a];
	if (state_stack_size == 0) luaL_error(l, "Trying to replace the top of empty stack!");
	state_stack[state_stack_size - 1] = n;
	_begin_transition(a, n);
}

// ---------------------------------------------------------------------------
// Engine interface

static lua_State* _l(void) {
	return sorvo_lua_state();
}

void ml_states_init(void) {
	memset(state_names, 0, sizeof(state_names));
	n_state_names = 0;
	memset(c_states, 0, sizeof(c_states));
	n_c_states = 0;
	memset(state_stack, 0, sizeof(state_stack));
	state_stack_size = 0;
	memset(states_enter_t, 0, sizeof(states_enter_t));
	memset(states_acc_t, 0, sizeof(states_acc_t));
	states_from = states_to = 0;
	states_transition_t = 0.0f;
	top_name = NULL;
	breakout = false;
	_frame_reset();
	// A new interpreter: references into an old one mean nothing.
	pre_render_cb = NULL;
	cb_l = NULL;
	cb_prerender_ref = -1;
}

static void _release_prerender(void) {
	if (cb_l && cb_prerender_ref != -1) luaL_unref(cb_l, LUA_REGISTRYINDEX, cb_prerender_ref);
	cb_prerender_ref = -1;
	cb_l = NULL;
}

void ml_states_close(void) {
	if (state_stack_size != 0) LOG_WARNING("Closing states subsystem with non-empty stack.");
	_release_prerender();
	pre_render_cb = NULL;
}

void sorvo_states_register(const char* name, StateDesc desc) {
	const char* err = _names_check(name);
	if (err) LOG_ERROR("Unable to register state %s: %s", name, err);
	if (n_c_states >= STATES_C_MAX) LOG_ERROR("Unable to register state %s: Too many engine states!", name);
	int32_t i = _names_add(name);
	c_states[n_c_states].name = state_names[i];
	c_states[n_c_states].desc = desc;
	++n_c_states;
}

static int32_t _engine_lookup(const char* name) {
	int32_t i = _names_find(name);
	if (i < 0) LOG_ERROR("No such state: %s", name);
	return i;
}

void sorvo_states_push(const char* name) {
	int32_t n = _engine_lookup(name);
	if (state_stack_size >= STATES_STACK_DEPTH) LOG_ERROR("States stack is full!");
	_push(_l(), n);
}

void sorvo_states_push_multi(const char** names, uint32_t count) {
	if (count > STATES_MULTI_MAX) LOG_ERROR("Too many states in push_multi!");
	if (state_stack_size + count > STATES_STACK_DEPTH) LOG_ERROR("States stack is full!");
	int32_t states[STATES_MULTI_MAX];
	for (uint32_t i = 0; i < count; ++i) states[i] = _engine_lookup(names[i]);
	_push_multi(_l(), states, count);
}

void sorvo_states_replace(const char* name) {
	int32_t n = _engine_lookup(name);
	if (state_stack_size == 0) LOG_ERROR("Trying to replace the top of empty stack!");
	_replace(_l(), n);
}

void sorvo_states_pop(void) {
	if (state_stack_size == 0) LOG_ERROR("States stack is already empty!");
	_pop(_l());
}

uint32_t sorvo_states_size(void) {
	return state_stack_size;
}

void sorvo_states_set_transition_len(float len) {
	lua_State* l = _l();
	lua_getglobal(l, "states");
	if (lua_istable(l, -1)) {
		lua_pushnumber(l, len);
		lua_setfield(l, -2, "transition_len");
	}
	lua_pop(l, 1);
}

float sorvo_states_transition_len(void) {
	lua_State* l = _l();
	lua_getglobal(l, "states");
	float len = 0.0f;
	if (lua_istable(l, -1)) {
		lua_getfield(l, -1, "transition_len");
		len = (float)lua_tonumber(l, -1);
		lua_pop(l, 1);
	}
	lua_pop(l, 1);
	return len;
}

void sorvo_states_prerender_cb(PreRenderCallback cb) {
	pre_render_cb = cb;
}

// Active time of a registered state; the top one's includes its current
// activation, and time spent covered by other states never counts.
static float _state_time(int32_t i) {
	if (state_stack_size != 0 && i == _top()) return (time_s() - states_enter_t[i]) + states_acc_t[i];
	return states_acc_t[i];
}

float sorvo_state_time(const char* name) {
	if (!name) return state_stack_size != 0 ? _state_time(_top()) : 0.0f;
	int32_t i = _names_find(name);
	return i >= 0 ? _state_time(i) : 0.0f;
}

// ---------------------------------------------------------------------------
// Saving and loading the stack

// Appends bytes to the save being built: a table of pieces at stack index t.
static void _save_piece(lua_State* l, int t, const void* bytes, size_t n) {
	lua_pushlstring(l, (const char*)bytes, n);
	lua_rawseti(l, t, (int)lua_objlen(l, t) + 1);
}

static void _save_uint32(lua_State* l, int t, uint32_t v) {
	const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
	_save_piece(l, t, b, sizeof(b));
}

void sorvo_states_save(const char* filename) {
	lua_State* l = _l();

	// The save is built in memory as pieces on the Lua stack (a "save"
	// callback that raises leaves nothing allocated), then written whole:
	// the file is the old save or the new one, never a part.
	lua_newtable(l);
	int t = lua_gettop(l);

	// A "save" callback may touch the stack; the file describes it as it
	// was when the save began.
	int32_t stack[STATES_STACK_DEPTH];
	uint32_t count = state_stack_size;
	memcpy(stack, state_stack, sizeof(stack));

	_save_piece(l, t, SAVE_MAGIC, sizeof(SAVE_MAGIC));
	_save_uint32(l, t, count);
	for (uint32_t i = 0; i < count; ++i) {
		const char* name = state_names[stack[i]];
		uint32_t n = (uint32_t)strlen(name);
		_save_uint32(l, t, n);
		_save_piece(l, t, name, n);

		char* data = NULL;
		_call_state_func(l, name, "save", NULL, NULL, &data);
		uint32_t m = data ? (uint32_t)strlen(data) : 0;
		_save_uint32(l, t, m);
		if (m) _save_piece(l, t, data, m);
		MEM_FREE(data);
	}

	luaL_Buffer b;
	luaL_buffinit(l, &b);
	int pieces = (int)lua_objlen(l, t);
	for (int i = 1; i <= pieces; ++i) {
		lua_rawgeti(l, t, i);
		luaL_addvalue(&b);
	}
	luaL_pushresult(&b);
	size_t size;
	const char* bytes = lua_tolstring(l, -1, &size);
	FileSaveStatus status = file_write_atomic(filename, bytes, size);
	if (status != FILE_SAVED) {
		char message[LOG_MESSAGE_MAX];
		file_save_message(status, filename, message, sizeof(message));
		LOG_ERROR("%s", message);
	}
	platform_files_written();
	lua_pop(l, 2);
}

// Reads one little-endian 32-bit field of a save held in memory.
static bool _take_uint32(const uint8_t* bytes, size_t size, size_t* pos, uint32_t* out) {
	if (size - *pos < 4) return false;
	const uint8_t* p = bytes + *pos;
	*out = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	*pos += 4;
	return true;
}

// Reads a length-prefixed string into buf (STATES_LOAD_TEXT bytes):
// refused when it would not fit, truncated when the bytes end first.
static StatesLoadStatus _take_text(const uint8_t* bytes, size_t size, size_t* pos, char* buf) {
	uint32_t n;
	if (!_take_uint32(bytes, size, pos, &n)) return STATES_LOAD_TRUNCATED;
	if (n >= STATES_LOAD_TEXT) return STATES_LOAD_REFUSED;
	if (size - *pos < n) return STATES_LOAD_TRUNCATED;
	memcpy(buf, bytes + *pos, n);
	buf[n] = '\0';
	*pos += n;
	return STATES_LOAD_OK;
}

StatesLoadStatus sorvo_states_load_mem(const void* data, size_t size) {
	const uint8_t* bytes = (const uint8_t*)data;
	size_t pos = 0;
	if (size < sizeof(SAVE_MAGIC)) return STATES_LOAD_TRUNCATED;
	if (memcmp(bytes, SAVE_MAGIC, sizeof(SAVE_MAGIC)) != 0) return STATES_LOAD_REFUSED;
	pos += sizeof(SAVE_MAGIC);
	uint32_t count;
	if (!_take_uint32(bytes, size, &pos, &count)) return STATES_LOAD_TRUNCATED;
	if (count == 0) return STATES_LOAD_REFUSED;

	// Entries are pushed as they are read; a bad entry stops the load with
	// the earlier ones in place and nothing written past a table.
	char name[STATES_LOAD_TEXT];
	char text[STATES_LOAD_TEXT];
	for (uint32_t i = 0; i < count; ++i) {
		StatesLoadStatus status = _take_text(bytes, size, &pos, name);
		if (status != STATES_LOAD_OK) return status;
		int32_t s = _names_find(name);
		if (s < 0 || state_stack_size >= STATES_STACK_DEPTH) return STATES_LOAD_REFUSED;
		state_stack[state_stack_size++] = s;
		status = _take_text(bytes, size, &pos, text);
		if (status != STATES_LOAD_OK) return status;
		_call_state_func(_l(), name, "load", NULL, text, NULL);
	}
	return STATES_LOAD_OK;
}

bool sorvo_states_load(const char* filename) {
	if (!file_exists(filename)) return false;
	FILE* f = file_open(filename);
	size_t size = file_size(f);
	void* bytes = MEM_ALLOC(size ? size : 1);
	file_read(f, bytes, size);
	file_close(f);

	StatesLoadStatus status = sorvo_states_load_mem(bytes, size);
	MEM_FREE(bytes);
	// What reading the file field by field reported when it ran short.
	if (status == STATES_LOAD_TRUNCATED) LOG_ERROR("File reading error. Unexpected EOF?");
	return status == STATES_LOAD_OK;
}

void sorvo_states_app_suspend(void) {
	if (state_stack_size != 0) sorvo_states_save("states.db");
}

// ---------------------------------------------------------------------------
// Main loop

// Notes why the main loop ends; a later cause in the same frame does not
// replace the first.
static void _end_because(const char* format, ...) PRENNET_PRINTF(1, 2);
static void _end_because(const char* format, ...) {
	if (end_reason[0]) return;
	va_list args;
	va_start(args, format);
	vsnprintf(end_reason, sizeof(end_reason), format, args);
	va_end(args);
}

void sorvo_states_start(void) {
	lua_State* l = _l();
	end_reason[0] = '\0';
	if (state_stack_size == 0) {
		LOG_WARNING("Entering main loop with empty state stack");
		_end_because("the main loop started with an empty state stack");
		return;
	}
	states_from = states_to = _top();
	for (uint32_t i = 0; i < n_state_names; ++i) _call(l, (int32_t)i, "init");
	if (state_stack_size == 0) return;  // an "init" emptied the stack

	int32_t top = _top();
	top_name = state_names[top];
	states_enter_t[top] = time_s();
	_call(l, top, "preenter");
	_call(l, top, "enter");
	breakout = false;
}

// Where a frame stopped by a script error (the error mode, -live) goes on
// once the error is fixed: the failed call is made again, then the rest of
// the frame follows as it would have.
enum FramePhase {
	FRAME_NEW,          // nothing to resume: a new frame
	FRAME_EVENTS,       // the input callbacks before "update"
	FRAME_UPDATE,
	FRAME_RENDER,
	FRAME_PRERENDER,
	FRAME_POSTLEAVE,    // a finishing transition
	FRAME_ENTER,
	FRAME_RENDER_FROM,  // a running transition
	FRAME_RENDER_TO,
	FRAME_TR_PRERENDER,
	FRAME_SYSTEM        // after system_update
};
static FramePhase resume_at = FRAME_NEW;
static float frame_p;  // a running transition's progress, for a resumed frame
static uint32_t next_event;  // the frame's first input event not yet delivered
// The events a failed callback left undelivered, kept through the error
// screen's frames (whose pumps take new snapshots) for the retried frame.
static InputEvent held_events[INPUT_EVENTS_MAX];
static uint32_t n_held;
static bool events_held;

static void _frame_reset(void) {
	resume_at = FRAME_NEW;
}

// Makes one call of the frame, or the failed call again when the frame
// resumes at `phase`. Stops the frame (*stopped) when the call raised into
// the error mode.
static bool _frame_call(lua_State* l, FramePhase phase, bool* stopped, const char* state,
                        const char* func, const float* number) {
	bool result;
	if (resume_at == phase) {
		resume_at = FRAME_NEW;
		int top = lua_gettop(l);
		int n = sorvo_retry_failed();
		result = n > 0 && lua_toboolean(l, top + 1);
		lua_settop(l, top);
	} else if (func) {
		result = _call_state_func(l, state, func, number, NULL, NULL);
	} else {
		if (pre_render_cb) pre_render_cb();
		result = true;
	}
	if (sorvo_error_mode()) {
		resume_at = phase;
		*stopped = true;
	}
	return result;
}

// The pre-render callback, then the frame to the screen.
static bool _present(lua_State* l, FramePhase phase) {
	bool stopped = false;
	if (pre_render_cb || resume_at == phase) _frame_call(l, phase, &stopped, NULL, NULL, NULL);
	if (stopped) return false;
	video_present();
	return true;
}

// One frame of a running transition: render both states, or finish it.
// False when a script error stopped it.
static bool _transition_frame(lua_State* l, FramePhase from) {
	bool stopped = false;
	const char* out = state_names[states_from];
	const char* in = state_names[states_to];
	if (from == FRAME_NEW) {
		float now = time_s();
		float len = sorvo_states_transition_len();
		float t0 = states_transition_t;

		bool finished = t0 + len > now + 1.0f || t0 > now || len <= 0.0f || now >= t0 + len;
		if (finished) {
			states_enter_t[states_to] = now;
			from = FRAME_POSTLEAVE;
		} else {
			frame_p = clamp(0.00001f, 0.9999f, (now - t0) / len);
			from = FRAME_RENDER_FROM;
		}
	}

	switch (from) {
	case FRAME_POSTLEAVE:
		_frame_call(l, FRAME_POSTLEAVE, &stopped, out, "postleave", NULL);
		if (stopped) return false;
		// fall through
	case FRAME_ENTER:
		_frame_call(l, FRAME_ENTER, &stopped, in, "enter", NULL);
		if (stopped) return false;
		states_from = states_to;
		return true;
	case FRAME_RENDER_FROM:
		_frame_call(l, FRAME_RENDER_FROM, &stopped, out, "render", &frame_p);
		if (stopped) return false;
		// fall through
	case FRAME_RENDER_TO: {
		float p = frame_p - 1.0f;
		_frame_call(l, FRAME_RENDER_TO, &stopped, in, "render", &p);
		if (stopped) return false;
	}
		// fall through
	default:
		return _present(l, FRAME_TR_PRERENDER);
	}
}

// ---------------------------------------------------------------------------
// Input callbacks

static const char* const event_funcs[] = {
	"keypressed", "keypressed", "keyreleased", "textinput", "mousepressed", "mousereleased",
	"wheelmoved", "padpressed", "padreleased"
};
static_assert(sizeof(event_funcs) / sizeof(event_funcs[0]) == IEV_PAD_UP + 1, "a callback per event type");

// Pushes the arguments of an event's callback; returns their number.
static int _push_event_args(lua_State* l, const InputEvent* ev) {
	switch (ev->type) {
	case IEV_KEY_DOWN:
	case IEV_KEY_REPEAT:
	case IEV_KEY_UP: {
		lua_pushinteger(l, ev->code);
		const char* name = keyname_of(ev->code);
		if (name)
			lua_pushstring(l, name);
		else
			lua_pushnil(l);
		if (ev->type == IEV_KEY_UP) return 2;
		lua_pushboolean(l, ev->type == IEV_KEY_REPEAT);
		return 3;
	}
	case IEV_TEXT:
		lua_pushstring(l, ev->text);
		return 1;
	case IEV_MOUSE_DOWN:
	case IEV_MOUSE_UP:
		_new_vec2(l, ev->x, ev->y);
		lua_pushinteger(l, ev->code);
		return 2;
	case IEV_WHEEL:
		lua_pushnumber(l, ev->x);
		lua_pushnumber(l, ev->y);
		return 2;
	default:
		lua_pushinteger(l, ev->pad + 1);
		lua_pushstring(l, pad_button_name(ev->code));
		return 2;
	}
}

// The top state's table, pushed; false (nothing pushed) for an engine state
// or a missing one.
static bool _push_state_table(lua_State* l, const char* state) {
	if (_c_state_find(state)) return false;
	int base = lua_gettop(l);
	lua_getglobal(l, "states");
	if (lua_istable(l, -1)) {
		lua_getfield(l, -1, "storage");
		if (lua_istable(l, -1)) lua_getfield(l, -1, state);
	}
	if (!lua_istable(l, -1)) {
		lua_settop(l, base);
		return false;
	}
	lua_replace(l, base + 1);
	lua_settop(l, base + 1);
	return true;
}

static uint32_t _event_count(void) { return events_held ? n_held : input_events_count(); }

static const InputEvent* _event_at(uint32_t i) { return events_held ? &held_events[i] : input_events_get(i); }

// Keeps the events after the failed one.
static void _hold_events(void) {
	uint32_t n = _event_count() - next_event;
	if (events_held)
		memmove(held_events, held_events + next_event, n * sizeof(InputEvent));
	else
		for (uint32_t i = 0; i < n; ++i) held_events[i] = *input_events_get(next_event + i);
	n_held = n;
	next_event = 0;
	events_held = true;
}

// Delivers the frame's input events, in the order they came, to the
// callbacks the state has. False when a callback raised into the error
// mode: the retry makes that call again and the rest follow.
static bool _deliver_events(lua_State* l, const char* state) {
	bool done = next_event >= _event_count();
	int base = lua_gettop(l);
	if (done || !_push_state_table(l, state)) {
		// What the error screen's frames took in was theirs.
		if (events_held) events_held = false;
		next_event = input_events_count();
		return true;
	}
	// A callback that runs frames of its own (video.present) makes newer
	// events the frame's: those are delivered next, from their first.
	uint32_t pump = system_pumps();
	while (next_event < _event_count()) {
		const InputEvent* ev = _event_at(next_event++);
		lua_getfield(l, base + 1, event_funcs[ev->type]);
		if (!lua_isfunction(l, -1)) {
			lua_settop(l, base + 1);
			continue;
		}
		sorvo_call_script(l, _push_event_args(l, ev), 0);
		lua_settop(l, base + 1);
		if (sorvo_error_mode()) {
			_hold_events();
			lua_settop(l, base);
			return false;
		}
		if (!events_held && system_pumps() != pump) {
			pump = system_pumps();
			next_event = 0;
		}
	}
	lua_settop(l, base);
	if (events_held) {
		events_held = false;
		next_event = input_events_count();
	}
	return true;
}

// One frame with no transition: update and render the top state. False
// when a script error stopped it.
static bool _state_frame(lua_State* l, FramePhase from) {
	bool stopped = false;
	if (from == FRAME_NEW) {
		if (state_stack_size == 0) return true;
		top_name = state_names[_top()];
		next_event = 0;
		events_held = false;
		from = FRAME_EVENTS;
	}
	switch (from) {
	case FRAME_EVENTS:
		if (resume_at == FRAME_EVENTS) {
			resume_at = FRAME_NEW;
			int top = lua_gettop(l);
			sorvo_retry_failed();
			lua_settop(l, top);
			if (sorvo_error_mode()) {
				resume_at = FRAME_EVENTS;
				return false;
			}
		}
		if (!_deliver_events(l, top_name)) {
			resume_at = FRAME_EVENTS;
			return false;
		}
		// fall through
	case FRAME_UPDATE:
		if (!_frame_call(l, FRAME_UPDATE, &stopped, top_name, "update", NULL)) {
			if (stopped) return false;
			breakout = true;
			_end_because("state %s: update returned a false value", top_name);
			return true;
		}
		if (stopped) return false;
		// The state that was updated renders, even when its update changed
		// the stack.
		if (state_stack_size == 0) return true;
		// fall through
	case FRAME_RENDER: {
		float zero = 0.0f;
		bool rendered = _frame_call(l, FRAME_RENDER, &stopped, top_name, "render", &zero);
		if (stopped) return false;
		breakout = !rendered;
		if (breakout) _end_because("state %s: render returned a false value", top_name);
	}
		// fall through
	default:
		return _present(l, FRAME_PRERENDER);
	}
}

static bool _is_transition_phase(FramePhase p) {
	return p == FRAME_POSTLEAVE || p == FRAME_ENTER || p == FRAME_RENDER_FROM || p == FRAME_RENDER_TO ||
	       p == FRAME_TR_PRERENDER;
}

// The frame from `from` on; false when the loop ends.
static bool _frame(lua_State* l, FramePhase from) {
	if (from != FRAME_SYSTEM) {
		bool done;
		if (from == FRAME_NEW)
			done = states_from == states_to ? _state_frame(l, from) : _transition_frame(l, from);
		else
			done = _is_transition_phase(from) ? _transition_frame(l, from) : _state_frame(l, from);
		if (!done) return true;  // the error mode goes on from here

		if (!system_update()) {
			breakout = true;
			const char* replayed = replay_end_reason();
			_end_because("%s", replayed ? replayed : "the window was closed (quit event)");
			return false;
		}
		// A task's callback raised: its retry comes before the rest.
		if (sorvo_error_mode()) {
			resume_at = FRAME_SYSTEM;
			return true;
		}
	} else {
		resume_at = FRAME_NEW;
		int top = lua_gettop(l);
		sorvo_retry_failed();
		lua_settop(l, top);
		if (sorvo_error_mode()) {
			resume_at = FRAME_SYSTEM;
			return true;
		}
	}
	if (breakout) return false;
	if (state_stack_size != 0 || states_from != states_to) return true;
	_end_because("the state stack is empty");
	return false;
}

bool sorvo_states_step(void) {
	lua_State* l = _l();
	sorvo_step_begin();
	bool go_on = true;
	if (!sorvo_error_mode()) {
		live_frame();
		go_on = _frame(l, FRAME_NEW);
	} else if (sorvo_error_frame()) {
		// Fixed: the interrupted frame goes on with the failed call.
		go_on = _frame(l, resume_at);
	}
	sorvo_step_end();
	return go_on;
}

void sorvo_states_end(void) {
	lua_State* l = _l();
	// Every way out of the loop looks the same otherwise: say which it was.
	if (end_reason[0]) LOG_INFO("Game ended: %s", end_reason);
	if (state_stack_size != 0) {
		int32_t top = _top();
		_call(l, top, "leave");
		_call(l, top, "postleave");
	}
	for (uint32_t i = 0; i < n_state_names; ++i) _call(l, (int32_t)i, "close");
}

// The platform drives the frames: a plain loop on the desktop, a frame
// callback where the system owns the loop.
void ml_states_run(void) {
	sorvo_states_start();
	platform_run(sorvo_states_step);
	sorvo_states_end();
}

// ---------------------------------------------------------------------------
// Script module `states`

static int32_t _check_state(lua_State* l, int arg) {
	int32_t i = _names_find(luaL_checkstring(l, arg));
	if (i < 0) luaL_error(l, "No such state!");
	return i;
}

static int ml_states_register(lua_State* l) {
	const char* name = luaL_checkstring(l, 1);
	luaL_checktype(l, 2, LUA_TTABLE);
	const char* err = _names_check(name);
	if (err) return luaL_error(l, "%s", err);

	lua_getglobal(l, "states");
	lua_getfield(l, -1, "storage");
	if (!lua_istable(l, -1)) {
		lua_pop(l, 1);
		lua_newtable(l);
		lua_pushvalue(l, -1);
		lua_setfield(l, -3, "storage");
	}
	lua_pushvalue(l, 2);
	lua_setfield(l, -2, name);
	lua_pop(l, 2);

	_names_add(name);
	return 0;
}

static int ml_states_push(lua_State* l) {
	int32_t n = _check_state(l, 1);
	if (state_stack_size >= STATES_STACK_DEPTH) return luaL_error(l, "States stack is full!");
	_push(l, n);
	return 0;
}

static int ml_states_push_multi(lua_State* l) {
	luaL_checktype(l, 1, LUA_TTABLE);
	size_t count = lua_objlen(l, 1);
	if (count > STATES_MULTI_MAX) return luaL_error(l, "Too many states in push_multi!");

	int32_t states[STATES_MULTI_MAX];
	size_t text = 0;
	for (size_t i = 0; i < count; ++i) {
		lua_rawgeti(l, 1, (int)i + 1);
		if (lua_type(l, -1) != LUA_TSTRING) return luaL_error(l, "No such state!");
		size_t len;
		const char* name = lua_tolstring(l, -1, &len);
		text += len + 1;
		if (text > STATES_MULTI_TEXT) return luaL_error(l, "Too many states in push_multi!");
		states[i] = _names_find(name);
		lua_pop(l, 1);
		if (states[i] < 0) return luaL_error(l, "No such state!");
	}
	if (state_stack_size + count > STATES_STACK_DEPTH) return luaL_error(l, "States stack is full!");
	_push_multi(l, states, (uint32_t)count);
	return 0;
}

static int ml_states_pop(lua_State* l) {
	if (state_stack_size == 0) return luaL_error(l, "States stack is already empty!");
	_pop(l);
	return 0;
}

static int ml_states_replace(lua_State* l) {
	int32_t n = _check_state(l, 1);
	if (state_stack_size == 0) return luaL_error(l, "Trying to replace the top of empty stack!");
	_replace(l, n);
	return 0;
}

static void _call_prerender(void) {
	lua_rawgeti(cb_l, LUA_REGISTRYINDEX, cb_prerender_ref);
	sorvo_call_script(cb_l, 0, 0);
}

static int ml_states_prerender_callback(lua_State* l) {
	if (lua_gettop(l) >= 1 && lua_isnil(l, 1)) {
		_release_prerender();
		pre_render_cb = NULL;
		return 0;
	}
	if (!lua_isfunction(l, 1)) return luaL_error(l, "wrong callback type");
	_release_prerender();
	lua_pushvalue(l, 1);
	// The main thread, not a coroutine that may be gone by the next frame.
	lua_State* main = sorvo_lua_state();
	cb_l = main ? main : l;
	cb_prerender_ref = luaL_ref(l, LUA_REGISTRYINDEX);
	pre_render_cb = _call_prerender;
	return 0;
}

static int ml_states_size(lua_State* l) {
	lua_pushinteger(l, state_stack_size);
	return 1;
}

static int ml_states_top(lua_State* l) {
	if (state_stack_size == 0) return luaL_error(l, "States stack is empty!");
	lua_pushstring(l, state_names[_top()]);
	return 1;
}

static int ml_states_at(lua_State* l) {
	lua_Integer i = luaL_checkinteger(l, 1);
	if (i < 0 || i >= (lua_Integer)state_stack_size) return luaL_error(l, "Bad state stack index!");
	lua_pushstring(l, state_names[state_stack[state_stack_size - 1 - i]]);
	return 1;
}

static int ml_states_time(lua_State* l) {
	int n = lua_gettop(l);
	if (n > 1) return luaL_error(l, "bad args to states.time");
	int32_t i;
	if (n == 0) {
		if (state_stack_size == 0) return luaL_error(l, "States stack is empty!");
		i = _top();
	} else {
		i = _check_state(l, 1);
	}
	lua_pushnumber(l, _state_time(i));
	return 1;
}

static int ml_states_save(lua_State* l) {
	sorvo_states_save(luaL_checkstring(l, 1));
	return 0;
}

static int ml_states_load(lua_State* l) {
	lua_pushboolean(l, sorvo_states_load(luaL_checkstring(l, 1)));
	return 1;
}

static const luaL_Reg states_funcs[] = {
	{"register", ml_states_register},
	{"push", ml_states_push},
	{"push_multi", ml_states_push_multi},
	{"pop", ml_states_pop},
	{"replace", ml_states_replace},
	{"prerender_callback", ml_states_prerender_callback},
	{"size", ml_states_size},
	{"top", ml_states_top},
	{"at", ml_states_at},
	{"time", ml_states_time},
	{"save", ml_states_save},
	{"load", ml_states_load},
	{NULL, NULL}
};

int sorvo_open_states(lua_State* l) {
	luaL_register(l, "states", states_funcs);
	lua_pushnumber(l, 0);
	lua_setfield(l, -2, "transition_len");
	lua_pop(l, 1);
	return 1;
}
