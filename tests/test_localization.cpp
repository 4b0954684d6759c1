// Localization: translation and passthrough, the selection rules, the
// one warning per missing string, "base.loc" collection merged over runs
// (and replaced, never rewritten in place), and the parse failures, from
// the engine and through the loc script module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "localization.h"
#include "log_capture.h"
#include "lua_harness.h"
#include "memory.h"
#include "mml.h"
#include "test_support.h"

namespace {

// Runs the test inside a fresh folder: "base.loc" lives in the working folder.
class InTempDir {
public:
	TempDir dir;
	InTempDir() {
		old_ = getcwd(nullptr, 0);
		EXPECT_EQ(chdir(dir.path.c_str()), 0);
	}
	~InTempDir() {
		EXPECT_EQ(chdir(old_), 0);
		free(old_);
	}

private:
	char* old_;
};

const char* const FRENCH = "( lang fr ( Play Jouer ) ( \"Start game\" \"Commencer la partie\" ) ( Quit Quitter ) )";
const char* const GERMAN = "( lang de ( Play Spielen ) )";

// The children of the root of an MML file, as "name=value" in order; the
// root's own name and value first.
std::vector<std::string> entries(const std::string& path) {
	std::string text = read_file(path);
	MMLObject mml;
	EXPECT_TRUE(mml_deserialize(&mml, text.c_str())) << text;
	NodeIdx root = mml_root(&mml);
	std::vector<std::string> out = {std::string(mml_get_name(&mml, root)) + "=" + mml_getval_str(&mml, root)};
	for (NodeIdx n = mml_get_first_child(&mml, root); n; n = mml_get_next(&mml, n))
		out.push_back(std::string(mml_get_name(&mml, n)) + "=" + mml_getval_str(&mml, n));
	mml_free(&mml);
	return out;
}

class Loc : public LuaTest {
protected:
	InTempDir cwd;
	void SetUp() override {
		write_file("fr.loc", FRENCH);
		write_file("de.loc", GERMAN);
		LuaTest::SetUp();
	}
	void TearDown() override {
		loc_close();
		LuaTest::TearDown();
	}
};

TEST_F(Loc, TranslatesAndPassesThrough) {
	LogCapture log;
	EXPECT_LUA(R"LUA(
		-- Before any selection, and with "base", strings pass through.
		check_eq(loc.str('Play'), 'Play')
		loc.select('base')
		check_eq(loc.str('Play'), 'Play')
		loc.select('fr.loc')
		check_eq(loc.str('Play'), 'Jouer')
		check_eq(loc.str('Start game'), 'Commencer la partie')
		check_eq(loc.str('Quit'), 'Quitter')
		check_eq(loc.str('Missing'), 'Missing')
		check_eq(loc.str(12), '12', 'numbers are strings')
		loc.select('base')
		check_eq(loc.str('Play'), 'Play')
		check_error_match('bad argument #1', loc.str, {})
		check_error_match('bad argument #1', loc.select)
	)LUA");
	std::string text = log.text();
	EXPECT_EQ(log.count("WARNING: Can't translate string \"Missing\""), 1) << text;
	EXPECT_EQ(log.count("WARNING: Can't translate string \"12\""), 1) << text;
	EXPECT_EQ(text.find("\"Play\""), std::string::npos) << "passthrough logs nothing:\n" << text;
}

TEST_F(Loc, SelectionRules) {
	EXPECT_LUA(R"LUA(
		loc.select('fr.loc')
		local before = loc.str('Play')
		-- The same path again reloads nothing: an edit on disk is not seen.
		local f = io.open('fr.loc', 'w'); f:write('( lang fr ( Play Lire ) )'); f:close()
		loc.select('fr.loc')
		check_eq(loc.str('Play'), 'Jouer')
		-- Another language replaces the table at once; earlier strings keep their text.
		loc.select('de.loc')
		check_eq(loc.str('Play'), 'Spielen')
		check_eq(loc.str('Quit'), 'Quit')
		check_eq(before, 'Jouer')
		-- Back to the first path: it is read again now.
		loc.select('fr.loc')
		check_eq(loc.str('Play'), 'Lire')
	)LUA");
}

TEST_F(Loc, MissingStringWarnsOncePerSelection) {
	LogCapture log;
	const std::string quit = "WARNING: Can't translate string \"Quit\"";
	loc_select("de.loc");
	for (int frame = 0; frame < 60; ++frame) EXPECT_STREQ(loc_str("Quit"), "Quit");
	EXPECT_EQ(log.count(quit), 1) << log.text();
	// Strings the pool had to move for are still recognised.
	for (int i = 0; i < 300; ++i) loc_str(("filler string number " + std::to_string(i)).c_str());
	loc_str("Quit");
	EXPECT_EQ(log.count(quit), 1) << log.text();
	// A new selection reports its own missing strings.
	loc_select("fr.loc");
	EXPECT_STREQ(loc_str("Quit"), "Quitter");
	loc_select("de.loc");
	loc_str("Quit");
	loc_str("Quit");
	EXPECT_EQ(log.count(quit), 2) << log.text();
}

TEST_F(Loc, BaseFileCollectsOverRuns) {
	// First run: each string once, whatever its use count.
	loc_init("game", false);
	loc_select("fr.loc");
	for (int i = 0; i < 3; ++i) EXPECT_STREQ(loc_str("Play"), "Jouer");
	loc_str("New \"quoted\" (text)");
	loc_close();
	std::vector<std::string> first = entries("base.loc");
	ASSERT_EQ(first.size(), 3u);
	EXPECT_EQ(first[0], "lang=base");
	std::vector<std::string> got(first.begin() + 1, first.end());
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"New \"quoted\" (text)=New \"quoted\" (text)", "Play=Play"}));

	// A translator's edit of an entry is kept; entries keep their order;
	// only strings new to the file are appended.
	std::string text = read_file("base.loc");
	size_t at = text.find("Play", text.find("Play") + 4);
	write_file("base.loc", text.substr(0, at) + "Edited" + text.substr(at + 4));
	std::vector<std::string> edited = entries("base.loc");
	loc_init("game", false);
	loc_str("Play");
	loc_str("Quit");
	loc_close();
	edited.push_back("Quit=Quit");
	EXPECT_EQ(entries("base.loc"), edited);
	EXPECT_FALSE(file_present("base.loc.tmp"));

	// A third run asking for nothing rewrites the same content.
	std::vector<std::string> third = entries("base.loc");
	loc_init("game", false);
	loc_close();
	EXPECT_EQ(entries("base.loc"), third);
}

TEST_F(Loc, BaseFileEdges) {
	// No collecting: nothing is written.
	loc_init("game", true);
	loc_str("Play");
	loc_close();
	EXPECT_FALSE(file_present("base.loc"));
	// Collecting with nothing asked: just the root.
	loc_init("game", false);
	loc_close();
	EXPECT_EQ(entries("base.loc"), std::vector<std::string>{"lang=base"});
	// After close nothing is collected any more.
	loc_str("Late");
	loc_init("game", false);
	loc_close();
	EXPECT_EQ(entries("base.loc"), std::vector<std::string>{"lang=base"});
}

TEST_F(Loc, ScriptCollection) {
	EXPECT_LUA(R"LUA(
		loc.init('game', true)
		loc.str('Hidden')
		loc.close()
		check_eq(io.open('base.loc'), nil, 'no_base true collects nothing')
		loc.init('game')
		loc.select('fr.loc')
		check_eq(loc.str('Play'), 'Jouer')
		loc.str('Options')
		loc.close()
		check_eq(loc.str('Play'), 'Play', 'closing drops the language')
		check_error_match('bad argument #1', loc.init)
	)LUA");
	// New strings follow in the collection table's order, not the calls'.
	std::vector<std::string> got = entries("base.loc");
	std::sort(got.begin() + 1, got.end());
	EXPECT_EQ(got, (std::vector<std::string>{"lang=base", "Options=Options", "Play=Play"})) << read_file("base.loc");
}

TEST_F(Loc, ManyStringsEachWrittenOnce) {
	// Enough long strings for the pool to move many times under the keys.
	loc_init("game", false);
	std::vector<std::string> want;
	for (int i = 0; i < 400; ++i) {
		std::string s = "string " + std::to_string(i) + std::string(i % 50, 'x');
		want.push_back(s + "=" + s);
		loc_str(s.c_str());
		if (i % 3 == 0) loc_str(s.c_str());
	}
	loc_close();
	std::vector<std::string> got = entries("base.loc");
	ASSERT_EQ(got[0], "lang=base");
	got.erase(got.begin());
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
}

TEST_F(Loc, BaseFileIsReplacedNotRewrittenInPlace) {
	// A second name for the old file sees the old content: the new file was
	// written elsewhere and renamed over the name, never truncated in place.
	write_file("base.loc", "( lang base ( Old Old ) )");
	ASSERT_EQ(link("base.loc", "old.loc"), 0);
	loc_init("game", false);
	loc_str("New");
	loc_close();
	EXPECT_EQ(read_file("old.loc"), "( lang base ( Old Old ) )");
	EXPECT_EQ(entries("base.loc"), (std::vector<std::string>{"lang=base", "Old=Old", "New=New"}));
}

TEST(LocParse, StatusAndEntries) {
	struct Case {
		const char* text;
		LocStatus status;
		std::vector<std::string> pairs;  // source=translation, sorted
	} cases[] = {
		{"( lang fr ( a b ) ( c d ) )", LOC_OK, {"a=b", "c=d"}},
		{"( lang fr ( a b ( deep x ) ) )", LOC_OK, {"a=b"}},  // only root children count
		{"( lang fr ( a first ) ( a second ) )", LOC_OK, {"a=first"}},
		{"( lang empty )", LOC_OK, {}},
		{"", LOC_BAD_MML, {}},
		{"( lang fr ( a b )", LOC_BAD_MML, {}},
		{"( lang fr ) ( extra x )", LOC_BAD_MML, {}},
		{"lang fr", LOC_BAD_MML, {}},
	};
	for (const Case& c : cases) {
		MMLObject mml;
		Dict dict;
		ASSERT_EQ(loc_parse(c.text, &mml, &dict), c.status) << c.text;
		if (c.status != LOC_OK) continue;
		std::vector<std::string> got;
		for (uint32_t i = 0; i <= dict.mask; ++i)
			if (dict.buckets[i].key)
				got.push_back(std::string(dict.buckets[i].key) + "=" + (const char*)dict.buckets[i].value);
		std::sort(got.begin(), got.end());
		EXPECT_EQ(got, c.pairs) << c.text;
		dict_free(&dict);
		mml_free(&mml);
	}
}

TEST(LocFatal, UnparsableFiles) {
	InTempDir cwd;
	write_file("bad.loc", "( lang fr ( Play Jouer )");
	EXPECT_EXIT(loc_select("bad.loc"), testing::ExitedWithCode(1), "ERROR: Unable to parse lang bad\\.loc\n");
	EXPECT_EXIT(loc_select("absent.loc"), testing::ExitedWithCode(1), "ERROR: Unable to open file absent\\.loc");

	// A broken base file ends the game at close, and is left as it was.
	write_file("base.loc", "( lang base ( Play");
	EXPECT_EXIT({
		loc_init("game", false);
		loc_str("Play");
		loc_close();
	}, testing::ExitedWithCode(1), "ERROR: Can't parse base\\.loc\n");
	EXPECT_EQ(read_file("base.loc"), "( lang base ( Play");
}

}  // namespace
