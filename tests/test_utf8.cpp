// UTF-8 string functions run from scripts: walking, measuring, seeking,
// encoding and decoding, and the sequences that must be refused.
#include <gtest/gtest.h>

#include "lua_harness.h"
#include "lua_utf8.h"

namespace {

class Utf8 : public LuaTest {
protected:
	void SetUp() override {
		LuaTest::SetUp();
		// h é l l o: the second character is the two bytes C3 A9.
		ASSERT_LUA("s = 'h\\195\\169llo'");
	}
};

TEST_F(Utf8, LengthCountsCharactersAndRefusesBadSequences) {
	EXPECT_LUA(R"(
		check_eq(string.utf8len(s), 5)
		check_eq(s:utf8len(), 5)
		check_eq(string.utf8len(''), 0)
		check_eq(string.utf8len('\240\159\152\128x'), 2)  -- U+1F600 then x
		-- text ends at its first NUL
		check_eq(string.utf8len('ab\0\192'), 2)
		check_error('invalid utf-8 string', string.utf8len, '\192\128')      -- overlong NUL
		check_error('invalid utf-8 string', string.utf8len, '\237\160\128')  -- surrogate D800
		check_error('invalid utf-8 string', string.utf8len, '\244\144\128\128')  -- above 10FFFF
		check_error('invalid utf-8 string', string.utf8len, 'a\195')         -- cut short
	)");
}

TEST_F(Utf8, NextWalksEveryCharacter) {
	EXPECT_LUA(R"(
		local i, c = string.nextutf8(s, 2)
		check_eq(i, 4); check_eq(bytes(c), 'C3 A9')
		i, c = string.nextutf8(s, 6)
		check_eq(i, 7); check_eq(c, 'o')
		check_eq(select('#', string.nextutf8(s, 7)), 1)
		check_eq(string.nextutf8(s, 7), nil)
		check_eq(string.nextutf8(s, -1), nil)   -- negative counts as huge
		check_error('invalid utf-8 string', string.nextutf8, s, 3)
		check_error('bad index value : 0', string.nextutf8, s, 0)

		local chars, pos = {}, 1
		while true do
			local nxt, ch = s:nextutf8(pos)
			if not nxt then break end
			chars[#chars + 1] = ch
			pos = nxt
		end
		check_eq(#chars, 5); check_eq(pos, 7)
	)");
}

TEST_F(Utf8, SeekMovesByCharacters) {
	EXPECT_LUA(R"(
		check_eq(string.seekutf8(s, 1, 2), 4)
		check_eq(string.seekutf8(s, 4, -1), 2)
		check_eq(string.seekutf8(s, 4, -2), 1)
		check_eq(string.seekutf8(s, 1, 9), nil)       -- further than the length
		check_eq(string.seekutf8(s, 1, 0), 1)
		check_eq(string.seekutf8('', 1, 0), 1)        -- no check when not moving
		check_eq(string.seekutf8(s, 1, -1), nil)      -- nothing before the start
		-- over a final one-byte character to length + 1
		check_eq(string.seekutf8(s, 6, 1), 7)
		-- onto the end over a final multi-byte character
		check_eq(string.seekutf8('a\195\169', 2, 1), nil)
		check_error('invalid index (arg #2)', string.seekutf8, s, 0, 1)
		check_error('invalid index (arg #2)', string.seekutf8, s, 7, -1)
		-- moving from inside a character finds no sequence
		check_eq(string.seekutf8(s, 3, 1), nil)
	)");
}

TEST_F(Utf8, SeekNeverReadsPastTheTerminator) {
	// Three steps from the last byte of "abc": the first lands on the
	// terminator (4), the second would step off the end of the string.
	EXPECT_LUA(R"(
		check_eq(string.seekutf8('abc', 3, 1), 4)
		check_eq(string.seekutf8('abc', 3, 2), 5)
		check_eq(string.seekutf8('abc', 3, 3), nil)
	)");
}

TEST_F(Utf8, BackwardStepsRecogniseOnlyWellFormedSequences) {
	EXPECT_LUA(R"(
		-- C2 A9 is a two-byte character
		check_eq(string.seekutf8('x\194\169y', 4, -1), 2)
		-- E0 80 80 is overlong (second byte below A0): never a character
		check_eq(string.seekutf8('x\224\128\128y', 5, -1), nil)
		check_error('invalid utf-8 string', string.utf8len, '\224\128\128')
		-- four-byte character stepped over both ways
		local t = 'a\240\159\152\128b'
		check_eq(string.seekutf8(t, 2, 1), 6)
		check_eq(string.seekutf8(t, 6, -1), 2)
	)");
}

TEST_F(Utf8, CodeAndCharRoundTrip) {
	EXPECT_LUA(R"(
		check_eq(string.utf8code('\226\130\172'), 8364)
		check_eq(bytes(string.utf8char(8364)), 'E2 82 AC')
		check_eq(bytes(string.utf8char(0)), 'EF BB BF')
		check_eq(string.utf8code('\239\187\191'), 0)
		check_error('invalid utf-8 code', string.utf8char, 55296)
		check_error('invalid utf-8 code', string.utf8char, 57343)
		check_error('invalid utf-8 code', string.utf8char, 1114112)
		check_error('invalid utf-8 code', string.utf8char, -1)
		check_error('invalid utf-8 string', string.utf8code, '')
		check_error('invalid utf-8 string', string.utf8code, 'ab')
		check_error('invalid utf-8 string', string.utf8code, '\226\130')
		-- every length class, at its edges
		for _, v in ipairs({1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF}) do
			local c = string.utf8char(v)
			check_eq(string.utf8code(c), v, 'code ' .. v)
			check_eq(string.utf8len(c), 1, 'len ' .. v)
		end
		check_eq(#string.utf8char(0x7F), 1); check_eq(#string.utf8char(0x80), 2)
		check_eq(#string.utf8char(0x800), 3); check_eq(#string.utf8char(0x10000), 4)
	)");
}

TEST(Utf8Seq, ForwardAndBackwardAgreeOnTheTable) {
	// Every lead byte against a well-formed and a bad second byte.
	struct Case {
		const char* bytes;
		int forward;
	} cases[] = {
		{"\x7F", 1},         {"\x80", 0},         {"\xC1\xBF", 0},     {"\xC2\x80", 2},
		{"\xDF\xBF", 2},     {"\xE0\x9F\x80", 0}, {"\xE0\xA0\x80", 3}, {"\xED\x9F\xBF", 3},
		{"\xED\xA0\x80", 0}, {"\xEF\xBB\xBF", 3}, {"\xF0\x8F\x80\x80", 0},
		{"\xF0\x90\x80\x80", 4}, {"\xF4\x8F\xBF\xBF", 4}, {"\xF4\x90\x80\x80", 0},
		{"\xF5\x80\x80\x80", 0}, {"\xC2", 0}, {"\xE1\x80", 0},
	};
	for (const Case& c : cases) {
		const unsigned char* p = (const unsigned char*)c.bytes;
		size_t n = strlen(c.bytes);
		EXPECT_EQ(utf8_seq_forward(p), c.forward) << c.bytes;
		int back = utf8_seq_backward(p + n, n + 1);
		// Backward finds the same whole sequence, or a shorter one only when
		// its last byte stands alone (never for these continuation endings).
		if (c.forward == (int)n) EXPECT_EQ(back, c.forward) << c.bytes;
		else EXPECT_EQ(back, 0) << c.bytes;
	}
	// The look-back bound: nothing before the pointer means nothing found.
	const unsigned char two[] = {0xC3, 0xA9, 0};
	EXPECT_EQ(utf8_seq_backward(two + 2, 2), 0);  // may look at one byte only
	EXPECT_EQ(utf8_seq_backward(two + 2, 3), 2);
}

}  // namespace
