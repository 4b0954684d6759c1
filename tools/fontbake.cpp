// fontbake: turns a TrueType font into a BFT glyph table and its glyph
// texture, a power-of-two PNG of white texels whose alpha is the glyph
// coverage (so a tint colours the text). The BFT names the PNG by its file
// name alone: fonts and their textures are kept side by side.
//
//   fontbake [-s size] [-r first-last]... [-p padding] [font.ttf] out.bft [out.png]
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include <stb_rect_pack.h>
#include <stb_truetype.h>
#include <stb_image_write.h>

#include "tool_common.h"

namespace {

constexpr const char* DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int MAX_TEXTURE = 4096;
constexpr size_t MAX_TEXNAME = 63;  // the loader's limit on the stored name
constexpr uint32_t MAX_CODE = 0xFFFF;  // codes are stored in 16 bits
constexpr double MAX_SIZE = 1024;
constexpr int MAX_PADDING = 64;
constexpr size_t GLYPH_RECORD_SIZE = 16;

struct Range {
	uint32_t first, last;
};

// ASCII, Latin-1 and Latin Extended-A, plus the dashes, quotes, bullet,
// ellipsis and euro sign that ordinary text uses.
const Range DEFAULT_RANGES[] = {
	{0x20, 0x7E}, {0xA0, 0xFF}, {0x100, 0x17F},
	{0x2013, 0x2014}, {0x2018, 0x201E}, {0x2022, 0x2022}, {0x2026, 0x2026},
	{0x20AC, 0x20AC},
};

struct Options {
	double size = 16;
	int padding = 1;
	std::vector<Range> ranges;
	bool ranges_given = false;  // on the command line, rather than the defaults
	std::string font = DEFAULT_FONT;
	std::string bft, png;
};

struct BakedGlyph {
	uint32_t code;
	int index;  // glyph index in the font
	int x, y, width, height;  // texels
	int x_offset, y_offset, advance;
};

const char USAGE[] =
	"usage: fontbake [-s size] [-r first-last]... [-p padding] [font.ttf] out.bft [out.png]\n"
	"  -s size         pixel height of the font (default 16)\n"
	"  -r first-last   code points to bake, decimal, 0x.. or U+..; a single code\n"
	"                  is allowed; repeat for more ranges (default: ASCII, Latin-1,\n"
	"                  Latin Extended-A and common punctuation)\n"
	"  -p padding      empty texels around each glyph (default 1)\n"
	"  font.ttf        TrueType font; may be left out when out.bft is the first\n"
	"                  name (it must end in .bft then), for the default\n"
	"                  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"
	"  out.png         glyph texture (default: out.bft with the extension .png)\n";

// ---------------------------------------------------------------------------
// Command line

// A code point: decimal, "0x" hexadecimal or "U+" hexadecimal; the whole
// text must be the number.
bool parse_code(const std::string& s, uint32_t* code) {
	const char* p = s.c_str();
	int base = 10;
	if ((p[0] == 'U' || p[0] == 'u') && p[1] == '+') {
		p += 2;
		base = 16;
	} else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
		p += 2;
		base = 16;
	}
	if (!*p || !isxdigit((unsigned char)*p)) return false;
	errno = 0;
	char* end;
	unsigned long v = strtoul(p, &end, base);
	if (*end || errno == ERANGE || v > 0x10FFFF) return false;
	*code = (uint32_t)v;
	return true;
}

Range parse_range(const char* arg) {
	std::string s = arg;
	size_t dash = s.find('-', 1);
	Range r;
	bool ok = dash == std::string::npos
		? parse_code(s, &r.first) && (r.last = r.first, true)
		: parse_code(s.substr(0, dash), &r.first) && parse_code(s.substr(dash + 1), &r.last);
	if (!ok) fail("bad range \"%s\": expected first-last code points", arg);
	if (r.first > r.last) fail("bad range \"%s\": first code above last", arg);
	if (r.last > MAX_CODE)
		fail("bad range \"%s\": codes above 0xFFFF cannot be stored in a BFT file", arg);
	return r;
}

double parse_size(const char* arg) {
	char* end;
	errno = 0;
	double v = strtod(arg, &end);
	if (end == arg || *end || errno || !(v >= 1 && v <= MAX_SIZE))
		fail("bad size \"%s\": expected a pixel height from 1 to %g", arg, MAX_SIZE);
	return v;
}

int parse_padding(const char* arg) {
	char* end;
	errno = 0;
	long v = strtol(arg, &end, 10);
	if (end == arg || *end || errno || v < 0 || v > MAX_PADDING)
		fail("bad padding \"%s\": expected 0 to %d texels", arg, MAX_PADDING);
	return (int)v;
}

std::string png_for(const std::string& bft) {
	size_t slash = bft.rfind('/');
	size_t dot = bft.rfind('.');
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return bft + ".png";
	return bft.substr(0, dot) + ".png";
}

bool ends_with_bft(const std::string& name) {
	return name.size() >= 4 && !strcasecmp(name.c_str() + name.size() - 4, ".bft");
}

Options parse_args(int argc, char** argv) {
	Options o;
	std::vector<std::string> names;
	for (int i = 1; i < argc; ++i) {
		const char* a = argv[i];
		if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
			fputs(USAGE, stdout);
			exit(0);
		}
		if (!strcmp(a, "-s") || !strcmp(a, "-r") || !strcmp(a, "-p")) {
			if (i + 1 >= argc) usage_error("option %s needs a value", a);
			const char* v = argv[++i];
			if (a[1] == 's') o.size = parse_size(v);
			else if (a[1] == 'p') o.padding = parse_padding(v);
			else o.ranges.push_back(parse_range(v));
		} else if (a[0] == '-' && a[1]) {
			usage_error("unknown option %s", a);
		} else {
			names.push_back(a);
		}
	}
	if (names.empty()) usage_error("no output file given");
	// The font may be left out: the outputs start at the first .bft name.
	size_t first_out = ends_with_bft(names[0]) ? 0 : 1;
	if (first_out == 1) o.font = names[0];
	if (names.size() <= first_out) usage_error("no output file given");
	if (names.size() > first_out + 2) usage_error("too many file names");
	o.bft = names[first_out];
	o.png = names.size() == first_out + 2 ? names[first_out + 1] : png_for(o.bft);
	if (o.png == o.bft) usage_error("the table and the texture must be different files");
	o.ranges_given = !o.ranges.empty();
	if (!o.ranges_given) o.ranges.assign(std::begin(DEFAULT_RANGES), std::end(DEFAULT_RANGES));
	return o;
}

// ---------------------------------------------------------------------------
// Font file

std::vector<unsigned char> read_whole(const std::string& path) {
	std::vector<unsigned char> data;
	if (tool_read_file(path.c_str(), &data) != TOOL_READ_OK)
		fail("cannot read font %s: %s", path.c_str(), strerror(errno));
	return data;
}

uint32_t be32(const unsigned char* p) {
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
uint16_t be16(const unsigned char* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The font decoder trusts the offsets it reads, so check that the font's
// table directory and every table it lists lie inside the file first.
bool tables_inside(const std::vector<unsigned char>& data, uint32_t offset) {
	size_t size = data.size();
	if (offset > size || size - offset < 12) return false;
	uint32_t tag = be32(&data[offset]);
	if (tag != 0x00010000 && tag != 0x74727565 /* true */ && tag != 0x4F54544F /* OTTO */)
		return false;
	uint32_t count = be16(&data[offset + 4]);
	if ((size - offset - 12) / 16 < count) return false;
	for (uint32_t i = 0; i < count; ++i) {
		const unsigned char* rec = &data[offset + 12 + 16 * i];
		uint64_t start = be32(rec + 8), length = be32(rec + 12);
		if (start + length > size) return false;
	}
	return true;
}

void open_font(const std::string& path, const std::vector<unsigned char>& data, stbtt_fontinfo* info) {
	int offset = -1;
	if (data.size() >= 12) {
		if (be32(&data[0]) == 0x74746366 /* ttcf */) {
			// A collection: the first font's directory offset, checked before use.
			if (data.size() >= 16 && be32(&data[8]) >= 1) offset = (int)std::min<uint32_t>(be32(&data[12]), INT32_MAX);
		} else {
			offset = 0;
		}
	}
	if (offset < 0 || !tables_inside(data, (uint32_t)offset) || !stbtt_InitFont(info, data.data(), offset))
		fail("%s is not a TrueType font", path.c_str());
}

// ---------------------------------------------------------------------------
// Glyphs

std::vector<uint32_t> wanted_codes(const std::vector<Range>& ranges) {
	std::vector<uint32_t> codes;
	for (const Range& r : ranges)
		for (uint32_t c = r.first; c <= r.last; ++c) codes.push_back(c);
	std::sort(codes.begin(), codes.end());
	codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
	return codes;
}

// Measures every glyph the font has among the wanted ranges. A code the font
// lacks is left out; a range given on the command line with none at all is
// an error, since it was asked for by name. The defaults only need one glyph.
std::vector<BakedGlyph> measure(const stbtt_fontinfo* info, const Options& o, float scale, int ascent) {
	for (const Range& r : o.ranges) {
		if (!o.ranges_given) break;
		bool any = false;
		for (uint32_t c = r.first; c <= r.last && !any; ++c) any = stbtt_FindGlyphIndex(info, (int)c) != 0;
		if (!any) fail("range U+%04X-U+%04X: the font has no glyph for any of its codes", r.first, r.last);
	}
	std::vector<BakedGlyph> glyphs;
	for (uint32_t code : wanted_codes(o.ranges)) {
		int index = stbtt_FindGlyphIndex(info, (int)code);
		if (!index) continue;
		BakedGlyph g{};
		g.code = code;
		g.index = index;
		int advance, bearing, x0, y0, x1, y1;
		stbtt_GetGlyphHMetrics(info, index, &advance, &bearing);
		g.advance = (int)lround(advance * scale);
		if (!stbtt_IsGlyphEmpty(info, index)) {
			stbtt_GetGlyphBitmapBox(info, index, scale, scale, &x0, &y0, &x1, &y1);
			if (x1 > x0 && y1 > y0) {
				g.width = x1 - x0;
				g.height = y1 - y0;
				g.x_offset = x0;
				g.y_offset = ascent + y0;  // y0 is negative above the baseline
			}
		}
		glyphs.push_back(g);
	}
	if (glyphs.empty()) fail("the font has no glyph for any of the default codes");
	return glyphs;
}

bool fits(std::vector<BakedGlyph>& glyphs, int padding, int width, int height) {
	// Each rectangle carries padding on its right and bottom; shrinking the
	// target by the padding and moving glyphs by it pads the left and top too.
	int tw = width - padding, th = height - padding;
	if (tw <= 0 || th <= 0) return false;
	std::vector<stbrp_rect> rects;
	for (size_t i = 0; i < glyphs.size(); ++i) {
		if (!glyphs[i].width) continue;
		stbrp_rect r{};
		r.id = (int)i;
		r.w = glyphs[i].width + padding;
		r.h = glyphs[i].height + padding;
		rects.push_back(r);
	}
	if (rects.empty()) return true;
	std::vector<stbrp_node> nodes((size_t)tw);
	stbrp_context ctx;
	stbrp_init_target(&ctx, tw, th, nodes.data(), tw);
	if (!stbrp_pack_rects(&ctx, rects.data(), (int)rects.size())) return false;
	for (const stbrp_rect& r : rects) {
		glyphs[(size_t)r.id].x = r.x + padding;
		glyphs[(size_t)r.id].y = r.y + padding;
	}
	return true;
}

// Tries power-of-two textures from the smallest area up, the squarest first
// for each area, and keeps the first the glyphs pack into.
bool pack(std::vector<BakedGlyph>& glyphs, int padding, int* width, int* height) {
	uint64_t area = 0;
	int widest = 1, tallest = 1;
	for (const BakedGlyph& g : glyphs) {
		if (!g.width) continue;
		area += (uint64_t)(g.width + padding) * (uint64_t)(g.height + padding);
		widest = std::max(widest, g.width + 2 * padding);
		tallest = std::max(tallest, g.height + 2 * padding);
	}
	for (int log_area = 0; log_area <= 24; ++log_area) {
		if (((uint64_t)1 << log_area) < area) continue;
		for (int log_w = (log_area + 1) / 2; log_w <= log_area; ++log_w) {
			int log_h = log_area - log_w;
			// Wider before taller: the same packing either way round.
			for (int flip = 0; flip < (log_w == log_h ? 1 : 2); ++flip) {
				int w = 1 << (flip ? log_h : log_w), h = 1 << (flip ? log_w : log_h);
				if (w > MAX_TEXTURE || h > MAX_TEXTURE || w < widest || h < tallest) continue;
				if (fits(glyphs, padding, w, h)) {
					*width = w;
					*height = h;
					return true;
				}
			}
		}
	}
	return false;
}

std::vector<unsigned char> render(const stbtt_fontinfo* info, const std::vector<BakedGlyph>& glyphs,
                                  float scale, int width, int height) {
	std::vector<unsigned char> coverage((size_t)width * (size_t)height, 0);
	for (const BakedGlyph& g : glyphs)
		if (g.width)
			stbtt_MakeGlyphBitmap(info, &coverage[(size_t)g.y * (size_t)width + (size_t)g.x],
			                      g.width, g.height, width, scale, scale, g.index);
	// White everywhere, so filtering at glyph edges blends toward the tint
	// rather than toward black.
	std::vector<unsigned char> rgba(coverage.size() * 4);
	for (size_t i = 0; i < coverage.size(); ++i) {
		rgba[4 * i + 0] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
		rgba[4 * i + 3] = coverage[i];
	}
	return rgba;
}

// ---------------------------------------------------------------------------
// Output

void put_u16(std::vector<unsigned char>& out, uint32_t v) {
	out.push_back((unsigned char)(v & 0xFF));
	out.push_back((unsigned char)((v >> 8) & 0xFF));
}
void put_i16(std::vector<unsigned char>& out, int v) { put_u16(out, (uint32_t)(uint16_t)(int16_t)v); }

std::vector<unsigned char> encode_bft(const std::vector<BakedGlyph>& glyphs, int line_height,
                                      const std::string& texname) {
	std::vector<unsigned char> out;
	out.reserve(10 + texname.size() + GLYPH_RECORD_SIZE * glyphs.size());
	out.insert(out.end(), {'F', 'O', 'N', 'T'});
	put_u16(out, (uint32_t)line_height);
	put_u16(out, (uint32_t)texname.size());
	out.insert(out.end(), texname.begin(), texname.end());
	put_u16(out, (uint32_t)glyphs.size());
	for (const BakedGlyph& g : glyphs) {
		put_u16(out, g.code);
		put_i16(out, g.x);
		put_i16(out, g.y);
		put_i16(out, g.width);
		put_i16(out, g.height);
		put_i16(out, g.x_offset);
		put_i16(out, g.y_offset);
		put_i16(out, g.advance);
	}
	return out;
}

// Reports its own failure and leaves no partial file behind.
bool write_whole(const std::string& path, const std::vector<unsigned char>& bytes) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) {
		fprintf(stderr, "fontbake: cannot write %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	int err = errno;
	if (fclose(f) != 0 && ok) {
		ok = false;
		err = errno;
	}
	if (!ok) {
		remove(path.c_str());
		fprintf(stderr, "fontbake: cannot write %s: %s\n", path.c_str(), strerror(err));
	}
	return ok;
}

std::string base_name(const std::string& path) {
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each value must fit its signed 16-bit field; only absurd fonts get near.
void check_fields(const std::vector<BakedGlyph>& glyphs, int line_height) {
	auto in16 = [](int v) { return v >= INT16_MIN && v <= INT16_MAX; };
	if (line_height < 0 || line_height > UINT16_MAX) fail("line height %d does not fit a BFT file", line_height);
	for (const BakedGlyph& g : glyphs)
		if (!in16(g.x_offset) || !in16(g.y_offset) || !in16(g.advance))
			fail("metrics of U+%04X do not fit a BFT file", g.code);
}

}  // namespace

int main(int argc, char** argv) {
	tool_name = "fontbake";
	tool_usage = USAGE;
	Options o = parse_args(argc, argv);

	std::string texname = base_name(o.png);
	if (texname.empty()) fail("bad texture file name \"%s\"", o.png.c_str());
	if (texname.size() > MAX_TEXNAME)
		fail("texture name \"%s\" is longer than %zu bytes", texname.c_str(), MAX_TEXNAME);

	std::vector<unsigned char> data = read_whole(o.font);
	stbtt_fontinfo info;
	open_font(o.font, data, &info);

	float scale = stbtt_ScaleForPixelHeight(&info, (float)o.size);
	int ascent, descent, gap;
	stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
	int baseline = (int)lround(ascent * scale);
	int line_height = (int)lround((ascent - descent + gap) * scale);

	std::vector<BakedGlyph> glyphs = measure(&info, o, scale, baseline);
	if (glyphs.size() > UINT16_MAX) fail("%zu glyphs do not fit a BFT file", glyphs.size());
	check_fields(glyphs, line_height);

	int width = 1, height = 1;
	if (!pack(glyphs, o.padding, &width, &height))
		fail("%zu glyphs at size %g do not fit a %dx%d texture", glyphs.size(), o.size, MAX_TEXTURE,
		     MAX_TEXTURE);

	std::vector<unsigned char> rgba = render(&info, glyphs, scale, width, height);
	if (!stbi_write_png(o.png.c_str(), width, height, 4, rgba.data(), width * 4))
		fail("cannot write %s: %s", o.png.c_str(), strerror(errno));
	// A texture without its table is of no use: take it back on failure.
	if (!write_whole(o.bft, encode_bft(glyphs, line_height, texname))) {
		remove(o.png.c_str());
		exit(1);
	}

	printf("%s: %zu glyphs, line height %d; %s: %dx%d\n", o.bft.c_str(), glyphs.size(), line_height,
	       o.png.c_str(), width, height);
	return 0;
}
