// The immediate-mode GUI on a real window with the shipped default skin:
// widget ids, the state table's warning and overflow, hover fades frame by
// frame, clicks from injected mouse events, slider edges, state access,
// shared positions, every widget state's pixels against the skin image, and
// the gui script module.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "font.h"
#include "frame_grab.h"
#include "gui.h"
#include "image.h"
#include "input.h"
#include "input_inject.h"
#include "log_capture.h"
#include "lua_harness.h"
#include "memory.h"
#include "ml_kernel.h"
#include "sys_gfx_sdl.h"
#include "sys_misc_sdl.h"
#include "test_support.h"

namespace {

constexpr uint32_t W = 320, H = 240;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);

std::string skin_dir() {
	return std::string(PRENNET_SOURCE_DIR) + "/assets/gui/";
}

// A decoded RGBA image.
struct Image {
	uint32_t w = 0, h = 0;
	std::vector<Color> px;
	Color at(uint32_t x, uint32_t y) const { return px[(size_t)y * w + x]; }
};

Image load_image(const std::string& path) {
	Image img;
	uint32_t format = 0;
	void* data = image_load(path.c_str(), &img.w, &img.h, &format);
	EXPECT_TRUE(data) << path;
	EXPECT_EQ(format, (uint32_t)PF_RGBA8888) << path;
	if (!data) return img;
	const Color* c = (const Color*)data;
	img.px.assign(c, c + (size_t)img.w * img.h);
	free(data);
	return img;
}

const Image& skin() {
	static const Image img = load_image(skin_dir() + "gui.png");
	return img;
}

// The skin texel at an offset inside a source rectangle.
Color texel(RectF src, int dx, int dy) {
	return skin().at((uint32_t)src.left + dx, (uint32_t)src.top + dy);
}

// "down" drawn with alpha over "up", as the frame buffer blends them.
Color blend(Color up, Color down, uint8_t alpha) {
	auto ch = [&](int u, int d) { return (u * (255 - alpha) + d * alpha + 127) / 255; };
	return COLOR_RGBA(ch(color_r(up), color_r(down)), ch(color_g(up), color_g(down)),
		ch(color_b(up), color_b(down)), 255);
}

const GuiWidget* slot(uint32_t kind, Vector2 pos) {
	uint32_t id = gui_widget_id(kind, &pos);
	const GuiWidget* t = gui_state_table(nullptr);
	for (uint32_t i = 0; i < GUI_STATE_SLOTS; ++i)
		if (t[i].id == id) return &t[i];
	return nullptr;
}

uint32_t used_slots() {
	uint32_t used = 0;
	gui_state_table(&used);
	return used;
}

// ---------------------------------------------------------------------------
// Ids and the state table need no window.

TEST(GuiIds, HashOfKindAndPositionBits) {
	// Pairs of widgets that a menu can hold at once and that must not share
	// their state.
	struct Case {
		const char* what;
		uint32_t kind_a;
		Vector2 a;
		uint32_t kind_b;
		Vector2 b;
	} cases[] = {
		{"-0 and 0", GUI_SLIDER, {-0.0f, 0.0f}, GUI_SLIDER, {0.0f, 0.0f}},
		{"-0 and 0 in y", GUI_SLIDER, {0.0f, -0.0f}, GUI_SLIDER, {0.0f, 0.0f}},
		{"mirrored", GUI_SWITCH, {10.0f, 20.0f}, GUI_SWITCH, {20.0f, 10.0f}},
		{"mirrored fractions", GUI_BUTTON, {100.5f, 37.25f}, GUI_BUTTON, {37.25f, 100.5f}},
		{"one diagonal", GUI_BUTTON, {37.25f, 37.25f}, GUI_BUTTON, {5.0f, 5.0f}},
		{"origin and diagonal", GUI_BUTTON, {0.0f, 0.0f}, GUI_BUTTON, {5.0f, 5.0f}},
		{"kinds at one place", GUI_BUTTON, {5.0f, 7.0f}, GUI_SWITCH, {5.0f, 7.0f}},
		{"switch and slider", GUI_SWITCH, {0.0f, 0.0f}, GUI_SLIDER, {0.0f, 0.0f}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		uint32_t a = gui_widget_id(c.kind_a, &c.a), b = gui_widget_id(c.kind_b, &c.b);
		EXPECT_NE(a, b);
		EXPECT_NE(a, 0u) << "0 marks a free slot";
		EXPECT_NE(b, 0u) << "0 marks a free slot";
		// The same widget is found again.
		Vector2 again = c.a;
		EXPECT_EQ(gui_widget_id(c.kind_a, &again), a);
	}

	// A grid of menu positions, its diagonal and its mirror images included,
	// for every kind: all ids distinct.
	std::set<uint32_t> ids;
	size_t n = 0;
	for (uint32_t kind : {GUI_BUTTON, GUI_SWITCH, GUI_SLIDER})
		for (int y = -4; y < 24; ++y)
			for (int x = -4; x < 24; ++x) {
				Vector2 p = {x * 10.0f, y * 10.0f};
				ids.insert(gui_widget_id(kind, &p));
				n++;
			}
	EXPECT_EQ(ids.size(), n);
	EXPECT_EQ(ids.count(0u), 0u);
}

TEST(GuiIds, MirroredAndDiagonalWidgetsKeepTheirOwnState) {
	GuiDesc d{};
	gui_init(&d);
	// A two-column menu: (100, 200) mirrors (200, 100), and (50, 50) and
	// (80, 80) share a diagonal.
	const Vector2 a = {100, 200}, b = {200, 100}, c = {50, 50}, e = {80, 80};
	gui_setstate_switch(&a, true);
	gui_setstate_switch(&c, true);
	EXPECT_FALSE(gui_getstate_switch(&b));
	EXPECT_FALSE(gui_getstate_switch(&e));
	gui_setstate_slider(&a, 0.25f);
	EXPECT_FLOAT_EQ(gui_getstate_slider(&b), 0.5f);
	uint32_t used = 0;
	gui_state_table(&used);
	EXPECT_EQ(used, 6u);
	gui_close();
}

// The table only: state calls draw nothing, so no skin is needed.
GuiDesc bare_desc() {
	GuiDesc d{};
	d.first_layer = 1;
	d.second_layer = 2;
	d.text_layer = 3;
	return d;
}

TEST(GuiTable, WarnsAboveThreeQuartersAndFillsEverySlot) {
	GuiDesc d = bare_desc();
	gui_init(&d);
	auto log = std::make_unique<LogCapture>();
	const std::string warning = "WARNING: More than 75% of gui_state is being used";
	auto add = [](int i) {
		Vector2 p = {(float)i, 3.0f};
		return gui_getstate_switch(&p);
	};
	for (int i = 0; i < 99; ++i) add(i);
	EXPECT_EQ(used_slots(), 99u);
	EXPECT_EQ(log->count(warning), 0);
	add(99);  // the 100th
	EXPECT_EQ(log->count(warning), 1);
	add(100);
	EXPECT_EQ(log->count(warning), 2) << "every new widget above the mark warns";
	// Widgets already there are found again without warning.
	for (int i = 0; i < 99; ++i) add(i);
	EXPECT_EQ(log->count(warning), 2);

	for (int i = 101; i < GUI_STATE_SLOTS; ++i) add(i);
	EXPECT_EQ(used_slots(), (uint32_t)GUI_STATE_SLOTS);
	const GuiWidget* t = gui_state_table(nullptr);
	for (uint32_t i = 0; i < GUI_STATE_SLOTS; ++i) EXPECT_NE(t[i].id, 0u) << i;
	// A full table still answers for the widgets it holds.
	Vector2 last = {130.0f, 3.0f};
	gui_setstate_switch(&last, true);
	EXPECT_TRUE(add(130));

	log.reset();  // the child's last words go to standard error
	EXPECT_EXIT(add(-1), testing::ExitedWithCode(1), "ERROR: GUI hash map overflow");
	gui_init(&d);
	EXPECT_EQ(used_slots(), 0u);
	EXPECT_FALSE(add(130));
	gui_close();
}

TEST(GuiTable, ValidatesDescriptions) {
	GuiDesc good{};
	GuiDesc* desc = &good;
	desc->first_layer = 1;
	desc->second_layer = 2;
	desc->text_layer = 3;
	desc->src_button_down = GUI_DEFAULT_BUTTON_DOWN;
	desc->src_button_up = GUI_DEFAULT_BUTTON_UP;
	desc->src_switch_on_up = GUI_DEFAULT_SWITCH_ON_UP;
	desc->src_switch_on_down = GUI_DEFAULT_SWITCH_ON_DOWN;
	desc->src_switch_off_up = GUI_DEFAULT_SWITCH_OFF_UP;
	desc->src_switch_off_down = GUI_DEFAULT_SWITCH_OFF_DOWN;
	desc->src_slider = GUI_DEFAULT_SLIDER;
	desc->src_slider_knob_down = GUI_DEFAULT_KNOB_DOWN;
	desc->src_slider_knob_up = GUI_DEFAULT_KNOB_UP;
	EXPECT_TRUE(gui_validate_desc(&good));
	struct Case {
		const char* what;
		std::function<void(GuiDesc&)> spoil;
	} cases[] = {
		{"layer 16", [](GuiDesc& d) { d.text_layer = 16; }},
		{"equal layers", [](GuiDesc& d) { d.second_layer = 1; }},
		{"layers out of order", [](GuiDesc& d) { d.first_layer = 3; d.text_layer = 1; }},
		{"button sizes", [](GuiDesc& d) { d.src_button_down.right += 1; }},
		{"switch sizes", [](GuiDesc& d) { d.src_switch_off_down.bottom += 1; }},
		{"knob sizes", [](GuiDesc& d) { d.src_slider_knob_down.left -= 1; }},
		{"slider taller than the knob", [](GuiDesc& d) { d.src_slider.bottom += 1; }},
	};
	for (const Case& c : cases) {
		GuiDesc d = good;
		c.spoil(d);
		EXPECT_FALSE(gui_validate_desc(&d)) << c.what;
	}
}

// ---------------------------------------------------------------------------
// Widgets on a real window with the shipped skin.

class Gui : public testing::Test {
protected:
	GuiDesc desc;
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "gui");
		ASSERT_TRUE(inject_attach());
		// The font's texture is found under the prefix too: the working
		// folder holds no "nova.png".
		gui_default_style(&desc, skin_dir().c_str());
		gui_init(&desc);
		move(W - 1, H - 1);
		for (int i = 0; i < 3; ++i) system_update();
	}
	void TearDown() override {
		// The engine keeps the button state of the events it saw: a release
		// still queued when the window closes would leave it held.
		release(W - 1, H - 1);
		system_update();
		gui_close();
		video_close();
	}
	void move(int x, int y) { inject_motion((uint16_t)x, (uint16_t)y); }
	void press(int x, int y) { inject_button(SDL_BUTTON_LEFT_, true, (uint16_t)x, (uint16_t)y); }
	void release(int x, int y) { inject_button(SDL_BUTTON_LEFT_, false, (uint16_t)x, (uint16_t)y); }
	// One frame: input, the widget calls, the present.
	template <typename F>
	void frame(F draw) {
		system_update();
		draw();
		video_present();
	}
	static constexpr uint8_t SDL_BUTTON_LEFT_ = 1;
};

TEST_F(Gui, ButtonFadesInAndOutFrameByFrame) {
	const Vector2 pos = {40, 40};
	const RectF up = desc.src_button_up, down = desc.src_button_down;
	auto draw = [&] { gui_button(&pos, ""); };
	move(60, 50);
	float want = 0.0f;
	for (int f = 1; f <= 12; ++f) {
		frame(draw);
		want += 0.08f;
		ASSERT_NEAR(slot(GUI_BUTTON, pos)->fade, want, 1e-5) << "frame " << f;
		uint8_t alpha = (uint8_t)(slot(GUI_BUTTON, pos)->fade * 255.0f);
		if (f == 1) {
			EXPECT_EQ(alpha, 20);
		}
		EXPECT_TRUE(near_rgb(grab_pixel(44, 44), blend(texel(up, 4, 4), texel(down, 4, 4), alpha)))
			<< "frame " << f;
	}
	frame(draw);  // the 13th reaches the opaque down image
	EXPECT_EQ(slot(GUI_BUTTON, pos)->fade, 1.0f);
	EXPECT_TRUE(near_rgb(grab_pixel(44, 44), texel(down, 4, 4)));

	move(W - 1, H - 1);
	for (int f = 1; f <= 31; ++f) {
		frame(draw);
		ASSERT_GT(slot(GUI_BUTTON, pos)->fade, 0.0f) << "frame " << f;
		EXPECT_NEAR(slot(GUI_BUTTON, pos)->fade, 1.0f - 0.032f * f, 1e-4) << "frame " << f;
	}
	frame(draw);
	EXPECT_EQ(slot(GUI_BUTTON, pos)->fade, 0.0f);
	EXPECT_TRUE(near_rgb(grab_pixel(44, 44), texel(up, 4, 4)));
}

TEST_F(Gui, ButtonClickOnlyInsideAndOnlyOnTheDownFrame) {
	const Vector2 pos = {40, 40};  // 128 x 24: the far edges still hit
	struct Case {
		int x, y;
		bool hit;
	} cases[] = {
		{40, 40, true}, {168, 64, true}, {100, 52, true},
		{169, 64, false}, {168, 65, false}, {39, 50, false}, {100, 39, false},
	};
	for (const Case& c : cases) {
		move(c.x, c.y);
		press(c.x, c.y);
		system_update();
		EXPECT_EQ(gui_button(&pos, "OK"), c.hit) << c.x << "," << c.y;
		video_present();
		system_update();  // still held, still hovered: no new click
		EXPECT_FALSE(gui_button(&pos, "OK")) << c.x << "," << c.y;
		video_present();
		release(c.x, c.y);
		system_update();
	}
	// The secondary button does not click.
	move(50, 50);
	inject_button(3, true, 50, 50);
	system_update();
	EXPECT_FALSE(gui_button(&pos, "OK"));
	inject_button(3, false, 50, 50);
}

// A click shorter than a frame (a touchpad tap) reaches the button.
TEST_F(Gui, ButtonSeesATapWithinOnePump) {
	const Vector2 pos = {40, 40};
	move(60, 50);
	press(60, 50);
	release(60, 50);
	system_update();
	EXPECT_TRUE(gui_button(&pos, "OK"));
	video_present();
	system_update();
	EXPECT_FALSE(gui_button(&pos, "OK"));
	video_present();
}

TEST_F(Gui, FocusMovesByKeysAndPadAndActivates) {
	const Vector2 a = {40, 20}, sw = {40, 60}, sl = {40, 100}, b = {40, 140};
	bool clicked_a = false, clicked_b = false, on = false;
	float value = 0.0f;
	auto draw = [&] {
		gui_label(&a, "not a stop");
		clicked_a = gui_button(&a, "A");
		on = gui_switch(&sw, "S");
		value = gui_slider(&sl);
		clicked_b = gui_button(&b, "B");
	};
	// A frame between two taps: the snapshot after a tap still reads the
	// key as held, so the same key tapped in the next one has no edge.
	auto tap = [&](unsigned long keysym) {
		inject_key(keysym, true);
		inject_key(keysym, false);
		frame(draw);
		frame(draw);
	};
	frame(draw);
	EXPECT_EQ(gui_focus(), -1);
	// Activation keys do nothing without a focus.
	tap(XK_Return);
	EXPECT_FALSE(clicked_a || clicked_b || on);

	struct Step {
		unsigned long key;
		int32_t focus;
	} moves[] = {
		{XK_Down, 0}, {XK_Tab, 1}, {XK_Down, 2}, {XK_Down, 3}, {XK_Down, 0}, {XK_Up, 3},
		{XK_Right, 0}, {XK_Left, 3},
	};
	for (const Step& m : moves) {
		tap(m.key);
		EXPECT_EQ(gui_focus(), m.focus) << "key " << m.key;
	}
	inject_key(XK_Return, true);
	frame(draw);
	EXPECT_TRUE(clicked_b);
	EXPECT_FALSE(clicked_a);
	frame(draw);
	EXPECT_FALSE(clicked_b);  // once per press
	inject_key(XK_Return, false);
	frame(draw);

	// Shift+Tab goes back; space flips the switch.
	inject_key(XK_Shift_L, true);
	tap(XK_Tab);
	inject_key(XK_Shift_L, false);
	EXPECT_EQ(gui_focus(), 2);
	inject_key(XK_Shift_L, true);
	tap(XK_Tab);
	inject_key(XK_Shift_L, false);
	EXPECT_EQ(gui_focus(), 1);
	tap(XK_space);
	EXPECT_TRUE(on);

	// A focused slider takes left and right as nudges.
	tap(XK_Down);
	ASSERT_EQ(gui_focus(), 2);
	tap(XK_Right);
	EXPECT_NEAR(value, 0.5f + GUI_SLIDER_STEP, 1e-6);
	EXPECT_EQ(gui_focus(), 2);
	tap(XK_Left);
	tap(XK_Left);
	EXPECT_NEAR(value, 0.5f - GUI_SLIDER_STEP, 1e-6);

	// A pad's d-pad and "a" do the same.
	input_pad_added(77, "test pad");
	for (PadButton p : {PAD_DPDOWN, PAD_DPDOWN}) {
		input_pad_button(77, p, true);
		input_pad_button(77, p, false);
		frame(draw);
		frame(draw);
	}
	EXPECT_EQ(gui_focus(), 0);
	input_pad_button(77, PAD_A, true);
	frame(draw);
	EXPECT_TRUE(clicked_a);
	input_pad_removed(77);

	// The focused widget wears the hover look; the others the normal one.
	for (int i = 0; i < 14; ++i) frame(draw);
	EXPECT_EQ(slot(GUI_BUTTON, a)->fade, 1.0f);
	EXPECT_EQ(slot(GUI_BUTTON, b)->fade, 0.0f);
	EXPECT_TRUE(near_rgb(grab_pixel((uint32_t)a.x + 4, (uint32_t)a.y + 4), texel(desc.src_button_down, 4, 4)));
	EXPECT_TRUE(near_rgb(grab_pixel((uint32_t)b.x + 4, (uint32_t)b.y + 4), texel(desc.src_button_up, 4, 4)));
	gui_set_focus(-1);
}

TEST_F(Gui, SwitchFlipsAfterDrawing) {
	const Vector2 pos = {40, 100};
	const Color off_up = texel(desc.src_switch_off_up, 4, 4), off_down = texel(desc.src_switch_off_down, 4, 4);
	const Color on_up = texel(desc.src_switch_on_up, 4, 4);
	move(50, 110);
	press(50, 110);
	system_update();
	// True in the click's frame, though that frame still shows it off.
	EXPECT_TRUE(gui_switch(&pos, ""));
	video_present();
	EXPECT_TRUE(near_rgb(grab_pixel(44, 104), blend(off_up, off_down, 20)));
	release(50, 110);
	move(W - 1, H - 1);
	for (int i = 0; i < 5; ++i) frame([&] { EXPECT_TRUE(gui_switch(&pos, "")); });
	EXPECT_TRUE(near_rgb(grab_pixel(44, 104), on_up));
	EXPECT_TRUE(gui_getstate_switch(&pos));

	move(50, 110);
	press(50, 110);
	system_update();
	EXPECT_FALSE(gui_switch(&pos, ""));
	release(50, 110);
}

TEST_F(Gui, NarrowSwitchHitsItsTextToo) {
	// A 32-wide switch made of the knob images: narrow, text to its right.
	GuiDesc narrow = desc;
	narrow.src_switch_on_up = narrow.src_switch_off_up = desc.src_slider_knob_up;
	narrow.src_switch_on_down = narrow.src_switch_off_down = desc.src_slider_knob_down;
	ASSERT_TRUE(gui_validate_desc(&narrow));
	const char* text = "Sound effects";
	float tw = font_width(desc.font, text);
	ASSERT_GT(tw, 40.0f);
	const Vector2 a = {20, 60}, b = {20, 120};
	int over_text = (int)(20 + 32 + tw - 4);
	struct Case {
		const GuiDesc* d;
		Vector2 pos;
		bool flips;
	} cases[] = {{&narrow, a, true}, {&desc, b, false}};
	for (const Case& c : cases) {
		gui_init(c.d);
		int x = c.d == &desc ? 20 + 128 + (int)tw - 4 : over_text;
		move(x, (int)c.pos.y + 4);
		press(x, (int)c.pos.y + 4);
		system_update();
		EXPECT_EQ(gui_switch(&c.pos, text), c.flips);
		video_present();
		release(x, (int)c.pos.y + 4);
		system_update();
	}
	gui_init(&desc);
}

TEST_F(Gui, SliderFollowsTheHeldButtonFromEdgeToEdge) {
	const Vector2 pos = {40, 150};  // 196 wide
	auto slide = [&] { return gui_slider(&pos); };
	EXPECT_FLOAT_EQ(gui_getstate_slider(&pos), 0.5f);
	move(40, 155);
	press(40, 155);
	system_update();
	EXPECT_FLOAT_EQ(slide(), 0.0f);
	// Held and dragged: no new down edge needed.
	move(138, 158);
	system_update();
	EXPECT_FLOAT_EQ(slide(), 0.5f);
	move(236, 166);
	system_update();
	EXPECT_FLOAT_EQ(slide(), 1.0f);
	release(236, 166);
	// Released: moving over it changes nothing; leaving it neither.
	move(100, 155);
	system_update();
	EXPECT_FLOAT_EQ(slide(), 1.0f);
	move(300, 155);
	press(300, 155);
	system_update();
	EXPECT_FLOAT_EQ(slide(), 1.0f);
	release(300, 155);
	move(W - 1, H - 1);
	system_update();
}

TEST_F(Gui, KnobSitsAtItsValue) {
	const Vector2 pos = {40, 150};
	const Color bar = texel(desc.src_slider, 20, 3), knob = texel(desc.src_slider_knob_up, 4, 4);
	ASSERT_FALSE(near_rgb(bar, knob, 30));
	struct Case {
		float value;
		int knob_left;  // pos.x + (196 - 32) * value
	} cases[] = {{0.0f, 40}, {0.5f, 122}, {1.0f, 204}, {0.25f, 81}};
	for (const Case& c : cases) {
		gui_setstate_slider(&pos, c.value);
		frame([&] { gui_slider(&pos); });
		EXPECT_TRUE(near_rgb(grab_pixel(c.knob_left + 4, 154), knob)) << c.value;
		EXPECT_TRUE(near_rgb(grab_pixel(c.knob_left + 27, 154), knob)) << c.value;
		// Just outside the knob the bar shows.
		int outside = c.knob_left > 60 ? c.knob_left - 6 : c.knob_left + 38;
		EXPECT_TRUE(near_rgb(grab_pixel(outside, 153), texel(desc.src_slider, outside - 40, 3))) << c.value;
	}
}

TEST_F(Gui, StateAccessAndSharedPositions) {
	const Vector2 p = {200, 20};
	// Reading creates the slot with the default.
	uint32_t before = used_slots();
	EXPECT_FALSE(gui_getstate_switch(&p));
	EXPECT_FLOAT_EQ(gui_getstate_slider(&p), 0.5f);
	EXPECT_EQ(used_slots(), before + 2) << "a switch and a slider at one place are two widgets";
	gui_setstate_switch(&p, true);
	EXPECT_TRUE(gui_getstate_switch(&p));
	EXPECT_FLOAT_EQ(gui_getstate_slider(&p), 0.5f);
	gui_setstate_slider(&p, 0.125f);
	EXPECT_FLOAT_EQ(gui_getstate_slider(&p), 0.125f);
	EXPECT_TRUE(gui_getstate_switch(&p));

	// Two buttons at one position share their fade and their click.
	const Vector2 q = {40, 40};
	move(60, 50);
	frame([&] {
		gui_button(&q, "A");
		gui_button(&q, "B");
	});
	EXPECT_NEAR(slot(GUI_BUTTON, q)->fade, 0.16f, 1e-5);
	press(60, 50);
	system_update();
	EXPECT_TRUE(gui_button(&q, "A"));
	EXPECT_TRUE(gui_button(&q, "B"));
	release(60, 50);
	video_present();
}

// Every state of every widget, drawn with the shipped skin, is its source
// image pixel for pixel; and the states differ from each other at a glance.
TEST_F(Gui, EveryStateShowsItsSkinImage) {
	const Vector2 pos = {60, 80};
	struct Case {
		const char* name;
		uint32_t kind;
		bool on, hovered;
		RectF src;
	} cases[] = {
		{"button", GUI_BUTTON, false, false, desc.src_button_up},
		{"button hovered", GUI_BUTTON, false, true, desc.src_button_down},
		{"switch off", GUI_SWITCH, false, false, desc.src_switch_off_up},
		{"switch off hovered", GUI_SWITCH, false, true, desc.src_switch_off_down},
		{"switch on", GUI_SWITCH, true, false, desc.src_switch_on_up},
		{"switch on hovered", GUI_SWITCH, true, true, desc.src_switch_on_down},
		{"knob", GUI_SLIDER, false, false, desc.src_slider_knob_up},
		{"knob hovered", GUI_SLIDER, false, true, desc.src_slider_knob_down},
	};
	std::vector<Color> fills;
	for (const Case& c : cases) {
		gui_init(&desc);
		if (c.kind == GUI_SWITCH) gui_setstate_switch(&pos, c.on);
		if (c.kind == GUI_SLIDER) gui_setstate_slider(&pos, 0.0f);
		if (c.hovered) {
			move((int)pos.x + 5, (int)pos.y + 5);
		} else {
			move(W - 1, H - 1);
		}
		auto draw = [&] {
			if (c.kind == GUI_BUTTON) gui_button(&pos, "");
			if (c.kind == GUI_SWITCH) gui_switch(&pos, "");
			if (c.kind == GUI_SLIDER) gui_slider(&pos);
		};
		for (int i = 0; i < 14; ++i) frame(draw);
		Frame f = grab_frame(W, H);
		int w = (int)rectf_width(c.src), h = (int)rectf_height(c.src);
		int bad = 0;
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				if (!near_rgb(f.at((uint32_t)pos.x + x, (uint32_t)pos.y + y), texel(c.src, x, y))) {
					if (bad++ < 3) ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << near_rgb(f.at((uint32_t)pos.x + x, (uint32_t)pos.y + y), texel(c.src, x, y)).message();
				}
		EXPECT_EQ(bad, 0) << c.name;
		fills.push_back(texel(c.src, w / 2, h / 2));
	}
	// Button down is switch on and button up is switch off by design; all
	// other pairs of looks differ clearly.
	for (size_t i = 0; i < fills.size(); ++i)
		for (size_t j = i + 1; j < fills.size(); ++j) {
			bool same_image = memcmp(&cases[i].src, &cases[j].src, sizeof(RectF)) == 0;
			if (!same_image) {
				EXPECT_FALSE(near_rgb(fills[i], fills[j], 30)) << cases[i].name << " / " << cases[j].name;
			}
		}
	// The slider's track is unlike both knobs.
	Color track = texel(desc.src_slider, 20, 4);
	EXPECT_FALSE(near_rgb(track, fills[6], 30));
	EXPECT_FALSE(near_rgb(track, fills[7], 30));
}

TEST_F(Gui, TextIsPlacedOnWholePixels) {
	// A label's top-left is floored; a button's text is centred on it.
	const Vector2 label = {10.75f, 200.5f}, button = {150, 180};
	frame([&] {
		gui_label(&label, "Menu");
		gui_button(&button, "");
	});
	Frame f = grab_frame(W, H);
	float lw = font_width(desc.font, "Menu"), lh = font_height(desc.font);
	int lit = 0;
	for (uint32_t y = 195; y < 230; ++y)
		for (uint32_t x = 0; x < 80; ++x) {
			bool on = !near_rgb(f.at(x, y), BLACK, 10);
			if (on && (x < 10 || x >= 10 + (uint32_t)lw + 1 || y < 200 || y >= 200 + (uint32_t)lh + 1))
				ADD_FAILURE() << "text at " << x << "," << y;
			lit += on;
		}
	EXPECT_GT(lit, 20);

	Color plain = f.at(150 + 64, 180 + 12);
	frame([&] { gui_button(&button, "OK"); });
	Frame g = grab_frame(W, H);
	// The text sits around the button's middle and its colour is white.
	int changed_left = 0, changed_mid = 0;
	for (uint32_t y = 181; y < 203; ++y) {
		for (uint32_t x = 152; x < 180; ++x) changed_left += !near_rgb(g.at(x, y), f.at(x, y), 10);
		for (uint32_t x = 200; x < 230; ++x) changed_mid += !near_rgb(g.at(x, y), plain, 10);
	}
	EXPECT_EQ(changed_left, 0);
	EXPECT_GT(changed_mid, 10);
}

// The centred, scaled drawing calls: images land centred on the point,
// tinted, and no widget state is made or changed.
TEST_F(Gui, FixedDrawingIsCentredTintedAndStateless) {
	const Color RED = COLOR_RGBA(255, 0, 0, 255);
	auto red = [](Color c) { return COLOR_RGBA(color_r(c), 0, 0, 255); };
	uint32_t before = used_slots();
	frame([&] {
		gui_draw_button(Vector2{100, 60}, 1.0f, "", true, OPAQUE_WHITE);      // 36..164 x 48..72
		gui_draw_switch(Vector2{100, 110}, 1.0f, "", true, true, OPAQUE_WHITE);  // 36..164 x 98..122
		gui_draw_slider(Vector2{160, 200}, 1.0f, 1.0f, false, RED);           // 62..258 x 192..208
		gui_draw_button(Vector2{250, 40}, 0.5f, "", false, OPAQUE_WHITE);     // 218..282 x 34..46
	});
	EXPECT_EQ(used_slots(), before);
	struct Probe {
		const char* what;
		int x, y;
		Color want;
	} probes[] = {
		{"button down", 40, 52, texel(desc.src_button_down, 4, 4)},
		{"button border", 36, 60, texel(desc.src_button_down, 0, 12)},
		{"left of the button", 35, 60, BLACK},
		{"switch on, hovered look", 40, 102, texel(desc.src_switch_on_down, 4, 4)},
		{"knob at the right end", 250, 200, red(texel(desc.src_slider_knob_up, 8, 8))},
		{"bar left of the knob", 70, 197, red(texel(desc.src_slider, 8, 5))},
		{"half-size button", 250, 40, texel(desc.src_button_up, 64, 12)},
		{"outside the half-size button", 216, 40, BLACK},
	};
	for (const Probe& p : probes) EXPECT_TRUE(near_rgb(grab_pixel(p.x, p.y), p.want)) << p.what;
}

TEST_F(Gui, CloseReleasesWhatTheDefaultStyleLoaded) {
	// The game swapped in a texture of its own: closing leaves it alone and
	// releases the skin image and font the default style loaded.
	TexHandle own = tex_create(8, 8);
	GuiDesc custom = desc;
	custom.texture = own;
	gui_init(&custom);
	gui_close();
	uint32_t w = 0, h = 0;
	tex_size(own, &w, &h);
	EXPECT_EQ(w, 8u);
	tex_size(desc.texture, &w, &h);
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(font_height(desc.font), 0.0f);
	// A second close releases nothing more.
	TexHandle again = tex_load((skin_dir() + "gui.png").c_str());
	gui_close();
	tex_size(again, &w, &h);
	EXPECT_EQ(w, 256u);
	tex_free(again);
	tex_free(own);
}

TEST_F(Gui, ShippedSkinIsWhatTheGeneratorPaints) {
	TempDir tmp;
	ProcessResult r = run_process({GUISKIN_EXE, tmp.file("gui.png")}, tmp.path);
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Image fresh = load_image(tmp.file("gui.png"));
	ASSERT_EQ(fresh.w, skin().w);
	ASSERT_EQ(fresh.h, skin().h);
	EXPECT_TRUE(fresh.px == skin().px) << "assets/gui/gui.png is stale: regenerate it with guiskin";
	// Outside the default rectangles the image is transparent.
	EXPECT_EQ(color_a(skin().at(0, 0)), 0);
	EXPECT_EQ(color_a(skin().at(200, 200)), 0);
	EXPECT_EQ(color_a(skin().at(1, 25)), 0) << "a gap between the button images";
}

// ---------------------------------------------------------------------------
// The script module.

class GuiScript : public LuaTest {
protected:
	void SetUp() override {
		video_clear_color(BLACK);
		video_init(W, H, "gui script");
		LuaTest::SetUp();
		lua_pushstring(L, skin_dir().c_str());
		lua_setglobal(L, "SKIN");
	}
	void TearDown() override {
		gui_close();
		LuaTest::TearDown();
		video_close();
	}
};

TEST_F(GuiScript, DefaultStyleTable) {
	EXPECT_LUA(R"LUA(
		local reg = debug.getregistry()
		local s = gui.default_style(SKIN)
		check_eq(getmetatable(s.texture), reg['_TexHandle.mt'])
		check_eq(getmetatable(s.font), reg['_FontHandle.mt'])
		check_eq(getmetatable(s.text_color), reg['_color_rgba.mt'])
		for _, c in ipairs({'r', 'g', 'b', 'a'}) do check_eq(s.text_color[c], 1) end
		check_eq(s.first_layer, 1)
		check_eq(s.second_layer, 2)
		check_eq(s.text_layer, 3)
		local want = {
			src_button_down = '1,26,129,50', src_button_up = '1,1,129,25',
			src_switch_on_up = '1,26,129,50', src_switch_on_down = '1,164,129,188',
			src_switch_off_up = '1,1,129,25', src_switch_off_down = '1,139,129,163',
			src_slider = '1,51,197,67',
			src_slider_knob_down = '34,68,66,84', src_slider_knob_up = '1,68,33,84',
		}
		for k, v in pairs(want) do
			check_eq(getmetatable(s[k]), reg['_rect.mt'], k)
			check_eq(table.concat(s[k], ','), v, k)
		end
		gui.init(s)
		check_eq(gui.button(vec2(0, 0), 'OK'), false)
		check_eq(gui.switch(vec2(0, 30), 'On'), false)
		check_eq(gui.slider(vec2(0, 60)), 0.5)
		gui.label(vec2(0, 90), 'Hi')
		gui.close()
	)LUA");
}

// The default skin's texture and font are the GUI's: scripts cannot free
// them, and gui.close, which does, ends their handles.
TEST_F(GuiScript, DefaultSkinIsTheGuisToFree) {
	EXPECT_LUA(R"LUA(
		local s = gui.default_style(SKIN)
		check_error('tex.free: texture not loaded by tex.load', tex.free, s.texture)
		check_error('font.free: font not loaded by font.load', font.free, s.font)
		gui.init(s)
		gui.label(vec2(0, 0), 'still drawn')
		check(tex.size(s.texture).x > 0)
		gui.close()
		check_error('bad argument provided to tex.size', tex.size, s.texture)
		check_error('bad argument provided to font.size', font.size, s.font, 'x')
	)LUA");
}

TEST_F(GuiScript, ErrorsAndState) {
	EXPECT_LUA(R"LUA(
		local before = 'gui used before gui.init'
		check_error(before, gui.button, vec2(0, 0), 'x')
		check_error(before, gui.slider_state, vec2(0, 0))

		local s = gui.default_style(SKIN)
		local function with(k, v)
			local t = {}
			for key, val in pairs(s) do t[key] = val end
			t[k] = v
			return t
		end
		check_error('bad guidesc', gui.init, 5)
		check_error('bad guidesc', gui.init)
		check_error('bad guidesc', gui.init, with('texture', nil))
		check_error('bad guidesc', gui.init, with('texture', s.font))
		check_error('bad guidesc', gui.init, with('texture', 1))
		check_error('bad guidesc', gui.init, with('text_color', 5))
		check_error('bad guidesc', gui.init, with('src_slider', vec2(1, 2)))
		check_error('bad guidesc', gui.init, with('src_button_up', nil))
		check_error_match('_FontHandle.mt expected', gui.init, with('font', s.texture))
		check_error_match('number expected', gui.init, with('text_layer', 'top'))
		-- Still no skin after the failures.
		check_error(before, gui.label, vec2(0, 0), 'x')

		gui.init(s)
		check_error('bad pos', gui.button, 5, 'x')
		check_error('bad pos', gui.slider, rect(0, 0, 1, 1))
		check_error('bad pos', gui.switch_state, {1, 2, 3})
		check_error_match('bad argument #2', gui.label, vec2(0, 0), {})
		check_error_match('bad argument #2', gui.slider_set_state, vec2(0, 0), 'x')

		local p = vec2(7, 9)
		check_eq(gui.slider_state(p), 0.5)
		gui.slider_set_state(p, 0.25)
		check_eq(gui.slider_state(p), 0.25)
		check_eq(gui.slider(p), 0.25)
		check_eq(gui.switch_state(p), false)
		for _, c in ipairs({{true, true}, {nil, false}, {0, true}, {false, false}, {'', true}}) do
			gui.switch_set_state(p, c[1])
			check_eq(gui.switch_state(p), c[2], tostring(c[1]))
		end
		gui.close()
		check_error(before, gui.switch, p, 'x')
	)LUA");
}

}  // namespace
