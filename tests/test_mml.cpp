// MML documents: the tokenizer and parser with every failure message, both
// writers, the escape rules, the node API and the typed values, and round
// trips through text of trees full of awkward bytes.
#include <gtest/gtest.h>

#include <float.h>
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "memory.h"
#include "mml.h"

namespace {

// A document freed on scope exit unless deserialization already freed it.
struct Doc {
	MMLObject m;
	// True only while m holds a tree that still has to be freed. A failed parse leaves it false,
	// because mml_deserialize has then released everything itself and a second mml_free would
	// follow.
	bool live = false;
	// Sets up nothing in m, so parse has to come before any node function. Doc(true) is the way to
	// start from the built-in root instead; Doc(false) behaves like this one.
	Doc() {}
	explicit Doc(bool empty) {
		if (empty) {
			mml_empty(&m);
			live = true;
		}
	}
	// Can be called repeatedly on one Doc: the previous tree goes first, so node indices and text
	// pointers taken from it are dead afterwards. After a false return m is good only for
	// mml_last_error.
	bool parse(const char* text) {
		if (live) mml_free(&m);
		live = mml_deserialize(&m, text);
		return live;
	}
	~Doc() {
		if (live) mml_free(&m);
	}
	// A copy would share the same arrays, and both destructors would free them.
	Doc(const Doc&) = delete;
	Doc& operator=(const Doc&) = delete;
};

// The writers return a heap string that the caller owns. Copying it before MEM_FREE lets the tests
// compare results without tracking the buffer.
std::string take(char* text) {
	std::string s(text);
	MEM_FREE(text);
	return s;
}

std::string readable(MMLObject* m) { return take(mml_serialize(m)); }
std::string compact(MMLObject* m) { return take(mml_serialize_compact(m)); }

// Compact form of the parsed text, or "error: " and the message.
std::string parsed(const std::string& text) {
	Doc d;
	// The message is read from the object after the failed parse has freed the tree, so the error
	// text must outlive the document's arrays.
	if (!d.parse(text.c_str())) return std::string("error: ") + mml_last_error(&d.m);
	return compact(&d.m);
}

// Writer-independent picture of a subtree: length-prefixed names and values.
std::string shape(MMLObject* m, NodeIdx n) {
	// The lengths keep the picture unambiguous when a name or value itself contains brackets,
	// colons or digits. The tree (a b(c d)) becomes [1:a1:b[1:c1:d]].
	std::string name = mml_get_name(m, n), value = mml_getval_str(m, n);
	std::string s = "[" + std::to_string(name.size()) + ":" + name + std::to_string(value.size()) + ":" + value;
	// Index 0 is the root, which is nobody's child or sibling, so 0 can serve as the end of both
	// links. The recursion uses one C frame per level, which rules this helper out for very deep
	// trees.
	for (NodeIdx c = mml_get_first_child(m, n); c; c = mml_get_next(m, c)) s += shape(m, c);
	return s + "]";
}

// Meant to be called twice and compared: an equal count before and after shows that nothing
// allocated in between was left behind.
uint32_t live_bytes() {
	MemStats st;
	mem_stats(&st);
	return st.bytes_allocated;
}

// ---------------------------------------------------------------------------
// Reading

TEST(MmlRead, SyntaxVariantsGiveTheSameTree) {
	struct Case {
		const char* text;
		const char* compact;
	} cases[] = {
		{"( a b )", "(a b)"},
		{"(a b)", "(a b)"},
		{"( a \"b\" )", "(a b)"},
		{"\t\r\n\f(a\nb)\n", "(a b)"},
		{"(\"a b\" \"\")", "(\"a b\" \"\")"},
		{"(a b(c d))", "(a b(c d))"},
		{"(a b(c d)(e f))", "(a b(c d)(e f))"},
		// braces and quotes inside comments are ignored; '#' ends a bare literal
		{"# (\"\n( a# ) \" (\n b # (x y)\n)# tail\n", "(a b)"},
		// inside quotes everything is literal text
		{"(\"(#)\" \"x\ny\")", "(\"(#)\" \"x\\ny\")"},
		// VT is an ordinary byte, FF separates
		{"(a\vb c)", "(a\vb c)"},
		// escapes are decoded in bare and quoted literals alike
		{"(a\\tb \"q\\\"q\")", "(\"a\\tb\" \"q\\\"q\")"},
		{"(\\q \\\\)", "(q \"\\\\\")"},
		// in \\" the pair is one backslash and the quote closes
		{"(\"x\\\\\" y)", "(\"x\\\\\" y)"},
		{"(\"\\n\\t\\r\\b\" _)", "(\"\\n\\t\\r\\b\" _)"},
		// a quote inside a bare literal is an ordinary byte
		{"(ab\"cd\" v)", "(\"ab\\\"cd\\\"\" v)"},
		// a lone backslash ending a bare literal stands for itself
		{"(a\\ v)", "(\"a\\\\\" v)"},
		{"(\xC3\xA9\xFF \x01)", "(\xC3\xA9\xFF \x01)"},
	};
	// A text that unexpectedly fails to parse yields its "error: " string here, so the mismatch
	// report shows the parser's reason as well as the input.
	for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.compact) << c.text;
}

// The order of the checks decides which message wins. "(a)" has three tokens and fails the count;
// "(a (b c))" has seven and correct outer braces, but its third token is a brace where the value
// belongs. In "(a 1) (b 2)" the outer braces also look right, so the fault is the closing brace
// met after the value.
TEST(MmlRead, EveryFailureHasItsMessage) {
	struct Case {
		const char* text;
		const char* error;
	} cases[] = {
		{"(a b) extra", "TOKENIZER: Unexpected literal in the end"},
		{"(a b)x", "TOKENIZER: Unexpected literal in the end"},
		{"(a \"b)", "TOKENIZER: Open qouted literal in the end"},
		{"(a \"b\\\")", "TOKENIZER: Open qouted literal in the end"},
		{"(a b)# comment", "TOKENIZER: No newline after last comment"},
		{"(a)", "PARSER: Node must contain at least 4 tokens"},
		{"", "PARSER: Node must contain at least 4 tokens"},
		{"  # only a comment\n", "PARSER: Node must contain at least 4 tokens"},
		{"a b c d\n", "PARSER: Node must begin and end with proper braces"},
		{"(a b c (\n", "PARSER: Node must begin and end with proper braces"},
		{"(a (b c))", "PARSER: Node must have name and value"},
		{"(a b c)", "PARSER: Unexpected literal"},
		{"(a 1) (b 2)", "PARSER: Unexpected closing brace"},
		{"(a 1 (b 2)", "PARSER: Misplaced brace"},
		{"(a 1 (b 2 (c 3)", "PARSER: Misplaced brace"},
		// faults are met depth-first: the short child before the stray literal
		{"(a b (c) x)", "PARSER: Node must contain at least 4 tokens"},
		{"(a b (c d (e)) (f))", "PARSER: Node must contain at least 4 tokens"},
		{"(a b (c d x) ) )", "PARSER: Unexpected literal"},
		{"(a b (c d) ) x)", "PARSER: Unexpected closing brace"},
	};
	for (const Case& c : cases) EXPECT_EQ(parsed(c.text), std::string("error: ") + c.error) << c.text;
}

TEST(MmlRead, FailureFreesTheDocumentAndTokens) {
	uint32_t before = live_bytes();
	// The first and last texts fail in the tokenizer, the middle two in the parser after tokens
	// exist, so both clean-up paths are measured.
	for (const char* text : {"(a b) x", "(a b c)", "(a 1 (b 2)", "(a \"b"}) {
		// A plain object with no mml_free call: the byte count can only balance if the failing
		// call released everything.
		MMLObject m;
		EXPECT_FALSE(mml_deserialize(&m, text));
		EXPECT_STRNE(mml_last_error(&m), "");
	}
	EXPECT_EQ(live_bytes(), before);
}

TEST(MmlRead, EscapeAtTheEndDoesNotReadPastTheTerminator) {
	// The bytes after the NUL would close the quote if the escape skipped it.
	const char text[] = "(a \"b\\\0\" )\n";
	Doc d;
	EXPECT_FALSE(d.parse(text));
	EXPECT_STREQ(mml_last_error(&d.m), "TOKENIZER: Open qouted literal in the end");
}

// Literals are slices of the input, without quotes and with escapes not yet decoded, so the source
// text must outlive the token array.
TEST(MmlRead, TokensPointIntoTheSource) {
	const char* text = "( ab \"c d\" \"\" )";
	MMLObject m;
	DArray tokens;
	ASSERT_TRUE(mml_tokenize(&m, text, &tokens));
	struct Want {
		uint32_t kind;
		// For the quoted c d the offset is 6, just after the opening quote at 5, and the length 3
		// excludes both quotes. The empty literal has length 0 but still points at 12, its closing
		// quote, which keeps it distinct from a brace's null text.
		int offset;  // -1 = null text
		uint32_t length;
	} want[] = {{MML_TOK_OPEN, -1, 0}, {MML_TOK_LITERAL, 2, 2}, {MML_TOK_LITERAL, 6, 3},
	            {MML_TOK_LITERAL, 12, 0}, {MML_TOK_CLOSE, -1, 0}};
	ASSERT_EQ(tokens.size, 5u);
	// Five tokens do not fill the initial reservation, so the capacity seen here is the starting
	// one.
	EXPECT_EQ(tokens.reserved, 300u);
	for (uint32_t i = 0; i < tokens.size; ++i) {
		const MMLToken& t = DARRAY_DATA(&tokens, MMLToken)[i];
		EXPECT_EQ(t.kind, want[i].kind) << i;
		EXPECT_EQ(t.text, want[i].offset < 0 ? nullptr : text + want[i].offset) << i;
		EXPECT_EQ(t.length, want[i].length) << i;
	}
	// After a successful mml_tokenize the token array belongs to the caller.
	darray_free(&tokens);
}

// A node gets its index before its children do, so r, a, b, c, d become 0 to 4. The sibling after
// a is d at 4, because a's subtree takes 2 and 3.
TEST(MmlRead, NodesAreNumberedInDocumentOrder) {
	Doc d;
	ASSERT_TRUE(d.parse("(r _ (a 1 (b 2) (c 3)) (d 4))"));
	ASSERT_EQ(d.m.nodes.size, 5u);
	const char* names = "rabcd";
	for (NodeIdx i = 0; i < 5; ++i) EXPECT_EQ(mml_get_name(&d.m, i)[0], names[i]);
	// A raw pointer into the node array, usable only while no node is added, since growth may move
	// the array.
	MMLNode* n = DARRAY_DATA(&d.m.nodes, MMLNode);
	EXPECT_EQ(n[0].first_child, 1u);
	EXPECT_EQ(n[0].next, 0u);
	EXPECT_EQ(n[1].first_child, 2u);
	EXPECT_EQ(n[1].next, 4u);
	EXPECT_EQ(n[2].next, 3u);
	EXPECT_EQ(n[3].next, 0u);
	EXPECT_EQ(n[4].first_child, 0u);
	EXPECT_EQ(mml_root(&d.m), 0u);
}

// With 100000 levels, one C stack frame per level could exhaust the stack. The checks therefore
// use sizes and messages, not the recursive shape helper.
TEST(MmlRead, DeepNestingNeedsNoCStack) {
	const int depth = 100000;
	std::string open, close;
	for (int i = 0; i < depth; ++i) open += "(n v ";
	close.assign(depth, ')');

	Doc d;
	ASSERT_TRUE(d.parse((open + close).c_str()));
	EXPECT_EQ(d.m.nodes.size, (uint32_t)depth);
	std::string text = compact(&d.m);
	// Each node costs five bytes in compact form: four for "(n v" and one for its closing brace.
	EXPECT_EQ(text.size(), (size_t)depth * 5);
	ASSERT_TRUE(d.parse(text.c_str()));

	EXPECT_EQ(parsed(std::string(depth, '(')), "error: PARSER: Node must begin and end with proper braces");
	// Two faults at once: a three-token node at the bottom and one closing brace too many at the
	// top. The deep one is reported because children are examined before the rest of their parent.
	EXPECT_EQ(parsed(open + "(x) " + close + ")"), "error: PARSER: Node must contain at least 4 tokens");
	// With one brace missing, the root's last token is really its child's closing brace, so the
	// child finds no match inside the root.
	EXPECT_EQ(parsed(open + close.substr(1)), "error: PARSER: Misplaced brace");
	EXPECT_EQ(parsed(open + close + ")"), "error: PARSER: Unexpected closing brace");
	EXPECT_EQ(parsed(std::string(depth, '(') + std::string(depth, ')')),
	          "error: PARSER: Node must have name and value");
}

// The parsing rules as a plain recursive descent over token kinds: the
// reference the one-pass parser must agree with, fault for fault.
struct RefParser {
	// Held by reference, so the token vector must stay alive and unchanged while the parser is
	// used.
	const std::vector<uint32_t>& kind;
	std::vector<std::vector<uint32_t>> nodes;  // per node: name token, first child, next
	std::string error;

	// Parses the tokens from start up to but not including end as exactly one node and stores its
	// index in out. The first fault ends the whole descent, so error keeps the earliest one in
	// depth-first order.
	bool parse(uint32_t start, uint32_t end, uint32_t* out) {
		// Must come first: the checks below index start + 2 and end - 1, which exist only when the
		// range is long enough.
		if (end - start < 4) return fail("PARSER: Node must contain at least 4 tokens");
		if (kind[start] != MML_TOK_OPEN || kind[end - 1] != MML_TOK_CLOSE)
			return fail("PARSER: Node must begin and end with proper braces");
		if (kind[start + 1] != MML_TOK_LITERAL || kind[start + 2] != MML_TOK_LITERAL)
			return fail("PARSER: Node must have name and value");
		// The slot is taken before any child is parsed, which gives document-order numbers. It is
		// kept as an index because pushing children may move the vector.
		uint32_t self = (uint32_t)nodes.size();
		nodes.push_back({start + 1, 0, 0});
		// Zero means no child yet. This works because a child's index is at least 1, the root
		// having taken 0.
		uint32_t prev = 0;
		// Skips the brace, name and value, and stops before the node's own closing brace at end -
		// 1.
		for (uint32_t i = start + 3; i < end - 1;) {
			if (kind[i] == MML_TOK_LITERAL) return fail("PARSER: Unexpected literal");
			if (kind[i] == MML_TOK_CLOSE) return fail("PARSER: Unexpected closing brace");
			uint32_t j = i + 1;
			// Looks for the brace matching the one at i, without touching the parent's closing
			// brace. For "(a 1 (b 2)" the child opens at token 3 and the scan covers tokens 4 and
			// 5 only; token 6 is reserved for the parent, so the depth stays 1 and the brace is
			// misplaced.
			for (int depth = 1; j < end - 1; ++j) {
				depth += kind[j] == MML_TOK_OPEN ? 1 : kind[j] == MML_TOK_CLOSE ? -1 : 0;
				if (depth == 0) break;
			}
			if (j >= end - 1) return fail("PARSER: Misplaced brace");
			uint32_t child;
			if (!parse(i, j + 1, &child)) return false;
			// Later children hang on the previous sibling's next link; only the first is stored in
			// the parent.
			if (prev) nodes[prev][2] = child;
			else nodes[self][1] = child;
			prev = child;
			i = j + 1;
		}
		*out = self;
		return true;
	}
	bool fail(const char* message) {
		error = message;
		return false;
	}
};

// Text of a token stream; literal i is written as "t<i>" so nodes name their token.
std::string token_text(const std::vector<uint32_t>& kind) {
	std::string s;
	for (size_t i = 0; i < kind.size(); ++i)
		s += kind[i] == MML_TOK_OPEN ? "( " : kind[i] == MML_TOK_CLOSE ? ") " : "t" + std::to_string(i) + " ";
	return s;
}

TEST(MmlRead, ParserAgreesWithRecursiveDescent) {
	// The fixed seed makes each run draw the same token streams, so a failure can be repeated.
	std::mt19937 rng(4011);
	std::vector<uint32_t> tree;
	// A random well-formed document, some nodes given too few or stray tokens.
	auto gen = [&](auto& self, int depth) -> void {
		tree.push_back(MML_TOK_OPEN);
		// One node in sixteen gets 0 to 3 literals instead of the correct two.
		int lits = rng() % 16 == 0 ? (int)(rng() % 4) : 2;
		for (int i = 0; i < lits; ++i) tree.push_back(MML_TOK_LITERAL);
		// Nodes at depth 5 get no children, which bounds the recursion.
		int kids = depth < 5 ? (int)(rng() % 4) : 0;
		for (int i = 0; i < kids; ++i) self(self, depth + 1);
		if (rng() % 24 == 0) tree.push_back(rng() % 2 ? MML_TOK_LITERAL : MML_TOK_CLOSE);
		tree.push_back(MML_TOK_CLOSE);
	};
	int ok = 0;
	// Collects the distinct messages seen. Six are expected at the end, one for each different
	// fail text in RefParser.
	std::set<std::string> seen;
	for (int iter = 0; iter < 20000; ++iter) {
		std::vector<uint32_t> kind;
		// One stream in four is pure noise of up to 13 tokens; the others start from a generated
		// tree, because noise alone would seldom form a valid document.
		if (iter % 4 == 0) {
			int n = (int)(rng() % 14);
			// Drawing a kind as a number below 3 relies on the three token kinds being numbered 0
			// to 2.
			for (int i = 0; i < n; ++i) kind.push_back(rng() % 3);
		} else {
			tree.clear();
			gen(gen, 0);
			kind = tree;
			// Up to two random edits: delete, insert or overwrite a token. The emptiness test is
			// needed because a deletion can remove the last token and the modulo below would then
			// divide by zero.
			for (int m = (int)(rng() % 3); m > 0 && !kind.empty(); --m) {
				size_t at = rng() % kind.size();
				switch (rng() % 3) {
				case 0: kind.erase(kind.begin() + at); break;
				case 1: kind.insert(kind.begin() + at, rng() % 3); break;
				default: kind[at] = rng() % 3; break;
				}
			}
		}
		RefParser ref{kind, {}, {}};
		uint32_t root = 0;
		bool ref_ok = ref.parse(0, (uint32_t)kind.size(), &root);
		std::string text = token_text(kind);

		Doc d;
		bool got_ok = d.parse(text.c_str());
		// When the two disagree, the message printed is that of whichever side failed.
		ASSERT_EQ(got_ok, ref_ok) << text << "\n" << (got_ok ? ref.error : mml_last_error(&d.m));
		if (!ref_ok) {
			seen.insert(ref.error);
			ASSERT_EQ(mml_last_error(&d.m), ref.error) << text;
			continue;
		}
		ok++;
		ASSERT_EQ(d.m.nodes.size, ref.nodes.size()) << text;
		// Comparing index by index works because both parsers number nodes in document order;
		// names identify the token each node came from.
		for (uint32_t i = 0; i < ref.nodes.size(); ++i) {
			ASSERT_EQ(mml_get_name(&d.m, i), "t" + std::to_string(ref.nodes[i][0])) << text;
			ASSERT_EQ(mml_get_first_child(&d.m, i), ref.nodes[i][1]) << text;
			ASSERT_EQ(mml_get_next(&d.m, i), ref.nodes[i][2]) << text;
		}
	}
	// the streams must reach every parser fault and plenty of good documents
	EXPECT_EQ(seen.size(), 6u);
	EXPECT_GT(ok, 2000);
}

// ---------------------------------------------------------------------------
// Writing

TEST(MmlWrite, EmptyDocument) {
	Doc d(true);
	EXPECT_EQ(readable(&d.m), "( root _ )\n");
	EXPECT_EQ(compact(&d.m), "(root _)");
}

TEST(MmlWrite, ReadableAndCompactForms) {
	Doc d(true);
	mml_set_name(&d.m, 0, "settings");
	// mml_node only creates the node; it shows up in the output once mml_append has linked it
	// under a reachable parent.
	NodeIdx title = mml_node(&d.m, "title", "a.png");
	mml_append(&d.m, 0, title);
	mml_append(&d.m, title, mml_node(&d.m, "size", "640,480"));
	EXPECT_EQ(readable(&d.m),
	          "( settings _\n"
	          "    ( title a.png\n"
	          "        ( size 640,480 )\n"
	          "    )\n"
	          ")\n");
	EXPECT_EQ(compact(&d.m), "(settings _(title a.png(size 640,480)))");

	mml_append(&d.m, 0, mml_node(&d.m, "a b", ""));
	EXPECT_EQ(readable(&d.m),
	          "( settings _\n"
	          "    ( title a.png\n"
	          "        ( size 640,480 )\n"
	          "    )\n"
	          "    ( \"a b\" \"\" )\n"
	          ")\n");
	EXPECT_EQ(compact(&d.m), "(settings _(title a.png(size 640,480))(\"a b\" \"\"))");

	// unreachable nodes are not written
	mml_node(&d.m, "detached", "x");
	// Only title is unlinked, but its child size disappears from the output too, as it was
	// reachable only through title.
	EXPECT_TRUE(mml_remove_child(&d.m, 0, "title"));
	EXPECT_EQ(compact(&d.m), "(settings _(\"a b\" \"\"))");
}

TEST(MmlWrite, QuotingAndEscapes) {
	struct Case {
		const char* text;
		const char* written;
	} cases[] = {
		{"abc", "abc"},
		{"", "\"\""},
		{"a b", "\"a b\""},
		{"#", "\"#\""},
		{"(", "\"(\""},
		{")", "\")\""},
		{"x\ny", "\"x\\ny\""},
		{"\\", "\"\\\\\""},
		{"\"", "\"\\\"\""},
		{"\b\t\r", "\"\\b\\t\\r\""},
		{"\f", "\"\f\""},          // FF separates tokens, so quoted but not escaped
		{"\v", "\v"},              // VT does not
		{"\xC3\xA9\x80\xFF", "\xC3\xA9\x80\xFF"},
		{"1,2.5", "1,2.5"},
	};
	for (const Case& c : cases) {
		DArray out = darray_create(1, 16);
		// The prefix shows that the text is added after existing content instead of replacing it.
		darray_append_multi(&out, "pre", 3);
		// The return value counts only the bytes added, quotes and backslashes included: a b
		// returns 5, although the buffer then holds 8.
		uint32_t n = mml_insert_escapes(c.text, &out);
		std::string got((const char*)out.data, out.size);
		EXPECT_EQ(got, std::string("pre") + c.written) << c.text;
		EXPECT_EQ(n, strlen(c.written)) << c.text;
		darray_free(&out);
	}
}

TEST(MmlWrite, RemoveEscapesDecodesWithinLength) {
	struct Case {
		const char* src;
		const char* decoded;
	} cases[] = {
		{"plain", "plain"},
		{"a\\nb\\tc\\rd\\be", "a\nb\tc\rd\be"},
		{"\\\\\\\"\\q", "\\\"q"},
		{"end\\", "end\\"},
		{"", ""},
	};
	for (const Case& c : cases) {
		char dest[32];
		// The filler reveals any write past the decoded text. The byte after it must still be a
		// star, so no terminator is added and the caller has to use the returned length.
		memset(dest, '*', sizeof(dest));
		uint32_t n = mml_remove_escapes(c.src, (uint32_t)strlen(c.src), dest);
		EXPECT_EQ(std::string(dest, n), c.decoded) << c.src;
		EXPECT_EQ(dest[n], '*') << c.src;
	}
	// only `length` bytes are read: the escape is cut off before its letter
	char dest[8];
	EXPECT_EQ(mml_remove_escapes("ab\\n", 3, dest), 3u);
	// With no letter in reach the backslash is kept as itself, giving three bytes out for three
	// in.
	EXPECT_EQ(std::string(dest, 3), "ab\\");
}

// ---------------------------------------------------------------------------
// Round trips

// Every name and value of the tree written, read back and written again.
void expect_round_trip(MMLObject* m) {
	// The shape is taken from the tree in memory, so an error shared by writer and parser still
	// shows up as a difference.
	std::string want = shape(m, 0);
	for (bool is_compact : {false, true}) {
		std::string text = is_compact ? compact(m) : readable(m);
		Doc back;
		ASSERT_TRUE(back.parse(text.c_str())) << mml_last_error(&back.m) << "\n" << text;
		EXPECT_EQ(shape(&back.m, 0), want) << text;
		// Writing the reread tree must reproduce the text byte for byte, which also checks that
		// the quoting choices are stable.
		EXPECT_EQ(is_compact ? compact(&back.m) : readable(&back.m), text);
	}
}

TEST(MmlRoundTrip, AwkwardBytes) {
	std::string all;
	// Starts at 1 because names and values are NUL-terminated strings and cannot hold a zero byte.
	for (int b = 1; b < 256; ++b) all += (char)b;
	const char* texts[] = {
		"", " ", "  lead and trail  ", "\"", "\"\"", "#", "# not a comment", "(", ")", "()", ")(",
		"\\", "\\\\", "\\n", "a\\", "x\ny", "\r\n", "\t", "\b", "\f", "\v", "\xFF\x80", "caf\xC3\xA9",
		"(a b)", "\"(a \\\"b\\\")\"", all.c_str(),
	};
	Doc d(true);
	mml_set_name(&d.m, 0, "");
	mml_setval_str(&d.m, 0, all.c_str());
	NodeIdx parent = 0;
	for (const char* a : texts) {
		// Each text is used once as a name and once as a value, next to an empty, a bare and a
		// quoted partner, so token boundaries are tried on both sides.
		for (const char* b : {"", "v", "x y"}) {
			mml_append(&d.m, parent, mml_node(&d.m, a, b));
			mml_append(&d.m, parent, mml_node(&d.m, b, a));
		}
		NodeIdx deeper = mml_node(&d.m, a, a);
		mml_append(&d.m, parent, deeper);
		// The next text goes one level down, so the awkward names also occur as parents and at
		// growing indentation.
		parent = deeper;
	}
	expect_round_trip(&d.m);
}

TEST(MmlRoundTrip, RandomTrees) {
	std::mt19937 rng(20261215);
	const char awkward[] = " \t\n\r\f\v\b\"#()\\,._aZ09\x01\x7F\x80\xC3\xA9\xFF";
	auto rand_text = [&]() {
		std::string s;
		int len = (int)(rng() % 9);
		for (int i = 0; i < len; ++i) {
			if (rng() % 4 == 0) s += (char)(1 + rng() % 255);
			else s += awkward[rng() % (sizeof(awkward) - 1)];
		}
		return s;
	};
	for (int tree = 0; tree < 300; ++tree) {
		Doc d(true);
		mml_set_name(&d.m, 0, rand_text().c_str());
		mml_setval_str(&d.m, 0, rand_text().c_str());
		// Parents are drawn only from nodes already attached, so each new node is reachable from
		// the root and takes part in the comparison.
		std::vector<NodeIdx> linked = {0};
		int count = (int)(rng() % 40);
		for (int i = 0; i < count; ++i) {
			NodeIdx n = mml_node(&d.m, rand_text().c_str(), rand_text().c_str());
			NodeIdx parent = linked[rng() % linked.size()];
			NodeIdx first = mml_get_first_child(&d.m, parent);
			if (first && rng() % 3 == 0) {
				// The first child's own name is used as the search key, so a match is certain to
				// exist even when random names repeat or are empty.
				std::string after = mml_get_name(&d.m, first);
				ASSERT_TRUE(mml_insert_after(&d.m, parent, n, after.c_str()));
			} else {
				mml_append(&d.m, parent, n);
			}
			linked.push_back(n);
		}
		expect_round_trip(&d.m);
		// A fatal assertion inside the helper leaves only the helper, so the loop has to stop here
		// itself.
		if (HasFatalFailure()) return;
	}
}

// ---------------------------------------------------------------------------
// Nodes

TEST(MmlNodes, Lookups) {
	Doc d;
	ASSERT_TRUE(d.parse("(r _ (a 1) (b 2 (x 0)) (a 3) (c 4))"));
	MMLObject* m = &d.m;
	// Two children are named a; the lookup returns the first, with value 1. The other is reached
	// through mml_get_sibling.
	NodeIdx a = mml_get_child(m, 0, "a");
	NodeIdx b = mml_get_child(m, 0, "b");
	EXPECT_STREQ(mml_getval_str(m, a), "1");
	EXPECT_EQ(mml_get_child(m, 0, "A"), 0u);          // case-sensitive
	EXPECT_EQ(mml_get_child(m, 0, "x"), 0u);          // children only, not grandchildren
	EXPECT_EQ(mml_get_child(m, a, "a"), 0u);          // no children at all
	EXPECT_EQ(mml_count_children(m, 0), 4u);
	EXPECT_EQ(mml_count_children(m, a), 0u);

	NodeIdx a2 = mml_get_sibling(m, a, "a");
	EXPECT_STREQ(mml_getval_str(m, a2), "3");
	EXPECT_EQ(mml_get_sibling(m, a2, "a"), 0u);       // only siblings after the node
	EXPECT_EQ(mml_get_sibling(m, b, "a"), a2);
	EXPECT_EQ(mml_get_sibling(m, a2, "b"), 0u);
	EXPECT_EQ(mml_get_next(m, a), b);
	EXPECT_EQ(mml_get_first_child(m, b), mml_get_child(m, b, "x"));
	// A node stores its name and value as positions in the string pool, and mml_get_str turns such
	// a position into text.
	EXPECT_EQ(mml_get_str(m, mml_get_nodeptr(m, b)->value), std::string("2"));
}

TEST(MmlNodes, LinkingAndUnlinking) {
	Doc d;
	ASSERT_TRUE(d.parse("(r _ (a 1) (b 2) (c 3))"));
	MMLObject* m = &d.m;

	EXPECT_FALSE(mml_remove_child(m, 0, "zz"));
	EXPECT_TRUE(mml_remove_child(m, 0, "a"));        // first child
	EXPECT_EQ(compact(m), "(r _(b 2)(c 3))");
	EXPECT_TRUE(mml_remove_child(m, 0, "c"));        // last child
	EXPECT_EQ(compact(m), "(r _(b 2))");

	NodeIdx n = mml_node(m, "n", "9");
	// A failed insertion leaves n unattached, so the same node can be linked again just below.
	EXPECT_FALSE(mml_insert_after(m, 0, n, "a"));     // a is gone: nothing linked
	EXPECT_EQ(compact(m), "(r _(b 2))");
	EXPECT_TRUE(mml_insert_after(m, 0, n, "b"));
	EXPECT_EQ(compact(m), "(r _(b 2)(n 9))");
	EXPECT_TRUE(mml_insert_after(m, 0, mml_node(m, "k", "8"), "b"));
	EXPECT_EQ(compact(m), "(r _(b 2)(k 8)(n 9))");

	NodeIdx e = mml_node(m, "e", "");
	mml_append(m, e, mml_node(m, "f", "5"));
	mml_append(m, n, e);
	EXPECT_EQ(compact(m), "(r _(b 2)(k 8)(n 9(e \"\"(f 5))))");
	// The index must be fetched before the removal, since a lookup by name no longer finds the
	// node afterwards.
	NodeIdx b = mml_get_child(m, 0, "b");
	EXPECT_TRUE(mml_remove_child(m, 0, "b"));
	EXPECT_TRUE(mml_remove_child(m, 0, "b") == false);
	EXPECT_EQ(compact(m), "(r _(k 8)(n 9(e \"\"(f 5))))");
	// an unlinked node still points at its old sibling; appended, it is the last child
	mml_append(m, e, b);
	// At removal b was followed by k, and k by n, whose child e now holds b. A link left over from
	// then would run b, k, n, e and back to b, and the writer would not finish, so this is
	// asserted before writing.
	ASSERT_EQ(mml_get_next(m, b), 0u);  // else the tree loops through n
	EXPECT_EQ(compact(m), "(r _(k 8)(n 9(e \"\"(f 5)(b 2))))");
}

TEST(MmlNodes, ShorterNamesStayLongerOnesMove) {
	Doc d;
	ASSERT_TRUE(d.parse("(r _ (name value))"));
	MMLObject* m = &d.m;
	NodeIdx n = mml_get_child(m, 0, "name");
	// Positions, not pointers, are compared, so the check stays meaningful if the pool moves.
	uint32_t name_at = mml_get_nodeptr(m, n)->name;
	uint32_t value_at = mml_get_nodeptr(m, n)->value;

	mml_set_name(m, n, "nm");
	mml_setval_str(m, n, "value");                    // same length: in place too
	EXPECT_EQ(mml_get_nodeptr(m, n)->name, name_at);
	EXPECT_EQ(mml_get_nodeptr(m, n)->value, value_at);

	uint32_t end = m->strings.size;
	mml_set_name(m, n, "a longer name");
	EXPECT_EQ(mml_get_nodeptr(m, n)->name, end);
	// The new name takes 13 characters plus its terminator at the end of the pool. The old bytes
	// are not reclaimed, so the pool only gets longer here.
	EXPECT_EQ(m->strings.size, end + 14);
	mml_setval_str(m, n, "value!");
	EXPECT_EQ(mml_get_nodeptr(m, n)->value, end + 14);
	EXPECT_EQ(compact(m), "(r _(\"a longer name\" value!))");
}

TEST(MmlNodes, TextsTakenFromTheSamePool) {
	// Copies whose source lies in the pool they grow.
	Doc d(true);
	MMLObject* m = &d.m;
	// Each copy takes 701 bytes with its terminator. After the root's 7 bytes, a brings the pool
	// to 1409 and its capacity to 1593; b's name alone needs 2110, so the pool must grow while the
	// source text lies inside it.
	std::string big(700, 'n');
	NodeIdx a = mml_node(m, big.c_str(), big.c_str());
	NodeIdx b = mml_node(m, mml_get_name(m, a), mml_getval_str(m, a));
	EXPECT_EQ(mml_get_name(m, b), big);
	EXPECT_EQ(mml_getval_str(m, b), big);
	mml_set_name(m, 0, mml_get_name(m, a));
	mml_setval_str(m, 0, mml_getval_str(m, b));
	EXPECT_EQ(mml_get_name(m, 0), big);
	EXPECT_EQ(mml_getval_str(m, 0), big);
	EXPECT_GE(m->strings.reserved, m->strings.size);
}

TEST(MmlNodes, ArraysStartAndGrowByHalf) {
	Doc d(true);
	MMLObject* m = &d.m;
	EXPECT_EQ(m->nodes.reserved, 64u);
	EXPECT_EQ(m->strings.reserved, 1024u);
	// Together with the root this makes exactly 64 nodes, filling the array without growing it;
	// the next node raises it to 64 * 1.5 = 96.
	for (int i = 0; i < 63; ++i) mml_node(m, "", "");
	EXPECT_EQ(m->nodes.reserved, 64u);
	mml_node(m, "", "");
	EXPECT_EQ(m->nodes.reserved, 96u);

}

TEST(MmlNodes, PoolGrowsToTheFirstPowerOfOneAndAHalfAboveTheNeed) {
	// length * 1.5^k, rounded down once, not step by step; each text is
	// one string, so a name that fits leaves the value to grow the pool.
	struct Case {
		const char* what;
		void (*fill)(MMLObject*);
		// The root's "root" and "_" fill 7 bytes. Adding 2001 needs 2008: 7 * 1.5^13 is 1362, too
		// small, and 7 * 1.5^14 is 2043.5, cut to 2043. Rounding at each step would go 7, 10, 15,
		// 22 and on to 1851 and 2776 instead.
		uint32_t reserved;
	} cases[] = {
		{"node 2000+0 from 7: 7 * 1.5^14", [](MMLObject* m) { mml_node(m, std::string(2000, 'x').c_str(), ""); }, 2043},
		{"node 1000+100: the name fits, the value grows from 1008",
		 [](MMLObject* m) { mml_node(m, std::string(1000, 'x').c_str(), std::string(100, 'y').c_str()); }, 1512},
		{"longer value 3000 from 7: 7 * 1.5^15",
		 [](MMLObject* m) { mml_setval_str(m, 0, std::string(3000, 'v').c_str()); }, 3065},
		{"longer name 2000, then a node that fits",
		 [](MMLObject* m) {
			 mml_set_name(m, 0, std::string(2000, 'n').c_str());
			 // The longer name leaves the pool at 2008 bytes, and these two strings add 4, so 2012
			 // still fits in 2043.
			 mml_node(m, "a", "b");
		 }, 2043},
	};
	for (const Case& c : cases) {
		Doc d(true);
		c.fill(&d.m);
		EXPECT_EQ(d.m.strings.reserved, c.reserved) << c.what;
	}

	// Parsing reserves name and value together, from the current length.
	std::string big(2000, 'x');
	Doc d;
	ASSERT_TRUE(d.parse(("(r _ (" + big + " v))").c_str()));
	EXPECT_EQ(d.m.strings.reserved, 2627u);  // 4 * 1.5^k above 4 + 2001 + 2
	ASSERT_TRUE(d.parse(("(" + big + " v)").c_str()));
	// Scaling a length of zero stays at zero, so the reservation is the exact need: 2001 bytes for
	// the name and 2 for the value.
	EXPECT_EQ(d.m.strings.reserved, 2003u);  // an empty pool grows to the need
}

// ---------------------------------------------------------------------------
// Typed values

TEST(MmlValues, SettersWriteTheirTextForms) {
	Doc d(true);
	MMLObject* m = &d.m;
	NodeIdx n = mml_root(m);
	struct Case {
		// Plain function pointers suffice because the lambdas capture nothing. The smallest int is
		// spelled as a subtraction because 2147483648 does not fit in an int before the minus is
		// applied.
		void (*set)(MMLObject*, NodeIdx);
		const char* text;
	} cases[] = {
		{[](MMLObject* o, NodeIdx i) { mml_setval_uint(o, i, 4294967295u); }, "4294967295"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_int(o, i, -2147483647 - 1); }, "-2147483648"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_float(o, i, 0.5f); }, "0.500000"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_float(o, i, -3.0f); }, "-3.000000"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_vec2(o, i, vec2(1.5f, -2.0f)); }, "1.500000,-2.000000"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_rectf(o, i, rectf(1, 2, 3.25f, 4)); },
		 "1.000000,2.000000,3.250000,4.000000"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_color(o, i, COLOR_RGBA(255, 128, 0, 255)); }, "255,128,0,255"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_color(o, i, 0); }, "0,0,0,0"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_bool(o, i, true); }, "true"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_bool(o, i, false); }, "false"},
		{[](MMLObject* o, NodeIdx i) { mml_setval_str(o, i, "as is"); }, "as is"},
	};
	for (const Case& c : cases) {
		// One node takes all the values in turn, so a shorter text must fully replace a longer
		// one, as 0.500000 does after -2147483648.
		c.set(m, n);
		EXPECT_STREQ(mml_getval_str(m, n), c.text);
	}
}

TEST(MmlValues, GettersScanTheText) {
	Doc d(true);
	MMLObject* m = &d.m;
	// Stores the text in the root and returns its index. As an argument it is evaluated before the
	// getter runs, so each getter reads the text just given.
	auto with = [&](const char* text) {
		mml_setval_str(m, 0, text);
		return (NodeIdx)0;
	};
	EXPECT_EQ(mml_getval_uint(m, with("4294967295")), 4294967295u);
	// Leading blanks are skipped and the scan stops at the first non-digit; a text without a
	// number gives 0.
	EXPECT_EQ(mml_getval_uint(m, with("  12px")), 12u);
	EXPECT_EQ(mml_getval_uint(m, with("none")), 0u);
	EXPECT_EQ(mml_getval_int(m, with("-17")), -17);
	EXPECT_EQ(mml_getval_float(m, with("0.25")), 0.25f);
	EXPECT_EQ(mml_getval_float(m, with("")), 0.0f);

	Vector2 v = mml_getval_vec2(m, with("640,480"));
	EXPECT_EQ(v.x, 640.0f);
	EXPECT_EQ(v.y, 480.0f);
	// Components absent from the text come out as zero rather than keeping an earlier value.
	v = mml_getval_vec2(m, with("3"));
	EXPECT_EQ(v.x, 3.0f);
	EXPECT_EQ(v.y, 0.0f);

	RectF r = mml_getval_rectf(m, with("1,2,3,4"));
	EXPECT_EQ(r.left, 1.0f);
	EXPECT_EQ(r.top, 2.0f);
	EXPECT_EQ(r.right, 3.0f);
	EXPECT_EQ(r.bottom, 4.0f);
	r = mml_getval_rectf(m, with("1, 2"));
	EXPECT_EQ(r.top, 2.0f);
	EXPECT_EQ(r.right, 0.0f);

	EXPECT_EQ(mml_getval_color(m, with("255,128,0,255")), COLOR_RGBA(255, 128, 0, 255));
	EXPECT_EQ(mml_getval_color(m, with("1,2")), COLOR_RGBA(1, 2, 0, 0));

	EXPECT_TRUE(mml_getval_bool(m, with("true")));
	// Only the exact lower-case word counts as true: no trimming, no case folding and no numeric
	// form.
	for (const char* no : {"True", "TRUE", "true ", " true", "1", "", "false"})
		EXPECT_FALSE(mml_getval_bool(m, with(no))) << no;
}

TEST(MmlValues, ExtremeFloatsAreNotCut) {
	Doc d(true);
	MMLObject* m = &d.m;
	// FLT_MAX has 39 digits before the point, so with six decimals it takes 46 characters, or 47
	// with a sign. The four numbers and three commas make 189 characters, which the setter must
	// hold in full.
	mml_setval_rectf(m, 0, rectf(-FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX));
	RectF r = mml_getval_rectf(m, 0);
	// The first and last fields are checked, since a cut text would damage the last one.
	EXPECT_EQ(r.left, -FLT_MAX);
	EXPECT_EQ(r.bottom, FLT_MAX);
	mml_setval_vec2(m, 0, vec2(-FLT_MAX, -FLT_MAX));
	EXPECT_EQ(mml_getval_vec2(m, 0).y, -FLT_MAX);
	mml_setval_float(m, 0, FLT_MAX);
	EXPECT_EQ(mml_getval_float(m, 0), FLT_MAX);
	// Values this small are lost in the text form, so reading this one back would give zero, not
	// FLT_MIN.
	mml_setval_float(m, 0, FLT_MIN);                  // below six decimals
	EXPECT_STREQ(mml_getval_str(m, 0), "0.000000");
}

}  // namespace
