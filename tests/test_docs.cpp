// The scripting reference against the engine: every script function the host
// registers has its entry in docs/scripting.md, and every function the
// reference documents exists.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "sorvo.h"
#include "test_support.h"

namespace {

// "name" for a global function, "table.name" for a function in a global table.
std::set<std::string> functions_of(lua_State* l) {
	std::set<std::string> names;
	lua_pushnil(l);
	while (lua_next(l, LUA_GLOBALSINDEX)) {
		if (lua_type(l, -2) == LUA_TSTRING) {
			std::string key = lua_tostring(l, -2);
			if (lua_isfunction(l, -1)) {
				names.insert(key);
			} else if (lua_istable(l, -1) && key != "_G" && key != "package") {
				lua_pushnil(l);
				while (lua_next(l, -2)) {
					if (lua_type(l, -2) == LUA_TSTRING && lua_isfunction(l, -1))
						names.insert(key + "." + lua_tostring(l, -2));
					lua_pop(l, 1);
				}
			}
		}
		lua_pop(l, 1);
	}
	return names;
}

// What a script gets from the engine: the host's functions less those of a
// plain interpreter with the same standard libraries and `bit`.
std::set<std::string> engine_functions() {
	lua_State* plain = luaL_newstate();
	luaL_openlibs(plain);
	luaopen_bit(plain);
	std::set<std::string> standard = functions_of(plain);
	lua_close(plain);

	sorvo_init();
	std::set<std::string> all = functions_of(sorvo_lua_state());
	sorvo_close();
	std::set<std::string> engine;
	for (const std::string& n : all)
		if (!standard.count(n)) engine.insert(n);
	return engine;
}

// Every entry of the reference is a heading "### `name(arguments)`".
std::set<std::string> documented_functions(const std::string& text) {
	std::set<std::string> names;
	static const std::regex heading(R"(^### `([A-Za-z_][A-Za-z0-9_.]*)\()");
	std::istringstream in(text);
	std::string line;
	std::smatch m;
	while (std::getline(in, line))
		if (std::regex_search(line, m, heading)) names.insert(m[1]);
	return names;
}

TEST(ScriptingReference, DocumentsExactlyTheRegisteredFunctions) {
	std::set<std::string> engine = engine_functions();
	std::set<std::string> documented =
	    documented_functions(read_file(std::string(PRENNET_SOURCE_DIR) + "/docs/scripting.md"));
	ASSERT_GT(engine.size(), 100u) << "the host opened too few modules";
	for (const std::string& n : engine) EXPECT_TRUE(documented.count(n)) << n << " is not in docs/scripting.md";
	for (const std::string& n : documented) EXPECT_TRUE(engine.count(n)) << n << " is documented but not registered";
}

}  // namespace
