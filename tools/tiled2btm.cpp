// tiled2btm: turns an orthogonal Tiled map (TMX or JSON, with embedded or
// external tilesets) into a BTM tile map and one power-of-two PNG per
// tileset it draws from, laid out the way the engine's loader wants them:
// no margin or spacing, at most 32 x 32 tiles, only the tiles the map uses,
// flipped tiles baked, each animation a run of consecutive tiles.
//
//   tiled2btm [-c LAYER] [-p PREFIX] MAP OUT.btm
//
// Whatever BTM cannot hold either stops the conversion (status 1, nothing
// written) or, when only the look changes, is listed as a warning.
#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <stb_image_write.h>
#include <zlib.h>
#include <zstd.h>

#include "btm_format.h"
#include "memory.h"
#include "tilemap.h"
#include "tool_common.h"
#include "tool_image.h"
#include "utils.h"

namespace {

using json = nlohmann::json;

// BTM and engine limits.
constexpr size_t MAX_LAYERS = TILEMAP_MAX_LAYERS;
constexpr uint32_t MAX_SIDE = TILEMAP_MAX_TILES_SIDE;  // tiles per tileset row and column
// convert packs a slot number into the low ten bits of a tile id, so this product must not exceed
// 1024; a larger value would spill into the bits that hold the tileset number.
constexpr uint32_t MAX_TILES = MAX_SIDE * MAX_SIDE;    // tiles per BTM tileset
constexpr size_t MAX_TEXNAME = TILEMAP_TEXNAME_MAX;    // the loader's limit on a texture name

// Tiled keeps flips in the top bits of a global tile id.
constexpr uint32_t FLIP_H = 0x80000000u, FLIP_V = 0x40000000u, FLIP_D = 0x20000000u;
constexpr uint32_t GID_MASK = 0x0FFFFFFFu;  // bit 28 is a hexagonal turn, no use here

const char USAGE[] =
	"usage: tiled2btm [-c LAYER] [-p PREFIX] MAP OUT.btm\n"
	"  MAP        an orthogonal Tiled map: .tmx, or .tmj / .json\n"
	"  OUT.btm    the tile map; its tileset images are written beside it as\n"
	"             OUT-0.png, OUT-1.png, ...\n"
	"  -c LAYER   the layer whose tiles mark solid cells (default \"collision\");\n"
	"             it is not drawn, and may be hidden. Tiles whose boolean\n"
	"             property \"solid\" or \"collides\" is true are solid too.\n"
	"Collision kinds: a tile or tile layer with a string property \"kind\" makes\n"
	"its cells solid cells of that kind (\"lava\", \"ladder\"); one whose boolean\n"
	"\"oneway\" is true makes them platforms that stop only what falls onto\n"
	"them. A hidden layer with either property marks cells without being drawn.\n"
	"Objects keep their names, types, sizes and custom properties, and tiles\n"
	"their custom properties, in a data extension after the BTM data.\n"
	"  -p PREFIX  texture names in the BTM are PREFIX plus the image's file name\n"
	"             (default: the image paths as given by OUT.btm)\n"
	"Animation frame times are written in milliseconds: render the map with the\n"
	"time in milliseconds, tilemap.render(map, viewport, time.ms_current()).\n";

// Each kind of loss is reported once, in the order first met.
std::vector<std::string> warnings;
void warn(const std::string& what) {
	// A linear search keeps the list free of repeats and in the order of first meeting, so a map
	// with a thousand rotated objects still gives one line about rotations.
	if (std::find(warnings.begin(), warnings.end(), what) == warnings.end()) warnings.push_back(what);
}

std::string read_text(const std::string& path) {
	std::string s;
	// The reason printed comes from errno, so nothing may run between the failed read and this
	// call that could change it.
	if (tool_read_file(path.c_str(), &s) != TOOL_READ_OK) fail("cannot read %s: %s", path.c_str(), strerror(errno));
	return s;
}

std::string folder_of(const std::string& path) {
	// The slash stays on the result, which lets resolve join by plain concatenation: "maps/a.tmx"
	// gives "maps/", and a bare "a.tmx" gives "", meaning the current directory.
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string file_of(const std::string& path) {
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Paths in a map or tileset are relative to the file that names them.
std::string resolve(const std::string& base_folder, const std::string& path) {
	// An absolute path is used as it stands. An empty one stays empty rather than turning into the
	// folder, because an empty image path is what marks an image collection.
	if (path.empty() || path[0] == '/') return path;
	return base_folder + path;
}

bool has_suffix(const std::string& s, const char* suffix) {
	size_t n = strlen(suffix);
	return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// ---------------------------------------------------------------------------
// The map as read, before conversion

struct Frame {
	// The tile is a local id within the same tileset, not a global one, and ms is how long the
	// frame is shown.
	uint32_t tile, ms;
};

// A custom property as BTM keeps it.
struct Prop {
	// Only the member that belongs to the type is set by make_prop; put_props picks the same
	// member by the same type, so the two must be changed together.
	std::string name;
	BtmPropType type = BTM_PROP_STRING;
	std::string text;  // string, file
	int32_t i = 0;     // int, object
	double f = 0;
	bool b = false;
	uint32_t color = 0;  // the engine's Color: red in the low byte
};
using Props = std::vector<Prop>;

// What a tile or a layer says about collision: a "kind" string names the
// kind of its solid cells, "oneway" makes them stop only what falls onto
// them, and either makes them solid, as "solid" and "collides" do.
struct Solidity {
	bool solid = false, oneway = false;
	std::string kind;
};

// Folds a property list into one verdict. Any of the four names can set solid, and none of them
// clears it again, so the order of the properties does not decide whether the cells are solid.
Solidity solidity_of(const Props& props) {
	Solidity s;
	for (const Prop& p : props) {
		// A string property holding "true" or "1" counts as switched on too, so a flag typed as
		// text works like a real boolean. Other types, such as an int of 1, do not.
		bool on = p.type == BTM_PROP_BOOL ? p.b : p.type == BTM_PROP_STRING && (p.text == "true" || p.text == "1");
		if ((p.name == "solid" || p.name == "collides") && on) s.solid = true;
		if (p.name == "oneway" && on) s.solid = s.oneway = true;
		if (p.name == "kind" && p.type == BTM_PROP_STRING && !p.text.empty()) {
			s.solid = true;
			// The kind "solid" is the plain one: it makes the cell solid but leaves the kind
			// empty, so mark_solid registers no numbered kind for it.
			if (p.text != "solid") s.kind = p.text;
		}
	}
	return s;
}

// What a tileset says about one of its tiles, keyed by local id in SrcTileset::tiles. Tiles
// without an entry are ordinary: no properties, no animation, cut from the shared image.
struct TileInfo {
	Props props;
	std::vector<Frame> anim;
	std::string image;  // image-collection tilesets
};

struct Image {
	int w = 0, h = 0;
	std::vector<uint8_t> px;  // RGBA rows
};

struct SrcTileset {
	// The global id of this tileset's local tile 0. With firstgid 257, global id 300 is local tile
	// 43.
	uint32_t firstgid = 0;
	// The folder must be set before the tileset is read, because image paths are resolved against
	// it while reading.
	std::string name, folder;
	int tw = 0, th = 0, spacing = 0, margin = 0, columns = 0;
	uint32_t tilecount = 0;
	std::string image;  // empty for an image collection
	// The colour key: load_image makes pixels of exactly this red, green and blue fully
	// transparent.
	bool has_trans = false;
	uint8_t trans[3] = {0, 0, 0};
	std::map<uint32_t, TileInfo> tiles;
	// Both image stores start empty and are filled by tile_source on first use, so the images of a
	// tileset that no drawn layer uses are not opened.
	Image atlas;
	std::map<uint32_t, Image> singles;
};

// A rectangle of cells in map tile coordinates (chunks of infinite maps).
struct Cells {
	int64_t x = 0, y = 0;
	uint32_t w = 0, h = 0;
	// Row by row, exactly w * h entries, with the flip bits still in place. The readers enforce
	// the count, and flatten relies on it when it indexes.
	std::vector<uint32_t> gids;
};

struct SrcLayer {
	std::string name;
	std::vector<Cells> parts;
	// The collision and drawn flags are not opposites: a hidden layer whose properties mark cells
	// has both false, and only its solidity matters.
	bool collision = false;  // the collision layer: marks cells, not drawn
	bool drawn = true;
	Solidity solidity;       // from the layer's properties
};

struct SrcObject {
	uint32_t id;
	// World pixels measured from the map's cell (0, 0), with top as the upper edge even for tile
	// objects, since add_object has already converted those.
	double left, top, width, height;
	std::string name, type;
	Props props;
};

struct SrcMap {
	std::string orientation = "orthogonal";
	int tw = 0, th = 0;
	uint32_t width = 0, height = 0;
	bool infinite = false;
	std::vector<SrcTileset> tilesets;
	std::vector<SrcLayer> layers;  // drawn and collision layers, in order
	std::vector<SrcObject> objects;
	// Set once a tile layer bears the collision name. It matters only when -c was given, as a map
	// without the default "collision" layer is fine.
	bool collision_found = false;
};

struct Options {
	std::string collision = "collision";
	bool collision_given = false;
	std::string prefix;
	bool prefix_given = false;
	std::string map, out;
};

// ---------------------------------------------------------------------------
// Layer data: CSV or base64, raw, zlib, gzip or zstd

std::vector<uint8_t> base64_decode(const std::string& text) {
	// The position of a character in this string is its six-bit value, so the order of the
	// characters matters.
	static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::vector<uint8_t> out;
	uint32_t acc = 0;
	int bits = 0;
	for (char c : text) {
		// Padding and white space carry no bits. XML layer data is normally indented and broken
		// into lines, so the spaces have to be passed over.
		if (c == '=' || isspace((unsigned char)c)) continue;
		size_t v = digits.find(c);
		if (v == std::string::npos) fail("bad base64 layer data");
		// Bits that were already output drift off the top of the accumulator. At most seven are
		// pending before each shift, so 32 bits are ample. For example "AQAAAA==" yields the bytes
		// 1, 0, 0, 0, which decode_text reads as gid 1; the four bits left over are dropped.
		acc = (acc << 6) | (uint32_t)v;
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			out.push_back((uint8_t)(acc >> bits));
		}
	}
	return out;
}

// Inflates zlib or gzip data (the header tells) that must be exactly `want` bytes.
std::vector<uint8_t> inflate_exact(const std::vector<uint8_t>& in, size_t want) {
	// The spare byte exposes data that is too long: a stream of want + 1 bytes ends with the wrong
	// count, and a longer one runs out of room before its end. It also gives zlib a real buffer
	// when want is 0.
	std::vector<uint8_t> out(want + 1);
	z_stream z = {};
	// 15 is zlib's largest window, and adding 32 asks it to detect a zlib or gzip header by
	// itself, so one call serves both compressions.
	if (inflateInit2(&z, 15 + 32) != Z_OK) fail("cannot start zlib");
	z.next_in = const_cast<Bytef*>(in.data());
	z.avail_in = (uInt)in.size();
	z.next_out = out.data();
	z.avail_out = (uInt)out.size();
	int r = inflate(&z, Z_FINISH);
	// The count has to be read before inflateEnd, while the stream state is still valid to
	// consult.
	size_t got = z.total_out;
	inflateEnd(&z);
	if (r != Z_STREAM_END || got != want) fail("compressed layer data does not hold its layer's tiles");
	out.resize(want);
	return out;
}

std::vector<uint8_t> unzstd_exact(const std::vector<uint8_t>& in, size_t want) {
	// As in inflate_exact, one spare byte lets data that is one byte too long be seen; anything
	// longer makes ZSTD_decompress return an error.
	std::vector<uint8_t> out(want + 1);
	size_t got = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
	if (ZSTD_isError(got) || got != want) fail("compressed layer data does not hold its layer's tiles");
	out.resize(want);
	return out;
}

// Turns a layer's text into exactly `count` raw gids or stops the conversion. Both map formats
// come through here for encoded data, with the encoding and compression names Tiled uses.
std::vector<uint32_t> decode_text(const std::string& text, const std::string& encoding,
	const std::string& compression, size_t count) {
	std::vector<uint32_t> gids;
	if (encoding == "csv") {
		const char* p = text.c_str();
		while (*p) {
			while (*p && (isspace((unsigned char)*p) || *p == ',')) ++p;
			// Reached after trailing separators, such as the line break before the closing tag;
			// without this test strtoull would find no digits and the layer would be refused.
			if (!*p) break;
			char* end;
			// strtoull reports an overflow through errno and leaves it alone on success, so a
			// value left over from an earlier call would look like a bad number.
			errno = 0;
			unsigned long long v = strtoull(p, &end, 10);
			if (end == p || errno || v > 0xFFFFFFFFull) fail("bad CSV layer data");
			gids.push_back((uint32_t)v);
			p = end;
		}
	} else if (encoding == "base64") {
		std::vector<uint8_t> bytes = base64_decode(text);
		if (compression == "zlib" || compression == "gzip")
			bytes = inflate_exact(bytes, count * 4);
		else if (compression == "zstd")
			bytes = unzstd_exact(bytes, count * 4);
		else if (!compression.empty())
			fail("unknown layer compression \"%s\"", compression.c_str());
		// Tiled stores each gid as four bytes, lowest first; they are put together by hand so that
		// the result does not depend on the host's byte order. The bytes 1, 0, 0, 128 give
		// 0x80000001, tile 1 flipped horizontally.
		for (size_t i = 0; i + 3 < bytes.size(); i += 4)
			gids.push_back((uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
				(uint32_t)bytes[i + 3] << 24);
		if (bytes.size() % 4) fail("layer data is not a whole number of tiles");
	} else {
		fail("unknown layer encoding \"%s\"", encoding.c_str());
	}
	// The compressed forms have had their size checked already. For CSV and plain base64 this is
	// the test that keeps the grid and its declared size in step.
	if (gids.size() != count) fail("layer data holds %zu tiles, not %zu", gids.size(), count);
	return gids;
}

uint32_t checked_size(int64_t v, const char* what) {
	// The shift binds tighter than the comparison, so the limit is 1048576 and that value itself
	// is accepted. Zero passes as well, giving an empty layer or map.
	if (v < 0 || v > 1 << 20) fail("bad %s %lld", what, (long long)v);
	return (uint32_t)v;
}

// ---------------------------------------------------------------------------
// Layer and object attributes shared by both formats. A reader hands each
// element over as these few fields.

struct LayerLook {
	// The defaults are the values that leave a layer unchanged, so warn_look can treat anything
	// else as a look that gets lost.
	double opacity = 1, offsetx = 0, offsety = 0, parallaxx = 1, parallaxy = 1;
	std::string tint;
};

// Groups pass through here too: their offset or opacity would apply to the layers inside them, and
// the conversion carries none of it over.
void warn_look(const LayerLook& look) {
	if (look.opacity != 1) warn("layer opacity");
	if (!look.tint.empty()) warn("layer tint colours");
	if (look.offsetx != 0 || look.offsety != 0) warn("layer offsets");
	if (look.parallaxx != 1 || look.parallaxy != 1) warn("layer parallax factors");
}

struct ObjectFields {
	uint32_t id = 0, gid = 0;
	double x = 0, y = 0, width = 0, height = 0, rotation = 0;
	// shaped and templated only trigger warnings in add_object; they are not kept in the map.
	bool shaped = false, templated = false;
	std::string name, type;
	Props props;
};

// Both readers end here, so the warnings and the position rule are the same for TMX and JSON. The
// strings and properties are moved out of `o`, which the caller must not use afterwards.
void add_object(SrcMap& m, ObjectFields& o) {
	if (o.shaped) warn("object shapes (ellipses, polygons, polylines, text; their bounding boxes are kept)");
	if (o.templated) warn("object templates (only what the map itself says of such objects is kept)");
	if (o.rotation != 0) warn("object rotations");
	// A tile object stands on its position: that is its bottom-left corner.
	double top = o.gid ? o.y - o.height : o.y;
	// The values must follow the field order of SrcObject. For a tile object at y 64 with height
	// 16 the top is 48; the same object without a gid keeps 64.
	m.objects.push_back({o.id, o.x, top, o.width, o.height, std::move(o.name), std::move(o.type), std::move(o.props)});
}

// Colours are "#AARRGGBB" or "#RRGGBB"; an unset one is "".
uint32_t parse_color(const std::string& text) {
	std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
	// An unset colour becomes 0, which is transparent black rather than opaque black.
	if (hex.empty()) return 0;
	if ((hex.size() != 6 && hex.size() != 8) || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
		fail("bad colour property value \"%s\"", text.c_str());
	uint32_t v = (uint32_t)strtoul(hex.c_str(), NULL, 16);
	// Without an alpha pair the colour is opaque. "#80FF0000" splits into alpha 0x80 and red 0xFF,
	// while "#FF8000" is red 255, green 128, blue 0 and alpha 255.
	uint32_t a = hex.size() == 8 ? v >> 24 : 0xFF;
	return COLOR_RGBA((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, a);
}

int32_t parse_int(const std::string& text, const std::string& name) {
	char* end;
	// Cleared first because overflow shows up only in errno. The test below also refuses empty
	// text, trailing characters such as "12px", and numbers outside 32 bits.
	errno = 0;
	long long v = strtoll(text.c_str(), &end, 10);
	if (end == text.c_str() || *end || errno || v < INT32_MIN || v > INT32_MAX)
		fail("property %s: bad integer \"%s\"", name.c_str(), text.c_str());
	return (int32_t)v;
}

// By name, whatever order the editor wrote them in.
void sort_props(Props& props) {
	// A stable sort keeps properties of the same name in file order, so the same map always gives
	// the same bytes.
	std::stable_sort(props.begin(), props.end(), [](const Prop& a, const Prop& b) { return a.name < b.name; });
}

// One property from its Tiled type name and its value as text; false for a
// type BTM does not hold.
bool make_prop(Prop& p, const std::string& type, const std::string& value) {
	// TMX leaves the type out for strings, so an empty type means a string. The caller must set
	// p.name beforehand, as the error messages below print it.
	if (type.empty() || type == "string") {
		p.type = BTM_PROP_STRING;
		p.text = value;
	} else if (type == "file") {
		p.type = BTM_PROP_FILE;
		p.text = value;
	} else if (type == "int" || type == "object") {
		p.type = type == "int" ? BTM_PROP_INT : BTM_PROP_OBJECT;
		// An empty value counts as 0 here, unlike for a float, where empty text stops the
		// conversion.
		p.i = value.empty() ? 0 : parse_int(value, p.name);
	} else if (type == "float") {
		p.type = BTM_PROP_FLOAT;
		char* end;
		p.f = strtod(value.c_str(), &end);
		if (end == value.c_str() || *end) fail("property %s: bad number \"%s\"", p.name.c_str(), value.c_str());
	} else if (type == "bool") {
		p.type = BTM_PROP_BOOL;
		p.b = value == "true" || value == "1";
	} else if (type == "color") {
		p.type = BTM_PROP_COLOR;
		p.color = parse_color(value);
	} else {
		// Any type name not handled above lands here. The caller drops the property and goes on
		// with the rest.
		warn("class properties");
		return false;
	}
	return true;
}

void check_tileset(const SrcTileset& ts) {
	// tile_source and atlas_columns step through the image by these sizes, so both have to be
	// positive before conversion starts.
	if (ts.tw <= 0 || ts.th <= 0) fail("tileset %s has no tile size", ts.name.c_str());
	// A tileset without a common image is legal when its tiles bring their own. It is refused only
	// when it claims tiles yet describes none of them.
	if (ts.image.empty() && ts.tiles.empty() && ts.tilecount) fail("tileset %s has no image", ts.name.c_str());
}

// ---------------------------------------------------------------------------
// TMX and TSX

std::string attr(const pugi::xml_node& n, const char* name, const char* def = "") {
	return n.attribute(name).as_string(def);
}

// A string's value is its attribute, or its element's text when it spans lines.
Props tmx_props(const pugi::xml_node& owner) {
	Props props;
	for (pugi::xml_node n : owner.child("properties").children("property")) {
		Prop p;
		p.name = attr(n, "name");
		// The test is for the attribute's presence, not its content: value="" is a real empty
		// string and must not fall back to the element's text.
		std::string value = n.attribute("value") ? attr(n, "value") : n.child_value();
		if (make_prop(p, attr(n, "type"), value)) props.push_back(std::move(p));
	}
	sort_props(props);
	return props;
}

// Fills `ts` from a <tileset> element, embedded or external. The caller has already set firstgid
// and folder; missing numbers read as 0 and are judged later by check_tileset or atlas_columns.
void read_tsx_tileset(const pugi::xml_node& t, SrcTileset& ts) {
	ts.name = attr(t, "name");
	ts.tw = t.attribute("tilewidth").as_int();
	ts.th = t.attribute("tileheight").as_int();
	ts.spacing = t.attribute("spacing").as_int();
	ts.margin = t.attribute("margin").as_int();
	ts.columns = t.attribute("columns").as_int();
	ts.tilecount = t.attribute("tilecount").as_uint();
	if (pugi::xml_node img = t.child("image")) {
		ts.image = resolve(ts.folder, attr(img, "source"));
		std::string trans = attr(img, "trans");
		if (!trans.empty()) {
			if (trans[0] == '#') trans.erase(0, 1);
			// The colour is six hex digits, red highest: "ff00ff" gives 255, 0, 255. A leading '#'
			// has to go first, since strtoul would stop at it and return 0.
			unsigned long v = strtoul(trans.c_str(), NULL, 16);
			ts.has_trans = true;
			ts.trans[0] = (uint8_t)(v >> 16);
			ts.trans[1] = (uint8_t)(v >> 8);
			ts.trans[2] = (uint8_t)v;
		}
	}
	for (pugi::xml_node tile : t.children("tile")) {
		// Indexing creates the entry, so each <tile> element gets one even when it holds nothing
		// of interest. The reference stays valid while others are added, as a std::map does not
		// move its nodes.
		TileInfo& info = ts.tiles[tile.attribute("id").as_uint()];
		info.props = tmx_props(tile);
		for (pugi::xml_node f : tile.child("animation").children("frame"))
			info.anim.push_back({f.attribute("tileid").as_uint(), f.attribute("duration").as_uint()});
		// Only image collections have an image per tile; in other tilesets info.image stays empty
		// and the shared atlas is used.
		if (pugi::xml_node img = tile.child("image")) info.image = resolve(ts.folder, attr(img, "source"));
	}
}

// Declared ahead because an external tileset may be JSON even when the map that names it is TMX,
// and the reverse.
void read_json_tileset(const json& t, SrcTileset& ts);

// An external tileset, in either format whatever the map's.
void read_external_tileset(const std::string& path, SrcTileset& ts) {
	// Replaces the map's folder with the tileset file's own, as the images named inside are
	// relative to that file.
	ts.folder = folder_of(path);
	std::string text = read_text(path);
	if (has_suffix(path, ".tsj") || has_suffix(path, ".json")) {
		// The last argument turns parse exceptions off, so bad syntax comes back as a discarded
		// value and the message can name the tileset file.
		json t = json::parse(text, nullptr, false);
		if (t.is_discarded()) fail("tileset %s is not valid JSON", path.c_str());
		read_json_tileset(t, ts);
		return;
	}
	pugi::xml_document doc;
	if (!doc.load_string(text.c_str())) fail("tileset %s is not valid XML", path.c_str());
	// With no <tileset> root this passes an empty node, which reads as a tile size of 0 and is
	// refused by check_tileset.
	read_tsx_tileset(doc.child("tileset"), ts);
}

LayerLook tmx_look(const pugi::xml_node& n) {
	LayerLook l;
	l.opacity = n.attribute("opacity").as_double(1);
	l.offsetx = n.attribute("offsetx").as_double(0);
	l.offsety = n.attribute("offsety").as_double(0);
	l.parallaxx = n.attribute("parallaxx").as_double(1);
	l.parallaxy = n.attribute("parallaxy").as_double(1);
	l.tint = attr(n, "tintcolor");
	return l;
}

// Cells held by `holder` (a <data> or a <chunk>), encoded as <data> says.
Cells tmx_cells(const pugi::xml_node& holder, const pugi::xml_node& data, int64_t x, int64_t y, uint32_t w,
	uint32_t h) {
	Cells c;
	c.x = x;
	c.y = y;
	c.w = w;
	c.h = h;
	size_t count = (size_t)w * h;
	std::string encoding = attr(data, "encoding");
	if (encoding.empty()) {
		// Tiled's oldest form: one <tile> element per cell.
		for (pugi::xml_node t : holder.children("tile")) c.gids.push_back(t.attribute("gid").as_uint());
		// This form skips decode_text, so the count has to be checked here before flatten may
		// index the cells.
		if (c.gids.size() != count) fail("layer data holds %zu tiles, not %zu", c.gids.size(), count);
	} else {
		// The text is taken from the chunk or data element itself, but the encoding and
		// compression stand only on <data>, which is why both nodes are passed in.
		c.gids = decode_text(holder.child_value(), encoding, attr(data, "compression"), count);
	}
	return c;
}

uint32_t tmx_size(const pugi::xml_node& n, const char* name) {
	return checked_size(n.attribute(name).as_llong(), name);
}

void read_tmx_layers(const pugi::xml_node& parent, SrcMap& m, const Options& o) {
	// Walks the children in document order, which is also the drawing order; a group's layers are
	// inserted at the group's place by the recursive call.
	for (pugi::xml_node n : parent.children()) {
		std::string kind = n.name();
		bool visible = n.attribute("visible").as_int(1) != 0;
		std::string name = attr(n, "name");
		if (kind == "layer") {
			bool collision = name == o.collision;
			Solidity solidity = solidity_of(tmx_props(n));
			// A hidden layer is still read when it marks cells, through its name or its
			// properties. Other hidden layers leave no trace, not even a warning.
			if (!visible && !collision && !solidity.solid) continue;
			SrcLayer layer;
			layer.name = name;
			layer.collision = collision;
			// The collision layer is not drawn even when visible, so it takes up none of the
			// layers a BTM map may have.
			layer.drawn = visible && !collision;
			layer.solidity = solidity;
			m.collision_found |= collision;
			// Opacity, offsets and the like lose nothing on a layer that is not drawn, so those
			// layers give no warning.
			if (layer.drawn) warn_look(tmx_look(n));
			pugi::xml_node data = n.child("data");
			// Infinite maps store a layer as chunks, each with its own position, which may be
			// negative. A finite layer is a single part at (0, 0).
			if (data.child("chunk")) {
				for (pugi::xml_node ch : data.children("chunk"))
					layer.parts.push_back(tmx_cells(ch, data, ch.attribute("x").as_llong(), ch.attribute("y").as_llong(),
						tmx_size(ch, "width"), tmx_size(ch, "height")));
			} else {
				layer.parts.push_back(tmx_cells(data, data, 0, 0, tmx_size(n, "width"), tmx_size(n, "height")));
			}
			m.layers.push_back(std::move(layer));
		} else if (kind == "group") {
			// Hiding a group hides its whole content: a collision layer inside a hidden group is
			// not read, unlike a hidden collision layer standing on its own.
			if (!visible) continue;
			warn_look(tmx_look(n));
			read_tmx_layers(n, m, o);
		} else if (kind == "objectgroup") {
			if (!visible) continue;
			for (pugi::xml_node ob : n.children("object")) {
				ObjectFields f;
				f.id = ob.attribute("id").as_uint();
				f.gid = ob.attribute("gid").as_uint();
				f.x = ob.attribute("x").as_double();
				f.y = ob.attribute("y").as_double();
				f.width = ob.attribute("width").as_double();
				f.height = ob.attribute("height").as_double();
				f.rotation = ob.attribute("rotation").as_double();
				f.shaped = ob.child("ellipse") || ob.child("polygon") || ob.child("polyline") || ob.child("text");
				f.templated = ob.attribute("template");
				f.name = attr(ob, "name");
				// Tiled versions differ in whether an object's type is written as "class" or
				// "type"; the attribute that is present decides, with "class" first.
				f.type = ob.attribute("class") ? attr(ob, "class") : attr(ob, "type");
				f.props = tmx_props(ob);
				add_object(m, f);
			}
		} else if (kind == "imagelayer") {
			if (visible) warn("image layers");
		}
	}
}

SrcMap read_tmx(const std::string& text, const Options& o) {
	pugi::xml_document doc;
	if (!doc.load_string(text.c_str())) fail("not a valid TMX file");
	pugi::xml_node map = doc.child("map");
	if (!map) fail("not a TMX map");
	SrcMap m;
	// A missing orientation counts as orthogonal here, whereas the JSON reader leaves it empty and
	// check_map then refuses the map.
	m.orientation = attr(map, "orientation", "orthogonal");
	m.tw = map.attribute("tilewidth").as_int();
	m.th = map.attribute("tileheight").as_int();
	m.width = checked_size(map.attribute("width").as_llong(), "map width");
	m.height = checked_size(map.attribute("height").as_llong(), "map height");
	m.infinite = map.attribute("infinite").as_int() != 0;
	std::string folder = folder_of(o.map);
	for (pugi::xml_node t : map.children("tileset")) {
		SrcTileset ts;
		// firstgid belongs to the map and is taken from its own <tileset> element, even when
		// everything else comes from an external file.
		ts.firstgid = t.attribute("firstgid").as_uint();
		ts.folder = folder;
		if (t.attribute("source"))
			read_external_tileset(resolve(folder, attr(t, "source")), ts);
		else
			read_tsx_tileset(t, ts);
		m.tilesets.push_back(std::move(ts));
	}
	read_tmx_layers(map, m, o);
	return m;
}

// ---------------------------------------------------------------------------
// JSON (.tmj, .tsj)

double num(const json& j, const char* key, double def) {
	auto it = j.find(key);
	// A value of the wrong JSON type is treated like a missing one and gives the default. str
	// below works the same way, so these two do not throw on odd input.
	return it != j.end() && it->is_number() ? it->get<double>() : def;
}

std::string str(const json& j, const char* key) {
	auto it = j.find(key);
	return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tiled's JSON writes each value in its own JSON type.
Props json_props(const json& owner) {
	Props props;
	auto it = owner.find("properties");
	if (it == owner.end() || !it->is_array()) return props;
	for (const json& n : *it) {
		Prop p;
		p.name = str(n, "name");
		std::string type = str(n, "type");
		// Indexing a const json with a key it lacks is undefined behaviour, so the presence test
		// must come first. A missing value becomes null, which leaves the text empty.
		const json v = n.contains("value") ? n["value"] : json();
		// The value is turned back into text so that make_prop can judge both formats by the same
		// rules: true becomes "true", 5 becomes "5".
		std::string text;
		if (v.is_string()) text = v.get<std::string>();
		else if (v.is_boolean()) text = v.get<bool>() ? "true" : "false";
		else if (v.is_number_integer()) text = std::to_string(v.get<long long>());
		else if (v.is_number()) {
			char buf[64];
			// Seventeen significant digits are enough for strtod in make_prop to get the very same
			// double back.
			snprintf(buf, sizeof buf, "%.17g", v.get<double>());
			text = buf;
		}
		if (make_prop(p, type, text)) props.push_back(std::move(p));
	}
	sort_props(props);
	return props;
}

void read_json_tileset(const json& t, SrcTileset& ts) {
	ts.name = str(t, "name");
	ts.tw = (int)num(t, "tilewidth", 0);
	ts.th = (int)num(t, "tileheight", 0);
	ts.spacing = (int)num(t, "spacing", 0);
	ts.margin = (int)num(t, "margin", 0);
	ts.columns = (int)num(t, "columns", 0);
	ts.tilecount = (uint32_t)num(t, "tilecount", 0);
	// An absent or empty image leaves ts.image empty, which is how the rest of the code recognises
	// an image collection.
	if (!str(t, "image").empty()) ts.image = resolve(ts.folder, str(t, "image"));
	std::string trans = str(t, "transparentcolor");
	if (!trans.empty()) {
		if (trans[0] == '#') trans.erase(0, 1);
		unsigned long v = strtoul(trans.c_str(), NULL, 16);
		ts.has_trans = true;
		ts.trans[0] = (uint8_t)(v >> 16);
		ts.trans[1] = (uint8_t)(v >> 8);
		ts.trans[2] = (uint8_t)v;
	}
	// A tileset with no tile entries is complete at this point: its tiles carry no properties or
	// animations.
	if (!t.contains("tiles") || !t["tiles"].is_array()) return;
	for (const json& tile : t["tiles"]) {
		TileInfo& info = ts.tiles[(uint32_t)num(tile, "id", 0)];
		info.props = json_props(tile);
		if (tile.contains("animation"))
			for (const json& f : tile["animation"])
				info.anim.push_back({(uint32_t)num(f, "tileid", 0), (uint32_t)num(f, "duration", 0)});
		if (!str(tile, "image").empty()) info.image = resolve(ts.folder, str(tile, "image"));
	}
}

LayerLook json_look(const json& n) {
	LayerLook l;
	l.opacity = num(n, "opacity", 1);
	l.offsetx = num(n, "offsetx", 0);
	l.offsety = num(n, "offsety", 0);
	l.parallaxx = num(n, "parallaxx", 1);
	l.parallaxy = num(n, "parallaxy", 1);
	l.tint = str(n, "tintcolor");
	return l;
}

Cells json_cells(const json& n, const std::string& encoding, const std::string& compression) {
	Cells c;
	c.x = (int64_t)num(n, "x", 0);
	c.y = (int64_t)num(n, "y", 0);
	c.w = checked_size((int64_t)num(n, "width", 0), "layer width");
	c.h = checked_size((int64_t)num(n, "height", 0), "layer height");
	size_t count = (size_t)c.w * c.h;
	// at() throws when the layer has no data, and main turns that exception into an error message.
	const json& data = n.at("data");
	if (data.is_array()) {
		for (const json& v : data) c.gids.push_back(v.get<uint32_t>());
		if (c.gids.size() != count) fail("layer data holds %zu tiles, not %zu", c.gids.size(), count);
	} else {
		// An array is the usual form of unencoded JSON data; a string without a named encoding is
		// therefore read as CSV.
		c.gids = decode_text(data.get<std::string>(), encoding.empty() ? "csv" : encoding, compression, count);
	}
	return c;
}

void read_json_layers(const json& layers, SrcMap& m, const Options& o) {
	for (const json& n : layers) {
		std::string kind = str(n, "type");
		// Like TMX, a layer without the field is visible. A value that is not a boolean throws and
		// ends the run through main.
		bool visible = !n.contains("visible") || n["visible"].get<bool>();
		std::string name = str(n, "name");
		if (kind == "tilelayer") {
			bool collision = name == o.collision;
			Solidity solidity = solidity_of(json_props(n));
			// The same rule as in read_tmx_layers; the two walkers must agree on which layers
			// count, or a map would convert differently in its two formats.
			if (!visible && !collision && !solidity.solid) continue;
			SrcLayer layer;
			layer.name = name;
			layer.collision = collision;
			layer.drawn = visible && !collision;
			layer.solidity = solidity;
			m.collision_found |= collision;
			if (layer.drawn) warn_look(json_look(n));
			std::string encoding = str(n, "encoding"), compression = str(n, "compression");
			if (n.contains("chunks")) {
				for (const json& ch : n["chunks"]) layer.parts.push_back(json_cells(ch, encoding, compression));
			} else {
				Cells c = json_cells(n, encoding, compression);
				c.x = c.y = 0;  // a finite layer covers the map
				layer.parts.push_back(c);
			}
			m.layers.push_back(std::move(layer));
		} else if (kind == "group") {
			if (!visible) continue;
			warn_look(json_look(n));
			if (n.contains("layers")) read_json_layers(n["layers"], m, o);
		} else if (kind == "objectgroup") {
			if (!visible || !n.contains("objects")) continue;
			for (const json& ob : n["objects"]) {
				ObjectFields f;
				f.id = (uint32_t)num(ob, "id", 0);
				f.gid = (uint32_t)num(ob, "gid", 0);
				f.x = num(ob, "x", 0);
				f.y = num(ob, "y", 0);
				f.width = num(ob, "width", 0);
				f.height = num(ob, "height", 0);
				f.rotation = num(ob, "rotation", 0);
				f.shaped = ob.value("ellipse", false) || ob.contains("polygon") || ob.contains("polyline") ||
					ob.contains("text");
				f.templated = ob.contains("template");
				f.name = str(ob, "name");
				f.type = !str(ob, "class").empty() ? str(ob, "class") : str(ob, "type");
				f.props = json_props(ob);
				add_object(m, f);
			}
		} else if (kind == "imagelayer") {
			if (visible) warn("image layers");
		}
	}
}

SrcMap read_json_map(const std::string& text, const Options& o) {
	json j = json::parse(text, nullptr, false);
	if (j.is_discarded() || !j.is_object()) fail("not a valid JSON map");
	SrcMap m;
	// (none)
	m.orientation = str(j, "orientation");
	m.tw = (int)num(j, "tilewidth", 0);
	m.th = (int)num(j, "tileheight", 0);
	m.width = checked_size((int64_t)num(j, "width", 0), "map width");
	m.height = checked_size((int64_t)num(j, "height", 0), "map height");
	m.infinite = j.value("infinite", false);
	std::string folder = folder_of(o.map);
	if (j.contains("tilesets"))
		for (const json& t : j["tilesets"]) {
			SrcTileset ts;
			ts.firstgid = (uint32_t)num(t, "firstgid", 0);
			ts.folder = folder;
			if (t.contains("source"))
				read_external_tileset(resolve(folder, str(t, "source")), ts);
			else
				read_json_tileset(t, ts);
			m.tilesets.push_back(std::move(ts));
		}
	if (j.contains("layers")) read_json_layers(j["layers"], m, o);
	return m;
}

// ---------------------------------------------------------------------------
// Conversion

// A tile as the map shows it: tileset, tile and flips.
struct TileRef {
	size_t set;
	uint32_t local;
	uint32_t flips;
};

TileRef resolve_gid(const SrcMap& m, uint32_t raw) {
	uint32_t gid = raw & GID_MASK;
	size_t found = m.tilesets.size();
	// Picks the highest firstgid not above the gid, so the tilesets need not be sorted. With
	// firstgids 1 and 257, gid 300 belongs to the second, local tile 43. On equal firstgids the
	// later tileset wins, and tile_info follows the same rule.
	for (size_t i = 0; i < m.tilesets.size(); ++i)
		if (m.tilesets[i].firstgid <= gid && (found == m.tilesets.size() || m.tilesets[i].firstgid >= m.tilesets[found].firstgid))
			found = i;
	if (found == m.tilesets.size()) fail("tile id %u belongs to no tileset", gid);
	// The hexagonal bit is dropped here; only the three flips that bake_slot understands go on.
	return {found, gid - m.tilesets[found].firstgid, raw & (FLIP_H | FLIP_V | FLIP_D)};
}

Image load_image(const std::string& path, const SrcTileset& ts) {
	Image img;
	const char* why = tool_load_image(path, &img.w, &img.h, &img.px);
	if (why) fail("cannot read image %s of tileset %s: %s", path.c_str(), ts.name.c_str(), why);
	// Applied once at loading, so the tiles cut from this image carry the transparency with them.
	// The colour values stay, and only an exact match counts.
	if (ts.has_trans)
		for (size_t i = 0; i < img.px.size(); i += 4)
			if (img.px[i] == ts.trans[0] && img.px[i + 1] == ts.trans[1] && img.px[i + 2] == ts.trans[2]) img.px[i + 3] = 0;
	return img;
}

// Columns of an atlas as Tiled counts them: a remainder that makes no
// whole tile is ignored.
int atlas_columns(const SrcTileset& ts) {
	if (ts.columns > 0) return ts.columns;
	// Needs the atlas to be loaded. The last column has no spacing after it, hence the added
	// spacing: a 69 pixel image with margin 1, spacing 1 and 16 pixel tiles gives 69 / 17 = 4
	// columns. At least 1 is returned because tile_source divides by the result.
	return std::max(1, (ts.atlas.w - ts.margin + ts.spacing) / (ts.tw + ts.spacing));
}

// The source pixels of one tile: top-left in `img`.
const Image& tile_source(SrcTileset& ts, uint32_t local, int* x, int* y) {
	// In an image collection a tile is its own whole image, loaded once and kept in ts.singles, so
	// the position is (0, 0).
	if (ts.image.empty()) {
		auto it = ts.tiles.find(local);
		if (it == ts.tiles.end() || it->second.image.empty())
			fail("tile %u of tileset %s has no image", local, ts.name.c_str());
		auto s = ts.singles.find(local);
		if (s == ts.singles.end()) s = ts.singles.emplace(local, load_image(it->second.image, ts)).first;
		// bake_slot copies exactly one map tile from the source, so an image of another size would
		// be cropped or read past its end.
		if (s->second.w != ts.tw || s->second.h != ts.th)
			fail("tileset %s: image of tile %u is %dx%d, not the map's tile size %dx%d", ts.name.c_str(), local,
				s->second.w, s->second.h, ts.tw, ts.th);
		*x = *y = 0;
		return s->second;
	}
	if (ts.atlas.px.empty()) ts.atlas = load_image(ts.image, ts);
	// Steps over the margin, then over whole tile-plus-spacing strides. Local tile 5 with 4
	// columns, 16 pixel tiles, margin 1 and spacing 1 is column 1, row 1, at pixel (18, 18).
	int cols = atlas_columns(ts);
	*x = ts.margin + (int)(local % (uint32_t)cols) * (ts.tw + ts.spacing);
	*y = ts.margin + (int)(local / (uint32_t)cols) * (ts.th + ts.spacing);
	// A tile id beyond the image must stop here, because bake_slot indexes the pixels without a
	// check of its own.
	if (*x + ts.tw > ts.atlas.w || *y + ts.th > ts.atlas.h)
		fail("tile %u of tileset %s lies outside its image", local, ts.name.c_str());
	return ts.atlas;
}

// One slot of an output image: a source tile with its flips.
struct Slot {
	size_t set;
	uint32_t local;
	uint32_t flips;
	// A blank slot leaves its pixels transparent and its other fields unused; it reserves id 0 for
	// the empty cell.
	bool blank;
};

struct OutTileset {
	std::vector<Slot> slots;
	struct Anim {
		// first and last are slot numbers within this tileset, both included; each slot between
		// them is shown for frame_ms.
		uint32_t frame_ms, first, last;
	};
	std::vector<Anim> anims;
};

struct Converted {
	uint32_t width = 0, height = 0;
	// Nonzero only for infinite maps. Cells and objects have it subtracted, so BTM coordinates
	// start at 0.
	int64_t x0 = 0, y0 = 0;  // map cell of BTM cell (0, 0)
	std::vector<std::string> layer_names;
	std::vector<std::vector<uint16_t>> layers;
	std::vector<uint8_t> solid;  // one per cell
	std::vector<uint8_t> cells;  // kind and one-way bytes, one per cell
	std::vector<std::string> kinds;  // kinds 1, 2, ...
	std::vector<OutTileset> tilesets;
	// Object id and the BTM cell of its top-left corner. objects, object_data and object_rects are
	// filled together, and the same index means the same object in each.
	std::vector<std::array<uint32_t, 3>> objects;
	// These pointers, like those in tile_props, refer into the SrcMap given to convert, which has
	// to outlive this struct with its objects and tile entries left in place.
	std::vector<const SrcObject*> object_data;
	std::vector<std::array<float, 4>> object_rects;  // x, y, width, height in BTM world pixels
	std::map<uint16_t, const Props*> tile_props;      // by BTM id
	// Set when there is something the plain BTM data has no room for: objects, tile properties, or
	// collision kinds and one-way cells.
	bool extension = false;
};

// The tile a gid names, when a tileset holds anything about it.
const TileInfo* tile_info(const SrcMap& m, uint32_t raw) {
	uint32_t gid = raw & GID_MASK;
	const SrcTileset* found = nullptr;
	for (const SrcTileset& ts : m.tilesets)
		if (ts.firstgid <= gid && (!found || ts.firstgid >= found->firstgid)) found = &ts;
	// Returns null where resolve_gid would stop the conversion, since a lookup of properties may
	// well find nothing.
	if (!found) return nullptr;
	auto it = found->tiles.find(gid - found->firstgid);
	return it == found->tiles.end() ? nullptr : &it->second;
}

// A cell marked solid by one more layer. The last kind named wins; a cell
// is one-way only when everything that makes it solid is.
void mark_solid(Converted& c, std::vector<bool>& marked, size_t i, const Solidity& s) {
	uint8_t& cell = c.cells[i];
	if (!s.kind.empty()) {
		// Kinds are numbered from 1 in order of first use, so the index in c.kinds is one less
		// than the number stored; 0 stays for plain solid cells.
		size_t k = std::find(c.kinds.begin(), c.kinds.end(), s.kind) - c.kinds.begin();
		if (k == c.kinds.size()) {
			if (k + 1 >= BTM_MAX_KINDS) fail("more than %d collision kinds", BTM_MAX_KINDS - 1);
			c.kinds.push_back(s.kind);
		}
		// Only the kind bits change. The one-way bit has to survive until the next statement,
		// which reads it to learn what earlier layers said.
		cell = (uint8_t)((cell & BTM_CELL_ONEWAY) | (k + 1));
	}
	// The first marking sets one-way as given, later ones can only take it away. A one-way tile
	// over a fully solid one stays fully solid, whichever layer comes first.
	bool oneway = s.oneway && (!marked[i] || (cell & BTM_CELL_ONEWAY));
	cell = (uint8_t)((cell & BTM_CELL_KIND_MASK) | (oneway ? BTM_CELL_ONEWAY : 0));
	c.solid[i] = 1;
	marked[i] = true;
}

// What makes the cell of a tile solid: its layer when that marks cells,
// with the tile's own kind and one-way over the layer's; else the tile.
bool cell_solidity(const SrcMap& m, const SrcLayer& l, uint32_t raw, Solidity* out) {
	const TileInfo* info = tile_info(m, raw);
	Solidity tile = info ? solidity_of(info->props) : Solidity();
	if (l.collision || l.solidity.solid) {
		*out = l.solidity;
		// An unnamed tile kind leaves the layer's kind alone, so "lava" on the layer holds except
		// where a tile says "ladder".
		if (!tile.kind.empty()) out->kind = tile.kind;
		out->oneway = out->oneway || tile.oneway;
		return true;
	}
	*out = tile;
	return tile.solid;
}

// Every layer as a grid over the map, or over the chunks' bounding box.
void place_grid(const SrcMap& m, Converted& c) {
	if (!m.infinite) {
		c.width = m.width;
		c.height = m.height;
		return;
	}
	bool any = false;
	int64_t x1 = 0, y1 = 0;
	for (const SrcLayer& l : m.layers)
		for (const Cells& p : l.parts) {
			// An empty part has a position but no cells, and counting it would stretch the box for
			// nothing.
			if (!p.w || !p.h) continue;
			if (!any) {
				// The first real part starts the box; starting from 0 instead would pull the
				// origin into maps that lie far from it. Chunks of 16 x 16 at (-16, 0) and (0, 0)
				// give x0 = -16 and a width of 32.
				c.x0 = p.x, c.y0 = p.y, x1 = p.x + p.w, y1 = p.y + p.h;
				any = true;
			}
			c.x0 = std::min(c.x0, p.x);
			c.y0 = std::min(c.y0, p.y);
			x1 = std::max(x1, p.x + (int64_t)p.w);
			y1 = std::max(y1, p.y + (int64_t)p.h);
		}
	// An infinite map without any cells ends with width and height 0, and the grids made from it
	// are empty.
	c.width = (uint32_t)(x1 - c.x0);
	c.height = (uint32_t)(y1 - c.y0);
}

std::vector<uint32_t> flatten(const SrcLayer& l, const Converted& c) {
	std::vector<uint32_t> grid((size_t)c.width * c.height, 0);
	for (const Cells& p : l.parts)
		for (uint32_t y = 0; y < p.h; ++y)
			for (uint32_t x = 0; x < p.w; ++x) {
				// Signed 64-bit arithmetic lets negative chunk positions work. In a finite map the
				// layer may be larger than the map, and the cells outside it are left out.
				int64_t gx = p.x + x - c.x0, gy = p.y + y - c.y0;
				if (gx < 0 || gy < 0 || gx >= c.width || gy >= c.height) continue;
				grid[(size_t)gx + (size_t)gy * c.width] = p.gids[(size_t)x + (size_t)y * p.w];
			}
	return grid;
}

uint32_t gcd_of(const std::vector<Frame>& frames) {
	// gcd(0, x) is x, so 0 is the neutral start. The result is 0 only when there are no frames or
	// each duration is 0.
	uint32_t g = 0;
	for (const Frame& f : frames) g = std::gcd(g, f.ms);
	return g;
}

// Slots one map tile needs: 1, or its animation's frames each repeated
// duration / gcd times.
std::vector<Slot> slots_for(const SrcMap& m, const TileRef& t, uint32_t* frame_ms) {
	const SrcTileset& ts = m.tilesets[t.set];
	auto it = ts.tiles.find(t.local);
	*frame_ms = 0;
	// A frame_ms of 0 tells convert that the single slot is not an animation.
	if (it == ts.tiles.end() || it->second.anim.empty()) return {{t.set, t.local, t.flips, false}};
	const std::vector<Frame>& frames = it->second.anim;
	uint32_t g = gcd_of(frames);
	// With durations of 0 throughout there is no step to divide by, so the first frame stands
	// still in the tile's place.
	if (g == 0) return {{t.set, frames[0].tile, t.flips, false}};
	std::vector<Slot> run;
	// BTM has one frame time per animation, so unequal times are made from repeated slots: 100 ms
	// and 150 ms have the divisor 50 and give 2 + 3 = 5 slots. A frame of 0 ms gets none. Each
	// frame takes the map tile's flips.
	for (const Frame& f : frames)
		for (uint32_t k = 0; k < f.ms / g; ++k) {
			run.push_back({t.set, f.tile, t.flips, false});
			if (run.size() > MAX_TILES)
				fail("the animation of tile %u of tileset %s needs more than %u frames at %u ms each", t.local,
					ts.name.c_str(), MAX_TILES, g);
		}
	*frame_ms = run.size() > 1 ? g : 0;
	return run;
}

void convert(const SrcMap& m, Converted& c) {
	place_grid(m, c);
	std::vector<std::vector<uint32_t>> grids;
	std::vector<const SrcLayer*> drawn;
	c.solid.assign((size_t)c.width * c.height, 0);
	c.cells.assign((size_t)c.width * c.height, 0);
	std::vector<bool> marked(c.cells.size(), false);
	for (const SrcLayer& l : m.layers) {
		// Flattened for hidden marking layers as well, because solidity comes from all layers kept
		// by the readers while drawing uses only some.
		std::vector<uint32_t> g = flatten(l, c);
		for (size_t i = 0; i < g.size(); ++i) {
			Solidity s;
			// The mask test matters: a cell may hold flip bits without a tile, and such a cell is
			// empty.
			if ((g[i] & GID_MASK) && cell_solidity(m, l, g[i], &s)) mark_solid(c, marked, i, s);
		}
		if (!l.drawn) continue;
		grids.push_back(std::move(g));
		drawn.push_back(&l);
	}
	if (drawn.size() > MAX_LAYERS)
		fail("%zu drawn tile layers; a BTM map has at most %zu", drawn.size(), MAX_LAYERS);

	// Used tiles by tileset, in order of first use.
	std::vector<std::vector<uint32_t>> used(m.tilesets.size());
	std::set<uint32_t> seen;
	for (const std::vector<uint32_t>& g : grids)
		for (size_t i = 0; i < g.size(); ++i) {
			if (!(g[i] & GID_MASK)) continue;
			TileRef t = resolve_gid(m, g[i]);
			// Compared with the flips included, so a tile used plain and mirrored takes two slots,
			// each baked its own way.
			if (seen.insert(g[i]).second) used[t.set].push_back(g[i]);
		}

	// Slots: a run never straddles two images; a tileset whose runs pass
	// 1024 slots goes on in a new image. Id 0 is the empty cell, so the
	// first image's slot 0 stays blank.
	std::map<uint32_t, uint16_t> ids;
	for (size_t s = 0; s < m.tilesets.size(); ++s) {
		// Tilesets that no drawn layer uses get no image, so BTM tileset numbers need not match
		// the map's.
		if (used[s].empty()) continue;
		c.tilesets.emplace_back();
		if (c.tilesets.size() == 1) c.tilesets.back().slots.push_back({0, 0, 0, true});
		for (uint32_t raw : used[s]) {
			uint32_t frame_ms;
			std::vector<Slot> run = slots_for(m, resolve_gid(m, raw), &frame_ms);
			// An animation is stored as a first and last slot of one image, so the whole run moves
			// on together. slots_for has already limited a run to what a fresh image can hold.
			if (c.tilesets.back().slots.size() + run.size() > MAX_TILES) c.tilesets.emplace_back();
			if (c.tilesets.size() > 64) fail("more tiles than the 64 tilesets of a BTM map hold");
			OutTileset& out = c.tilesets.back();
			uint32_t first = (uint32_t)out.slots.size();
			out.slots.insert(out.slots.end(), run.begin(), run.end());
			if (frame_ms) out.anims.push_back({frame_ms, first, (uint32_t)out.slots.size() - 1});
			// Tileset number in the upper six bits, slot in the lower ten: tileset 2, slot 5 is
			// 2053. This is why 64 tilesets and 1024 slots are the limits. For an animation the id
			// is that of its first slot.
			ids[raw] = (uint16_t)(((c.tilesets.size() - 1) << 10) | first);
		}
	}
	for (size_t k = 0; k < grids.size(); ++k) {
		std::vector<uint16_t> layer(grids[k].size(), 0);
		for (size_t i = 0; i < layer.size(); ++i)
			if (grids[k][i] & GID_MASK) layer[i] = ids[grids[k][i]];
		c.layers.push_back(std::move(layer));
		c.layer_names.push_back(drawn[k]->name);
	}

	bool clamped = false;
	for (const SrcObject& o : m.objects) {
		// floor rounds towards the upper left, also below zero: with 16 pixel tiles a left edge of
		// -8 falls in column -1, not 0. The division relies on check_map having refused a zero
		// tile size.
		double tx = floor(o.left / m.tw) - (double)c.x0, ty = floor(o.top / m.th) - (double)c.y0;
		if (tx < 0 || ty < 0) clamped = true;
		// Clamped while still a double, because converting a negative or too large double to
		// uint32_t is undefined. The rectangle below keeps the true position.
		c.objects.push_back({o.id, (uint32_t)std::max(0.0, std::min(tx, 4294967295.0)),
			(uint32_t)std::max(0.0, std::min(ty, 4294967295.0))});
		c.object_data.push_back(&o);
		c.object_rects.push_back({(float)(o.left - (double)c.x0 * m.tw), (float)(o.top - (double)c.y0 * m.th),
			(float)o.width, (float)o.height});
	}
	if (clamped) warn("objects left of or above the map (placed on its first column or row)");

	// The properties of every tile the drawn layers show, by its BTM id.
	for (const auto& [raw, id] : ids) {
		const TileInfo* info = tile_info(m, raw);
		// A flipped variant has its own id but points to the same properties, so a lookup by any
		// of those ids finds them.
		if (info && !info->props.empty()) c.tile_props[id] = &info->props;
	}
	// One-way cells without a named kind count too, hence the look through the cells and not just
	// at the list of kinds.
	bool kinds = !c.kinds.empty() || std::any_of(c.cells.begin(), c.cells.end(), [](uint8_t b) { return b != 0; });
	c.extension = !c.objects.empty() || !c.tile_props.empty() || kinds;
	// Emptied to tell put_extension that there is no cell data; plain solid cells are covered by
	// the bitmap.
	if (!kinds) c.cells.clear();
}

// ---------------------------------------------------------------------------
// Output

// The tile's pixels as Tiled draws them: the diagonal flip first, then the
// horizontal and vertical ones.
void bake_slot(SrcMap& m, const Slot& s, Image& out, int ox, int oy) {
	if (s.blank) return;
	SrcTileset& ts = m.tilesets[s.set];
	int sx, sy;
	const Image& src = tile_source(ts, s.local, &sx, &sy);
	int tw = m.tw, th = m.th;
	for (int y = 0; y < th; ++y)
		for (int x = 0; x < tw; ++x) {
			int u = x, v = y;
			// This runs from output pixel back to source pixel, so the flips are undone in reverse
			// order and the swap comes last. With horizontal and diagonal set on 16 x 16 tiles,
			// output (0, 0) reads source (0, 15): a quarter turn clockwise.
			if (s.flips & FLIP_V) v = th - 1 - v;
			if (s.flips & FLIP_H) u = tw - 1 - u;
			if (s.flips & FLIP_D) std::swap(u, v);
			const uint8_t* p = &src.px[((size_t)(sy + v) * src.w + (size_t)(sx + u)) * 4];
			uint8_t* q = &out.px[((size_t)(oy + y) * out.w + (size_t)(ox + x)) * 4];
			memcpy(q, p, 4);
		}
}

Image pack_image(SrcMap& m, const OutTileset& t) {
	uint32_t n = (uint32_t)t.slots.size();
	// A slot's place is its number divided by the column count, row by row, so the width is fixed
	// first. 40 slots take 32 columns, and (40 + 31) / 32 = 2 rows.
	uint32_t cols = std::min(MAX_SIDE, next_pow2(n));
	uint32_t rows = next_pow2((n + cols - 1) / cols);
	Image img;
	img.w = (int)(cols * (uint32_t)m.tw);
	img.h = (int)(rows * (uint32_t)m.th);
	// Starts fully transparent, which is what the blank slot and the unused places at the end
	// keep.
	img.px.assign((size_t)img.w * img.h * 4, 0);
	for (uint32_t i = 0; i < n; ++i)
		bake_slot(m, t.slots[i], img, (int)(i % cols) * m.tw, (int)(i / cols) * m.th);
	return img;
}

void put_u16(std::string& out, uint32_t v) {
	uint8_t b[2];
	btm_put_u16(b, v);
	out.append((const char*)b, sizeof b);
}

void put_u32(std::string& out, uint32_t v) {
	uint8_t b[4];
	btm_put_u32(b, v);
	out.append((const char*)b, sizeof b);
}

void put_text(std::string& out, const std::string& s) {
	// Length first, in bytes and without a terminating zero, so a text may hold any character.
	put_u32(out, (uint32_t)s.size());
	out += s;
}

void put_block(std::string& out, const std::vector<uint8_t>& raw) {
	size_t size = 0;
	void* packed = lz_compress(raw.data(), raw.size(), &size);
	// The size written is that of the packed bytes. The unpacked size is not stored here; it
	// follows from the map's cell count.
	put_u32(out, (uint32_t)size);
	out.append((const char*)packed, size);
	MEM_FREE(packed);
}

void put_f32(std::string& out, float f) {
	uint32_t bits;
	// Copies the bit pattern, so the float goes through the same integer writer as the other
	// fields.
	memcpy(&bits, &f, sizeof bits);
	put_u32(out, bits);
}

void put_props(std::string& out, const Props& props) {
	put_u32(out, (uint32_t)props.size());
	for (const Prop& p : props) {
		put_text(out, p.name);
		// The type byte comes before the value, as it decides how many bytes follow: 1 for a
		// boolean, 4 for an int, object or colour, 8 for a float.
		out.push_back((char)p.type);
		switch (p.type) {
		case BTM_PROP_STRING:
		case BTM_PROP_FILE: put_text(out, p.text); break;
		case BTM_PROP_INT:
		case BTM_PROP_OBJECT: put_u32(out, (uint32_t)p.i); break;
		case BTM_PROP_FLOAT: {
			uint64_t bits;
			memcpy(&bits, &p.f, sizeof bits);
			uint8_t b[8];
			btm_put_u64(b, bits);
			out.append((const char*)b, sizeof b);
			break;
		}
		case BTM_PROP_BOOL: out.push_back(p.b ? 1 : 0); break;
		case BTM_PROP_COLOR: put_u32(out, p.color); break;
		default: break;
		}
	}
}

// Objects' data, tile properties and collision kinds, after the bitmap.
void put_extension(std::string& out, const Converted& c) {
	out.append(BTM_EXT_MAGIC, 4);
	put_u32(out, BTM_EXT_VERSION);
	put_u32(out, (uint32_t)c.object_data.size());
	// No ids are written here: the entries are matched to the object list in the main data by
	// position alone, so the two loops must keep the same order.
	for (size_t i = 0; i < c.object_data.size(); ++i) {
		const SrcObject* o = c.object_data[i];
		put_text(out, o->name);
		put_text(out, o->type);
		for (float v : c.object_rects[i]) put_f32(out, v);
		put_props(out, o->props);
	}
	put_u32(out, (uint32_t)c.tile_props.size());
	// The map is sorted by key, so the entries come out in rising id order.
	for (const auto& [id, props] : c.tile_props) {
		put_u16(out, id);
		put_props(out, *props);
	}
	put_u32(out, (uint32_t)c.kinds.size());
	for (const std::string& k : c.kinds) put_text(out, k);
	if (c.cells.empty())
		put_u32(out, 0);
	else
		put_block(out, c.cells);
}

// Builds the whole file in memory. The fields have no tags, so their order is the format, and
// textures[i] must belong to c.tilesets[i].
std::string btm_bytes(const SrcMap& m, const Converted& c, const std::vector<std::string>& textures) {
	std::string out(BTM_MAGIC, BTM_MAGIC_LEN);
	put_u16(out, (uint32_t)m.tw);
	put_u16(out, (uint32_t)m.th);
	put_u32(out, c.width);
	put_u32(out, c.height);
	put_u32(out, (uint32_t)c.tilesets.size());
	for (size_t i = 0; i < c.tilesets.size(); ++i) {
		put_text(out, textures[i]);
		put_u32(out, (uint32_t)c.tilesets[i].anims.size());
		for (const OutTileset::Anim& a : c.tilesets[i].anims) {
			put_u32(out, a.frame_ms);
			put_u32(out, a.first);
			put_u32(out, a.last);
		}
	}
	put_u32(out, (uint32_t)c.objects.size());
	for (const auto& o : c.objects)
		for (uint32_t v : o) put_u32(out, v);
	put_u32(out, (uint32_t)c.layers.size());
	for (size_t k = 0; k < c.layers.size(); ++k) {
		put_text(out, c.layer_names[k]);
		std::vector<uint8_t> raw;
		raw.reserve(c.layers[k].size() * 2);
		for (uint16_t id : c.layers[k]) {
			uint8_t b[2];
			btm_put_u16(b, id);
			raw.insert(raw.end(), b, b + 2);
		}
		put_block(out, raw);
	}
	// One bit per cell, rounded up to whole bytes: 10 cells take 2 bytes. btm_solid_bit decides
	// which bit of the byte belongs to a cell.
	std::vector<uint8_t> bits((c.solid.size() + 7) / 8, 0);
	for (size_t i = 0; i < c.solid.size(); ++i)
		if (c.solid[i]) bits[i / 8] |= btm_solid_bit(i);
	put_block(out, bits);
	if (c.extension) put_extension(out, c);
	return out;
}

void write_file(const std::string& path, const std::string& bytes) {
	FILE* f = fopen(path.c_str(), "wb");
	// The order of the tests matters: nothing is written through a null handle, and fclose is
	// checked because buffered data may fail to reach the disk only then.
	if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
		fail("cannot write %s: %s", path.c_str(), strerror(errno));
}

// ---------------------------------------------------------------------------
// Checks of what BTM cannot hold

void check_map(const SrcMap& m) {
	// Must run before convert, which divides by the tile size and assumes that tilesets share it.
	// 65535 is the most the 16-bit size fields in btm_bytes can hold.
	if (m.orientation != "orthogonal")
		fail("orientation \"%s\": a BTM map is orthogonal", m.orientation.c_str());
	if (m.tw <= 0 || m.th <= 0 || m.tw > 65535 || m.th > 65535) fail("bad tile size %dx%d", m.tw, m.th);
	for (const SrcTileset& ts : m.tilesets) {
		check_tileset(ts);
		// Applies to unused tilesets as well, since it is not yet known which tiles the map draws.
		if (ts.tw != m.tw || ts.th != m.th)
			fail("tileset %s has %dx%d tiles; a BTM map has only the map's %dx%d", ts.name.c_str(), ts.tw, ts.th,
				m.tw, m.th);
	}
}

// Checked once the tiles in use are known: only then do these matter.
void check_output(const SrcMap& m, const Converted& c) {
	if (c.tilesets.empty()) return;
	// A diagonal flip swaps x and y within the tile. With unequal sides bake_slot would then read
	// outside the tile, so this check has to come before pack_image.
	if (m.tw != m.th)
		for (const OutTileset& t : c.tilesets)
			for (const Slot& s : t.slots)
				if (s.flips & FLIP_D) fail("a rotated tile in a map of non-square %dx%d tiles", m.tw, m.th);
}

Options parse_args(int argc, char** argv) {
	Options o;
	std::vector<std::string> names;
	for (int i = 1; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "-c" || a == "-p") {
			if (i + 1 >= argc) usage_error("option %s needs a value", a.c_str());
			(a == "-c" ? o.collision : o.prefix) = argv[++i];
			(a == "-c" ? o.collision_given : o.prefix_given) = true;
		} else if (a.size() > 1 && a[0] == '-') {
			// A lone "-" is not an option and is taken as a file name.
			usage_error("unknown option %s", a.c_str());
		} else {
			names.push_back(a);
		}
	}
	if (names.size() != 2) usage_error("expected a map and an output file");
	o.map = names[0];
	o.out = names[1];
	return o;
}

std::string image_path(const std::string& out, size_t i) {
	// "maps/a.btm" with index 0 becomes "maps/a-0.png"; a name without that ending is kept whole
	// and extended.
	std::string base = has_suffix(out, ".btm") ? out.substr(0, out.size() - 4) : out;
	return base + "-" + std::to_string(i) + ".png";
}

int run(int argc, char** argv) {
	tool_name = "tiled2btm";
	tool_usage = USAGE;
	tool_help(argc, argv);
	Options o = parse_args(argc, argv);
	// Every message names the map.
	static std::string name = "tiled2btm: " + o.map;
	// tool_name holds a bare pointer, so the string behind it is static and outlives this call;
	// main may still report an error after run has been left by an exception.
	tool_name = name.c_str();
	std::string text = read_text(o.map);
	SrcMap m = has_suffix(o.map, ".tmj") || has_suffix(o.map, ".json") ? read_json_map(text, o) : read_tmx(text, o);
	// Only a name given with -c has to exist; a missing default layer just means that no layer
	// marks cells by name.
	if (o.collision_given && !m.collision_found) fail("no tile layer named \"%s\"", o.collision.c_str());
	check_map(m);
	Converted c;
	convert(m, c);
	check_output(m, c);

	std::vector<Image> images;
	std::vector<std::string> paths, textures;
	// The images are packed and the names checked before the first file is opened, so a tile
	// without pixels or a name that is too long leaves nothing behind.
	for (size_t i = 0; i < c.tilesets.size(); ++i) {
		images.push_back(pack_image(m, c.tilesets[i]));
		paths.push_back(image_path(o.out, i));
		// With -p, even an empty prefix, the folder is cut off and the prefix takes its place;
		// otherwise the texture name is the path the PNG is written to.
		textures.push_back(o.prefix_given ? o.prefix + file_of(paths.back()) : paths.back());
		if (textures.back().size() > MAX_TEXNAME)
			fail("texture name %s is longer than %zu characters", textures.back().c_str(), MAX_TEXNAME);
	}
	std::string btm = btm_bytes(m, c, textures);
	// The images go first and the map last, so the BTM file is written only once the textures it
	// names exist.
	for (size_t i = 0; i < images.size(); ++i)
		if (!stbi_write_png(paths[i].c_str(), images[i].w, images[i].h, 4, images[i].px.data(), images[i].w * 4))
			fail("cannot write %s", paths[i].c_str());
	write_file(o.out, btm);
	// Printed only after success, so an error message is not buried under warnings.
	for (const std::string& w : warnings) fprintf(stderr, "tiled2btm: warning: %s: dropped %s\n", o.map.c_str(), w.c_str());
	return 0;
}

}  // namespace

int main(int argc, char** argv) {
	// Syntax errors are handled at the parse calls, but reading a value of the wrong type or a
	// missing key throws from deep inside the readers; this catches those and reports them in the
	// usual way.
	try {
		return run(argc, argv);
	} catch (const json::exception& e) {
		fail("malformed JSON: %s", e.what());
	}
}
