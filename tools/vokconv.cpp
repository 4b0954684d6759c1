// vokconv: images to the engine's VOK format and back.
//
//   vokconv [-m raw|lz4|zlib] [-f rgba|rgb565] in.png out.vok
//   vokconv in.vok out.png
//
// The direction follows the output's extension. Any image the engine
// decodes goes in (through the engine's own decoder); VOK comes out through the engine's own writers, so what the
// engine loads is exactly what the tool wrote. VOK to PNG is for looking at
// a file: RGB888, RGB565 and RGBA8888 payloads are shown.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "image.h"
#include "tool_common.h"

namespace {

const char USAGE[] =
	"usage: vokconv [-m raw|lz4|zlib] [-f rgba|rgb565] in.png out.vok\n"
	"       vokconv in.vok out.png\n"
	"  -m raw     uncompressed (fastest to load)\n"
	"  -m lz4     LZ4, kept only when it saves more than 1 KiB (default)\n"
	"  -m zlib    zlib level 9; an RGB565 image is also tried palettised\n"
	"  -f rgba    32-bit RGBA8888 pixels (default; the only format textures take)\n"
	"  -f rgb565  16-bit RGB565 pixels, no alpha (smaller files, for tools)\n"
	"  in.png     any image the engine decodes: PNG, JPEG, GIF, BMP, TGA, ...\n"
	"  out.png    a VOK file shown as PNG (RGB888, RGB565 and RGBA8888 payloads)\n";

enum class Mode { raw, lz4, zlib };

// Filled once by parse_args and then only read. mode and format matter to to_vok alone: with a
// .png output they are still checked for valid values, but have no effect.
struct Options {
	Mode mode = Mode::lz4;
	uint32_t format = PF_RGBA8888;
	std::string in, out;
	bool to_png = false;
};

bool has_ext(const std::string& name, const char* ext) {
	size_t n = strlen(ext);
	// The name must be longer than the extension, so a bare ".png" does not match, and the
	// subtraction cannot go below zero. Case is ignored: "A.PNG" matches ".png".
	return name.size() > n && !strcasecmp(name.c_str() + name.size() - n, ext);
}

// Options and file names may come in any order, since names are only collected here and counted
// after the loop. A repeated option overrides the earlier one. The code after each usage_error
// call relies on it not returning.
Options parse_args(int argc, char** argv) {
	Options o;
	std::vector<std::string> names;
	for (int i = 1; i < argc; ++i) {
		const char* a = argv[i];
		if (!strcmp(a, "-m") || !strcmp(a, "-f")) {
			if (i + 1 >= argc) usage_error("option %s needs a value", a);
			const char* v = argv[++i];
			// Only "-m" and "-f" get here, so the second character is enough to tell them apart.
			if (a[1] == 'm') {
				if (!strcmp(v, "raw")) o.mode = Mode::raw;
				else if (!strcmp(v, "lz4")) o.mode = Mode::lz4;
				else if (!strcmp(v, "zlib")) o.mode = Mode::zlib;
				else usage_error("unknown mode %s", v);
			} else {
				if (!strcmp(v, "rgba")) o.format = PF_RGBA8888;
				else if (!strcmp(v, "rgb565")) o.format = PF_RGB565;
				else usage_error("unknown pixel format %s", v);
			}
		} else if (a[0] == '-' && a[1]) {
			usage_error("unknown option %s", a);
		} else {
			// A lone "-" also lands here and counts as a file name.
			names.push_back(a);
		}
	}
	if (names.size() != 2) usage_error("give one input and one output file");
	o.in = names[0];
	o.out = names[1];
	// Only the output name is tested. The input's extension plays no part; its content has to
	// satisfy the decoder of the chosen direction.
	if (has_ext(o.out, ".png")) o.to_png = true;
	else if (!has_ext(o.out, ".vok")) usage_error("the output must end in .vok or .png");
	return o;
}

std::vector<uint8_t> read_whole(const std::string& path) {
	std::vector<uint8_t> data;
	ToolRead r = tool_read_file(path.c_str(), &data);
	if (r == TOOL_OPEN_FAILED) fail("cannot open %s", path.c_str());
	if (r == TOOL_READ_FAILED) fail("cannot read %s", path.c_str());
	return data;
}

// 8-bit channels to 5 or 6 bits, rounded to the nearest level.
uint16_t to_rgb565(const uint8_t* p) {
	// Adding 127, about half the divisor, makes the integer division round. Grey 128 gives 4095 /
	// 255 = 16 for red and blue and 8191 / 255 = 32 for green, packed as 0x8410. Alpha is not
	// read.
	uint32_t r = (p[0] * 31u + 127u) / 255u, g = (p[1] * 63u + 127u) / 255u, b = (p[2] * 31u + 127u) / 255u;
	return (uint16_t)(r << 11 | g << 5 | b);
}

// Widens each level back to 0..255 with rounding, so 0 stays 0 and the top level becomes exactly
// 255. 0x8410 holds levels 16, 32, 16 and comes out as 132, 130, 132: close to the 128 it was
// packed from, not equal.
void rgb565_to_rgba(uint16_t v, uint8_t* out) {
	uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
	out[0] = (uint8_t)((r * 255 + 15) / 31);
	out[1] = (uint8_t)((g * 255 + 31) / 63);
	out[2] = (uint8_t)((b * 255 + 15) / 31);
	out[3] = 255;
}

void to_vok(const Options& o) {
	std::vector<uint8_t> file = read_whole(o.in);
	uint32_t w = 0, h = 0;
	uint8_t* rgba = image_decode_foreign(file.data(), file.size(), &w, &h);
	if (!rgba) fail("%s is not an image the engine decodes (or is larger than 16384 pixels a side)", o.in.c_str());
	std::vector<uint8_t> pixels;
	if (o.format == PF_RGB565) {
		pixels.resize((size_t)w * h * 2);
		for (size_t i = 0; i < (size_t)w * h; ++i) {
			uint16_t v = to_rgb565(rgba + i * 4);
			// Low byte first whatever the host's byte order; to_png puts the two bytes together
			// the same way.
			pixels[i * 2] = (uint8_t)v;
			pixels[i * 2 + 1] = (uint8_t)(v >> 8);
		}
	} else {
		pixels.assign(rgba, rgba + (size_t)w * h * 4);
	}
	free(rgba);
	// By now pixels holds two bytes per pixel for PF_RGB565 and four otherwise, which must agree
	// with the format passed along.
	switch (o.mode) {
	case Mode::raw: image_write_vok_quick(o.out.c_str(), w, h, o.format, pixels.data()); break;
	case Mode::lz4: image_write_vok(o.out.c_str(), w, h, o.format, pixels.data()); break;
	case Mode::zlib: image_write_vok_hc(o.out.c_str(), w, h, o.format, pixels.data()); break;
	}
}

void to_png(const Options& o) {
	std::vector<uint8_t> file = read_whole(o.in);
	uint32_t w = 0, h = 0, format = 0;
	VokStatus status = VOK_OK;
	uint8_t* data = (uint8_t*)image_decode_vok(file.data(), file.size(), &w, &h, &format, &status);
	if (!data) fail("%s is not a readable VOK file (reason %d)", o.in.c_str(), (int)status);
	std::vector<uint8_t> rgba((size_t)w * h * 4);
	// The low seven bits select the pixel layout; the top bit is masked off so that it cannot
	// spoil the comparisons below.
	uint32_t kind = format & 0x7F;
	for (size_t i = 0; i < (size_t)w * h; ++i) {
		uint8_t* out = &rgba[i * 4];
		if (kind == PF_RGBA8888) {
			memcpy(out, data + i * 4, 4);
		} else if (kind == PF_RGB565) {
			rgb565_to_rgba((uint16_t)(data[i * 2] | data[i * 2 + 1] << 8), out);
		} else if (kind == PF_RGB888) {
			// Three bytes per pixel in the source but four in the output, so the two offsets
			// advance at different rates and alpha is filled in as opaque.
			memcpy(out, data + i * 3, 3);
			out[3] = 255;
		} else {
			// The kind is the same for the whole image, so an unsupported one stops at the first
			// pixel, before any PNG is written.
			free(data);
			fail("%s holds pixel format %u, which cannot be shown as PNG", o.in.c_str(), kind);
		}
	}
	free(data);
	image_write_png(o.out.c_str(), w, h, rgba.data());
}

}  // namespace

int main(int argc, char** argv) {
	// Name and usage text are set before tool_help and parse_args, the first calls that may need
	// to print them.
	tool_name = "vokconv";
	tool_usage = USAGE;
	tool_help(argc, argv);
	Options o = parse_args(argc, argv);
	if (o.to_png)
		to_png(o);
	else
		to_vok(o);
	return 0;
}
