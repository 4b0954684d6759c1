// sorvo_files: Lua's file loading over the engine's file layer (see
// sorvo_files.h). Follows Lua 5.1's own luaL_loadfile and file searcher
// step by step, so that a folder game sees no difference.
#include "sorvo_files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "gamefs.h"

struct ScriptReader {
	FILE* f;
	bool extraline;  // feed a "\n" first: the skipped '#' line keeps its number
	char buffer[LUAL_BUFFERSIZE];
};

static const char* _read_chunk(lua_State* l, void* data, size_t* size) {
	(void)l;
	ScriptReader* r = (ScriptReader*)data;
	if (r->extraline) {
		r->extraline = false;
		*size = 1;
		return "\n";
	}
	if (feof(r->f)) return NULL;
	*size = fread(r->buffer, 1, sizeof(r->buffer), r->f);
	return *size > 0 ? r->buffer : NULL;
}

// The file's size, or -1 when it cannot be told; the position stays.
static off_t _size(FILE* f) {
	off_t at = ftello(f);
	if (at < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
	off_t size = ftello(f);
	return fseeko(f, at, SEEK_SET) == 0 ? size : -1;
}

int sorvo_loadfile(lua_State* l, const char* path) {
	int name_index = lua_gettop(l) + 1;
	// One name per file in messages: require's "./" adds nothing.
	const char* name = path;
	while (name[0] == '.' && name[1] == '/') name += 2;
	lua_pushfstring(l, "@%s", name);
	errno = 0;
	ScriptReader r = {gamefs_open_game(path), false, {}};
	if (!r.f) {
		lua_pushfstring(l, "cannot open %s: %s", path, strerror(errno ? errno : ENOENT));
		lua_remove(l, name_index);
		return LUA_ERRFILE;
	}
	// A file whose end cannot be reached (a member whose data cannot be
	// decoded) or that ends before its size must not load as the part that
	// could be read: an empty chunk would run as an empty script.
	off_t size = _size(r.f);
	if (size < 0) {
		fclose(r.f);
		lua_pushfstring(l, "cannot read %s: damaged data", path);
		lua_remove(l, name_index);
		return LUA_ERRFILE;
	}
	int c = getc(r.f);
	if (c == '#') {  // a "#!" line
		r.extraline = true;
		while ((c = getc(r.f)) != EOF && c != '\n') {
		}
		if (c == '\n') c = getc(r.f);
	}
	if (c == LUA_SIGNATURE[0]) r.extraline = false;  // precompiled: no line numbers to keep
	if (c != EOF) ungetc(c, r.f);
	int status = lua_load(l, _read_chunk, &r, lua_tostring(l, -1));
	bool read_error = ferror(r.f) != 0;
	off_t got = status == 0 && !read_error ? ftello(r.f) : -1;
	fclose(r.f);
	if (read_error) {
		lua_settop(l, name_index);
		lua_pushfstring(l, "cannot read %s: %s", path, strerror(errno));
		status = LUA_ERRFILE;
	} else if (status == 0 && got != size) {
		lua_settop(l, name_index);
		lua_pushfstring(l, "cannot read %s: damaged data (%d of its %d bytes read)", path, (int)(got < 0 ? 0 : got),
		                (int)size);
		status = LUA_ERRFILE;
	}
	lua_remove(l, name_index);
	return status;
}

// ---------------------------------------------------------------------------
// require: the searcher for Lua files along package.path

static const char* _next_template(lua_State* l, const char* path) {
	while (*path == ';') path++;
	if (*path == '\0') return NULL;
	const char* end = strchr(path, ';');
	if (!end) end = path + strlen(path);
	lua_pushlstring(l, path, (size_t)(end - path));
	return end;
}

// Leaves the file name found, or the list of places tried, on the stack.
static bool _find_module(lua_State* l, const char* name) {
	name = luaL_gsub(l, name, ".", "/");
	lua_getfield(l, LUA_REGISTRYINDEX, "_LOADED");
	lua_getfield(l, -1, "package");
	lua_getfield(l, -1, "path");
	const char* path = lua_tostring(l, -1);
	if (!path) luaL_error(l, "'package.path' must be a string");
	lua_pushliteral(l, "");
	while ((path = _next_template(l, path)) != NULL) {
		const char* filename = luaL_gsub(l, lua_tostring(l, -1), "?", name);
		lua_remove(l, -2);
		if (gamefs_exists_game(filename)) return true;
		lua_pushfstring(l, "\n\tno file '%s'", filename);
		lua_remove(l, -2);
		lua_concat(l, 2);
	}
	return false;
}

static int _search_lua(lua_State* l) {
	const char* name = luaL_checkstring(l, 1);
	if (!_find_module(l, name)) return 1;
	const char* filename = lua_tostring(l, -1);
	if (sorvo_loadfile(l, filename) != 0)
		luaL_error(l, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(l, 1), filename,
		           lua_tostring(l, -1));
	return 1;
}

// ---------------------------------------------------------------------------
// loadfile and dofile; without a name they read standard input, as before

static int _load(lua_State* l, const char* path) {
	return path ? sorvo_loadfile(l, path) : luaL_loadfile(l, NULL);
}

static int _loadfile(lua_State* l) {
	if (_load(l, luaL_optstring(l, 1, NULL)) == 0) return 1;
	lua_pushnil(l);
	lua_insert(l, -2);
	return 2;
}

static int _dofile(lua_State* l) {
	const char* path = luaL_optstring(l, 1, NULL);
	int n = lua_gettop(l);
	if (_load(l, path) != 0) lua_error(l);
	lua_call(l, 0, LUA_MULTRET);
	return lua_gettop(l) - n;
}

void sorvo_files_install(lua_State* l) {
	lua_getglobal(l, "package");
	lua_getfield(l, -1, "loaders");
	lua_pushcfunction(l, _search_lua);
	lua_rawseti(l, -2, 2);
	lua_pop(l, 2);
	lua_register(l, "loadfile", _loadfile);
	lua_register(l, "dofile", _dofile);
}
