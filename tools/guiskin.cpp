// guiskin: paints the default GUI skin "gui.png" (256 x 256 RGBA) whose
// images sit exactly at the default style's rectangles. Every state has its
// own fill so that it is told apart at a glance: slate for the normal look,
// blue for pressed and "on", each lighter when hovered; a dark slider track
// with a grey knob that turns amber under the mouse. Texels outside the
// rectangles are transparent.
//
//   guiskin out.png
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include <stb_image_write.h>

#include "gui.h"

namespace {

constexpr int SIZE = 256;

struct Look {
	RectF rect;
	Color fill, border, mark;  // mark: a line across the middle, 0 for none
};

// Shared rectangles (button up is switch off, button down is switch on)
// are painted once.
const Look LOOKS[] = {
	{GUI_DEFAULT_BUTTON_UP, COLOR_RGBA(64, 72, 96, 255), COLOR_RGBA(160, 170, 200, 255), 0},
	{GUI_DEFAULT_BUTTON_DOWN, COLOR_RGBA(36, 110, 210, 255), COLOR_RGBA(170, 210, 255, 255), 0},
	{GUI_DEFAULT_SWITCH_OFF_DOWN, COLOR_RGBA(110, 120, 150, 255), COLOR_RGBA(210, 215, 235, 255), 0},
	{GUI_DEFAULT_SWITCH_ON_DOWN, COLOR_RGBA(90, 170, 250, 255), COLOR_RGBA(225, 240, 255, 255), 0},
	{GUI_DEFAULT_SLIDER, COLOR_RGBA(28, 30, 40, 255), COLOR_RGBA(120, 125, 140, 255),
		COLOR_RGBA(90, 95, 110, 255)},
	{GUI_DEFAULT_KNOB_UP, COLOR_RGBA(200, 200, 210, 255), COLOR_RGBA(90, 90, 100, 255), 0},
	{GUI_DEFAULT_KNOB_DOWN, COLOR_RGBA(255, 190, 50, 255), COLOR_RGBA(140, 90, 0, 255), 0},
};

static_assert(GUI_DEFAULT_SLIDER.right <= SIZE && GUI_DEFAULT_SWITCH_ON_DOWN.bottom <= SIZE,
	"the layout fits the image");

void paint(std::vector<Color>& img, const Look& look) {
	int x0 = (int)look.rect.left, y0 = (int)look.rect.top;
	int x1 = (int)look.rect.right, y1 = (int)look.rect.bottom;  // exclusive
	int mid = (y0 + y1) / 2;
	for (int y = y0; y < y1; ++y)
		for (int x = x0; x < x1; ++x) {
			bool edge = x == x0 || y == y0 || x == x1 - 1 || y == y1 - 1;
			Color c = edge ? look.border : look.fill;
			if (!edge && look.mark && (y == mid || y == mid - 1) && x > x0 + 3 && x < x1 - 4)
				c = look.mark;
			img[(size_t)y * SIZE + x] = c;
		}
}

}  // namespace

int main(int argc, char** argv) {
	if (argc != 2) {
		fputs("usage: guiskin out.png\n", stderr);
		return 2;
	}
	std::vector<Color> img((size_t)SIZE * SIZE, 0);
	for (const Look& look : LOOKS) paint(img, look);
	// Colour is red in the lowest byte: the bytes in memory are R, G, B, A.
	if (!stbi_write_png(argv[1], SIZE, SIZE, 4, img.data(), SIZE * 4)) {
		fprintf(stderr, "guiskin: cannot write %s\n", argv[1]);
		return 1;
	}
	return 0;
}
