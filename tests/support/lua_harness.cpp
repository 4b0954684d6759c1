/*
 * Runs Lua test code either in this process, on the engine's own Lua state, or as a whole game
 * under the engine executable. lua_harness_start brings up the host and loads the check functions
 * that later lua_run and lua_eval chunks can call. engine_script_functions starts and closes the
 * host itself, so it leaves none running.
 */
#include "lua_harness.h"

#include "sorvo.h"
#include "test_support.h"

// fail adds 2 to its level so that the error names the test's line: level 3 counts fail, the check
// function and its caller. raised sits one call deeper and passes 2, hence 4. check_error strips
// the leading position, so "test:3: no file" is compared as "no file".
static const char* const prelude = R"LUA(
local function fail(msg, level)
  error(msg, (level or 1) + 2)
end

local function show(v)
  if type(v) == 'string' then return string.format('%q', v) end
  return tostring(v)
end

function check(cond, msg)
  if not cond then fail('check failed' .. (msg and (': ' .. msg) or '')) end
end

function check_eq(actual, expected, msg)
  if actual ~= expected then
    fail('expected ' .. show(expected) .. ', got ' .. show(actual) .. (msg and (' (' .. msg .. ')') or ''))
  end
end

-- Written so that NaN fails (every comparison with it is false) and an
-- infinity passes only against the same infinity (inf - inf is NaN).
function check_near(actual, expected, eps)
  eps = eps or 1e-6
  local near = type(actual) == 'number' and (actual == expected or math.abs(actual - expected) <= eps)
  if not near then
    fail('expected ' .. show(expected) .. ' +- ' .. eps .. ', got ' .. show(actual))
  end
end

local function raised(f, ...)
  local ok, err = pcall(f, ...)
  if ok then fail('no error raised', 2) end
  return tostring(err)
end

function check_error(msg, f, ...)
  local err = raised(f, ...)
  local stripped = err:gsub('^[^:]*:%d+: ', '')
  if stripped ~= msg then fail('expected error ' .. show(msg) .. ', got ' .. show(err)) end
end

function check_error_match(pat, f, ...)
  local err = raised(f, ...)
  if not err:find(pat) then fail('error ' .. show(err) .. ' does not match ' .. show(pat)) end
end

-- Each call {name, f, args...} must raise "bad argument provided to <name>".
function check_bad_args(calls)
  for _, c in ipairs(calls) do
    check_error('bad argument provided to ' .. c[1], c[2], unpack(c, 3))
  end
end

function bytes(s)
  local t = {}
  for i = 1, #s do t[#t + 1] = string.format('%02X', s:byte(i)) end
  return table.concat(t, ' ')
end
)LUA";

// Handler for lua_pcall, called before the stack unwinds, while the failing calls can still be
// listed. Level 2 leaves debug.traceback and this handler out.
static int _traceback(lua_State* l) {
	const char* msg = lua_tostring(l, 1);
	lua_getglobal(l, "debug");
	lua_getfield(l, -1, "traceback");
	lua_pushstring(l, msg ? msg : "(error object is not a string)");
	lua_pushinteger(l, 2);
	lua_call(l, 2, 1);
	return 1;
}

lua_State* lua_harness_start(void) {
	sorvo_init();
	lua_State* l = sorvo_lua_state();
	std::string err = lua_run(prelude, "=harness");
	if (!err.empty()) ADD_FAILURE() << "harness prelude: " << err;
	return l;
}

void lua_harness_stop(void) {
	if (sorvo_lua_state()) sorvo_close();
}

// Goes one table deep, giving names such as "print" and "string.format". _G is skipped because it
// contains itself and would repeat the globals as "_G.print".
static std::set<std::string> _functions_of(lua_State* l) {
	std::set<std::string> names;
	lua_pushnil(l);
	while (lua_next(l, LUA_GLOBALSINDEX)) {
		// Tested first because lua_tostring converts a number key in place, which confuses
		// lua_next.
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

std::set<std::string> engine_script_functions(void) {
	lua_State* plain = luaL_newstate();
	luaL_openlibs(plain);
	// luaL_openlibs does not open bit; without this its functions could count as the engine's.
	luaopen_bit(plain);
	std::set<std::string> standard = _functions_of(plain);
	lua_close(plain);

	sorvo_init();
	std::set<std::string> all = _functions_of(sorvo_lua_state());
	sorvo_close();
	std::set<std::string> engine;
	for (const std::string& n : all)
		if (!standard.count(n)) engine.insert(n);
	return engine;
}

// Returns an empty string on success. The handler sits at top + 1, below the chunk; a chunk that
// does not compile never runs, so its message has no traceback.
std::string lua_run(const std::string& chunk, const char* name) {
	lua_State* l = sorvo_lua_state();
	if (!l) return "host not started";
	int top = lua_gettop(l);
	lua_pushcfunction(l, _traceback);
	std::string result;
	if (luaL_loadbuffer(l, chunk.data(), chunk.size(), name) != 0 || lua_pcall(l, 0, 0, top + 1) != 0) {
		const char* msg = lua_tostring(l, -1);
		result = msg ? msg : "(error object is not a string)";
		// Empty would read as success.
		if (result.empty()) result = "(empty error)";
	}
	lua_settop(l, top);
	return result;
}

// Needs a started host. tostring uses only the first value, so "1, 2" gives "1".
std::string lua_eval(const std::string& expr) {
	lua_State* l = sorvo_lua_state();
	int top = lua_gettop(l);
	std::string chunk = "return tostring(" + expr + ")";
	std::string result;
	if (luaL_loadbuffer(l, chunk.data(), chunk.size(), "=eval") != 0 || lua_pcall(l, 0, 1, 0) != 0) {
		result = std::string("error: ") + (lua_tostring(l, -1) ? lua_tostring(l, -1) : "?");
	} else {
		result = lua_tostring(l, -1);
	}
	lua_settop(l, top);
	return result;
}

GameRun run_game(const std::string& main_lua, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& files) {
	TempDir dir;
	write_file(dir.file("tumo_scripts/main.lua"), main_lua);
	for (const auto& f : files) write_file(dir.file(f.first), f.second);

	std::vector<std::string> argv = {PRENNET_EXE};
	argv.insert(argv.end(), args.begin(), args.end());
	ProcessResult p = run_process(argv, dir.path);

	GameRun r;
	r.exit_code = p.exit_code;
	r.out = p.out;
	r.err = p.err;
	// A run that writes no log is not an error here.
	if (file_present(dir.file("prennet.log"))) r.log = read_file(dir.file("prennet.log"));
	return r;
}
