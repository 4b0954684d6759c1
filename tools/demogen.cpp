// demogen: makes the sample game's images and sounds, so that nothing in the
// demo is downloaded or drawn by hand:
//
//   demogen OUT_FOLDER
//
// writes tiles.png (the map's tileset), art/ (sprite frames for the sprite
// packer), spark.png (the particle texture), white.png and the sounds coin.wav,
// hit.wav, zap.wav, wind.wav and music.wav (encoded to Ogg by the build).
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <stb_image_write.h>

#include "tool_common.h"

namespace {

const char USAGE[] = "usage: demogen out_folder\n";

// Four bytes in the order r, g, b, a with no padding: save() hands the pixel vector straight to
// stb as 4-channel rows of w * 4 bytes.
struct Rgba {
	uint8_t r, g, b, a;
};

// Starts out transparent black, so whatever is never drawn, such as tiles 11 to 15 of the tileset,
// has alpha 0.
struct Image {
	int w, h;
	std::vector<Rgba> px;
	Image(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_, Rgba{0, 0, 0, 0}) {}
	// Pixels outside the image are dropped, which lets fill and disc run past its edges. Nothing
	// clips at a tile's edges, so drawing in a tile must keep its own offsets below T.
	void set(int x, int y, Rgba c) {
		if (x >= 0 && y >= 0 && x < w && y < h) px[(size_t)y * w + x] = c;
	}
	void fill(int x0, int y0, int ww, int hh, Rgba c) {
		for (int y = y0; y < y0 + hh; ++y)
			for (int x = x0; x < x0 + ww; ++x) set(x, y, c);
	}
	// Tests pixel centres, so a whole-numbered centre lies on the corner between four pixels:
	// radius 7 around 8 covers columns 1 to 14. The scanned box is a pixel wider because the casts
	// to int cut fractions off.
	void disc(float cx, float cy, float r, Rgba c) {
		for (int y = (int)(cy - r - 1); y <= (int)(cy + r + 1); ++y)
			for (int x = (int)(cx - r - 1); x <= (int)(cx + r + 1); ++x)
				if ((x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy) <= r * r) set(x, y, c);
	}
	void save(const std::string& path) const {
		if (!stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4)) fail("cannot write %s", path.c_str());
	}
};

// A small deterministic generator: the same assets on every build.
uint32_t noise_state = 12345;
// One state serves images and sounds alike, so adding, removing or reordering calls changes
// everything drawn or synthesised afterwards. The shift drops the low 8 bits, which repeat with
// short periods in a generator of this kind, and leaves values below 2^24.
uint32_t noise() {
	noise_state = noise_state * 1664525u + 1013904223u;
	return noise_state >> 8;
}

// Clamps each channel to 0..255 instead of letting it wrap, and keeps alpha: the wall colour (110,
// 100, 120) with -40 gives (70, 60, 80).
Rgba shade(Rgba c, int d) {
	auto ch = [d](int v) { return (uint8_t)(v + d < 0 ? 0 : v + d > 255 ? 255 : v + d); };
	return Rgba{ch(c.r), ch(c.g), ch(c.b), c.a};
}

// ---------------------------------------------------------------------------
// Images

constexpr int T = 16;  // tile and sprite cell size

// One offset from -amount to +amount is shared by a pixel's three channels, so the brightness
// varies and the tint hardly does. Uses T * T noise values per tile.
void speckle(Image& img, int x0, int y0, Rgba base, int amount) {
	for (int y = 0; y < T; ++y)
		for (int x = 0; x < T; ++x) img.set(x0 + x, y0 + y, shade(base, (int)(noise() % (2 * amount + 1)) - amount));
}

// tiles.png: 8 x 2 tiles, numbered row by row. 0 grass, 1 flowers, 2 path,
// 3 wall, 4 bush, 5-8 water (an animation cycle), 9 stone floor, 10 wall top.
int tile_x(int k) { return (k % 8) * T; }
// Tile 10, for example, starts at x (10 % 8) * 16 = 32 and y (10 / 8) * 16 = 16.
int tile_y(int k) { return (k / 8) * T; }

void tiles(const std::string& out) {
	Image img(8 * T, 2 * T);
	const Rgba grass{70, 150, 60, 255}, path{170, 140, 90, 255}, wall{110, 100, 120, 255};
	speckle(img, tile_x(0), tile_y(0), grass, 12);
	speckle(img, tile_x(1), tile_y(1), grass, 12);
	for (int i = 0; i < 5; ++i) {
		// Corners fall 2 to 13 pixels into the tile, and the petals reach one further, to 14, so
		// no flower spills into the next tile.
		int x = tile_x(1) + 2 + (int)(noise() % 12), y = tile_y(1) + 2 + (int)(noise() % 12);
		Rgba petal = i % 2 ? Rgba{240, 220, 60, 255} : Rgba{230, 90, 120, 255};
		img.set(x, y, petal);
		img.set(x + 1, y, petal);
		img.set(x, y + 1, petal);
	}
	speckle(img, tile_x(2), tile_y(2), path, 10);
	speckle(img, tile_x(3), tile_y(3), wall, 8);
	for (int y = 0; y < T; y += 4) {
		img.fill(tile_x(3), tile_y(3) + y, T, 1, shade(wall, -40));
		// Upright joints alternate between columns 8 and 0 from one course to the next, giving the
		// staggered brick pattern.
		int off = (y / 4) % 2 ? 0 : 8;
		img.fill(tile_x(3) + off, tile_y(3) + y, 1, 4, shade(wall, -40));
	}
	speckle(img, tile_x(4), tile_y(4), grass, 12);
	img.disc(tile_x(4) + 8, tile_y(4) + 8, 7, Rgba{30, 100, 40, 255});
	img.disc(tile_x(4) + 6, tile_y(4) + 6, 3, Rgba{60, 140, 60, 255});
	for (int f = 0; f < 4; ++f) {
		int x0 = tile_x(5 + f), y0 = tile_y(5 + f);
		img.fill(x0, y0, T, T, Rgba{40, 90, 190, 255});
		// Two-pixel dashes, eight apart, move by four from one frame to the next: the top row
		// lights x 0, 1, 8, 9 in frame 0 and 4, 5, 12, 13 in frame 1.
		for (int y = 0; y < T; y += 4)
			for (int x = 0; x < T; ++x)
				if ((x + f * 4 + y) % 8 < 2) img.set(x0 + x, y0 + y + (x / 4 + f) % 2, Rgba{120, 170, 240, 255});
	}
	speckle(img, tile_x(9), tile_y(9), Rgba{140, 140, 150, 255}, 10);
	img.fill(tile_x(9), tile_y(9), T, 1, Rgba{100, 100, 110, 255});
	img.fill(tile_x(9), tile_y(9), 1, T, Rgba{100, 100, 110, 255});
	speckle(img, tile_x(10), tile_y(10), shade(wall, 30), 8);
	img.fill(tile_x(10), tile_y(10) + T - 3, T, 3, shade(wall, -50));
	img.save(out + "/tiles.png");
}

// The hero: a round body with eyes; idle frames bob, walking frames swing
// the feet.
void hero(const std::string& art) {
	for (int f = 0; f < 8; ++f) {
		Image img(T, T);
		bool walk = f >= 4;
		int bob = walk ? 0 : (f % 2);
		// The feet take the step with opposite signs: at -2 they stand apart, at x 2 and 11, and
		// at +2 they close up to 6 and 7. They are drawn first so that the body covers their tops.
		int step = walk ? (f % 2 ? 2 : -2) : 0;
		img.fill(4 + step, 13, 3, 3, Rgba{60, 40, 30, 255});
		img.fill(9 - step, 13, 3, 3, Rgba{60, 40, 30, 255});
		img.disc(8, 8 + bob, 6, Rgba{230, 120, 40, 255});
		img.disc(8, 7 + bob, 4, Rgba{250, 160, 70, 255});
		img.fill(5, 6 + bob, 2, 2, Rgba{20, 20, 30, 255});
		img.fill(9, 6 + bob, 2, 2, Rgba{20, 20, 30, 255});
		img.save(art + "/hero_" + std::to_string(f) + ".png");
	}
}

void slime(const std::string& art) {
	for (int f = 0; f < 2; ++f) {
		Image img(T, T);
		// Widens the ellipse as it flattens it: half-axes 7 by 5 become 8 by 4, so the body
		// shrinks from rows 6-15 to rows 7-14.
		float squash = f ? 1.0f : 0.0f;
		for (int y = 0; y < T; ++y)
			for (int x = 0; x < T; ++x) {
				float dx = (x + 0.5f - 8) / (7 + squash), dy = (y + 0.5f - 11) / (5 - squash);
				if (dx * dx + dy * dy <= 1 && y <= 15) img.set(x, y, Rgba{120, 60, 170, 255});
			}
		img.fill(5, 9, 2, 2, Rgba{255, 255, 255, 255});
		img.fill(10, 9, 2, 2, Rgba{255, 255, 255, 255});
		img.save(art + "/slime_" + std::to_string(f) + ".png");
	}
}

void coin(const std::string& art) {
	// Half-widths of a coin turning about its upright axis. The highlight test uses dx after
	// division by the width, so the bright band narrows too, from columns 3-5 in the first frame
	// to column 6 alone in the third.
	const float widths[4] = {5, 3.5f, 2, 3.5f};
	for (int f = 0; f < 4; ++f) {
		Image img(T, T);
		for (int y = 0; y < T; ++y)
			for (int x = 0; x < T; ++x) {
				float dx = (x + 0.5f - 8) / widths[f], dy = (y + 0.5f - 8) / 5;
				if (dx * dx + dy * dy <= 1) img.set(x, y, dx < -0.3f ? Rgba{255, 240, 150, 255} : Rgba{240, 190, 40, 255});
			}
		img.save(art + "/coin_" + std::to_string(f) + ".png");
	}
}

void heart(const std::string& art) {
	Image img(T, T);
	img.disc(5.5f, 6, 3.5f, Rgba{220, 40, 60, 255});
	img.disc(10.5f, 6, 3.5f, Rgba{220, 40, 60, 255});
	// Each row loses a pixel on both sides: 12 wide at y 6, matching the two discs together, and 2
	// wide at y 11. After that the width is zero or less and fill draws nothing.
	for (int y = 6; y < 14; ++y) img.fill(2 + (y - 6), y, 12 - 2 * (y - 6), 1, Rgba{220, 40, 60, 255});
	img.save(art + "/heart.png");
}

// A soft white dot: particles tint it.
void spark(const std::string& out) {
	Image img(T, T);
	for (int y = 0; y < T; ++y)
		for (int x = 0; x < T; ++x) {
			// Distance from the centre, 1 at the edge of the cell. Alpha falls with the square of
			// what remains, so the four middle pixels get 211, not 255.
			float d = hypotf(x + 0.5f - 8, y + 0.5f - 8) / 8;
			float a = d >= 1 ? 0 : (1 - d) * (1 - d);
			img.set(x, y, Rgba{255, 255, 255, (uint8_t)(a * 255)});
		}
	img.save(out + "/spark.png");
}

// Plain white: tinted, it draws the pause screen's veil.
void white(const std::string& out) {
	Image img(4, 4);
	img.fill(0, 0, 4, 4, Rgba{255, 255, 255, 255});
	img.save(out + "/white.png");
}

// ---------------------------------------------------------------------------
// Sounds: 16-bit mono PCM, 22050 Hz (the music 44100 Hz stereo for Ogg).

void write_wav(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) fail("cannot write %s", path.c_str());
	auto u32 = [f](uint32_t v) { uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)}; fwrite(b, 1, 4, f); };
	auto u16 = [f](uint32_t v) { uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)}; fwrite(b, 1, 2, f); };
	// The vector counts the samples of all channels, interleaved, at two bytes each. The RIFF size
	// adds the 36 header bytes that follow that field: 3307 mono samples give 6614 and 6650.
	uint32_t data = (uint32_t)samples.size() * 2;
	fwrite("RIFF", 1, 4, f);
	u32(36 + data);
	fwrite("WAVEfmt ", 1, 8, f);
	u32(16);
	u16(1);
	u16(channels);
	u32(rate);
	u32(rate * channels * 2);
	u16(channels * 2);
	u16(16);
	fwrite("data", 1, 4, f);
	u32(data);
	for (int16_t s : samples) u16((uint16_t)s);
	if (fclose(f) != 0) fail("cannot write %s", path.c_str());
}

constexpr int RATE = 22050;
constexpr double PI = 3.14159265358979;

// Limits before the cast, since converting an out-of-range double to int16_t is undefined.
int16_t clip(double v) {
	return (int16_t)(v > 1 ? 32767 : v < -1 ? -32767 : v * 32767);
}

// A square-ish blip whose pitch glides from f0 to f1.
std::vector<int16_t> blip(double seconds, double f0, double f1, double volume) {
	std::vector<int16_t> s;
	double phase = 0;
	int n = (int)(seconds * RATE);
	for (int i = 0; i < n; ++i) {
		double t = (double)i / n;
		// Summing the phase step by step keeps the wave continuous while the frequency changes.
		phase += 2 * PI * (f0 + (f1 - f0) * t) / RATE;
		// A linear fade to silence, with a ramp over the first 100 samples (about 4.5 ms) so that
		// the sound does not start with a click.
		double env = (1 - t) * (i < 100 ? i / 100.0 : 1);
		s.push_back(clip(volume * env * tanh(3 * sin(phase))));
	}
	return s;
}

std::vector<int16_t> noise_burst(double seconds, double volume, double smooth) {
	std::vector<int16_t> s;
	double v = 0;
	int n = (int)(seconds * RATE);
	for (int i = 0; i < n; ++i) {
		double t = (double)i / n;
		double white = (noise() % 2001) / 1000.0 - 1;
		// A one-pole low-pass filter: a smooth of 1 would pass the noise unchanged, smaller values
		// make it duller.
		v += (white - v) * smooth;
		s.push_back(clip(volume * (1 - t) * v));
	}
	return s;
}

// A seamless loop of filtered noise that swells and ebbs like wind.
std::vector<int16_t> wind() {
	std::vector<int16_t> s;
	double v = 0;
	int n = 2 * RATE;
	for (int i = 0; i < n; ++i) {
		double white = (noise() % 2001) / 1000.0 - 1;
		v += (white - v) * 0.05;
		// The swell makes one whole sine cycle, from 0.6 up to 1, down to 0.2 and back, so the
		// volume at the end meets that at the start.
		s.push_back(clip(0.8 * (0.6 + 0.4 * sin(2 * PI * i / n)) * v));
	}
	return s;
}

// Eight bars of a cheerful tune over a bass line, stereo 44.1 kHz.
std::vector<int16_t> music() {
	const int rate = 44100;
	const double beat = 0.25;
	// MIDI note numbers, one per beat, with 0 for a rest; each bass note lasts four beats. 69 is
	// 440 Hz and twelve steps double it, so 72 is about 523 Hz.
	const int melody[32] = {72, 76, 79, 76, 74, 77, 81, 77, 72, 76, 79, 84, 83, 79, 74, 71,
	                        72, 76, 79, 76, 77, 81, 84, 81, 79, 76, 74, 71, 72, 0, 72, 0};
	const int bass[8] = {48, 53, 48, 55, 48, 53, 55, 48};
	std::vector<int16_t> s;
	int per_beat = (int)(beat * rate);
	for (int b = 0; b < 32; ++b) {
		for (int i = 0; i < per_beat; ++i) {
			double t = (double)i / rate;
			double env = exp(-t * 6);
			double m = 0;
			if (melody[b]) {
				double f = 440 * pow(2, (melody[b] - 69) / 12.0);
				m = env * (sin(2 * PI * f * t) + 0.3 * sin(4 * PI * f * t));
			}
			double fb = 440 * pow(2, (bass[b / 4] - 69) / 12.0);
			// Time since the bass note began, not since the beat, so it rings on through its four
			// beats while the melody restarts at each one.
			double tb = (double)((b % 4) * per_beat + i) / rate;
			double bass_v = exp(-tb * 1.5) * tanh(2 * sin(2 * PI * fb * tb));
			double left = 0.25 * m + 0.2 * bass_v, right = 0.2 * m + 0.25 * bass_v;
			s.push_back(clip(left));
			s.push_back(clip(right));
		}
	}
	return s;
}

// An existing folder is fine. Only the last level is created, so the parent must exist, and main
// makes the output folder before art.
void make_dir(const std::string& path) {
	if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create %s", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
	tool_name = "demogen";
	tool_usage = USAGE;
	tool_help(argc, argv);
	if (argc != 2) usage_error("give the output folder");
	std::string out = argv[1];
	make_dir(out);
	std::string art = out + "/art";
	make_dir(art);
	tiles(out);
	hero(art);
	slime(art);
	coin(art);
	heart(art);
	spark(out);
	white(out);
	write_wav(out + "/coin.wav", blip(0.15, 900, 1800, 0.5), 1, RATE);
	write_wav(out + "/zap.wav", blip(0.25, 1200, 200, 0.4), 1, RATE);
	write_wav(out + "/hit.wav", noise_burst(0.3, 0.9, 0.3), 1, RATE);
	write_wav(out + "/wind.wav", wind(), 1, RATE);
	// The rate and channel count only label the samples, so they must agree with the rate and the
	// left-right pairs inside music().
	write_wav(out + "/music.wav", music(), 2, 44100);
	return 0;
}
