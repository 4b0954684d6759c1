// sorvo_traceback: a script's call stack as text, read through the debug
// interface without running script code, so that it is safe on the fatal
// path in the middle of an engine call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sorvo.h"

// Deep stacks keep their first and last frames, as debug.traceback does.
enum { TRACE_FIRST = 12, TRACE_LAST = 10 };

struct TracebackText {
	char* out;
	size_t size;
	size_t len;
};

static void _append(TracebackText* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void _append(TracebackText* t, const char* format, ...) {
	if (t->len + 1 >= t->size) return;
	va_list args;
	va_start(args, format);
	int n = vsnprintf(t->out + t->len, t->size - t->len, format, args);
	va_end(args);
	if (n < 0) return;
	t->len += (size_t)n;
	if (t->len >= t->size) t->len = t->size - 1;
}

static void _frame(TracebackText* t, lua_State* l, lua_Debug* ar) {
	lua_getinfo(l, "Snl", ar);
	_append(t, "\n\t%s:", ar->short_src);
	if (ar->currentline > 0) _append(t, "%d:", ar->currentline);
	if (*ar->namewhat != '\0')
		_append(t, " in function '%s'", ar->name);
	else if (*ar->what == 'm')
		_append(t, " in main chunk");
	else if (*ar->what == 'C' || *ar->what == 't')
		_append(t, " ?");
	else
		_append(t, " in function <%s:%d>", ar->short_src, ar->linedefined);
}

bool sorvo_traceback(lua_State* l, int level, char* out, size_t size) {
	if (size == 0) return false;
	out[0] = '\0';
	lua_Debug ar;
	if (!lua_getstack(l, level, &ar)) return false;

	TracebackText t = {out, size, 0};
	_append(&t, "stack traceback:");
	int depth = 0;
	while (lua_getstack(l, level + depth, &ar)) ++depth;
	for (int i = 0; i < depth; ++i) {
		if (depth > TRACE_FIRST + TRACE_LAST && i == TRACE_FIRST) {
			_append(&t, "\n\t...");
			i = depth - TRACE_LAST;
		}
		lua_getstack(l, level + i, &ar);
		_frame(&t, l, &ar);
	}
	_append(&t, "\n");
	return true;
}
