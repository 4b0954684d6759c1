// Reading a ~1 MB data file: mml_deserialize against Lua loading the same
// data written as a table constructor (how many Lua games keep their data),
// in the idiomatic keyed shape and in the node shape the mml module returns.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "memory.h"
#include "ml_mml.h"
#include "mml.h"
#include "sorvo_lua.h"

namespace {

constexpr size_t TARGET_BYTES = 1 << 20;

// The same items three ways: MML readable form, a keyed Lua table and Lua
// node tables ({name, value, childs}).
struct Data {
	std::string mml, lua_keyed, lua_nodes;
	int items = 0;

	Data() {
		MMLObject doc;
		mml_empty(&doc);
		mml_set_name(&doc, 0, "items");
		lua_keyed = "return {\n";
		lua_nodes = "return {name = 'items', value = '_', childs = {\n";
		size_t estimate = 0;
		char pos[64], rect[64], label[64], count[16];
		for (; estimate < TARGET_BYTES; ++items) {
			int i = items;
			snprintf(pos, sizeof(pos), "%f,%f", i * 1.5, i * 0.25);
			snprintf(rect, sizeof(rect), "%d,%d,%d,%d", i % 512, i % 256, i % 512 + 32, i % 256 + 48);
			snprintf(label, sizeof(label), "Golden key #%d", i);
			snprintf(count, sizeof(count), "%d", i % 100);
			std::string id = "item_" + std::to_string(i);

			NodeIdx item = mml_node(&doc, "item", id.c_str());
			mml_append(&doc, 0, item);
			const char* fields[][2] = {{"pos", pos}, {"rect", rect}, {"label", label}, {"count", count},
			                           {"visible", i % 3 ? "true" : "false"}};
			lua_nodes += "  {name = 'item', value = '" + id + "', childs = {";
			for (auto& f : fields) {
				mml_append(&doc, item, mml_node(&doc, f[0], f[1]));
				lua_nodes += "{name = '" + std::string(f[0]) + "', value = '" + f[1] + "'}, ";
				estimate += 14 + strlen(f[0]) + strlen(f[1]);
			}
			lua_nodes += "}},\n";
			estimate += 20 + id.size();

			char line[256];
			snprintf(line, sizeof(line),
			         "  {id = '%s', pos = {%g, %g}, rect = {%d, %d, %d, %d}, label = '%s', count = %s, visible = %s},\n",
			         id.c_str(), i * 1.5, i * 0.25, i % 512, i % 256, i % 512 + 32, i % 256 + 48, label, count,
			         i % 3 ? "true" : "false");
			lua_keyed += line;
		}
		lua_keyed += "}\n";
		lua_nodes += "}}\n";
		char* text = mml_serialize(&doc);
		mml = text;
		MEM_FREE(text);
		mml_free(&doc);
	}
};

const Data& data() {
	static Data d;
	return d;
}

void BM_MmlDeserialize(benchmark::State& state) {
	const Data& d = data();
	for (auto _ : state) {
		MMLObject doc;
		if (!mml_deserialize(&doc, d.mml.c_str())) state.SkipWithError("parse failed");
		benchmark::DoNotOptimize(doc.nodes.data);
		mml_free(&doc);
	}
	state.SetBytesProcessed(state.iterations() * d.mml.size());
	state.counters["items"] = d.items;
}
BENCHMARK(BM_MmlDeserialize)->Unit(benchmark::kMillisecond);

// Compiles and runs the chunk; the collector's work is kept out of the time.
void _lua_load(benchmark::State& state, const std::string& chunk) {
	lua_State* l = luaL_newstate();
	luaL_openlibs(l);
	lua_gc(l, LUA_GCSTOP, 0);
	for (auto _ : state) {
		if (luaL_loadbuffer(l, chunk.data(), chunk.size(), "=data") != 0 || lua_pcall(l, 0, 1, 0) != 0) {
			state.SkipWithError(lua_tostring(l, -1));
			break;
		}
		lua_pop(l, 1);
		state.PauseTiming();
		lua_gc(l, LUA_GCCOLLECT, 0);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * chunk.size());
	lua_close(l);
}

void BM_LuaLoadKeyedTable(benchmark::State& state) {
	_lua_load(state, data().lua_keyed);
}
BENCHMARK(BM_LuaLoadKeyedTable)->Unit(benchmark::kMillisecond);

void BM_LuaLoadNodeTables(benchmark::State& state) {
	_lua_load(state, data().lua_nodes);
}
BENCHMARK(BM_LuaLoadNodeTables)->Unit(benchmark::kMillisecond);

// The whole script path for reference: mml.read_str down to node tables.
void BM_MmlReadStr(benchmark::State& state) {
	const Data& d = data();
	lua_State* l = luaL_newstate();
	luaL_openlibs(l);
	sorvo_open_mml(l);
	lua_gc(l, LUA_GCSTOP, 0);
	lua_getglobal(l, "mml");
	lua_getfield(l, -1, "read_str");
	for (auto _ : state) {
		lua_pushvalue(l, -1);
		lua_pushlstring(l, d.mml.data(), d.mml.size());
		if (lua_pcall(l, 1, 1, 0) != 0) {
			state.SkipWithError(lua_tostring(l, -1));
			break;
		}
		lua_pop(l, 1);
		state.PauseTiming();
		lua_gc(l, LUA_GCCOLLECT, 0);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * d.mml.size());
	lua_close(l);
}
BENCHMARK(BM_MmlReadStr)->Unit(benchmark::kMillisecond);

}  // namespace
