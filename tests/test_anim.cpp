// Animation sequences: frame numbers from a chosen game clock for looping,
// stopping and chained sequences, the fatal description and lookup errors,
// and the anim script module drawing frames through the sprite sheet on a
// real window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim.h"
#include "frame_grab.h"
#include "image.h"
#include "lua_harness.h"
#include "memory.h"
#include "sprsheet.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"
#include "utils.h"

namespace {

const char* const hero_desc = R"(
( anims _
    ( anim hero
        ( fps 10 )
        ( start_seq idle )
        ( seq idle
            ( frames "0 1 2 1" )
            ( on_finish loop )
        )
        ( seq jump
            ( frames "3 4 5" )
            ( on_finish play.idle )
        )
        ( seq land ( frames "3 4 5" ) ( on_finish stop ) )
        ( sound jump.wav )   # not part of the schema: ignored
    )
    ( character chain        # any node name makes an animation
        ( fps 10 ) ( start_seq a )
        ( seq a ( frames "1 2" ) ( on_finish play.b ) )
        ( seq b ( frames 3 ) ( on_finish play.c ) )
        ( seq c ( frames "7 8 9" ) ( on_finish stop ) )
    )
    ( anim bytes ( fps 1 ) ( start_seq s )
        ( seq s ( frames "256 300 511 7" ) ( on_finish stop ) )
    )
    ( anim parse ( fps 10 ) ( start_seq signed )
        ( seq signed ( frames "1-2-3" ) ( on_finish loop ) )
        ( seq junk ( frames "4 5 x 6" ) ( on_finish loop ) )
        ( seq after ( frames 9 ) ( on_finish loop ) )
    )
)
)";

class Anim : public testing::Test {
protected:
	TempDir dir;
	bool loaded = false;

	void load(const std::string& text) {
		write_file(dir.file("a.mml"), text);
		_time_set_ms(0);
		anim_init(dir.file("a.mml").c_str());
		loaded = true;
	}
	void TearDown() override {
		if (loaded) anim_close();
		_time_set_ms(0);
	}
	static uint32_t frame_at(AnimInstance* inst, float ms) {
		_time_set_ms(ms);
		return anim_frame(inst);
	}
};

// Each row reads one instance at increasing times; `play` switches it first.
struct ClockCase {
	const char* anim;
	const char* play;  // null: the start sequence
	std::vector<std::pair<float, uint32_t>> frames;  // ms since start, frame
};

// A script may close before it ever opened, or twice: nothing is released
// twice or taken, and a later init works as a first one does.
TEST_F(Anim, CloseWithoutInitOrTwiceDoesNothing) {
	MemStats before, after;
	mem_stats(&before);
	anim_close();
	anim_close();
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
	EXPECT_EQ(after.n_deallocations, before.n_deallocations);

	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE(round);
		load(hero_desc);
		AnimInstance* inst = anim_new("hero");
		EXPECT_EQ(frame_at(inst, 150), 1u);
		anim_close();
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
		uint32_t freed = after.n_deallocations;
		anim_close();
		mem_stats(&after);
		EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);
		EXPECT_EQ(after.n_deallocations, freed);
		loaded = false;
	}
}

TEST_F(Anim, FramesFollowTheClock) {
	load(hero_desc);
	const ClockCase cases[] = {
		// p = round(fps * t - 0.5), halves to even: 0.1 s is still p 0.
		{"hero", nullptr, {{0, 0}, {100, 0}, {150, 1}, {250, 2}, {350, 1}, {450, 0}, {1050, 2}}},
		{"hero", "land", {{0, 3}, {150, 4}, {250, 5}, {1000, 5}, {100000, 5}}},
		// At exactly 0.3 s p = round(2.5) = 2; past it idle starts at 0.3 s.
		{"hero", "jump", {{250, 5}, {300, 5}, {350, 0}, {450, 1}, {650, 1}}},
		// A clock set back before the start shows the first frame and moves on to nothing.
		{"hero", "jump", {{-1000, 3}, {-1, 3}, {150, 4}}},
		{"hero", nullptr, {{-1000, 0}, {250, 2}}},
		// One read chains a -> b -> c; c began at 0.3 s.
		{"chain", nullptr, {{450, 8}, {10000, 9}}},
		{"chain", nullptr, {{0, 1}, {150, 2}, {250, 3}, {350, 7}}},
		// Frames are bytes.
		{"bytes", nullptr, {{0, 0}, {1500, 44}, {2500, 255}, {3500, 7}}},
		// "%u" takes signs: one token holds three numbers, but only the room
		// counted for one is filled. Reading stops at the first non-number.
		{"parse", nullptr, {{0, 1}, {150, 1}, {250, 1}}},
		{"parse", "junk", {{0, 4}, {150, 5}, {250, 4}}},
		{"parse", "after", {{0, 9}, {150, 9}}},
	};
	for (const ClockCase& c : cases) {
		_time_set_ms(0);
		AnimInstance* inst = anim_new(c.anim);
		if (c.play) anim_play(inst, c.play);
		// The names and keys above take 121 bytes: the records after them
		// must still be aligned.
		EXPECT_EQ((uintptr_t)inst->desc % alignof(AnimDesc), 0u) << c.anim;
		EXPECT_EQ((uintptr_t)inst->seq % alignof(AnimSeq), 0u) << c.anim;
		for (const auto& f : c.frames)
			EXPECT_EQ(frame_at(inst, f.first), f.second) << c.anim << "/" << (c.play ? c.play : "start") << " at " << f.first << " ms";
		anim_del(inst);
	}
}

// Sequences that chain into each other for ever: a read long after the start
// skips whole rounds of the ring instead of walking them one by one, and
// still lands where the walk would; a huge fps (whose sequence length is
// below the clock's float resolution) must not stall the read.
TEST_F(Anim, ChainedRingsSkipWholeRounds) {
	load(R"(
( anims _
    ( anim ring ( fps 10 ) ( start_seq a )
        ( seq a ( frames "1 2" ) ( on_finish play.b ) )
        ( seq b ( frames 3 ) ( on_finish play.a ) )
    )
    ( anim fast ( fps 100000000 ) ( start_seq a )
        ( seq a ( frames "1 2" ) ( on_finish play.b ) )
        ( seq b ( frames 3 ) ( on_finish play.a ) )
    )
)
)");
	_time_set_ms(0);
	AnimInstance* ring = anim_new("ring");
	// Within the first rounds the walk itself answers.
	EXPECT_EQ(frame_at(ring, 250), 3u);
	EXPECT_EQ(frame_at(ring, 350), 1u);
	// 10,000 periods later: 10000 mod 3 = 1, the second frame of a; then on
	// from there a period at a time.
	EXPECT_EQ(frame_at(ring, 1000050), 2u);
	EXPECT_EQ(frame_at(ring, 1000150), 3u);
	EXPECT_EQ(frame_at(ring, 1000250), 1u);
	EXPECT_EQ(frame_at(ring, 1000350), 2u);
	anim_del(ring);

	_time_set_ms(0);
	AnimInstance* fast = anim_new("fast");
	for (float ms : {1000.0f, 1000000.0f, 1000001.0f, 3600000.0f}) {
		uint32_t f = frame_at(fast, ms);
		EXPECT_TRUE(f >= 1 && f <= 3) << f << " at " << ms << " ms";
	}
	anim_del(fast);
}

TEST_F(Anim, InstancesKeepTheirOwnClock) {
	load(hero_desc);
	_time_set_ms(5000);
	AnimInstance* early = anim_new("hero");
	_time_set_ms(5100);
	AnimInstance* late = anim_new("hero");
	EXPECT_EQ(frame_at(early, 5250), 2u);
	EXPECT_EQ(frame_at(late, 5250), 1u);
	EXPECT_EQ(frame_at(early, 5450), 0u);

	// Playing the sequence already running restarts it.
	_time_set_ms(5250);
	anim_play(early, "idle");
	EXPECT_EQ(anim_frame(early), 0u);
	EXPECT_EQ(frame_at(early, 5400), 1u);
	EXPECT_EQ(frame_at(late, 5350), 2u);

	anim_play(late, "land");
	EXPECT_EQ(frame_at(late, 5500), 4u);
	anim_del(early);
	anim_del(late);
}

TEST_F(Anim, CloseReleasesEverythingAndAnotherDescriptionLoads) {
	MemStats before;
	mem_stats(&before);
	load(hero_desc);
	// More instances than one pool chunk holds.
	std::vector<AnimInstance*> many;
	for (int i = 0; i < 100; ++i) many.push_back(anim_new(i % 2 ? "hero" : "chain"));
	for (size_t i = 0; i < many.size(); i += 3) anim_del(many[i]);
	anim_close();
	loaded = false;
	MemStats after;
	mem_stats(&after);
	EXPECT_EQ(after.bytes_allocated, before.bytes_allocated);

	// Keys of 63 characters are accepted: 30 + '$' + 32.
	const std::string name(30, 'n'), seq(32, 's');
	load("( anims _ ( anim " + name + " ( fps 5 ) ( start_seq " + seq + " )"
	     " ( seq " + seq + " ( frames \"6 7\" ) ( on_finish stop ) ) ) )");
	AnimInstance* inst = anim_new(name.c_str());
	EXPECT_EQ(frame_at(inst, 0), 6u);
	anim_play(inst, seq.c_str());
	EXPECT_EQ(frame_at(inst, 1000), 7u);

	// An empty description is valid.
	anim_close();
	load("( anims _ )");
}

// Description and lookup errors end the process with their message.
struct FatalCase {
	const char* what;
	std::string desc;
	const char* message;
	void (*after)(void);  // runs after a successful load
};

void load_in_child(const std::string& path, const std::string& text, void (*after)(void)) {
	write_file(path, text);
	anim_init(path.c_str());
	if (after) after();
	exit(0);
}

std::string one_anim(const std::string& body) {
	return "( anims _ ( anim hero ( fps 10 ) ( start_seq idle ) " + body + " ) )";
}

const std::string idle = "( seq idle ( frames \"0 1\" ) ( on_finish loop ) )";

TEST(AnimDeathTest, BadDescriptionsAndNamesAreFatal) {
	TempDir dir;
	const std::string path = dir.file("a.mml");
	const std::string long_name(31, 'n'), long_seq(32, 's');
	const FatalCase cases[] = {
		{"unparsable", "( anims _ ( anim hero )", "ERROR: Unable to parse anim desc .*a\\.mml", nullptr},
		{"wrong root", "( sprsheet _ )", "ERROR: Invalid anim desc .*a\\.mml", nullptr},
		{"duplicate seq", one_anim(idle + idle), "ERROR: Seq hero\\$idle already exists\\.", nullptr},
		{"unknown start", "( anims _ ( anim hero ( fps 10 ) ( start_seq run ) " + idle + " ) )",
		 "ERROR: No such seq hero\\$run to start in", nullptr},
		{"unknown target", one_anim(idle + "( seq jump ( frames 3 ) ( on_finish play.fly ) )"),
		 "ERROR: No such seq hero\\$fly to play", nullptr},
		{"no fps", "( anims _ ( anim hero ( start_seq idle ) " + idle + " ) )", "ERROR: Anim hero has no fps", nullptr},
		{"no start_seq", "( anims _ ( anim hero ( fps 3 ) " + idle + " ) )", "ERROR: Anim hero has no start_seq", nullptr},
		{"no on_finish", one_anim("( seq idle ( frames 1 ) )"), "ERROR: Seq hero\\$idle has no on_finish", nullptr},
		{"unknown on_finish", one_anim("( seq idle ( frames 1 ) ( on_finish bounce ) )"),
		 "ERROR: Seq hero\\$idle has no on_finish", nullptr},
		{"no frames", one_anim("( seq idle ( on_finish loop ) )"), "ERROR: Seq hero\\$idle has no frames", nullptr},
		{"empty frames", one_anim("( seq idle ( frames \"\" ) ( on_finish loop ) )"),
		 "ERROR: Seq hero\\$idle has no frames", nullptr},
		{"two frames lists", one_anim("( seq idle ( frames 1 ) ( frames \"2 3\" ) ( on_finish loop ) )"),
		 "ERROR: Seq hero\\$idle has more than one frames list", nullptr},
		{"key of 64", "( anims _ ( anim " + long_name + " ( fps 1 ) ( start_seq " + long_seq + " )"
		 " ( seq " + long_seq + " ( frames 1 ) ( on_finish stop ) ) ) )",
		 "ERROR: Seq key n{31}\\$s{32} is too long", nullptr},
		{"unknown anim", one_anim(idle), "ERROR: No such anim ghost",
		 [] { anim_new("ghost"); }},
		// A sequence key is no animation name.
		{"key as anim", one_anim(idle), "ERROR: No such anim hero\\$idle",
		 [] { anim_new("hero$idle"); }},
		{"unknown seq", one_anim(idle), "ERROR: No such seq hero\\$fly",
		 [] { anim_play(anim_new("hero"), "fly"); }},
		{"long play key", one_anim(idle), "ERROR: Seq key hero\\$s{59} is too long",
		 [] { anim_play(anim_new("hero"), std::string(59, 's').c_str()); }},
	};
	for (const FatalCase& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EXIT(load_in_child(path, c.desc, c.after), testing::ExitedWithCode(1), c.message);
	}

	const std::string twice = "( anims _ ( anim hero ( fps 10 ) ( start_seq idle ) " + idle + " )"
	                          " ( anim hero ( fps 1 ) ) )";
	EXPECT_EXIT(load_in_child(path, twice, nullptr), testing::ExitedWithCode(1), "ERROR: Anim hero already exists\\.");
	// An animation name is no sequence key either.
	const std::string collide = "( anims _ ( anim x$y ( fps 1 ) ( start_seq idle ) ( seq idle ( frames 1 ) ( on_finish stop ) ) )"
	                            " ( anim x ( fps 1 ) ( start_seq idle ) ( seq idle ( frames 1 ) ( on_finish stop ) ) ) )";
	EXPECT_EXIT(load_in_child(path, collide, [] { anim_play(anim_new("x"), "y"); }),
	            testing::ExitedWithCode(1), "ERROR: No such seq x\\$y");
	// With no description loaded, a name is unknown rather than a crash.
	EXPECT_EXIT(anim_new("hero"), testing::ExitedWithCode(1), "ERROR: No such anim hero");
	EXPECT_EXIT({
		load_in_child(path, one_anim(idle), [] {
			AnimInstance* inst = anim_new("hero");
			anim_close();
			anim_new("hero");
			(void)inst;
		});
	}, testing::ExitedWithCode(1), "ERROR: No such anim hero");
	EXPECT_EXIT(anim_init(dir.file("missing.mml").c_str()), testing::ExitedWithCode(1),
	            "ERROR: Unable to open file .*missing\\.mml");
}

// ---------------------------------------------------------------------------
// The script module

class AnimScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		LuaTest::SetUp();
		_time_set_ms(0);
		write_file(dir.file("a.mml"), hero_desc);
		ASSERT_LUA("anim.init('" + dir.file("a.mml") + "')");
	}
	void TearDown() override {
		EXPECT_LUA("anim.close()");
		_time_set_ms(0);
		LuaTest::TearDown();
	}
};

TEST_F(AnimScript, InstancesAreBarePointers) {
	ASSERT_LUA(R"LUA(
		a = anim.new('hero')
		check_eq(type(a), 'userdata')
		check_eq(getmetatable(a), nil)
		check_eq(anim.frame(a), 0)
		b = anim.new('hero')
		check(a ~= b)
	)LUA");
	_time_set_ms(250);
	EXPECT_LUA(R"LUA(
		check_eq(anim.frame(a), 2)
		anim.play(a, 'jump')
		check_eq(anim.frame(a), 3)
		check_eq(anim.frame(b), 2)
		anim.del(a)
		anim.del(b)
	)LUA");
}

TEST_F(AnimScript, FirstArgumentMustBeAnInstance) {
	EXPECT_LUA(R"LUA(
		local calls = {
			{anim.frame, 1, 'number'},
			{anim.play, 'hero', 'string'},
			{anim.draw, {}, 'table'},
			{anim.del, nil, 'nil'},
			{anim.frame, newproxy(), 'userdata'},
		}
		for _, c in ipairs(calls) do
			check_error_match("^bad argument #1 to '.-' %(lightuserdata expected, got " .. c[3] .. "%)$",
				c[1], c[2], 'idle')
		end
		check_error_match("^bad argument #2 to '.-' %(string expected, got no value%)$", anim.play, anim.new('hero'))
	)LUA");
}

// A deleted instance, or one from before a close, is refused by every call:
// the pool hands its block to the next instance.
TEST_F(AnimScript, EndedInstancesAreRefused) {
	EXPECT_LUA(R"LUA(
		local a = anim.new('hero')
		anim.del(a)
		local b = anim.new('hero')
		anim.play(b, 'jump')
		check_bad_args({
			{'anim.frame', anim.frame, a},
			{'anim.play', anim.play, a, 'idle'},
			{'anim.draw', anim.draw, a, 1, 0, vec2(0, 0)},
			{'anim.del', anim.del, a},
		})
		check_eq(anim.frame(b), 3)
		anim.del(b)
	)LUA");
	EXPECT_LUA("c = anim.new('hero') anim.close() anim.init('" + dir.file("a.mml") + "')" + R"LUA(
		check_bad_args({{'anim.frame', anim.frame, c}, {'anim.del', anim.del, c}})
	)LUA");
}

// Drawing: a 32x8 sheet of four 8x8 frames, red, green, blue and white.
constexpr uint32_t W = 128, H = 64;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);
const Color FRAME_COLORS[4] = {COLOR_RGBA(255, 0, 0, 255), COLOR_RGBA(0, 255, 0, 255),
                               COLOR_RGBA(0, 0, 255, 255), COLOR_RGBA(255, 255, 255, 255)};

// Opaque colour of a pixel with the alpha channel dropped.
Color rgb(const std::vector<Color>& px, uint32_t x, uint32_t y) { return px[y * W + x] | 0xFF000000u; }

class AnimDraw : public AnimScript {
protected:
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "anim");
		std::vector<Color> sheet(32 * 8);
		for (uint32_t y = 0; y < 8; ++y)
			for (uint32_t x = 0; x < 32; ++x) sheet[y * 32 + x] = FRAME_COLORS[x / 8];
		image_write_png(dir.file("frames.png").c_str(), 32, 8, sheet.data());
		write_file(dir.file("s.mml"), "( sprsheet _ ( prefix " + dir.path + "/ )"
		           " ( anim walk ( tex frames.png ) ( src 0,0,8,8 ) ( frames 4 ) ( offset 8,0 ) ) )");
		write_file(dir.file("w.mml"), "( anims _ ( anim walker ( fps 10 ) ( start_seq go )"
		           " ( seq go ( frames \"2 0 3\" ) ( on_finish loop ) ) ) )");
		AnimScript::SetUp();
		ASSERT_LUA("anim.close() anim.init('" + dir.file("w.mml") + "')");
		sprsheet_init(dir.file("s.mml").c_str());
		ASSERT_LUA("w = anim.new('walker')");
	}
	void TearDown() override {
		sprsheet_close();
		AnimScript::TearDown();
		video_close();
	}
};

TEST_F(AnimDraw, DrawsTheCurrentFrameCentred) {
	AnimInstance* inst = anim_new("walker");
	// t 0: frame 2, blue, 8x8 around (20, 20).
	ASSERT_LUA("anim.draw(w, 'walk', 0, vec2(20, 20))");
	// t 0.15 s: frame 0, red, scaled twice around (60, 20).
	_time_set_ms(150);
	ASSERT_LUA("anim.draw(w, 'walk', 0, vec2(60, 20), 0, 2)");
	// t 0.25 s: frame 3, white, through a handle and tinted green.
	_time_set_ms(250);
	ASSERT_LUA("anim.draw(w, sprsheet.get_handle('walk'), 0, vec2(100, 20), rgba(0, 1, 0, 1))");
	// The engine calls draw the same frame.
	anim_draw(inst, "walk", 0, Vector2{20, 50}, 0, 1, 0xFFFFFFFFu);
	anim_draw_h(inst, sprsheet_get_handle("walk"), 0, Vector2{40, 50}, 0, 1, COLOR_RGBA(255, 0, 0, 255));
	video_present();
	std::vector<Color> px = grab_frame(W, H).px;

	EXPECT_EQ(rgb(px, 17, 17), FRAME_COLORS[2]);
	EXPECT_EQ(rgb(px, 23, 23), FRAME_COLORS[2]);
	EXPECT_EQ(rgb(px, 26, 20), BLACK);
	EXPECT_EQ(rgb(px, 53, 13), FRAME_COLORS[0]);
	EXPECT_EQ(rgb(px, 66, 26), FRAME_COLORS[0]);
	EXPECT_EQ(rgb(px, 50, 20), BLACK);
	EXPECT_EQ(rgb(px, 100, 20), FRAME_COLORS[1]);
	EXPECT_EQ(rgb(px, 20, 50), FRAME_COLORS[3]);
	EXPECT_EQ(rgb(px, 40, 50), FRAME_COLORS[0]);
}

TEST_F(AnimDraw, SpriteSheetArgumentRulesApply) {
	EXPECT_LUA(R"LUA(
		local msg = 'bad arguments to sprsheet.draw_anim_centered'
		check_error(msg, anim.draw, w, 'walk', 0)
		check_error(msg, anim.draw, w, 'walk', 0, 5)
		check_error(msg, anim.draw, w, 'walk', 0, vec2(1, 1), 0, 1, rgba(1, 1, 1, 1), 9)
		check_error(msg, anim.draw, w, 'walk', 0, vec2(1, 1), 0, 1, 7)
		check_error(msg, anim.draw, w)
	)LUA");
}

}  // namespace
