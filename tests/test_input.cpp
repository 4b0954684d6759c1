// Input, pacing and the game clock. Mouse and quit events are pushed into
// SDL's queue; keys go through the X server to the window, because SDL's
// key-state array is only fed by real keyboard events.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include <SDL/SDL.h>
#include <X11/keysym.h>

#include "input_events.h"
#include "input_inject.h"
#include "log_capture.h"
#include "pad.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"

namespace {

// These run first: video is never opened before them in this process, so the
// size factors are still 0 and the tick has only its own start point.
TEST(InputDesktop, DeviceMembersAreInert) {
	EXPECT_EQ(orientation_current(), ORIENT_LANDSCAPE_RIGHT);
	Orientation o = 77;
	float a = 1.5f, b = 2.5f;
	EXPECT_FALSE(orientation_change(&o, &a, &b));
	EXPECT_EQ(o, 77);
	EXPECT_EQ(a, 1.5f);
	runstate_background_cb(nullptr);
	runstate_foreground_cb(nullptr);
	acc_shake_cb(nullptr);
	txtinput_start();
	txtinput_clear();
	EXPECT_EQ(txtinput_get(), nullptr);
	EXPECT_EQ(txtinput_end(), nullptr);
	EXPECT_FALSE(txtinput_did_end());
}

TEST(InputDesktop, PumpRunsWithoutAWindow) {
	EXPECT_TRUE(system_update());
	EXPECT_TRUE(system_update());
	EXPECT_FALSE(key_pressed(KEY_QUIT));
	EXPECT_FALSE(mouse_pressed(MBTN_PRIMARY));
	uint32_t x = 9, y = 9;
	mouse_pos(&x, &y);
	EXPECT_EQ(x, 0u);
	EXPECT_EQ(touches_get(), nullptr);
}

TEST(InputDesktopRealtime, TickRunsBeforeVideo) {
	uint32_t a = time_ms_current();
	SDL_Delay(20);
	uint32_t b = time_ms_current();
	EXPECT_GE(b - a, 19u);
	EXPECT_LT(b - a, 1000u);
}

// The portable input module fed directly, as any platform feeds it: key
// codes are the numbers scripts see, so game keys and characters follow.
TEST(InputDesktop, TheModuleTakesTheEnginesCodes) {
	input_key_down(KC_RETURN);
	input_key_down('z');
	input_mouse_button(MBTN_SECONDARY, true);
	for (KeyCode bad : {-1, (int)KC_COUNT, 100000}) input_key_down(bad);
	input_mouse_button(7, true);
	ASSERT_TRUE(system_update());
	EXPECT_TRUE(char_down(13));
	EXPECT_TRUE(key_down(KEY_A));
	EXPECT_TRUE(char_pressed('z'));
	EXPECT_TRUE(mouse_down(MBTN_SECONDARY));
	EXPECT_EQ(touches_count(), 0u);

	// A tap inside one pump is held for that frame only.
	input_key_down(KC_LEFT);
	input_key_up(KC_LEFT);
	input_key_up(KC_RETURN);
	ASSERT_TRUE(system_update());
	EXPECT_TRUE(key_down(KEY_LEFT));
	EXPECT_TRUE(char_up(13));
	EXPECT_TRUE(key_pressed(KEY_A));
	input_key_up('z');
	input_mouse_button(MBTN_SECONDARY, false);
	ASSERT_TRUE(system_update());
	EXPECT_TRUE(key_up(KEY_LEFT));
	EXPECT_TRUE(key_up(KEY_A));
	EXPECT_TRUE(mouse_up(MBTN_SECONDARY));
	for (Key k = 0; k < KEY_COUNT; ++k) EXPECT_FALSE(key_pressed(k)) << k;

	// The mouse reads in virtual pixels by the scale video_init gives.
	input_set_scale(0.5f, 2.0f);
	input_mouse_move(11, 10);
	uint32_t x, y;
	mouse_pos(&x, &y);
	EXPECT_EQ(x, 5u);
	EXPECT_EQ(y, 20u);
	input_set_scale(0.0f, 0.0f);
	input_mouse_move(0, 0);

	// Text reads for one frame, from the pump after it was typed; what the
	// frame cannot hold is dropped whole.
	input_text("h\xC3\xA9");
	input_text(std::string(200, 'x').c_str());
	input_text("!");
	EXPECT_STREQ(input_text_frame(), "");
	ASSERT_TRUE(system_update());
	EXPECT_STREQ(input_text_frame(), "h\xC3\xA9!");
	ASSERT_TRUE(system_update());
	EXPECT_STREQ(input_text_frame(), "");
}

// The frame's events as text, for comparing whole sequences.
std::string frame_events() {
	std::string out;
	for (uint32_t i = 0; i < input_events_count(); ++i) {
		const InputEvent* e = input_events_get(i);
		static const char* const names[] = {"down", "repeat", "up", "text", "mdown", "mup", "wheel", "pdown", "pup"};
		char buf[96];
		snprintf(buf, sizeof(buf), "%s%s %d %d %g %g %s", out.empty() ? "" : "; ", names[e->type], e->code, e->pad,
			e->x, e->y, e->text);
		out += buf;
	}
	return out;
}

TEST(InputDesktop, FeedFunctionsQueueTheFramesEventsInOrder) {
	system_update();
	input_set_scale(0.5f, 0.5f);
	input_key_repeat('q');  // not held: no repeat
	input_key_down('q');
	input_key_repeat('q');
	input_text("q");
	input_key_up('q');
	input_key_up('q');      // not held: no second release
	input_mouse_move(40, 20);
	input_mouse_button(MBTN_PRIMARY, true);
	input_mouse_button(MBTN_OTHER, true);  // the wheel's buttons: only the turn is an event
	input_mouse_wheel(0.0f, -1.0f);
	input_mouse_button(MBTN_PRIMARY, false);
	EXPECT_EQ(frame_events(), "");
	ASSERT_TRUE(system_update());
	EXPECT_EQ(frame_events(),
		"down 113 0 0 0 ; repeat 113 0 0 0 ; text 0 0 0 0 q; up 113 0 0 0 ; "
		"mdown 0 0 20 10 ; wheel 0 0 0 -1 ; mup 0 0 20 10 ");
	EXPECT_TRUE(char_down('q'));
	input_mouse_button(MBTN_OTHER, false);
	ASSERT_TRUE(system_update());
	EXPECT_EQ(input_events_count(), 0u);
	EXPECT_EQ(input_events_get(0), nullptr);
	input_set_scale(0.0f, 0.0f);

	// Text longer than an event holds comes in pieces of whole characters.
	std::string text;
	for (int i = 0; i < 12; ++i) text += "\xE2\x82\xAC";  // the euro sign, 3 bytes
	input_text(text.c_str());
	ASSERT_TRUE(system_update());
	std::string joined;
	for (uint32_t i = 0; i < input_events_count(); ++i) {
		EXPECT_EQ(strlen(input_events_get(i)->text) % 3, 0u) << i;
		joined += input_events_get(i)->text;
	}
	EXPECT_EQ(joined, text);

	// A frame holds a fixed number of events; the rest go, with one warning.
	{
		LogCapture log;
		for (int i = 0; i < INPUT_EVENTS_MAX + 10; ++i) input_mouse_wheel(0.0f, (float)i);
		ASSERT_TRUE(system_update());
		EXPECT_EQ(input_events_count(), (uint32_t)INPUT_EVENTS_MAX);
		EXPECT_EQ(input_events_get(INPUT_EVENTS_MAX - 1)->y, (float)(INPUT_EVENTS_MAX - 1));
		EXPECT_EQ(log.count("WARNING: Too many input events in one frame, dropping the rest"), 1);
	}
	ASSERT_TRUE(system_update());
}

TEST(InputDesktop, PadsFedByIdTakeSlots) {
	pad_reset();
	input_pad_button(5, PAD_A, true);  // unknown: ignored
	input_pad_added(5, "one");
	input_pad_added(9, "two");
	input_pad_added(5, "one again");   // known: the same pad
	input_pad_button(9, PAD_START, true);
	input_pad_button(9, PAD_START, true);  // no change, no event
	input_pad_axis(9, PAD_LEFTX, -3.0f);
	input_pad_axis(9, PAD_TRIGGERLEFT, -1.0f);
	input_pad_axis(9, PAD_RIGHTY, 0.6f);
	input_pad_button(9, PAD_BUTTON_COUNT, true);
	input_pad_axis(9, PAD_AXIS_COUNT, 1.0f);
	ASSERT_TRUE(system_update());
	EXPECT_EQ(frame_events(), "pdown 6 1 0 0 ");
	EXPECT_EQ(pad_count(), 2u);
	EXPECT_STREQ(pad_name(0), "one");
	EXPECT_STREQ(pad_name(1), "two");
	EXPECT_TRUE(pad_down(1, PAD_START));
	EXPECT_FALSE(pad_pressed(0, PAD_A));
	EXPECT_EQ(pad_axis(1, PAD_LEFTX), -1.0f);
	EXPECT_EQ(pad_axis(1, PAD_TRIGGERLEFT), 0.0f);
	EXPECT_NEAR(pad_axis(1, PAD_RIGHTY), 0.5f, 1e-6);

	input_pad_removed(5);
	input_pad_added(11, "three");  // the lowest free slot
	ASSERT_TRUE(system_update());
	EXPECT_STREQ(pad_name(0), "three");
	EXPECT_EQ(pad_slot(11), 0);
	EXPECT_EQ(pad_slot(5), -1);
	input_pad_removed(9);
	ASSERT_TRUE(system_update());
	EXPECT_EQ(frame_events(), "pup 6 1 0 0 ");
	EXPECT_TRUE(pad_up(1, PAD_START));
	EXPECT_EQ(pad_count(), 1u);
	EXPECT_EQ(pad_button_code("dpright"), PAD_DPRIGHT);
	EXPECT_EQ(pad_axis_code("triggerright"), PAD_TRIGGERRIGHT);
	EXPECT_EQ(pad_button_code("A"), -1);
	EXPECT_STREQ(pad_button_name(PAD_GUIDE), "guide");
	pad_reset();
	ASSERT_TRUE(system_update());
}

class Input : public ::testing::Test {
protected:
	void SetUp() override {
		video_init_ex(200, 100, 100, 100, "input", false);
		ASSERT_TRUE(inject_attach());
		settle();
	}
	void TearDown() override { video_close(); }

	// Runs frames until window-system chatter (expose, focus) is drained and
	// every edge of earlier input has passed.
	void settle() {
		for (int i = 0; i < 3; ++i) system_update();
	}

};

// Frames released by the real clock, measured against it.
class InputRealtime : public Input {};

// SDL's auto-repeat: a held key types again after half a second, and the
// engine tells those presses from the first.
TEST_F(InputRealtime, HeldKeyRepeats) {
	inject_key(XK_w, true);
	int downs = 0, repeats = 0;
	for (int i = 0; i < 50; ++i) {  // 0.8 s
		ASSERT_TRUE(system_update());
		for (uint32_t e = 0; e < input_events_count(); ++e) {
			downs += input_events_get(e)->type == IEV_KEY_DOWN;
			repeats += input_events_get(e)->type == IEV_KEY_REPEAT;
		}
		EXPECT_TRUE(char_pressed('w'));
	}
	inject_key(XK_w, false);
	settle();
	EXPECT_EQ(downs, 1);
	EXPECT_GE(repeats, 1);
}

TEST_F(Input, KeyEdgesOverFrames) {
	inject_key(XK_z, true);  // bound to key 4, "a"
	ASSERT_TRUE(system_update());
	EXPECT_TRUE(key_pressed(KEY_A));
	EXPECT_TRUE(key_down(KEY_A));
	EXPECT_FALSE(key_up(KEY_A));
	for (int i = 0; i < 3; ++i) {
		system_update();
		EXPECT_TRUE(key_pressed(KEY_A));
		EXPECT_FALSE(key_down(KEY_A));
		EXPECT_FALSE(key_up(KEY_A));
	}
	inject_key(XK_z, false);
	system_update();
	EXPECT_FALSE(key_pressed(KEY_A));
	EXPECT_FALSE(key_down(KEY_A));
	EXPECT_TRUE(key_up(KEY_A));
	system_update();
	EXPECT_FALSE(key_up(KEY_A));
}

TEST_F(Input, EveryBindingFollowsItsKey) {
	struct { unsigned long sym; Key key; } bindings[] = {
		{XK_Up, KEY_UP}, {XK_Down, KEY_DOWN}, {XK_Left, KEY_LEFT}, {XK_Right, KEY_RIGHT},
		{XK_z, KEY_A}, {XK_x, KEY_B}, {XK_p, KEY_PAUSE}, {XK_Escape, KEY_QUIT}};
	for (auto b : bindings) {
		SCOPED_TRACE(b.key);
		inject_key(b.sym, true);
		system_update();
		for (Key k = 0; k < KEY_COUNT; ++k) EXPECT_EQ(key_pressed(k), k == b.key) << k;
		inject_key(b.sym, false);
		system_update();
		EXPECT_FALSE(key_pressed(b.key));
	}
}

TEST_F(Input, CharactersReadTheUnshiftedSymbol) {
	inject_key(XK_a, true);
	system_update();
	EXPECT_TRUE(char_pressed('a'));
	EXPECT_TRUE(char_down('a'));
	EXPECT_FALSE(char_pressed('A'));
	EXPECT_FALSE(char_pressed('b'));
	EXPECT_FALSE(char_pressed((char)200));
	inject_key(XK_a, false);
	system_update();
	EXPECT_TRUE(char_up('a'));
	EXPECT_FALSE(char_pressed('a'));
}

TEST_F(Input, OutOfRangeCodesReadFalse) {
	inject_key(XK_z, true);
	system_update();
	for (Key k : {-1, 8, 1000, -100000}) {
		EXPECT_FALSE(key_pressed(k));
		EXPECT_FALSE(key_down(k));
		EXPECT_FALSE(key_up(k));
	}
	inject_button(1, true);
	system_update();
	for (MouseButton b : {-1, 4, 99}) {
		EXPECT_FALSE(mouse_pressed(b));
		EXPECT_FALSE(mouse_down(b));
	}
	inject_key(XK_z, false);
	inject_button(1, false);
	system_update();
}

// A press released before the pump that sees it: down in that frame,
// released in the next, for buttons, game keys and characters alike.
TEST_F(Input, TapsWithinOnePumpAreSeen) {
	inject_button(SDL_BUTTON_LEFT, true);
	inject_button(SDL_BUTTON_LEFT, false);
	inject_button(SDL_BUTTON_WHEELUP, true);
	inject_button(SDL_BUTTON_WHEELUP, false);
	inject_key(XK_z, true);
	inject_key(XK_z, false);
	inject_key(XK_q, true);
	inject_key(XK_q, false);
	system_update();
	for (MouseButton b : {MBTN_PRIMARY, MBTN_OTHER}) {
		EXPECT_TRUE(mouse_down(b)) << b;
		EXPECT_TRUE(mouse_pressed(b)) << b;
	}
	EXPECT_EQ(touches_count(), 1u);
	EXPECT_TRUE(key_down(KEY_A));
	EXPECT_TRUE(key_pressed(KEY_A));
	EXPECT_TRUE(char_down('q'));
	EXPECT_TRUE(char_down('z'));
	system_update();
	for (MouseButton b : {MBTN_PRIMARY, MBTN_OTHER}) {
		EXPECT_FALSE(mouse_pressed(b)) << b;
		EXPECT_TRUE(mouse_up(b)) << b;
	}
	EXPECT_TRUE(key_up(KEY_A));
	EXPECT_FALSE(key_pressed(KEY_A));
	EXPECT_TRUE(char_up('q'));
	system_update();
	EXPECT_FALSE(mouse_up(MBTN_PRIMARY));
	EXPECT_FALSE(key_up(KEY_A));

	// Twenty quick taps, one per frame: every one is seen.
	int seen = 0;
	for (int i = 0; i < 20; ++i) {
		inject_key(XK_x, true);
		inject_key(XK_x, false);
		system_update();
		seen += key_down(KEY_B);
		system_update();
	}
	EXPECT_EQ(seen, 20);

	// Released and pressed again in one pump: still held, as before.
	inject_button(SDL_BUTTON_LEFT, true);
	system_update();
	inject_button(SDL_BUTTON_LEFT, false);
	inject_button(SDL_BUTTON_LEFT, true);
	system_update();
	EXPECT_TRUE(mouse_pressed(MBTN_PRIMARY));
	inject_button(SDL_BUTTON_LEFT, false);
	system_update();
	EXPECT_TRUE(mouse_up(MBTN_PRIMARY));
}

// Key events carry the character they type: the platform hands it on as
// UTF-8; keys that type no character (Return) add nothing.
TEST_F(Input, KeysTypeTheirTextInUtf8) {
	struct { SDLKey sym; uint16_t unicode; } keys[] = {
		{SDLK_a, 'a'}, {SDLK_a, 'A'}, {SDLK_RETURN, 13}, {SDLK_WORLD_73, 0xE9}, {SDLK_e, 0x20AC}, {SDLK_BACKSPACE, 8}};
	for (auto k : keys) {
		SDL_Event e{};
		e.type = SDL_KEYDOWN;
		e.key.state = SDL_PRESSED;
		e.key.keysym.sym = k.sym;
		e.key.keysym.unicode = k.unicode;
		SDL_PushEvent(&e);
	}
	system_update();
	EXPECT_STREQ(input_text_frame(), "aA\xC3\xA9\xE2\x82\xAC");
	EXPECT_TRUE(char_down('a'));
	EXPECT_TRUE(char_down(13));
	system_update();
	EXPECT_STREQ(input_text_frame(), "");

	// A real key through the window system types too.
	inject_key(XK_q, true);
	system_update();
	EXPECT_STREQ(input_text_frame(), "q");
	inject_key(XK_q, false);
	system_update();
	EXPECT_STREQ(input_text_frame(), "");
}

TEST_F(Input, ButtonMapping) {
	struct { uint8_t sdl; MouseButton code; } cases[] = {
		{SDL_BUTTON_LEFT, MBTN_PRIMARY}, {SDL_BUTTON_RIGHT, MBTN_SECONDARY},
		{SDL_BUTTON_MIDDLE, MBTN_MIDDLE}, {SDL_BUTTON_WHEELUP, MBTN_OTHER}, {SDL_BUTTON_WHEELDOWN, MBTN_OTHER}};
	for (auto c : cases) {
		SCOPED_TRACE((int)c.sdl);
		inject_button(c.sdl, true);
		system_update();
		for (MouseButton b = 0; b < MBTN_COUNT; ++b) {
			EXPECT_EQ(mouse_pressed(b), b == c.code) << b;
			EXPECT_EQ(mouse_down(b), b == c.code) << b;
		}
		system_update();
		EXPECT_TRUE(mouse_pressed(c.code));
		EXPECT_FALSE(mouse_down(c.code));
		inject_button(c.sdl, false);
		system_update();
		EXPECT_FALSE(mouse_pressed(c.code));
		EXPECT_TRUE(mouse_up(c.code));
	}
}

TEST_F(Input, MousePositionIsInVirtualPixels) {
	inject_motion(101, 51);  // x factor 0.5, y factor 1
	system_update();
	uint32_t x, y;
	mouse_pos(&x, &y);
	EXPECT_EQ(x, 50u);  // 50.5 truncated
	EXPECT_EQ(y, 51u);
	Vector2 v = mouse_vec();
	EXPECT_EQ(v.x, 50.0f);
	EXPECT_EQ(v.y, 51.0f);
}

TEST_F(Input, TouchFollowsThePrimaryButton) {
	EXPECT_EQ(touches_count(), 0u);
	EXPECT_EQ(touches_get(), nullptr);

	inject_motion(40, 30);
	// The press carries other coordinates: the touch starts at the last motion.
	inject_button(SDL_BUTTON_LEFT, true, 180, 90);
	system_update();
	float pressed_at = time_s();
	ASSERT_EQ(touches_count(), 1u);
	Touch* t = touches_get();
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->hit_pos.x, 20.0f);
	EXPECT_EQ(t->hit_pos.y, 30.0f);
	EXPECT_EQ(t->pos.x, 20.0f);
	// The hit time is the clock before this frame's advance.
	EXPECT_LT(t->hit_time, pressed_at);
	EXPECT_GT(t->hit_time, pressed_at - 1.0f);

	inject_motion(60, 70);
	system_update();
	t = touches_get();
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->hit_pos.x, 20.0f);
	EXPECT_EQ(t->pos.x, 30.0f);
	EXPECT_EQ(t->pos.y, 70.0f);

	// The secondary button is no finger.
	inject_button(SDL_BUTTON_LEFT, false);
	inject_button(SDL_BUTTON_RIGHT, true);
	system_update();
	EXPECT_EQ(touches_count(), 0u);
	EXPECT_EQ(touches_get(), nullptr);
	inject_button(SDL_BUTTON_RIGHT, false);
	system_update();
}

TEST_F(Input, QuitStopsTheFrameAndLeavesLaterEvents) {
	system_update();
	float before = time_ms();
	SDL_Event quit{};
	quit.type = SDL_QUIT;
	SDL_PushEvent(&quit);
	inject_motion(10, 20);
	EXPECT_FALSE(system_update());
	EXPECT_EQ(time_ms(), before);
	uint32_t x, y;
	mouse_pos(&x, &y);
	EXPECT_NE(y, 20u);
	EXPECT_TRUE(system_update());
	mouse_pos(&x, &y);
	EXPECT_EQ(y, 20u);
	EXPECT_GT(time_ms(), before);
}

TEST_F(InputRealtime, FramesAreReleasedAtLeast16msApart) {
	// The clock advances by the ticks at which frames were released, so its
	// steps are the distances between releases.
	system_update();
	float prev = time_ms();
	for (int i = 0; i < 20; ++i) {
		system_update();
		EXPECT_GE(time_ms() - prev, 16.0f);
		prev = time_ms();
	}
	// A late frame is released at once, and the clock takes the whole gap.
	SDL_Delay(30);
	uint32_t start = time_ms_current();
	system_update();
	EXPECT_LT(time_ms_current() - start, 5u);
	EXPECT_GE(time_ms() - prev, 30.0f);
	EXPECT_EQ(time_delta(), 16.0f);
}

static double _thread_cpu_ms(void) {
	struct timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// An idle game waits for its slots asleep: polling the tick counter for
// every slot kept a core busy. A busy wait costs close to the wall time it
// gets even on a loaded machine; sleeping costs a small fraction.
TEST_F(InputRealtime, IdleFramesWaitAsleep) {
	system_update();
	double cpu0 = _thread_cpu_ms();
	uint32_t wall0 = time_ms_current();
	for (int i = 0; i < 40; ++i) system_update();
	double cpu = _thread_cpu_ms() - cpu0;
	uint32_t wall = time_ms_current() - wall0;
	EXPECT_GE(wall, 40 * 16u);
	EXPECT_LT(cpu, wall * 0.25) << cpu << " ms of CPU in " << wall << " ms";
}

TEST_F(InputRealtime, ClockScaleAndFps) {
	time_scale(0.0f);
	system_update();
	float frozen = time_ms();
	uint32_t real = time_ms_current();
	for (int i = 0; i < 5; ++i) system_update();
	EXPECT_EQ(time_ms(), frozen);
	EXPECT_EQ(time_s(), frozen / 1000.0f);
	EXPECT_GE(time_ms_current() - real, 5 * 16u);

	time_scale(-1.0f);
	system_update();
	EXPECT_LT(time_ms(), frozen);
	time_scale(2.0f);
	float t0 = time_ms();
	system_update();
	EXPECT_GE(time_ms() - t0, 32.0f);
	time_scale(1.0f);

	// Run past a counting window: at most one frame per 16 ms slot.
	uint32_t until = time_ms_current() + 2100;
	while (time_ms_current() < until) system_update();
	EXPECT_GT(time_fps(), 30u);
	EXPECT_LE(time_fps(), 63u);
}

// The pacer driven by a fake clock kept in microseconds: a tick read costs
// READ_US, a sleep lasts what it asked for plus an overshoot. Each call is
// logged: "t" a tick read, "sN" a sleep of N ms, "y" a yield.
struct FakeClock {
	uint64_t us;
	uint32_t overshoot_us;
	std::string log;
};
static FakeClock fake;
enum { READ_US = 250 };

static void _fake_note(const std::string& what) { fake.log += (fake.log.empty() ? "" : " ") + what; }
static uint32_t _fake_ticks(void) {
	_fake_note("t");
	uint32_t now = (uint32_t)(fake.us / 1000);
	fake.us += READ_US;
	return now;
}
static void _fake_sleep(uint32_t ms) {
	_fake_note("s" + std::to_string(ms));
	fake.us += (uint64_t)ms * 1000 + fake.overshoot_us;
}
static void _fake_yield(void) { _fake_note("y"); }

TEST(Pacing, EarlyFramesSleepThenPollLateFramesGoAtOnce) {
	static const PacingClock clock = { _fake_ticks, _fake_sleep, _fake_yield };
	_pacing_clock_set(&clock);
	// Far from any real tick: the first frame is late and sets the release.
	fake.us = 5000000000ull;
	system_update();
	uint32_t release = (uint32_t)(fake.us / 1000);

	struct Case {
		uint32_t arrive_us;  // after the previous release tick
		uint32_t overshoot_us;
		const char* log;
		uint32_t released;  // ms after the previous release
	};
	const Case cases[] = {
		{16000, 0, "t", 16},                   // on its slot
		{17000, 0, "t y", 17},                 // a millisecond late: no extra wait
		{40500, 0, "t y", 40},                 // very late
		{4000, 0, "t s11 t t t t", 16},        // early: sleep, then poll the last millisecond
		{0, 0, "t s15 t t t t", 16},           // no time has passed
		{4900, 0, "t s11 t", 16},              // late in its millisecond
		{15000, 0, "t t t t t", 16},           // one millisecond left: poll only
		{4000, 3000, "t s11 t", 18},           // the sleep overran the slot: go at once
		{4000, 700, "t s11 t t", 16},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.log);
		fake.us = (uint64_t)release * 1000 + c.arrive_us;
		fake.overshoot_us = c.overshoot_us;
		fake.log.clear();
		float before = time_ms();
		EXPECT_TRUE(system_update());
		EXPECT_EQ(fake.log, c.log);
		EXPECT_EQ(time_ms() - before, (float)c.released);
		release += c.released;
	}

	// A counter that went back reads as late.
	fake.us = (uint64_t)(release - 1) * 1000;
	fake.log.clear();
	system_update();
	EXPECT_EQ(fake.log, "t y");
	_pacing_clock_set(nullptr);
}

}  // namespace
