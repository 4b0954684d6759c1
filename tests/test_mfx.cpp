// Effects manager: the description reader on texts in memory, delayed and
// offset sub-effects against a chosen game clock, event and ambient sounds
// through real OpenAL (openal-soft's wave backend, measured in its capture),
// the master volume, the fatal errors and the mfx script module.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "lua_harness.h"
#include "mfx.h"
#include "particles.h"
#include "sound_capture.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "sys_snd_sdl.h"
#include "test_support.h"
#include "utils.h"

namespace {

// Registered during static initialisation, so the environment is in place before main runs the
// tests; GoogleTest owns and deletes it.
const auto* const capture_env = ::testing::AddGlobalTestEnvironment(new CaptureEnv);

// Kept in double: an expected angle such as 180 * DEG is rounded to float once, which lets the
// tests compare directions with exact equality.
const double DEG = 0.017453292516666666667;

// These three do no bounds checking, so tests assert the array sizes or look the index up by name
// first.
SndDef* def(uint32_t i) { return &DARRAY_DATA(&snd_defs, SndDef)[i]; }
SubEffect* sub(uint32_t i) { return &DARRAY_DATA(&sub_effects, SubEffect)[i]; }
MetaEffect* meta(uint32_t i) { return &DARRAY_DATA(&meta_effects, MetaEffect)[i]; }
// The dictionary value is the index itself stored in the pointer, not an address. A null result
// reads as 0, the same as the first entry, so this helper can't tell a missing name from entry 0.
uint32_t index_of(Dict* d, const char* name) { return (uint32_t)(uintptr_t)dict_get(d, name); }

// A live sound refers to its definition by index, so the name is turned into an index first and
// the live array is searched for it. Null means the sound is not live at the moment, which the
// fade tests rely on.
LiveSnd* live_of(const char* sound) {
	uint32_t i = index_of(&snd_dict, sound);
	for (uint32_t j = 0; j < snd_live.size; ++j)
		if (DARRAY_DATA(&snd_live, LiveSnd)[j].def == i) return &DARRAY_DATA(&snd_live, LiveSnd)[j];
	return nullptr;
}

// ---------------------------------------------------------------------------
// Reading descriptions

TEST(MfxParse, ReadsSoundsEffectsAndThePrefixInOrder) {
	const char* text = R"(
( mfx _
    ( sounds _
        ( s boom.wav ( volume 0.5 ) ( pitch 2 ) )
        ( s wind.wav ( type ambient ) ( attack 1 ) ( decay 2 ) ( trigger 0.1 ) )
    )
    ( prefix sfx/ )
    ( sounds _ ( s late.wav ( type event ) ) )
    ( effects _
        ( e explode
            ( sound boom.wav )
            ( particles spark ( delay 0.5 ) ( dir_offset 180 ) ( pos_offset 3,-4 ) ( note x ) )
        )
        ( e quiet )
        ( e boom2 ( sound boom.wav ( delay 0.25 ) ) )
    )
    ( music ignored )
)
)";
	// Null means success; anything else is the error text. The rest of the test indexes the tables
	// this call fills, so a failure has to stop it here.
	ASSERT_EQ(mfx_parse(text, "m.mml"), nullptr);
	ASSERT_EQ(snd_defs.size, 3u);
	// boom.wav gives neither a type nor an attack, so these lines also fix the defaults: an event
	// sound with attack 0. Parsing leaves loaded false because no sound file is opened yet.
	const SndDef* boom = def(index_of(&snd_dict, "boom.wav"));
	EXPECT_EQ(boom->type, (uint32_t)MFX_SND_EVENT);
	EXPECT_EQ(boom->volume, 0.5f);
	EXPECT_EQ(boom->attack, 0.0f);
	EXPECT_FALSE(boom->loaded);
	// A prefix applies to the sounds after it only.
	EXPECT_STREQ(boom->path, "boom.wav");
	// Here the volume is the value left out, and it defaults to 1.
	const SndDef* wind = def(index_of(&snd_dict, "wind.wav"));
	EXPECT_EQ(wind->type, (uint32_t)MFX_SND_AMBIENT);
	EXPECT_EQ(wind->volume, 1.0f);
	EXPECT_EQ(wind->attack, 1.0f);
	EXPECT_EQ(wind->decay, 2.0f);
	EXPECT_EQ(wind->trigger, 0.1f);
	// The prefix goes into the path alone; the lookup key stays the name as written, which is what
	// sub-effects and play calls use.
	EXPECT_STREQ(def(index_of(&snd_dict, "late.wav"))->path, "sfx/late.wav");

	// Sub-effects of all effects share one flat array, and each effect holds a range in it.
	// explode owns entries 0 and 1, quiet is an empty range, and boom2 therefore starts at 2.
	ASSERT_EQ(meta_effects.size, 3u);
	const MetaEffect* explode = meta(index_of(&meta_effect_dict, "explode"));
	EXPECT_EQ(explode->first, 0u);
	EXPECT_EQ(explode->count, 2u);
	EXPECT_EQ(meta(index_of(&meta_effect_dict, "quiet"))->count, 0u);
	EXPECT_EQ(meta(index_of(&meta_effect_dict, "boom2"))->first, 2u);
	EXPECT_EQ(sub(0)->kind, (uint32_t)MFX_SUB_SOUND);
	EXPECT_STREQ(sub(0)->target, "boom.wav");
	EXPECT_EQ(sub(0)->delay, 0.0f);
	EXPECT_EQ(sub(1)->kind, (uint32_t)MFX_SUB_PARTICLES);
	EXPECT_STREQ(sub(1)->target, "spark");
	EXPECT_EQ(sub(1)->delay, 0.5f);
	// Descriptions give angles in degrees and the stored offset is in radians: 180 becomes about
	// 3.14159.
	EXPECT_EQ(sub(1)->dir_offset, (float)(180 * DEG));
	EXPECT_EQ(sub(1)->pos_offset.x, 3.0f);
	EXPECT_EQ(sub(1)->pos_offset.y, -4.0f);
	// Entry 2 is the one sub-effect of boom2; the delay written inside a sound entry is read the
	// same way as for particles.
	EXPECT_EQ(sub(2)->delay, 0.25f);
	// The tables are global, so they are closed here rather than left filled for the next test.
	mfx_close();
}

TEST(MfxParse, RejectsBadDescriptionsWithTheirMessage) {
	// A 100-character prefix puts the path limit within reach of a short name: 100 + 27 = 127 is
	// accepted, 100 + 28 = 128 is refused.
	const std::string prefix(100, 'p');
	struct Case {
		const char* what;
		std::string text;
		const char* message;  // null: accepted
	} cases[] = {
		{"unparsable", "( mfx _ ( sounds _ )", "Unable to parse mfx desc m.mml"},
		{"wrong root", "( effects _ )", "Invalid mfx desc m.mml"},
		{"unknown sound type", "( mfx _ ( sounds _ ( s a.wav ( type music ) ) ) )", "Unknow sound type"},
		{"unknown sub-effect", "( mfx _ ( effects _ ( e a ( music a.ogg ) ) ) )", "Uknown sub effect type"},
		{"path of 127", "( mfx _ ( prefix " + prefix + " ) ( sounds _ ( s " + std::string(27, 's') + " ) ) )", nullptr},
		{"path of 128", "( mfx _ ( prefix " + prefix + " ) ( sounds _ ( s " + std::string(28, 's') + " ) ) )",
		 "Sound path longer than 127 characters in mfx desc m.mml"},
		{"empty", "( mfx _ )", nullptr},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The parser returns its message instead of exiting, so the rejected cases can run in this
		// process; the fatal exit belongs to mfx_init and is tested below.
		const char* message = mfx_parse(c.text.c_str(), "m.mml");
		if (c.message)
			EXPECT_STREQ(message, c.message);
		else
			EXPECT_EQ(message, nullptr);
		// Closed after failures too, since a rejected text may already have added definitions that
		// the next case must not see.
		mfx_close();
	}
}

// Body of a death-test child. Reaching the end exits with 0, so a description or name that was
// wrongly accepted can't be mistaken for the expected exit code 1.
void init_in_child(const std::string& path, const std::string& text, void (*after)(void)) {
	write_file(path, text);
	mfx_init(path.c_str());
	if (after) after();
	exit(0);
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the others, before fixtures open a
// window or a sound device in this process.
TEST(MfxDeathTest, BadDescriptionsAndUnknownNamesAreFatal) {
	TempDir dir;
	const std::string path = dir.file("m.mml");
	// Two effects are defined so that a lookup falling back to entry 0 would find a real effect
	// and trigger it, instead of failing by accident.
	const std::string effects = "( mfx _ ( effects _ ( e first ) ( e second ) ) )";
	// The messages are regular expressions here, unlike the literal texts above: the path contains
	// a temporary directory, hence the .* before m\.mml.
	struct Case {
		const char* what;
		std::string text;
		void (*after)(void);
		std::string message;
	} cases[] = {
		{"unparsable", "( mfx", nullptr, "ERROR: Unable to parse mfx desc .*m\\.mml"},
		{"wrong root", "( sfx _ )", nullptr, "ERROR: Invalid mfx desc .*m\\.mml"},
		{"sound type", "( mfx _ ( sounds _ ( s a.wav ( type loud ) ) ) )", nullptr, "ERROR: Unknow sound type"},
		{"long path", "( mfx _ ( sounds _ ( s " + std::string(128, 's') + " ) ) )", nullptr,
		 "ERROR: Sound path longer than 127 characters in mfx desc .*m\\.mml"},
		// Unknown names are reported, not taken for the first entry.
		{"unknown effect", effects, [] { mfx_trigger("ghost"); }, "ERROR: No such effect ghost"},
		{"unknown effect with a position", effects, [] { mfx_trigger_ex("ghost", 1, 2, 3); }, "ERROR: No such effect ghost"},
		{"unknown sound", effects, [] { mfx_snd_play("ghost.wav"); }, "ERROR: No such sound ghost\\.wav"},
		{"unknown ambient", effects, [] { mfx_snd_set_ambient("ghost.wav", 1); }, "ERROR: No such sound ghost\\.wav"},
		{"after close", effects, [] { mfx_close(); mfx_trigger("first"); }, "ERROR: No such effect first"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The statement runs in a child process, so neither its exit nor the definitions it loads
		// reach the parent. The message is matched against the child's standard error.
		EXPECT_EXIT(init_in_child(path, c.text, c.after), testing::ExitedWithCode(1), c.message);
	}
}

// ---------------------------------------------------------------------------
// Effects on a window and a sound device

constexpr uint32_t W = 64, H = 64;

// Only the inside of the root element: SetUp puts the mfx root and a prefix naming the temporary
// directory in front, so the bare sound names resolve to the files it writes there.
const char* const DESC = R"(
    ( sounds _
        ( s boom.wav ( volume 0.5 ) )
        ( s wind.wav ( type ambient ) ( attack 2 ) ( decay 4 ) ( trigger 0.1 ) )
        ( s still.wav ( type ambient ) ( attack 1 ) )
    )
    ( effects _
        ( e explode
            ( sound boom.wav )
            ( particles spark ( pos_offset 3,-4 ) ( dir_offset 90 ) )
            ( particles spark ( delay 0.5 ) ( pos_offset 1,1 ) ( dir_offset 180 ) )
        )
        ( e boom2 ( sound boom.wav ) )
    )
)";

// A white 4x4 dot and the particle system "spark" drawing it, which emits
// nothing by itself; `tuning` sets its max_particles, duration and direction.
void load_spark(const TempDir& dir, const std::string& tuning) {
	// Each minimum below equals its maximum, so no property of the system depends on random
	// numbers.
	std::vector<Color> white(4 * 4, 0xFFFFFFFFu);
	image_write_png(dir.file("dot.png").c_str(), 4, 4, white.data());
	write_file(dir.file("p.mml"), "( particles _ ( psystem spark ( texture dot.png ) ( tex_source 0,0,4,4 ) " +
		tuning + " ( emission_rate 0 )"
		" ( min_lifetime 1 ) ( max_lifetime 1 ) ( min_start_dir 0 ) ( max_start_dir 0 )"
		" ( min_start_speed 0 ) ( max_start_speed 0 ) ( min_end_dir 0 ) ( max_end_dir 0 )"
		" ( min_end_speed 0 ) ( max_end_speed 0 ) ( min_start_size 1 ) ( max_start_size 1 )"
		" ( min_end_size 1 ) ( max_end_size 1 ) ( min_start_angle 0 ) ( max_start_angle 0 )"
		" ( min_end_angle 0 ) ( max_end_angle 0 ) ( min_start_color 1,1,1,1 ) ( max_start_color 1,1,1,1 )"
		" ( min_end_color 0,0,0,0 ) ( max_end_color 0,0,0,0 ) ) )");
	particles_init_ex((dir.path + "/").c_str(), "p.mml", 0);
}

// The fixture builds up in the order of dependency: window, particle system, sound files, clock,
// sound session, and last the effects, whose init loads the sounds and therefore needs the files
// and the device ready.
class Mfx : public testing::Test {
protected:
	TempDir dir;
	std::unique_ptr<Session> session;

	void SetUp() override {
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		video_init(W, H, "mfx");
		// The direction is not zero so that the tests can see it added to the angle of the effect.
		load_spark(dir, "( max_particles 4 ) ( duration 10 ) ( direction 0.25 )");
		write_file(dir.file("boom.wav"), wav16(22050, 1, 0.2));
		write_file(dir.file("wind.wav"), wav16(22050, 1, 0.5));
		write_file(dir.file("still.wav"), wav16(22050, 1, 0.5));
		// The game clock is set by hand; starting at 0 makes delays and hold times independent of
		// how long the set-up took.
		_time_set_ms(0);
		session = std::make_unique<Session>();
		write_file(dir.file("m.mml"), "( mfx _ ( prefix \"" + dir.path + "/\" )" + DESC + ")");
		mfx_init(dir.file("m.mml").c_str());
	}
	// Releases in the reverse order of SetUp. After a test that called finish(), mfx_close runs
	// here a second time, so it has to accept being called when already closed.
	void TearDown() override {
		mfx_close();
		session.reset();
		particles_close();
		video_close();
		_time_set_ms(0);
	}
	// Effects are closed before the capture ends, while the device their sounds live on still
	// exists.
	Capture finish() {
		mfx_close();
		return session->finish();
	}
	static const SndDef* sound(const char* name) { return def(index_of(&snd_dict, name)); }
};

// Effects heard in a capture made in real time.
class MfxRealtime : public Mfx {};

TEST_F(Mfx, SubEffectsRunNowOrWhenDueWithTheirOffsets) {
	_time_set_ms(1000);
	mfx_trigger_ex("explode", 10, 20, 0.5f);
	// Spark's own direction is added by the particle system.
	const PSystem* now = particles_system(0);
	ASSERT_TRUE(now->active);
	// 10 + 3 and 20 - 4: the offset is added to the trigger position as it stands, not turned by
	// the angle 0.5.
	EXPECT_EQ(now->pos.x, 13.0f);
	EXPECT_EQ(now->pos.y, 16.0f);
	// The sum is grouped in the order in which it is built up, effect angle plus offset and then
	// the system's own direction; another grouping could round differently and fail the exact
	// comparison.
	EXPECT_EQ(now->direction, (0.5f + (float)(90 * DEG)) + 0.25f);
	EXPECT_FALSE(particles_system(1)->active);
	// The sound and the first spark ran inside the trigger call; just the spark delayed by 0.5 s
	// waits in the queue.
	EXPECT_EQ(heap_size(&live_sub_effects_pq), 1u);

	// Triggered at 1000 ms with a delay of 500 ms, it is due at 1500. One millisecond earlier
	// nothing may happen, and at exactly 1500 it must run.
	_time_set_ms(1499);
	mfx_update();
	EXPECT_FALSE(particles_system(1)->active);
	_time_set_ms(1500);
	mfx_update();
	const PSystem* later = particles_system(1);
	ASSERT_TRUE(later->active);
	EXPECT_EQ(later->pos.x, 11.0f);
	EXPECT_EQ(later->pos.y, 21.0f);
	EXPECT_EQ(later->direction, (0.5f + (float)(180 * DEG)) + 0.25f);
	EXPECT_EQ(heap_size(&live_sub_effects_pq), 0u);
	// Another update at the same time must not perform the finished sub-effect again.
	mfx_update();
	EXPECT_FALSE(particles_system(2)->active);

	// Without a position: the offsets alone. The performed slot is reused.
	mfx_trigger("explode");
	EXPECT_EQ(particles_system(2)->pos.x, 3.0f);
	EXPECT_EQ(particles_system(2)->pos.y, -4.0f);
	EXPECT_EQ(particles_system(2)->direction, (float)(90 * DEG) + 0.25f);
	EXPECT_EQ(live_sub_effects.size, 1u);
	// The first delayed spark still waits and keeps its slot, so this trigger needs a second one.
	mfx_trigger("explode");
	EXPECT_EQ(live_sub_effects.size, 2u);
	// Both waiting sparks were triggered at 1500 and fall due together at 2000, so one update has
	// to empty the queue. Three triggers of two sparks each make six systems, the last being
	// number 5.
	_time_set_ms(2000);
	mfx_update();
	EXPECT_EQ(heap_size(&live_sub_effects_pq), 0u);
	EXPECT_TRUE(particles_system(5)->active);
}

TEST_F(Mfx, EffectsShareOneLoadedSample) {
	sound_update();
	// Every sound was loaded once at init, whatever names it.
	EXPECT_EQ(sound_stats()->samples, 3u);
	// Loaded without a trigger; the parser alone left this flag false.
	EXPECT_TRUE(sound("boom.wav")->loaded);
	mfx_trigger("boom2");
	mfx_trigger_ex("explode", 0, 0, 0);
	sound_update();
	// Two effects play boom.wav at once: two voices, still the three samples of the three
	// definitions.
	EXPECT_EQ(sound_stats()->samples, 3u);
	EXPECT_EQ(sound_stats()->playing_samples, 2u);
	// The event sound plays at its own volume times the master volume.
	EXPECT_EQ(sound_get_volume(sound("boom.wav")->sound), 0.5f);
}

// One frame on the 16 ms beat: the game clock set to the frame's time, the
// real clock paced to it for the mixer.
// While `play`, both ambient sounds are played in the frame.
void frame(Session& s, uint32_t k, double t0, bool play) {
	// Frame k lies at 16 * k ms. The plays come before the update, so a sound started in this
	// frame already swells in it.
	_time_set_ms(16.0f * k);
	if (play) {
		mfx_snd_play("wind.wav");
		// With trigger time 0 a played sound never swells and is stopped at once.
		mfx_snd_play("still.wav");
	}
	mfx_update();
	sound_update();
	s.until(t0 + 0.016 * k);
}

TEST_F(MfxRealtime, AmbientSoundSwellsWhilePlayedAndFadesAfter) {
	// Attack 2 per second: full after 32 frames. Played until frame 49, it
	// holds for its trigger time of 0.1 s, then falls by 4 per second and
	// stops when silent.
	const double t0 = session->now();
	uint32_t k = 0, stopped = 0;
	for (; k < 50; ++k) {
		frame(*session, k, t0, true);
		// An assertion, because the checks below dereference the result.
		ASSERT_NE(live_of("wind.wav"), nullptr);
		EXPECT_EQ(live_of("still.wav"), nullptr);
		// Frame 9 is the tenth update, and each adds 2 * 0.016 = 0.032, giving 0.32. Frame 31 is
		// the 32nd: 1.024, capped at 1.
		if (k == 9) {
			EXPECT_NEAR(live_of("wind.wav")->level, 0.32f, 1e-5);
		} else if (k == 31) {
			EXPECT_EQ(live_of("wind.wav")->level, 1.0f);
		}
	}
	for (; k < 100 && !stopped; ++k) {
		frame(*session, k, t0, false);
		// The last play is at frame 49, 0.784 s, so the hold lasts until 0.884 s. Frame 55 at
		// 0.880 s is still full; frame 56 at 0.896 s takes the first step down, 4 * 0.016 = 0.064.
		if (k == 55) {
			EXPECT_EQ(live_of("wind.wav")->level, 1.0f);
		} else if (k == 56) {
			EXPECT_NEAR(live_of("wind.wav")->level, 1.0f - 0.064f, 1e-5);
		}
		if (!live_of("wind.wav")) stopped = k;
	}
	// From 1 down to 0 in steps of 0.064 takes 16 updates, 1 / 0.064 being 15.6; frames 56 to 71
	// are those 16.
	EXPECT_EQ(stopped, 71u);
	EXPECT_EQ(snd_live.size, 0u);
	// A short silence after the stop lets the end of the sound reach the capture.
	session->until(t0 + 0.016 * k + 0.1);
	Capture cap = finish();

	auto runs = cap.loud(0.01);
	// A single unbroken run shows that the repeated plays kept one voice going instead of
	// restarting it.
	ASSERT_EQ(runs.size(), 1u);
	auto run = runs[0];
	// The game time played is about 1.15 s; the bounds are wide because the capture follows the
	// real clock.
	EXPECT_GT(run.second - run.first, 0.8);
	EXPECT_LT(run.second - run.first, 2.5);
	// The swell and the fade are judged against the plateau of the same run, so the absolute level
	// of the capture doesn't matter.
	double early = cap.rms_in(run, 0.02, 0.12), swelling = cap.rms_in(run, 0.2, 0.3);
	double full = cap.rms_in(run, 0.5, 0.7), fading = cap.rms_in(run, 0.9, 1.0);
	EXPECT_LT(early, 0.5 * full);
	EXPECT_LT(early, swelling);
	EXPECT_LT(swelling, 0.9 * full);
	EXPECT_LT(fading, 0.6 * full);
}

TEST_F(MfxRealtime, MasterVolumeScalesEventsAndGatesAmbients) {
	EXPECT_EQ(mfx_snd_volume(), 1.0f);
	session->until(0.05);
	mfx_snd_play("boom.wav");
	session->until(0.4);
	mfx_snd_set_volume(0.25f);
	EXPECT_EQ(mfx_snd_volume(), 0.25f);
	// Loaded event sounds are rescaled as soon as the master changes: 0.5 * 0.25 = 0.125, with no
	// update or play in between.
	EXPECT_EQ(sound_get_volume(sound("boom.wav")->sound), 0.125f);
	// Ambient samples are left to the next update.
	EXPECT_EQ(sound_get_volume(sound("wind.wav")->sound), 1.0f);
	mfx_snd_play("boom.wav");
	session->until(0.75);

	// Too quiet to start an ambient sound at all.
	mfx_snd_set_volume(0.01f);
	// What counts is master times level: 0.01 * 1 here and 0.5 * 0.02 below both give 0.01, and
	// neither starts the sound.
	mfx_snd_play("wind.wav");
	mfx_snd_set_ambient("wind.wav", 1.0f);
	EXPECT_EQ(snd_live.size, 0u);
	mfx_snd_set_volume(0.5f);
	mfx_snd_set_ambient("wind.wav", 0.02f);
	EXPECT_EQ(snd_live.size, 0u);

	// A level alone starts it at master x level and only ever raises it;
	// never played, it fades from the next update.
	_time_set_ms(1000);
	mfx_snd_set_ambient("wind.wav", 0.5f);
	LiveSnd* wind = live_of("wind.wav");
	ASSERT_NE(wind, nullptr);
	EXPECT_EQ(wind->level, 0.5f);
	// A last trigger far in the past means the hold time of 0.1 s is long over, so the fade starts
	// with the next update.
	EXPECT_EQ(wind->last_trigger, -100.0f);
	EXPECT_EQ(sound_get_volume_ex(wind->source), 0.25f);
	mfx_snd_set_ambient("wind.wav", 0.3f);
	EXPECT_EQ(wind->level, 0.5f);
	mfx_snd_set_ambient("wind.wav", 0.8f);
	EXPECT_EQ(wind->level, 0.8f);
	mfx_update();
	// One update of decay takes 0.064 off 0.8, leaving 0.736; the source is then set to 0.736 *
	// 0.5 = 0.368.
	EXPECT_NEAR(wind->level, 0.8f - 0.064f, 1e-6);
	EXPECT_NEAR(sound_get_volume_ex(wind->source), (0.8f - 0.064f) * 0.5f, 1e-6);
	Capture cap = finish();

	auto runs = cap.loud(0.01);
	// At least two, since the ambient sound started at the end may add a run of its own.
	ASSERT_GE(runs.size(), 2u);
	// Both runs are boom.wav, played at master 1 and then 0.25, so its own volume cancels out and
	// the ratio is the master's.
	EXPECT_NEAR(cap.rms_in(runs[1], 0.2, 0.8) / cap.rms_in(runs[0], 0.2, 0.8), 0.25, 0.03);
}

// ---------------------------------------------------------------------------
// Script module

class MfxScript : public LuaTest {
protected:
	TempDir dir;
	void SetUp() override {
		video_init(W, H, "ml_mfx");
		load_spark(dir, "( max_particles 1 ) ( duration 1 ) ( direction 0 )");
		write_file(dir.file("boom.wav"), wav16(22050, 1, 0.1));
		write_file(dir.file("m.mml"), "( mfx _ ( prefix \"" + dir.path + "/\" ) ( sounds _ ( s boom.wav )"
			" ( s hum ( type ambient ) ) ) ( effects _ ( e burst ( particles spark ( pos_offset 1,2 ) ) ) ) )");
		write_file(dir.file("hum"), wav16(22050, 1, 0.1));
		sound_init();
		// The interpreter comes up after the window, particles and sound device, because mfx.init
		// is left to the script and needs them ready.
		LuaTest::SetUp();
		lua_pushstring(L, dir.file("m.mml").c_str());
		lua_setglobal(L, "DESC");
	}
	void TearDown() override {
		// Closed through the script while the interpreter and the sound device both still exist.
		lua_run("mfx.close()");
		LuaTest::TearDown();
		sound_close();
		particles_close();
		video_close();
		_time_set_ms(0);
	}
};

TEST_F(MfxScript, FormsAndErrors) {
	ASSERT_LUA(R"(
		mfx.init(DESC)
		check_eq(mfx.snd_volume(), 1)
		mfx.snd_set_volume(0.5)
		check_eq(mfx.snd_volume(), 0.5)
		mfx.trigger('burst')
		mfx.trigger('burst', vec2(10, 20))
		mfx.trigger('burst', vec2(10, 20), 0.5)
		mfx.trigger('burst', vec2(30, 40), 0.5, 'more')   -- does nothing
		check_error('bad arguments to mfx.trigger', mfx.trigger, 'burst', 5)
		check_error('bad arguments to mfx.trigger', mfx.trigger, 'burst', rect(0, 0, 1, 1), 1)
		check_error_match("bad argument #1 to '.-' %(string expected", mfx.trigger)
		check_error_match("bad argument #2 to '.-' %(number expected", mfx.snd_ambient, 'hum')
		mfx.snd_play('boom.wav')
		mfx.snd_ambient('hum', 0.5)
		mfx.update()
	)");
	// Expected results of the first three triggers: no position gives the bare offset 1, a
	// position of 10 gives 11, and only the third passes an angle.
	const float dirs[] = {0.0f, 0.0f, 0.5f};
	const float xs[] = {1.0f, 11.0f, 11.0f};
	for (uint32_t i = 0; i < 3; ++i) {
		ASSERT_TRUE(particles_system(i)->active) << i;
		EXPECT_EQ(particles_system(i)->pos.x, xs[i]) << i;
		EXPECT_EQ(particles_system(i)->direction, dirs[i]) << i;
	}
	// The call with a surplus argument and the two refused calls started no system.
	EXPECT_FALSE(particles_system(3)->active);
	// Definition 0 is boom.wav, whose default volume 1 is scaled by the master 0.5.
	EXPECT_EQ(sound_get_volume(def(0)->sound), 0.5f);
	// Only ambient sounds enter the live list, so hum is there and boom.wav is not.
	ASSERT_EQ(snd_live.size, 1u);
}

}  // namespace
