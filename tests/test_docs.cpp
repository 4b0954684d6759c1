// The scripting reference and the editor definitions against the engine:
// every script function the host registers has its entry in
// docs/scripting.md and its annotated definition in docs/prennet.lua, and
// neither file names a function the engine does not register.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lua_harness.h"
#include "test_support.h"

namespace {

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

// The functions docs/prennet.lua defines ("function name(" at the start of a
// line), each mapped to the parameters its "---@param" lines annotate, and
// the parameters its signature lists.
struct Definition {
	std::vector<std::string> signature;
	std::set<std::string> annotated;
};

std::map<std::string, Definition> defined_functions(const std::string& text) {
	std::map<std::string, Definition> defs;
	static const std::regex param(R"(^---@param ([A-Za-z_][A-Za-z0-9_]*)\??\s)");
	static const std::regex function(R"(^function ([A-Za-z_][A-Za-z0-9_.]*)\(([^)]*)\))");
	static const std::regex word(R"([A-Za-z_][A-Za-z0-9_]*)");
	std::istringstream in(text);
	std::string line;
	std::set<std::string> annotated;
	std::smatch m;
	while (std::getline(in, line)) {
		if (std::regex_search(line, m, param)) {
			annotated.insert(m[1]);
		} else if (std::regex_search(line, m, function)) {
			Definition& d = defs[m[1]];
			const std::string args = m[2];
			for (std::sregex_iterator w(args.begin(), args.end(), word), end; w != end; ++w)
				d.signature.push_back(w->str());
			d.annotated = annotated;
			annotated.clear();
		} else if (line.rfind("---", 0) != 0) {
			annotated.clear();
		}
	}
	return defs;
}

TEST(EditorDefinitions, DefineExactlyTheRegisteredFunctionsWithEveryParameterAnnotated) {
	const std::string path = std::string(PRENNET_SOURCE_DIR) + "/docs/prennet.lua";
	const std::string text = read_file(path);
	ASSERT_EQ(text.rfind("---@meta", 0), 0u) << "the language server reads it as a definition file only with ---@meta";

	// It must at least be Lua the server can parse.
	lua_State* l = luaL_newstate();
	EXPECT_EQ(luaL_loadbuffer(l, text.data(), text.size(), "prennet.lua"), 0) << lua_tostring(l, -1);
	lua_close(l);

	std::set<std::string> engine = engine_script_functions();
	std::map<std::string, Definition> defs = defined_functions(text);
	ASSERT_GT(engine.size(), 100u) << "the host opened too few modules";
	for (const std::string& n : engine) EXPECT_TRUE(defs.count(n)) << n << " has no definition in docs/prennet.lua";
	for (const auto& [name, def] : defs) {
		EXPECT_TRUE(engine.count(name)) << name << " is defined but not registered";
		std::set<std::string> listed(def.signature.begin(), def.signature.end());
		for (const std::string& p : def.signature)
			EXPECT_TRUE(def.annotated.count(p)) << name << ": parameter " << p << " has no ---@param";
		for (const std::string& p : def.annotated)
			EXPECT_TRUE(listed.count(p)) << name << ": ---@param " << p << " is not a parameter";
	}
}

TEST(ScriptingReference, DocumentsExactlyTheRegisteredFunctions) {
	std::set<std::string> engine = engine_script_functions();
	std::set<std::string> documented =
	    documented_functions(read_file(std::string(PRENNET_SOURCE_DIR) + "/docs/scripting.md"));
	ASSERT_GT(engine.size(), 100u) << "the host opened too few modules";
	for (const std::string& n : engine) EXPECT_TRUE(documented.count(n)) << n << " is not in docs/scripting.md";
	for (const std::string& n : documented) EXPECT_TRUE(engine.count(n)) << n << " is documented but not registered";
}

}  // namespace
