// ml_mml: the `mml` script module. Every call builds a temporary document,
// converts, and frees it. The conversions can raise (a bad node table, a
// nesting deeper than the Lua stack allows, no memory), so they run under
// lua_pcall and the document is freed before the error goes on.
#include "ml_mml.h"

#include "memory.h"
#include "ml_kernel.h"
#include "mml.h"
#include "utils.h"

// State of one conversion, shared with the protected part.
struct MLMMLCall {
	MMLObject doc;
	char* text;         // serialized document, tracked
	const char* fname;  // script name of the called function, for errors
	const char* path;   // mml.write's file
};

// ---------------------------------------------------------------------------
// Document to table

static void _push_node(lua_State* l, MMLObject* doc, NodeIdx node) {
	luaL_checkstack(l, 3, "mml nesting too deep");
	lua_createtable(l, 0, 3);
	lua_pushstring(l, mml_getval_str(doc, node));
	lua_setfield(l, -2, "value");
	lua_pushstring(l, mml_get_name(doc, node));
	lua_setfield(l, -2, "name");

	uint32_t count = mml_count_children(doc, node);
	if (count == 0) return;
	lua_createtable(l, (int)count, 0);
	int i = 1;
	for (NodeIdx c = mml_get_first_child(doc, node); c; c = mml_get_next(doc, c)) {
		_push_node(l, doc, c);
		lua_rawseti(l, -2, i++);
	}
	lua_setfield(l, -2, "childs");
}

static int _push_document_protected(lua_State* l) {
	MLMMLCall* call = (MLMMLCall*)lua_touserdata(l, 1);
	_push_node(l, &call->doc, mml_root(&call->doc));
	return 1;
}

// Pushes the table of a parsed document and frees the document.
static int _push_document(lua_State* l, MLMMLCall* call) {
	lua_pushcfunction(l, _push_document_protected);
	lua_pushlightuserdata(l, call);
	int status = lua_pcall(l, 1, 1, 0);
	mml_free(&call->doc);
	if (status != 0) return lua_error(l);
	return 1;
}

static int ml_mml_read(lua_State* l) {
	const char* path = luaL_checkstring(l, 1);
	MLMMLCall call = {};
	char* text = txtfile_read(path);
	bool ok = mml_deserialize(&call.doc, text);
	MEM_FREE(text);
	if (!ok) return luaL_error(l, "Unable to read mml from file");
	return _push_document(l, &call);
}

static int ml_mml_read_str(lua_State* l) {
	const char* text = luaL_checkstring(l, 1);
	MLMMLCall call = {};
	if (!mml_deserialize(&call.doc, text)) return luaL_error(l, "Unable to read mml from string");
	return _push_document(l, &call);
}

// ---------------------------------------------------------------------------
// Table to document

// The name or value at the stack index as text; numbers are converted.
static const char* _field_text(lua_State* l, int index, const char* fname) {
	int type = lua_type(l, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER) _bad_arg(l, fname);
	return lua_tostring(l, index);
}

// Converts the node table on top of the stack; the top table names the root.
static NodeIdx _read_node(lua_State* l, MLMMLCall* call, bool top) {
	MMLObject* doc = &call->doc;
	luaL_checkstack(l, 3, "mml nesting too deep");
	lua_getfield(l, -1, "name");
	lua_getfield(l, -2, "value");
	const char* name = _field_text(l, -2, call->fname);
	const char* value = _field_text(l, -1, call->fname);
	NodeIdx node = mml_root(doc);
	if (top) {
		mml_set_name(doc, node, name);
		mml_setval_str(doc, node, value);
	} else {
		node = mml_node(doc, name, value);
	}
	lua_pop(l, 2);

	lua_getfield(l, -1, "childs");
	if (lua_istable(l, -1)) {
		int n = (int)lua_objlen(l, -1);
		for (int i = 1; i <= n; ++i) {
			lua_rawgeti(l, -1, i);
			if (!lua_istable(l, -1)) _bad_arg(l, call->fname);
			mml_append(doc, node, _read_node(l, call, false));
			lua_pop(l, 1);
		}
	}
	lua_pop(l, 1);
	return node;
}

// Arguments: the call record and the node table. Leaves the readable text
// in call->text and, for mml.write_str, returns it.
static int _write_protected(lua_State* l) {
	MLMMLCall* call = (MLMMLCall*)lua_touserdata(l, 1);
	_read_node(l, call, true);
	call->text = mml_serialize(&call->doc);
	if (call->path) {
		txtfile_write(call->path, call->text);  // whole or not at all
		return 0;
	}
	lua_pushstring(l, call->text);
	return 1;
}

static int _write(lua_State* l, const char* fname, const char* path) {
	MLMMLCall call = {};
	call.fname = fname;
	call.path = path;
	mml_empty(&call.doc);
	lua_pushcfunction(l, _write_protected);
	lua_pushlightuserdata(l, &call);
	lua_pushvalue(l, 1);
	int results = path ? 0 : 1;
	int status = lua_pcall(l, 2, results, 0);
	mml_free(&call.doc);
	MEM_FREE(call.text);
	if (status != 0) return lua_error(l);
	return results;
}

static int ml_mml_write(lua_State* l) {
	luaL_checktype(l, 1, LUA_TTABLE);
	const char* path = luaL_checkstring(l, 2);
	return _write(l, "mml.write", path);
}

static int ml_mml_write_str(lua_State* l) {
	luaL_checktype(l, 1, LUA_TTABLE);
	return _write(l, "mml.write_str", NULL);
}

static const luaL_Reg mml_funcs[] = {
	{"read", ml_mml_read},
	{"read_str", ml_mml_read_str},
	{"write", ml_mml_write},
	{"write_str", ml_mml_write_str},
	{NULL, NULL}
};

int sorvo_open_mml(lua_State* l) {
	luaL_register(l, "mml", mml_funcs);
	lua_pop(l, 1);
	return 0;
}
