// The Tiled map converter, run as a child process on maps written the way
// Tiled writes them (and on Tiled's own example map, and on maps Tiled
// itself re-saved): every layer encoding gives the same BTM, the engine's
// render of the result matches Tiled's own render (tmxrasterizer) pixel for
// pixel, and what BTM cannot hold is refused or listed.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include <stb_image.h>

#include "frame_grab.h"
#include "image.h"
#include "memory.h"
#include "btm_format.h"
#include "sys_gfx_sdl.h"
#include "test_support.h"
#include "tilemap.h"

namespace {

// The tests run Tiled's programs and read its example map by absolute path, and nothing here skips
// a test when they are absent. A machine that runs these tests needs Tiled installed at these
// places.
const char* const TILED = "/usr/bin/tiled";
const char* const RASTERIZER = "/usr/bin/tmxrasterizer";
const char* const DESERT = "/usr/share/doc/tiled/examples/desert.tmx";
// Qt keeps its runtime and temporary files (a lock file, or a folder of its
// own when the runtime folder is not private) in the test's folder.
std::vector<std::string> qt_env(const TempDir& dir) {
	// The offscreen platform lets Tiled's programs start without a display. The strings are built
	// from dir.path, so the folder must outlive the child process that gets them.
	return {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir.path, "TMPDIR=" + dir.path};
}

// The size in pixels of both the window and the grabbed frame. A map larger than this is compared
// one window-sized view at a time.
constexpr uint32_t W = 256, H = 256;
const Color BLACK = COLOR_RGBA(0, 0, 0, 255);

// Runs the converter with cwd as its working folder, so relative names in args, and those echoed
// in its messages, are relative to the test's own folder.
ProcessResult convert(const std::string& cwd, const std::vector<std::string>& args) {
	std::vector<std::string> argv = {TILED2BTM_EXE};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_process(argv, cwd);
}

// Parsed BTM (no textures), owned.
struct Btm {
	BtmData data = {};
	BtmStatus status = BTM_BAD_MAGIC;
	// The file's bytes live only until the constructor returns, while data is read long
	// afterwards, so the tests rely on the parsed data not pointing into them. Check status before
	// calling map() or solid(), because the map is only there after BTM_OK.
	explicit Btm(const std::string& path) {
		std::string b = read_file(path);
		status = tilemap_parse_btm((const uint8_t*)b.data(), b.size(), &data);
	}
	// Frees only what a successful parse handed over. A Btm must stay the sole holder of its data:
	// a copy would run this destructor too and free the same map twice.
	~Btm() {
		if (status == BTM_OK) tilemap_parsed_free(&data);
	}
	Tilemap* map() const { return data.map; }
	// Cells are numbered row by row and packed eight to a byte, the leftmost cell in the highest
	// bit. In a map 8 wide, cell (5, 3) is number 29, so it is in byte 3, which is shifted right
	// by 7 - 5 = 2. Coordinates are not checked against the map's size.
	bool solid(uint32_t x, uint32_t y) const {
		uint32_t i = x + y * map()->width;
		return (map()->collision[i / 8] >> (7 - i % 8)) & 1;
	}
};

struct Png {
	int w = 0, h = 0;
	std::vector<Color> px;
	explicit Png(const std::string& path) {
		int comp;
		// The last argument asks for four channels whatever the file holds, which is what makes
		// the copy of px.size() * 4 bytes right. When the image cannot be loaded px stays empty,
		// and for a missing file w and h stay 0, which expect_same_picture tests before it reads a
		// pixel.
		unsigned char* p = stbi_load(path.c_str(), &w, &h, &comp, 4);
		if (!p) return;
		px.resize((size_t)w * h);
		memcpy(px.data(), p, px.size() * 4);
		stbi_image_free(p);
	}
	// Over black, as the window shows it.
	Color on_black(int x, int y) const {
		// Each channel is scaled by alpha with integer division, so a channel of 200 at alpha 128
		// gives 200 * 128 / 255 = 100. The result is opaque, like a pixel grabbed from the window.
		Color c = px[(size_t)y * w + x];
		uint32_t a = color_a(c);
		return COLOR_RGBA(color_r(c) * a / 255, color_g(c) * a / 255, color_b(c) * a / 255, 255);
	}
};

// ---------------------------------------------------------------------------
// Tile art: every tile a base colour with a light top-left quadrant and a
// blue strip at the top right, so flips and turns show.

Color tile_base(uint32_t t) { return COLOR_RGBA(40 + 25 * t, 200 - 20 * t, 60 + 15 * t, 255); }
const Color MAGENTA = COLOR_RGBA(255, 0, 255, 255);

// The order of the tests matters: the hole covers x and y from 6 to 9 and so overlaps the light
// quadrant, which would paint over its corner if it came first. t counts from 0, so the tile with
// the hole, t == 3, is gid 4 in the maps.
Color tile_pixel(uint32_t t, int x, int y) {
	if (t == 3 && x >= 6 && x < 10 && y >= 6 && y < 10) return MAGENTA;  // a see-through hole
	if (x < 8 && y < 8) return COLOR_RGBA(250, 240, 230, 255);
	if (x >= 8 && y < 4) return COLOR_RGBA(20, 20, 250, 255);
	return tile_base(t);
}

// "terrain.png": 4 x 2 tiles of 16 pixels, margin 2, spacing 1, a 5-pixel
// remainder on the right that makes no tile, magenta background.
void write_terrain(const std::string& path) {
	// The width is the margin 2, four tiles of 16 and three gaps of 1, which is 69, plus the
	// remainder of 5. The height is 2 + 2 * 16 + 1 = 35, plus 2 more rows. The same numbers stand
	// in the tileset descriptions and must change with these.
	const int w = 74, h = 37;
	std::vector<Color> px(w * h, MAGENTA);
	// A tile's step is 17, its 16 pixels and the gap. Tile 5 is column 1, row 1, so its top-left
	// pixel is at (2 + 17, 2 + 17) = (19, 19).
	for (uint32_t t = 0; t < 8; ++t)
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < 16; ++x) px[(2 + (t / 4) * 17 + y) * w + 2 + (t % 4) * 17 + x] = tile_pixel(t, x, y);
	image_write_png(path.c_str(), w, h, px.data());
}

// The white marker covers only the left half of the top row, so a flip across either axis moves it
// and shows up in the picture.
void write_solid_png(const std::string& path, int w, int h, Color c) {
	std::vector<Color> px(w * h, c);
	for (int x = 0; x < w / 2; ++x) px[x] = COLOR_RGBA(255, 255, 255, 255);  // top edge marker
	image_write_png(path.c_str(), w, h, px.data());
}

// Eight tiles take gids 1 to 8 when firstgid is 1. Local tile 5, gid 6 in the maps, is animated
// with frames of unequal length, so the converter has to express 100 and 300 ms in equal steps.
// The trans colour is the MAGENTA that write_terrain paints.
const char* TERRAIN_TSX = R"(<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.8" tiledversion="1.8.2" name="terrain" tilewidth="16" tileheight="16" spacing="1" margin="2" tilecount="8" columns="4">
 <image source="terrain.png" trans="ff00ff" width="74" height="37"/>
 <tile id="5">
  <animation>
   <frame tileid="5" duration="100"/>
   <frame tileid="6" duration="300"/>
  </animation>
 </tile>
</tileset>
)";

// A tileset made of separate images, one per tile, which is why columns is 0. Its firstgid of 9
// follows the 8 terrain tiles, so gid 9 is the tile with the solid property and gid 10 is the
// plain one.
const char* PROPS_TILESET = R"( <tileset firstgid="9" name="props" tilewidth="16" tileheight="16" tilecount="2" columns="0">
  <grid orientation="orthogonal" width="1" height="1"/>
  <tile id="0">
   <properties>
    <property name="solid" type="bool" value="true"/>
   </properties>
   <image width="16" height="16" source="prop0.png"/>
  </tile>
  <tile id="1">
   <image width="16" height="16" source="prop1.png"/>
  </tile>
 </tileset>
)";

// TMX keeps a cell's flips in the top bits of its gid: horizontal, vertical and diagonal. The rest
// of the number is the tile itself, so 2 | FH is tile 2 mirrored left to right.
const uint32_t FH = 0x80000000u, FV = 0x40000000u, FD = 0x20000000u;

// The feature map's two drawn layers, 8 x 6.
std::vector<uint32_t> ground_gids() {
	std::vector<uint32_t> g(48);
	// The pattern runs through gids 1 to 5 along the diagonals and leaves out the animated gid 6.
	// Cell 47 is column 7, row 5: (7 + 5) % 5 = 2, so it gets gid 3. Cells 9 to 13, in row 1, are
	// then replaced by the special cases.
	for (uint32_t i = 0; i < 48; ++i) g[i] = 1 + (i % 8 + i / 8) % 5;
	g[9] = 2 | FH;
	g[10] = 2 | FV;
	g[11] = 2 | FD;
	g[12] = 2 | FH | FD;  // a quarter turn clockwise
	g[13] = 4;            // the hole over nothing
	return g;
}

std::vector<uint32_t> deco_gids() {
	// Gid 0 is an empty cell, so the ground shows through wherever nothing is set below. Indices
	// are x + y * 8; the solid tile at (5, 3) is the one the feature test expects in the collision
	// bits.
	std::vector<uint32_t> g(48, 0);
	g[0] = 4;            // the hole over ground
	g[2 + 3 * 8] = 6;    // animated
	g[5 + 3 * 8] = 9;    // solid by property
	g[6 + 4 * 8] = 10 | FH;
	return g;
}

std::string csv(const std::vector<uint32_t>& g, uint32_t width) {
	std::string s = "\n";
	for (size_t i = 0; i < g.size(); ++i) {
		s += std::to_string(g[i]);
		// A comma follows each value but the last, including the one at the end of a row, where
		// the line break comes after it. A comma after the very last value would leave an empty
		// entry.
		if (i + 1 < g.size()) s += ",";
		if ((i + 1) % width == 0) s += "\n";
	}
	return s;
}

// Shifting the bytes out one by one gives the little-endian order that TMX asks for, whatever the
// machine's own order. Gid 2 with FH set, 0x80000002, becomes the bytes 02 00 00 80.
std::string le_bytes(const std::vector<uint32_t>& g) {
	std::string b;
	for (uint32_t v : g)
		for (int k = 0; k < 4; ++k) b.push_back((char)(v >> (8 * k)));
	return b;
}

std::string base64(const std::string& in) {
	static const char* d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	for (size_t i = 0; i < in.size(); i += 3) {
		// Three bytes make one 24-bit number, which is cut into four 6-bit indices; bytes past the
		// end count as zero and their characters become '='. The single byte 0x02 gives indices 0
		// and 32, so "Ag==". The uint8_t casts keep a byte of 0x80 or more from being
		// sign-extended over the other bits.
		uint32_t v = (uint8_t)in[i] << 16;
		if (i + 1 < in.size()) v |= (uint8_t)in[i + 1] << 8;
		if (i + 2 < in.size()) v |= (uint8_t)in[i + 2];
		out += d[v >> 18];
		out += d[(v >> 12) & 63];
		out += i + 1 < in.size() ? d[(v >> 6) & 63] : '=';
		out += i + 2 < in.size() ? d[v & 63] : '=';
	}
	return out;
}

std::string deflate_as(const std::string& in, int window_bits) {
	z_stream z = {};
	// In zlib window_bits also picks the wrapper: 15 writes a zlib stream and 31, which is 15 +
	// 16, a gzip one. The output is sized from deflateBound, so one call with Z_FINISH can write
	// the whole stream, and total_out then gives its true length.
	deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
	std::string out(deflateBound(&z, in.size()) + 32, '\0');
	z.next_in = (Bytef*)in.data();
	z.avail_in = (uInt)in.size();
	z.next_out = (Bytef*)&out[0];
	z.avail_out = (uInt)out.size();
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

// <data> of a layer in one of Tiled's encodings.
std::string data_element(const std::vector<uint32_t>& g, uint32_t width, const std::string& form) {
	if (form == "csv") return "<data encoding=\"csv\">" + csv(g, width) + "</data>";
	if (form == "xml") {
		std::string s = "<data>\n";
		// An empty cell is written as a tile element without a gid, so every cell still has its
		// element and the count stays width times height.
		for (uint32_t v : g) s += v ? "   <tile gid=\"" + std::to_string(v) + "\"/>\n" : "   <tile/>\n";
		return s + "  </data>";
	}
	// The remaining forms share the base64 wrapping and differ only in how raw is packed first.
	// For "base64" none of the tests below match, so the bytes stay uncompressed and no
	// compression attribute is written.
	std::string raw = le_bytes(g), attr;
	if (form == "zlib") raw = deflate_as(raw, 15), attr = " compression=\"zlib\"";
	if (form == "gzip") raw = deflate_as(raw, 31), attr = " compression=\"gzip\"";
	if (form == "zstd") {
		// The buffer starts at the largest size the compressed data can need and is then cut to
		// the size that ZSTD_compress returns.
		std::string out(ZSTD_compressBound(raw.size()), '\0');
		out.resize(ZSTD_compress(&out[0], out.size(), raw.data(), raw.size(), 3));
		raw = out, attr = " compression=\"zstd\"";
	}
	return "<data encoding=\"base64\"" + attr + ">\n   " + base64(raw) + "\n  </data>";
}

std::string feature_tmx(const std::string& form) {
	// Only the deco layer is written in the given form, the others are CSV in every variant, so
	// the converter's output must not depend on form. The hidden layers test two ways of being
	// left out: "secret" is hidden itself, "buried" only through its group. The layer named
	// "collision" is hidden too, but its cells (7, 5) and (0, 5) must still end up solid.
	return R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" tiledversion="1.8.2" orientation="orthogonal" renderorder="right-down" width="8" height="6" tilewidth="16" tileheight="16" infinite="0" nextlayerid="8" nextobjectid="3">
 <tileset firstgid="1" source="terrain.tsx"/>
)" + std::string(PROPS_TILESET) + R"( <group id="1" name="world">
  <layer id="2" name="ground" width="8" height="6">
  )" + data_element(ground_gids(), 8, "csv") + R"(
  </layer>
  <layer id="3" name="deco" width="8" height="6">
  )" + data_element(deco_gids(), 8, form) + R"(
  </layer>
  <layer id="4" name="secret" width="8" height="6" visible="0">
  )" + data_element(std::vector<uint32_t>(48, 3), 8, "csv") + R"(
  </layer>
 </group>
 <layer id="5" name="collision" width="8" height="6" visible="0">
  )" + data_element([] { std::vector<uint32_t> g(48, 0); g[7 + 5 * 8] = 1; g[0 + 5 * 8] = 1; return g; }(), 8, "csv") + R"(
 </layer>
 <objectgroup id="6" name="things">
  <object id="1" gid="10" x="32" y="48" width="16" height="16"/>
  <object id="2" x="70" y="20"/>
 </objectgroup>
 <group id="7" name="off" visible="0">
  <layer id="8" name="buried" width="8" height="6">
  )" + data_element(std::vector<uint32_t>(48, 3), 8, "csv") + R"(
  </layer>
 </group>
</map>
)";
}

// A folder holding the feature map's tilesets and images.
void write_feature_assets(const TempDir& dir) {
	// The feature map and its tilesets name these files without a folder, so a map that uses them
	// has to be written into the same folder.
	write_terrain(dir.file("terrain.png"));
	write_file(dir.file("terrain.tsx"), TERRAIN_TSX);
	write_solid_png(dir.file("prop0.png"), 16, 16, COLOR_RGBA(250, 150, 20, 255));
	write_solid_png(dir.file("prop1.png"), 16, 16, COLOR_RGBA(20, 220, 220, 255));
}

// ---------------------------------------------------------------------------
// Engine render against Tiled's

class Tiled2Btm : public ::testing::Test {
protected:
	TempDir dir;
	void SetUp() override {
		// The same black that expect_same_picture wants beyond the map's edge and that on_black
		// puts behind see-through pixels.
		video_clear_color(BLACK);
		video_init(W, H, "tiled2btm");
	}
	void TearDown() override { video_close(); }

	// Tiled's picture of the map at `ms` into its animations. Object layers
	// are not drawn by the engine: their BTM objects are only positions.
	Png tiled_render(const std::string& tmx, uint32_t ms, const char* objects = nullptr) {
		// Each call overwrites the same picture file, which is fine because Png holds the pixels
		// in memory. A failed run is recorded with EXPECT, since a gtest ASSERT cannot be used in
		// a function that returns a value.
		std::string png = dir.file("tiled.png");
		std::vector<std::string> argv = {RASTERIZER, "--advance-animations", std::to_string(ms), tmx, png};
		// The option goes in right after the program's name, ahead of the map and picture names.
		// Without it Tiled would draw tile objects, such as the feature map's object with gid 10,
		// which the engine leaves out.
		if (objects) argv.insert(argv.begin() + 1, {"--hide-layer", objects});
		ProcessResult r = run_process(argv, dir.path, qt_env(dir));
		EXPECT_EQ(r.exit_code, 0) << r.err;
		return Png(png);
	}

	// The engine draws the BTM at zoom 1 with world (x0, y0) at the window's
	// top-left; every pixel must match Tiled's (black beyond the map).
	void expect_same_picture(const std::string& btm, const Png& want, float x0, float y0, uint32_t ms) {
		// Stops the comparison when Tiled's picture could not be loaded. It leaves only this
		// helper, not the calling test.
		ASSERT_GT(want.w, 0);
		Tilemap* map = tilemap_load(btm.c_str());
		// The camera is set by its centre, so half the window is added to the wanted corner: a
		// view from x0 = 1024 has its centre at 1024 + 128 = 1152.
		map->camera_center = vec2(x0 + W / 2, y0 + H / 2);
		tilemap_render(map, rectf(0, 0, W, H), (float)ms);
		video_present();
		Frame f = grab_frame(W, H);
		tilemap_free(map);
		int bad = 0;
		for (uint32_t y = 0; y < H; ++y)
			for (uint32_t x = 0; x < W; ++x) {
				int wx = (int)x0 + (int)x, wy = (int)y0 + (int)y;
				// The bounds are only tested on the right and at the bottom, so x0 and y0 must not
				// be negative, or the pixel index would fall outside the picture.
				Color c = wx < want.w && wy < want.h ? want.on_black(wx, wy) : BLACK;
				// Each mismatch is counted, but only the first five are printed, so a shifted
				// picture does not bury the log under 65536 messages.
				if (!near_rgb(f.at(x, y), c, 2) && ++bad <= 5)
					ADD_FAILURE() << "pixel " << wx << "," << wy << ": " << near_rgb(f.at(x, y), c, 2).message();
			}
		EXPECT_EQ(bad, 0);
	}
};

// Tiled's own example: an external tileset with margin and spacing, zlib
// layer data; and the same map after Tiled itself wrote it as JSON with a
// JSON tileset.
TEST_F(Tiled2Btm, TiledsExampleMapMatchesTiledsRender) {
	ProcessResult r = convert(dir.path, {DESERT, dir.file("desert.btm")});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// An empty error stream also means that no warning about dropped content was given for this
	// map.
	EXPECT_EQ(r.err, "");
	Png want = tiled_render(DESERT, 0);
	expect_same_picture(dir.file("desert.btm"), want, 0, 0, 0);
	// The second view is the map's bottom-right corner: the map is 1280 pixels on a side, so it
	// starts at 1280 - 256 = 1024 each way.
	expect_same_picture(dir.file("desert.btm"), want, 1280 - W, 1280 - H, 0);

	// Tiled's JSON writer: map and tileset. Same output bytes, same name.
	write_file(dir.file("json/keep"), "");
	// Works on copies in the test's folder, because the exports write their results beside the map
	// and the tileset. The image is copied along, since the tileset finds it by its relative name.
	std::string src = dir.file("json/desert.tmx");
	write_file(src, read_file(DESERT));
	write_file(dir.file("json/desert.tsx"), read_file("/usr/share/doc/tiled/examples/desert.tsx"));
	write_file(dir.file("json/tmw_desert_spacing.png"), read_file("/usr/share/doc/tiled/examples/tmw_desert_spacing.png"));
	ASSERT_EQ(run_process({TILED, "--export-tileset", "json", "desert.tsx", "desert.tsj"}, dir.file("json"), qt_env(dir)).exit_code, 0);
	ASSERT_EQ(run_process({TILED, "--export-map", "json", "desert.tmx", "desert.tmj"}, dir.file("json"), qt_env(dir)).exit_code, 0);
	std::string tmj = read_file(dir.file("json/desert.tmj"));
	// The exported map still refers to the TMX-style tileset, so the reference is turned to the
	// exported JSON one. Both names are 10 characters long; without this step the JSON tileset
	// would not be read at all.
	size_t at = tmj.find("desert.tsx");
	ASSERT_NE(at, std::string::npos);
	tmj.replace(at, 10, "desert.tsj");
	write_file(dir.file("json/desert.tmj"), tmj);
	write_file(dir.file("a/keep"), "");
	write_file(dir.file("b/keep"), "");
	// Both outputs are called m.btm, in separate folders, and get an empty -p. The BTM holds the
	// names of its images, so a different base name or folder in them would make the bytes differ
	// even for equal maps.
	ASSERT_EQ(convert(dir.path, {DESERT, "a/m.btm", "-p", ""}).exit_code, 0);
	r = convert(dir.path, {"json/desert.tmj", "b/m.btm", "-p", ""});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	EXPECT_EQ(read_file(dir.file("a/m.btm")), read_file(dir.file("b/m.btm")));
	EXPECT_EQ(read_file(dir.file("a/m-0.png")), read_file(dir.file("b/m-0.png")));
}

// Every layer encoding, Tiled's re-saved TMX and its JSON give one BTM; its
// render matches Tiled's at several animation times.
TEST_F(Tiled2Btm, FeatureMapInEveryFormMatchesTiled) {
	write_feature_assets(dir);
	const char* forms[] = {"csv", "xml", "base64", "zlib", "gzip", "zstd"};
	// Holds the CSV form's output, the first one made; every later form and both re-saved maps are
	// compared with it byte for byte.
	std::string first;
	for (const char* form : forms) {
		write_file(dir.file(std::string("f-") + form + ".tmx"), feature_tmx(form));
		write_file(dir.file(std::string("out-") + form + "/keep"), "");
		ProcessResult r = convert(dir.path, {std::string("f-") + form + ".tmx", std::string("out-") + form + "/m.btm", "-p", ""});
		ASSERT_EQ(r.exit_code, 0) << form << ": " << r.err;
		std::string bytes = read_file(dir.file(std::string("out-") + form + "/m.btm"));
		if (first.empty()) first = bytes;
		EXPECT_EQ(bytes, first) << form;
	}
	// Tiled re-saves the map in both its formats.
	ASSERT_EQ(run_process({TILED, "--export-map", "tmx", "f-zstd.tmx", "saved.tmx"}, dir.path, qt_env(dir)).exit_code, 0);
	// The JSON is saved from the CSV form and the TMX from the zstd form, so Tiled itself also has
	// to accept the zstd data made by data_element.
	ASSERT_EQ(run_process({TILED, "--export-map", "json", "f-csv.tmx", "saved.tmj"}, dir.path, qt_env(dir)).exit_code, 0);
	for (const char* saved : {"saved.tmx", "saved.tmj"}) {
		write_file(dir.file(std::string("out-") + saved + "/keep"), "");
		ProcessResult r = convert(dir.path, {saved, std::string("out-") + saved + "/m.btm", "-p", ""});
		ASSERT_EQ(r.exit_code, 0) << saved << ": " << r.err;
		EXPECT_EQ(read_file(dir.file(std::string("out-") + saved + "/m.btm")), first) << saved;
	}

	// The content: drawn layers only, collision from the layer and the
	// property, objects by their top-left tile, the animation as a run.
	Btm b(dir.file("out-csv/m.btm"));
	// Everything below reads through b.map(), so the test has to stop here if the file did not
	// parse.
	ASSERT_EQ(b.status, BTM_OK);
	Tilemap* m = b.map();
	EXPECT_EQ(m->width, 8u);
	EXPECT_EQ(m->height, 6u);
	// The two are the visible tile layers. "secret", "buried" and "collision" must not be among
	// them.
	ASSERT_EQ(m->n_layers, 2u);
	EXPECT_STREQ(m->layers[0].name, "ground");
	EXPECT_STREQ(m->layers[1].name, "deco");
	// All 48 cells are checked, not just the three solid ones, so a stray bit or a reversed bit
	// order fails too.
	for (uint32_t y = 0; y < 6; ++y)
		for (uint32_t x = 0; x < 8; ++x)
			EXPECT_EQ(b.solid(x, y), (x == 7 && y == 5) || (x == 0 && y == 5) || (x == 5 && y == 3)) << x << "," << y;
	ASSERT_EQ(m->n_objects, 2u);
	EXPECT_EQ(m->objects[0].id, 1u);
	EXPECT_EQ(m->objects[0].pos.x, 32.0f);
	EXPECT_EQ(m->objects[0].pos.y, 32.0f);  // bottom at 48: its tile is row 2
	// A position is rounded down to its tile's corner: the object at (70, 20) is in cell (4, 1),
	// which starts at (64, 16).
	EXPECT_EQ(m->objects[1].pos.x, 64.0f);
	EXPECT_EQ(m->objects[1].pos.y, 16.0f);
	ASSERT_EQ(m->n_tilesets, 2u);
	EXPECT_STREQ(b.data.tex_names[0], "m-0.png");  // -p "": the file name alone
	ASSERT_EQ(m->tilesets[0].n_anims, 1u);
	// With slots of 100 ms the second frame, 300 ms long, takes three of them. last is the final
	// slot itself, not one past it, which is why four slots give a difference of 3.
	EXPECT_EQ(m->tilesets[0].anims[0].frame_time, 100.0f);
	EXPECT_EQ(m->tilesets[0].anims[0].last - m->tilesets[0].anims[0].first, 3u);  // 100 + 300 ms: 4 slots
	Png img(dir.file("out-csv/m-0.png"));
	// A sheet of 8 or of 16 tiles across is accepted, so this test does not fix the exact packing.
	EXPECT_TRUE(img.w == 16 * 8 || img.w == 16 * 16) << img.w;

	// Default names are the images' paths as given; the engine finds them.
	ProcessResult r = convert(dir.path, {dir.file("f-csv.tmx"), dir.file("full.btm")});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// The animation lasts 400 ms in all. Time 0 shows its first frame, 150 and 250 fall into
	// different slots of the second, and 420 wraps round to 20 and shows the first again.
	for (uint32_t ms : {0u, 150u, 250u, 420u}) {
		SCOPED_TRACE(ms);
		expect_same_picture(dir.file("full.btm"), tiled_render(dir.file("f-csv.tmx"), ms, "things"), 0, 0, ms);
	}
}

// 1200 tiles of 4 pixels in a 40-column image: repacked into 32-column
// images and split in two BTM tilesets, the picture unchanged.
TEST_F(Tiled2Btm, LargeTilesetsAreRepackedAndSplit) {
	const int cols = 40, rows = 30;
	std::vector<Color> px(cols * 4 * rows * 4);
	// Red tells the tile's column and green its row, in steps of 6 and 8, so a tile put in the
	// wrong place differs by more than the 2 passed to near_rgb. Blue and the brighter left edge
	// vary inside a tile. The largest values are 237, 232 and 250, so no channel overflows.
	for (int y = 0; y < rows * 4; ++y)
		for (int x = 0; x < cols * 4; ++x)
			px[y * cols * 4 + x] = COLOR_RGBA(6 * (x / 4) + (x % 4 == 0 ? 3 : 0), 8 * (y / 4), 250 - 2 * (x % 4 + y % 4), 255);
	image_write_png(dir.file("big.png").c_str(), cols * 4, rows * 4, px.data());
	std::vector<uint32_t> g(cols * rows);
	// Each cell shows its own tile, 1 to 1200, so the drawn map looks like the source image and
	// each of the tiles is checked once.
	for (uint32_t i = 0; i < g.size(); ++i) g[i] = i + 1;
	write_file(dir.file("big.tmx"), R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" tiledversion="1.8.2" orientation="orthogonal" renderorder="right-down" width="40" height="30" tilewidth="4" tileheight="4" infinite="0" nextlayerid="2" nextobjectid="1">
 <tileset firstgid="1" name="big" tilewidth="4" tileheight="4" tilecount="1200" columns="40">
  <image source="big.png" width="160" height="120"/>
 </tileset>
 <layer id="1" name="all" width="40" height="30">
  )" + data_element(g, 40, "zlib") + R"(
 </layer>
</map>
)");
	ProcessResult r = convert(dir.path, {dir.file("big.tmx"), dir.file("big.btm")});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	Btm b(dir.file("big.btm"));
	ASSERT_EQ(b.status, BTM_OK);
	EXPECT_EQ(b.map()->n_tilesets, 2u);
	Png p0(dir.file("big-0.png")), p1(dir.file("big-1.png"));
	// 128 pixels are 32 columns of 4-pixel tiles, against 40 columns in the source image.
	EXPECT_EQ(p0.w, 128);
	EXPECT_EQ(p0.h, 128);
	EXPECT_EQ(p1.w, 128);
	EXPECT_EQ(p1.h, 32);  // 177 tiles: 6 rows, rounded up to 8
	expect_same_picture(dir.file("big.btm"), tiled_render(dir.file("big.tmx"), 0), 0, 0, 0);
}

// An infinite map's chunks, negative coordinates included, make the same
// BTM as a finite map of their bounding box.
TEST_F(Tiled2Btm, InfiniteMapsAreFlattenedToTheChunksBox) {
	write_feature_assets(dir);
	// Finite 48 x 32 reference; the infinite map's cell (x, y) is (x + 16, y + 16).
	auto gid_at = [](int x, int y, int layer) -> uint32_t {
		// Fills the square from -16 to 15 both ways with gids 1 to 8. Adding 16 to each coordinate
		// keeps the sum from being negative, so the remainder is too: cell (-13, -7) gives 3 + 9 =
		// 12, 12 % 8 = 4, gid 5.
		if (layer == 0) return (x >= -16 && x < 16 && y >= -16 && y < 16) ? 1 + (uint32_t)((x + 16 + y + 16) % 8) : 0;
		// The second layer lies wholly to the right of the first, at x from 16 to 31. The box must
		// therefore cover the chunks of both layers: x from -16 to 31 is 48 cells, y from -16 to
		// 15 is 32.
		return (x >= 16 && x < 32 && y >= -16 && y < 0 && (x + y) % 3 == 0) ? 4 : 0;
	};
	std::vector<uint32_t> a(48 * 32), b(48 * 32);
	for (int y = 0; y < 32; ++y)
		for (int x = 0; x < 48; ++x) {
			a[x + y * 48] = gid_at(x - 16, y - 16, 0);
			b[x + y * 48] = gid_at(x - 16, y - 16, 1);
		}
	// cx and cy are the cell coordinates of the chunk's top-left corner, and its 256 gids are 16
	// rows of 16.
	auto chunk = [&](int cx, int cy, int layer) {
		std::vector<uint32_t> c(256);
		for (int y = 0; y < 16; ++y)
			for (int x = 0; x < 16; ++x) c[x + y * 16] = gid_at(cx + x, cy + y, layer);
		return "<chunk x=\"" + std::to_string(cx) + "\" y=\"" + std::to_string(cy) + "\" width=\"16\" height=\"16\">" +
			csv(c, 16) + "</chunk>\n";
	};
	// Ends inside the map element's opening tag, since the two maps go on with different sizes and
	// a different infinite attribute.
	const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" tiledversion="1.8.2" orientation="orthogonal" renderorder="right-down" )";
	const std::string objects = R"( <objectgroup id="3" name="o">
  <object id="4" x="-200" y="-100"/>
 </objectgroup>
)";
	// The stated size, 30 x 20, deliberately agrees with nothing in the chunks: the result has to
	// be 48 x 32, taken from the chunks alone.
	write_file(dir.file("inf.tmx"), head + R"(width="30" height="20" tilewidth="16" tileheight="16" infinite="1" nextlayerid="4" nextobjectid="5">
 <tileset firstgid="1" source="terrain.tsx"/>
 <layer id="1" name="a" width="30" height="20">
  <data encoding="csv">
)" + chunk(-16, -16, 0) + chunk(0, -16, 0) + chunk(-16, 0, 0) + chunk(0, 0, 0) + R"(  </data>
 </layer>
 <layer id="2" name="b" width="30" height="20">
  <data encoding="csv">
)" + chunk(16, -16, 1) + R"(  </data>
 </layer>
)" + objects + "</map>\n");
	// The object is the infinite map's one moved by 16 cells of 16 pixels: -200 + 256 = 56 and
	// -100 + 256 = 156.
	write_file(dir.file("fin.tmx"), head + R"(width="48" height="32" tilewidth="16" tileheight="16" infinite="0" nextlayerid="4" nextobjectid="5">
 <tileset firstgid="1" source="terrain.tsx"/>
 <layer id="1" name="a" width="48" height="32">
  )" + data_element(a, 48, "csv") + R"(
 </layer>
 <layer id="2" name="b" width="48" height="32">
  )" + data_element(b, 48, "csv") + R"(
 </layer>
 <objectgroup id="3" name="o">
  <object id="4" x="56" y="156"/>
 </objectgroup>
</map>
)");
	write_file(dir.file("i/keep"), "");
	write_file(dir.file("f/keep"), "");
	// The -p text is put in front of the image's file name as it stands, so the slash has to be
	// part of it to get "maps/m-0.png".
	ProcessResult r = convert(dir.path, {"inf.tmx", "i/m.btm", "-p", "maps/"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	ASSERT_EQ(convert(dir.path, {"fin.tmx", "f/m.btm", "-p", "maps/"}).exit_code, 0);
	EXPECT_EQ(read_file(dir.file("i/m.btm")), read_file(dir.file("f/m.btm")));
	Btm m(dir.file("i/m.btm"));
	ASSERT_EQ(m.status, BTM_OK);
	EXPECT_EQ(m.map()->width, 48u);
	EXPECT_EQ(m.map()->height, 32u);
	EXPECT_STREQ(m.data.tex_names[0], "maps/m-0.png");
	// (-200, -100) is cell (-13, -7): (3, 9) in the box.
	EXPECT_EQ(m.map()->objects[0].pos.x, 48.0f);
	EXPECT_EQ(m.map()->objects[0].pos.y, 144.0f);
}

// ---------------------------------------------------------------------------
// What BTM cannot hold

std::string small_map(const std::string& map_attrs, const std::string& body) {
	// The map is 2 x 2 cells, which has to agree with what layer() writes. map_attrs must give the
	// orientation and the tile size, since neither is set here.
	return R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" tiledversion="1.8.2" )" + map_attrs + R"( renderorder="right-down" width="2" height="2" infinite="0" nextlayerid="30" nextobjectid="9">
)" + body + "</map>\n";
}

const std::string ORTHO16 = R"(orientation="orthogonal" tilewidth="16" tileheight="16")";
const std::string TERRAIN_REF = " <tileset firstgid=\"1\" source=\"terrain.tsx\"/>\n";

std::string layer(const std::string& name, const std::string& extra = "") {
	// Uses gids 1 to 4, so the map needs a tileset covering them. extra goes straight into the
	// opening tag and must begin with a space. Every layer gets id 1, even when a map holds
	// several; they differ by name.
	return " <layer id=\"1\" name=\"" + name + "\" width=\"2\" height=\"2\"" + extra + ">\n  <data encoding=\"csv\">\n1,2,\n3,4\n</data>\n </layer>\n";
}

TEST_F(Tiled2Btm, WhatBtmCannotHoldIsRefused) {
	write_feature_assets(dir);
	write_solid_png(dir.file("small.png"), 8, 8, COLOR_RGBA(9, 9, 9, 255));
	std::string many;
	for (int i = 0; i < 17; ++i) many += layer("l" + std::to_string(i));
	struct Case {
		// Each map has one thing wrong and is otherwise ordinary, so the expected message can only
		// come from that one thing.
		std::string tmx, message;
	} cases[] = {
		{small_map(R"(orientation="isometric" tilewidth="16" tileheight="16")", TERRAIN_REF + layer("a")),
		 "orientation \"isometric\""},
		{small_map(ORTHO16, TERRAIN_REF + R"( <tileset firstgid="9" name="giant" tilewidth="32" tileheight="32" tilecount="1" columns="1">
  <image source="terrain.png" width="74" height="37"/>
 </tileset>
)" + layer("a")), "tileset giant has 32x32 tiles"},
		{small_map(ORTHO16, TERRAIN_REF + many), "17 drawn tile layers"},
		{small_map(ORTHO16, R"( <tileset firstgid="1" name="odd" tilewidth="16" tileheight="16" tilecount="4" columns="0">
  <tile id="0"><image width="8" height="8" source="small.png"/></tile>
  <tile id="1"><image width="16" height="16" source="prop0.png"/></tile>
  <tile id="2"><image width="16" height="16" source="prop0.png"/></tile>
  <tile id="3"><image width="16" height="16" source="prop0.png"/></tile>
 </tileset>
)" + layer("a")), "tileset odd: image of tile 0 is 8x8"},
	};
	for (const Case& c : cases) {
		write_file(dir.file("bad.tmx"), c.tmx);
		ProcessResult r = convert(dir.path, {"bad.tmx", "bad.btm"});
		EXPECT_EQ(r.exit_code, 1) << c.message;
		EXPECT_NE(r.err.find("bad.tmx"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		// The output names are the same for every case, so a refusal that still wrote a map or an
		// image would be caught, here or in the next round.
		EXPECT_FALSE(file_present(dir.file("bad.btm"))) << c.message;
		EXPECT_FALSE(file_present(dir.file("bad-0.png"))) << c.message;
	}
	// A collision layer asked for by name must exist.
	write_file(dir.file("bad.tmx"), small_map(ORTHO16, TERRAIN_REF + layer("a")));
	ProcessResult r = convert(dir.path, {"-c", "walls", "bad.tmx", "bad.btm"});
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_NE(r.err.find("no tile layer named \"walls\""), std::string::npos) << r.err;
	// Usage errors: status 2 with the usage text.
	r = convert(dir.path, {"bad.tmx"});
	EXPECT_EQ(r.exit_code, 2);
	EXPECT_NE(r.err.find("usage: tiled2btm"), std::string::npos);
	// Help that was asked for is a success: status 0 and the text on standard output, while a
	// missing argument gives status 2 and the text on standard error.
	r = convert(dir.path, {"-h"});
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_NE(r.out.find("time.ms_current()"), std::string::npos);
}

// Tiles of any size: the tileset image is packed as it comes and the engine
// loads it whatever its sides.
TEST_F(Tiled2Btm, TilesThatAreNotPowersOfTwoConvertAndDraw) {
	write_feature_assets(dir);
	std::string tmx = dir.file("t24.tmx");
	// Read as 24-pixel tiles without margin or spacing, the 74 x 37 image yields three tiles in
	// one row. The layer is written out here because layer() uses gid 4, which this tileset does
	// not have.
	write_file(tmx, small_map(R"(orientation="orthogonal" tilewidth="24" tileheight="24")", R"( <tileset firstgid="1" name="t24" tilewidth="24" tileheight="24" tilecount="3" columns="3">
  <image source="terrain.png" width="74" height="37"/>
 </tileset>
)" + std::string(" <layer id=\"1\" name=\"a\" width=\"2\" height=\"2\">\n  <data encoding=\"csv\">\n1,2,\n3,2\n</data>\n </layer>\n")));
	ProcessResult r = convert(dir.path, {"t24.tmx", dir.file("t24.btm")});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	expect_same_picture(dir.file("t24.btm"), tiled_render(tmx, 0), 0, 0, 0);
}

TEST_F(Tiled2Btm, VisibleLossesAreListed) {
	write_feature_assets(dir);
	// Each layer carries a different attribute that BTM does not keep, so each warning has its own
	// cause. The conversion still succeeds: these losses are reported, not refused.
	std::string body = TERRAIN_REF + layer("a", " opacity=\"0.5\"") + layer("b", " tintcolor=\"#ff0000\"") +
		layer("c", " offsetx=\"3\"") + layer("d", " parallaxx=\"0.5\"") + R"( <imagelayer id="9" name="sky">
  <image source="terrain.png" width="74" height="37"/>
 </imagelayer>
 <objectgroup id="10" name="o">
  <object id="1" name="door" x="3" y="4" width="10" height="10"/>
  <object id="2" x="3" y="4"><ellipse/></object>
  <object id="3" x="3" y="4"><properties><property name="hp" type="int" value="3"/></properties></object>
 </objectgroup>
)";
	write_file(dir.file("lossy.tmx"), small_map(ORTHO16, body));
	ProcessResult r = convert(dir.path, {"lossy.tmx", "lossy.btm"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	for (const char* what : {"layer opacity", "layer tint colours", "layer offsets", "layer parallax factors", "image layers",
	                         "object shapes"})
		EXPECT_NE(r.err.find(std::string("tiled2btm: warning: lossy.tmx: dropped ") + what), std::string::npos)
			<< what << "\n" << r.err;
	// Names, sizes and properties are kept now.
	EXPECT_EQ(r.err.find("object names"), std::string::npos) << r.err;
	Btm b(dir.file("lossy.btm"));
	ASSERT_EQ(b.status, BTM_OK);
	// Dropping an attribute must not drop its layer, and the ellipse stays as an object without
	// its shape. The image layer does not count as a tile layer.
	EXPECT_EQ(b.map()->n_layers, 4u);
	EXPECT_EQ(b.map()->n_objects, 3u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Data that reaches the scripts: objects, tile properties, collision kinds

const char* DATA_TMX = R"(<?xml version="1.0" encoding="UTF-8"?>
<map version="1.10" tiledversion="1.10.2" orientation="orthogonal" renderorder="right-down" width="4" height="3" tilewidth="16" tileheight="16" infinite="0" nextlayerid="6" nextobjectid="5">
 <tileset firstgid="1" name="terrain" tilewidth="16" tileheight="16" spacing="1" margin="2" tilecount="8" columns="4">
  <image source="terrain.png" trans="ff00ff" width="74" height="37"/>
  <tile id="1">
   <properties>
    <property name="kind" value="lava"/>
    <property name="damage" type="int" value="-7"/>
    <property name="glow" type="color" value="#80ff2010"/>
   </properties>
  </tile>
  <tile id="2">
   <properties>
    <property name="oneway" type="bool" value="true"/>
    <property name="friction" type="float" value="0.25"/>
    <property name="sound" type="file" value="sounds/step.wav"/>
    <property name="note">two
lines</property>
   </properties>
  </tile>
 </tileset>
 <layer id="1" name="ground" width="4" height="3">
  <data encoding="csv">
1,2,3,1,
0,0,0,0,
1,1,1,1
</data>
 </layer>
 <layer id="2" name="ladders" width="4" height="3" visible="0">
  <properties>
   <property name="kind" value="ladder"/>
  </properties>
  <data encoding="csv">
0,0,0,0,
0,0,0,5,
0,0,0,0
</data>
 </layer>
 <layer id="3" name="collision" width="4" height="3" visible="0">
  <data encoding="csv">
0,0,0,0,
0,0,0,0,
1,1,0,0
</data>
 </layer>
 <objectgroup id="4" name="things">
  <object id="1" name="start" type="spawn" x="20.5" y="8.25" width="12" height="20">
   <properties>
    <property name="facing" value="left"/>
    <property name="hp" type="int" value="3"/>
    <property name="speed" type="float" value="1.5"/>
    <property name="boss" type="bool" value="false"/>
    <property name="tint" type="color" value="#ff00ff00"/>
    <property name="script" type="file" value="../ai/slime.lua"/>
    <property name="target" type="object" value="2"/>
   </properties>
  </object>
  <object id="2" name="door" type="exit" x="48" y="0"/>
  <object id="3" gid="3" x="16" y="48" width="16" height="16"/>
 </objectgroup>
</map>
)";

TEST(Tiled2BtmData, ObjectsTilePropertiesAndKindsReadBack) {
	TempDir dir;
	write_terrain(dir.file("terrain.png"));
	write_file(dir.file("data.tmx"), DATA_TMX);
	ProcessResult r = convert(dir.path, {"data.tmx", "data.btm"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	// Nothing may be reported as dropped, so each kind of property used in this map has to have a
	// place in the BTM.
	EXPECT_EQ(r.err, "");
	// Tiled's own JSON of the same map gives the same file.
	ASSERT_EQ(run_process({TILED, "--export-map", "json", "data.tmx", "data.tmj"}, dir.path, qt_env(dir)).exit_code, 0);
	write_file(dir.file("j/keep"), "");
	// The JSON is compared with a second conversion of the TMX under an empty -p, not with
	// data.btm, because the image names inside must be equal for the bytes to match.
	r = convert(dir.path, {"data.tmj", "j/data.btm", "-p", ""});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	write_file(dir.file("x/keep"), "");
	ASSERT_EQ(convert(dir.path, {"data.tmx", "x/data.btm", "-p", ""}).exit_code, 0);
	EXPECT_EQ(read_file(dir.file("j/data.btm")), read_file(dir.file("x/data.btm")));

	Btm b(dir.file("data.btm"));
	ASSERT_EQ(b.status, BTM_OK);
	Tilemap* m = b.map();
	ASSERT_EQ(m->n_objects, 3u);
	const TilemapObject& start = m->objects[0];
	EXPECT_STREQ(start.name, "start");
	EXPECT_STREQ(start.type, "spawn");
	EXPECT_EQ(start.pos.x, 16.0f);  // still its tile's corner
	// Unlike pos, rect keeps the exact place and size: 20.5 + 12 = 32.5 on the right and 8.25 + 20
	// = 28.25 at the bottom.
	EXPECT_EQ(start.rect.left, 20.5f);
	EXPECT_EQ(start.rect.top, 8.25f);
	EXPECT_EQ(start.rect.right, 32.5f);
	EXPECT_EQ(start.rect.bottom, 28.25f);
	ASSERT_EQ(start.props.count, 7u);
	// The rows are in order of name, which is not the order in the TMX, so the check also proves
	// that the properties come out sorted. number holds integers, object ids and floats alike; 1.5
	// is exact in binary, so plain equality works.
	struct Want {
		const char* name;
		BtmPropType type;
		std::string text;
		double number;
	} want[] = {
		// By name.
		{"boss", BTM_PROP_BOOL, "", 0},          {"facing", BTM_PROP_STRING, "left", 0},
		{"hp", BTM_PROP_INT, "", 3},             {"script", BTM_PROP_FILE, "../ai/slime.lua", 0},
		{"speed", BTM_PROP_FLOAT, "", 1.5},      {"target", BTM_PROP_OBJECT, "", 2},
		{"tint", BTM_PROP_COLOR, "", 0},
	};
	for (size_t i = 0; i < 7; ++i) {
		const TilemapProp& p = start.props.items[i];
		SCOPED_TRACE(want[i].name);
		EXPECT_STREQ(p.name, want[i].name);
		EXPECT_EQ(p.type, (uint32_t)want[i].type);
		// Only the field that belongs to the property's type is read. The bool and the colour are
		// compared with fixed values, as this object has one of each. Tiled writes colours with
		// alpha first, so #ff00ff00 is opaque green.
		switch (p.type) {
		case BTM_PROP_STRING:
		case BTM_PROP_FILE: EXPECT_EQ(std::string(p.text), want[i].text); break;
		case BTM_PROP_INT:
		case BTM_PROP_OBJECT: EXPECT_EQ(p.i, (int32_t)want[i].number); break;
		case BTM_PROP_FLOAT: EXPECT_EQ(p.f, want[i].number); break;
		case BTM_PROP_BOOL: EXPECT_FALSE(p.b); break;
		case BTM_PROP_COLOR: EXPECT_EQ(p.color, COLOR_RGBA(0, 255, 0, 255)); break;
		}
	}
	EXPECT_STREQ(m->objects[1].name, "door");
	EXPECT_STREQ(m->objects[1].type, "exit");
	EXPECT_EQ(m->objects[1].props.count, 0u);
	// A tile object: placed by its bottom-left corner, sized by its tile.
	EXPECT_EQ(m->objects[2].rect.top, 32.0f);
	// The object has y = 48 and height 16, so its top is at 48 - 16 = 32.
	EXPECT_EQ(rectf_width(m->objects[2].rect), 16.0f);
	EXPECT_STREQ(m->objects[2].name, "");

	// Tile properties by the BTM id each cell holds.
	auto props_at = [&](uint32_t x, uint32_t y) { return tilemap_tile_props(m, m->layers[0].tiles[x + 4 * y]); };
	// A tile without properties gives a null pointer, not an empty list, so callers have to test
	// it before reading count.
	EXPECT_EQ(props_at(0, 0), nullptr);
	const TilemapProps* lava = props_at(1, 0);
	ASSERT_NE(lava, nullptr);
	ASSERT_EQ(lava->count, 3u);
	// The items are in order of name again: damage, glow, kind. In the glow colour, #80ff2010, the
	// first byte 0x80 is the alpha.
	EXPECT_EQ(lava->items[0].i, -7);
	EXPECT_EQ(lava->items[1].color, COLOR_RGBA(0xff, 0x20, 0x10, 0x80));
	EXPECT_STREQ(lava->items[2].text, "lava");
	const TilemapProps* ledge = props_at(2, 0);
	ASSERT_NE(ledge, nullptr);
	ASSERT_EQ(ledge->count, 4u);
	// By name the order is friction, note, oneway, sound. The note is written as element text over
	// two lines, and its line break has to survive.
	EXPECT_EQ(ledge->items[0].f, 0.25);
	EXPECT_STREQ(ledge->items[1].text, "two\nlines");
	EXPECT_TRUE(ledge->items[2].b);
	EXPECT_STREQ(ledge->items[3].text, "sounds/step.wav");

	// Kinds: lava from the tile, ladder from the hidden layer, solid from
	// the collision layer; the one-way ledge.
	ASSERT_EQ(m->n_kinds, 3u);
	// A cell's kind is an index into these names, and "solid" comes first, so a cell made solid
	// with no kind of its own has kind 0.
	EXPECT_STREQ(m->kind_names[0], "solid");
	EXPECT_STREQ(m->kind_names[1], "lava");
	EXPECT_STREQ(m->kind_names[2], "ladder");
	// Kind 0 is also what an empty cell reports, so kind only has meaning together with solid.
	// Cell (2, 0) is solid through its tile's oneway property alone, since the collision layer is
	// empty there, and (3, 1) gets its kind from the hidden ladders layer.
	struct Cell {
		uint32_t x, y;
		bool solid;
		uint32_t kind;
		bool oneway;
	} cells[] = {
		{0, 0, false, 0, false}, {1, 0, true, 1, false}, {2, 0, true, 0, true}, {3, 0, false, 0, false},
		{0, 1, false, 0, false}, {3, 1, true, 2, false}, {0, 2, true, 0, false}, {1, 2, true, 0, false},
		{2, 2, false, 0, false},
	};
	for (const Cell& c : cells) {
		SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
		EXPECT_EQ(b.solid(c.x, c.y), c.solid);
		EXPECT_EQ(tilemap_cell_kind(m, c.x, c.y), c.kind);
		EXPECT_EQ(tilemap_cell_oneway(m, c.x, c.y), c.oneway);
	}

	// Newer Tiled writes an object's type as its class; properties of a
	// class type (nested) are not kept, and said so.
	write_file(dir.file("class.tmx"), small_map(ORTHO16, R"( <objectgroup id="2" name="o">
  <object id="1" name="door" class="exit" x="3" y="4">
   <properties>
    <property name="lock" type="class" propertytype="Lock"><properties><property name="key" value="red"/></properties></property>
    <property name="to" value="level2"/>
   </properties>
  </object>
 </objectgroup>
)"));
	// This map has neither tile layers nor tilesets, only one object, and must still convert.
	r = convert(dir.path, {"class.tmx", "class.btm"});
	ASSERT_EQ(r.exit_code, 0) << r.err;
	EXPECT_NE(r.err.find("dropped class properties"), std::string::npos) << r.err;
	Btm k(dir.file("class.btm"));
	ASSERT_EQ(k.status, BTM_OK);
	ASSERT_EQ(k.map()->n_objects, 1u);
	EXPECT_STREQ(k.map()->objects[0].type, "exit");
	// Only "to" is left: the nested "lock" is dropped as a whole, and its inner "key" must not
	// turn up as a property of the object.
	ASSERT_EQ(k.map()->objects[0].props.count, 1u);
	EXPECT_STREQ(k.map()->objects[0].props.items[0].text, "level2");
}

}  // namespace
