// The `mml` script module in the real host: text and files to node tables
// and back, argument errors, and that failed conversions leave no tracked
// memory behind.
#include <gtest/gtest.h>

#include <string>

#include "lua_harness.h"
#include "memory.h"
#include "test_support.h"

namespace {

using MmlScript = LuaTest;

// Tests take this count before and after a group of calls and expect it unchanged, so a conversion
// that fails halfway must have given its tracked blocks back.
uint32_t live_bytes() {
	MemStats st;
	mem_stats(&st);
	return st.bytes_allocated;
}

// Lua helper: deep comparison of node tables, failing with the path.
const char* const same_tree = R"LUA(
function same_tree(a, b, path)
  path = path or 'root'
  check_eq(a.name, b.name, path .. '.name')
  check_eq(a.value, b.value, path .. '.value')
  local ac, bc = a.childs or {}, b.childs or {}
  check_eq(#ac, #bc, path .. ' child count')
  for i = 1, #ac do same_tree(ac[i], bc[i], path .. '.' .. i) end
end
)LUA";

// The leaf is checked with rawget and a count over pairs: '(a b)' gives exactly two fields, and
// childs is absent, not an empty table. Code that walks a tree must allow for nil, as same_tree
// does.
TEST_F(MmlScript, ReadStrBuildsNodeTables) {
	// Escapes pass through two readers. The Lua literal turns \\"x\\" into \"x\", and the mml
	// reader turns that into "x" with plain quotes.
	EXPECT_LUA(R"LUA(
		local t = mml.read_str('(a b)')
		check_eq(t.name, 'a')
		check_eq(t.value, 'b')
		check(rawget(t, 'childs') == nil)
		local n = 0
		for _ in pairs(t) do n = n + 1 end
		check_eq(n, 2)

		t = mml.read_str('(a b (c d) (e f (g h)))')
		check_eq(#t.childs, 2)
		check_eq(t.childs[1].name, 'c')
		check_eq(t.childs[1].value, 'd')
		check_eq(t.childs[1].childs, nil)
		check_eq(t.childs[2].name, 'e')
		check_eq(t.childs[2].childs[1].value, 'h')

		-- typed entries stay text; escapes are decoded
		t = mml.read_str('( size 640,480 (n 3) ("q \\"x\\"" "a\\nb") )')
		check_eq(t.value, '640,480')
		check_eq(type(t.childs[1].value), 'string')
		check_eq(t.childs[1].value, '3')
		check_eq(t.childs[2].name, 'q "x"')
		check_eq(t.childs[2].value, 'a\nb')
	)LUA");
}

// Results are compared as exact text, so the four-space indent and the final newline belong to the
// format. The childs = 'c' case matters because a Lua string has a length too: the type has to be
// tested, not just the length. In the last case the value is five characters, of which the
// backslash and the quote gain a backslash; the others need no more than the surrounding quotes.
TEST_F(MmlScript, WriteStrGivesTheReadableForm) {
	EXPECT_LUA(R"LUA(
		check_eq(mml.write_str{name = 'x', value = ''}, '( x "" )\n')
		check_eq(mml.write_str{name = 'a', value = '1', childs = {{name = 'b', value = '2'}}},
		         '( a 1\n    ( b 2 )\n)\n')
		-- numbers take the script's own number-to-text form
		check_eq(mml.write_str{name = 3, value = 0.5}, '( 3 0.5 )\n')
		check_eq(mml.write_str{name = 'n', value = 1e20}, '( n 1e+20 )\n')
		-- childs that is empty or not a table means no children; other fields are ignored
		check_eq(mml.write_str{name = 'a', value = 'b', childs = {}}, '( a b )\n')
		check_eq(mml.write_str{name = 'a', value = 'b', childs = 'c'}, '( a b )\n')
		check_eq(mml.write_str{name = 'a', value = 'b', childs = 7, extra = {1, 2}}, '( a b )\n')
		-- only elements 1 .. #childs count
		check_eq(mml.write_str{name = 'a', value = 'b', childs = {{name = 'c', value = 'd'}, x = {name = 'y', value = 'z'}}},
		         '( a b\n    ( c d )\n)\n')
		check_eq(mml.write_str{name = 'a b', value = '#(\\)"'}, '( "a b" "#(\\\\)\\"" )\n')
	)LUA");
}

// One name holds the bytes 1 to 255, so separators, quotes and control characters all pass
// through. Comparing the trees shows nothing was lost; writing the reread tree again shows that
// the text form is stable.
TEST_F(MmlScript, TablesRoundTripThroughText) {
	ASSERT_LUA(same_tree);
	EXPECT_LUA(R"LUA(
		local all = {}
		for b = 1, 255 do all[#all + 1] = string.char(b) end
		all = table.concat(all)
		local t = {name = 'root', value = '_', childs = {
			{name = '', value = ''},
			{name = all, value = 'x\ny', childs = {{name = '\\', value = '"'}, {name = '# no comment', value = '(a b)'}}},
			{name = ' lead', value = 'trail ', childs = {{name = 'caf\195\169', value = '\255\128',
				childs = {{name = '\t\r\b\f\v', value = ')('}}}}},
		}}
		local text = mml.write_str(t)
		local back = mml.read_str(text)
		same_tree(back, t)
		check_eq(mml.write_str(back), text)
	)LUA");
}

TEST_F(MmlScript, FilesAreReadAndReplaced) {
	ASSERT_LUA(same_tree);
	TempDir dir;
	std::string path = dir.file("data.mml");
	write_file(path, "# saved settings\n( settings _\n  ( volume 0.8 )\n  ( name \"Player One\" )\n)\n");
	// The path goes in as a global and needs no quoting inside the script. The script writes the
	// number 0.25 and reads back the string '0.25', which Lua holds unequal, so t is given the
	// string before same_tree compares.
	lua_pushstring(L, path.c_str());
	lua_setglobal(L, "path");
	EXPECT_LUA(R"LUA(
		local t = mml.read(path)
		check_eq(t.name, 'settings')
		check_eq(t.childs[2].value, 'Player One')
		t.childs[1].value = 0.25
		t.childs[3] = {name = 'new', value = 'entry'}
		mml.write(t, path)
		local back = mml.read(path)
		check_eq(back.childs[1].value, '0.25')
		t.childs[1].value = '0.25'
		same_tree(back, t)
	)LUA");
	EXPECT_EQ(read_file(path),
	          "( settings _\n"
	          "    ( volume 0.25 )\n"
	          "    ( name \"Player One\" )\n"
	          "    ( new entry )\n"
	          ")\n");
}

TEST_F(MmlScript, ArgumentAndParseErrors) {
	TempDir dir;
	write_file(dir.file("bad.mml"), "(a b c)\n");
	lua_pushstring(L, dir.file("bad.mml").c_str());
	lua_setglobal(L, "bad_path");
	uint32_t before = live_bytes();
	// bad_arg builds a Lua pattern in which %( and %) are literal parentheses and '.-' accepts
	// whatever function name is shown. A missing argument reports 'no value', an explicit nil
	// reports 'nil'.
	EXPECT_LUA(R"LUA(
		check_error('Unable to read mml from string', mml.read_str, '(a b')
		check_error('Unable to read mml from string', mml.read_str, '(a b) (c d)')
		check_error('Unable to read mml from string', mml.read_str, '')
		check_error('Unable to read mml from file', mml.read, bad_path)

		-- called through pcall, the function's name shows as '?'
		local function bad_arg(n, want, got) return "^bad argument #" .. n .. " to '.-' %(" .. want .. " expected, got " .. got .. "%)$" end
		check_error_match(bad_arg(1, 'string', 'no value'), mml.read_str)
		check_error_match(bad_arg(1, 'string', 'table'), mml.read_str, {})
		check_error_match(bad_arg(1, 'string', 'nil'), mml.read, nil)
		check_error_match(bad_arg(2, 'string', 'no value'), mml.write, {name = 'a', value = 'b'})
		check_error_match(bad_arg(1, 'table', 'string'), mml.write_str, '(a b)')
		check_error_match(bad_arg(1, 'table', 'nil'), mml.write, nil, 'x.mml')

		local bad = 'bad argument provided to mml.write_str'
		check_error(bad, mml.write_str, {value = 'b'})
		check_error(bad, mml.write_str, {name = 'a', value = true})
		check_error(bad, mml.write_str, {name = 'a', value = 'b', childs = {{name = 'c'}}})
		check_error(bad, mml.write_str, {name = 'a', value = 'b', childs = {{name = 'c', value = 'd'}, 'e'}})
		check_error('bad argument provided to mml.write', mml.write, {name = {}, value = 'b'}, 'never.mml')
	)LUA");
	// The name given to mml.write was a table, so the conversion has to fail before the output
	// file is opened, or a stray file would be left.
	EXPECT_FALSE(file_present("never.mml"));
	EXPECT_EQ(live_bytes(), before);
}

TEST_F(MmlScript, DeepNestingIsAScriptErrorWithoutLeaks) {
	uint32_t before = live_bytes();
	// 20000 levels must end in an error the script can catch, not in a crash. With 500 levels the
	// root is level 1, so 499 steps down reach the innermost node, which has no childs.
	EXPECT_LUA(R"LUA(
		local text = string.rep('(n v ', 20000) .. string.rep(')', 20000)
		check_error_match('stack overflow', mml.read_str, text)
		local t = {name = 'n', value = 'v'}
		for i = 1, 20000 do t = {name = 'n', value = 'v', childs = {t}} end
		check_error_match('stack overflow', mml.write_str, t)
		-- a depth the stack holds still converts both ways
		text = string.rep('(n v ', 500) .. string.rep(')', 500)
		local d = mml.read_str(text)
		for i = 1, 499 do d = d.childs[1] end
		check_eq(d.childs, nil)
	)LUA");
	EXPECT_EQ(live_bytes(), before);
}

TEST_F(MmlScript, MissingFileIsFatal) {
	// EXPECT_EXIT runs the call in a child process, so the exit ends the child and this test goes
	// on. The pattern is matched against the child's stderr.
	EXPECT_EXIT(lua_run("mml.read('no/such/file.mml')"), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file no/such/file\\.mml");
	// The folder is missing, not just the file, because opening a missing file for writing would
	// create it.
	EXPECT_EXIT(lua_run("mml.write({name = 'a', value = 'b'}, 'no/such/dir/out.mml')"),
	            testing::ExitedWithCode(1), "ERROR: Unable to open file no/such/dir/out\\.mml for writing");
}

TEST(MmlGame, ModuleIsThereInTheRealExecutable) {
	GameRun r = run_game(
	    "local t = mml.read_str('(a b (c d))')\n"
	    "mml.write(t, 'out.mml')\n"
	    "print(mml.write_str(mml.read('out.mml')))\n"
	    "mml.read('missing.mml')\n");
	EXPECT_EQ(r.exit_code, 1);
	// write_str ends its text with a newline and print adds another.
	EXPECT_EQ(r.out, "( a b\n    ( c d )\n)\n\n");
	EXPECT_NE(r.log.find("ERROR: Unable to open file missing.mml\n"), std::string::npos) << r.log;
}

}  // namespace
