// The scripting reference against the engine: every script function the host
// registers has its entry in docs/scripting.md, and every function the
// reference documents exists.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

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

TEST(ScriptingReference, DocumentsExactlyTheRegisteredFunctions) {
	std::set<std::string> engine = engine_script_functions();
	std::set<std::string> documented =
	    documented_functions(read_file(std::string(PRENNET_SOURCE_DIR) + "/docs/scripting.md"));
	ASSERT_GT(engine.size(), 100u) << "the host opened too few modules";
	for (const std::string& n : engine) EXPECT_TRUE(documented.count(n)) << n << " is not in docs/scripting.md";
	for (const std::string& n : documented) EXPECT_TRUE(engine.count(n)) << n << " is documented but not registered";
}

}  // namespace
