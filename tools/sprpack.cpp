// sprpack: packs a folder of PNG images into one atlas texture and writes the
// sprite-sheet description that names every image in it.
//
//   sprpack [-p padding] [-s max_size] [-x prefix] folder out.mml [atlas.png]
//
// Every PNG becomes an "img" named after its file (without ".png"). A series
// of two or more equal-sized files whose names end in a number ("walk_0.png",
// "walk_1.png", ... or "walk01.png", ...) becomes one "anim" named after what
// precedes the number ("walk"), its frames in number order laid out in a grid
// block of the atlas. The description names the atlas by its file name alone
// (keep the two side by side, or give -x for the prefix the sheet prepends).
#include <ctype.h>
#include <dirent.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <stb_image_write.h>
#include <stb_rect_pack.h>

#include "memory.h"
#include "mml.h"
#include "tool_common.h"
#include "tool_image.h"

namespace {

const char USAGE[] =
	"usage: sprpack [-p padding] [-s max_size] [-x prefix] folder out.mml [atlas.png]\n"
	"  -p padding   empty texels between packed images (default 1)\n"
	"  -s max_size  largest atlas side, a power of two (default 4096)\n"
	"  -x prefix    the description's prefix node (e.g. images/), none by default\n"
	"  folder       the PNG images; equal-sized files numbered name_0.png,\n"
	"               name_1.png, ... (or name00.png, ...) become the animation\n"
	"               \"name\"; every other file the image of its own name\n"
	"  atlas.png    the atlas texture (default: out.mml with the extension .png)\n";

constexpr int MAX_PADDING = 64;
constexpr size_t MAX_PREFIX = 63;    // what the sheet's prefix buffer holds
constexpr size_t MAX_TEXNAME = 127;  // what the sheet's path buffer accepts with its prefix

struct Image {
	std::string file;
	int w = 0, h = 0;
	std::vector<uint8_t> rgba;
};

// One block of the atlas: an image, or the frame grid of an animation.
struct Entry {
	std::string name;
	std::vector<Image> frames;  // one for an img
	int cols = 1, rows = 1;
	int x = 0, y = 0;  // top-left corner in the atlas
	bool anim() const { return frames.size() > 1; }
	int width() const { return cols * frames[0].w; }
	int height() const { return rows * frames[0].h; }
};

struct Options {
	int padding = 1;
	int max_size = 4096;
	std::string prefix, folder, mml, atlas;
};

int parse_int(const char* v, const char* what, int lo, int hi) {
	char* end;
	long n = strtol(v, &end, 10);
	if (!*v || *end || n < lo || n > hi) usage_error("%s must be a whole number from %d to %d", what, lo, hi);
	return (int)n;
}

Options parse_args(int argc, char** argv) {
	Options o;
	std::vector<std::string> names;
	for (int i = 1; i < argc; ++i) {
		const char* a = argv[i];
		if (!strcmp(a, "-p") || !strcmp(a, "-s") || !strcmp(a, "-x")) {
			if (i + 1 >= argc) usage_error("option %s needs a value", a);
			const char* v = argv[++i];
			if (a[1] == 'p') o.padding = parse_int(v, "the padding", 0, MAX_PADDING);
			if (a[1] == 's') o.max_size = parse_int(v, "the atlas size", 16, 16384);
			if (a[1] == 'x') o.prefix = v;
		} else if (a[0] == '-' && a[1]) {
			usage_error("unknown option %s", a);
		} else {
			names.push_back(a);
		}
	}
	if (names.size() < 2 || names.size() > 3) usage_error("give a folder, the description and optionally the atlas");
	if (o.max_size & (o.max_size - 1)) usage_error("the atlas size must be a power of two");
	o.folder = names[0];
	o.mml = names[1];
	if (names.size() == 3) {
		o.atlas = names[2];
	} else {
		size_t dot = o.mml.find_last_of('.');
		size_t slash = o.mml.find_last_of('/');
		o.atlas = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? o.mml.substr(0, dot) : o.mml) + ".png";
	}
	if (o.atlas == o.mml) usage_error("the description and the atlas must be different files");
	return o;
}

std::string base_name(const std::string& path) {
	size_t slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_png(const std::string& name) {
	return name.size() > 4 && !strcasecmp(name.c_str() + name.size() - 4, ".png");
}

std::vector<Image> read_folder(const std::string& folder) {
	DIR* d = opendir(folder.c_str());
	if (!d) fail("cannot open the folder %s", folder.c_str());
	std::vector<std::string> files;
	while (dirent* e = readdir(d))
		if (is_png(e->d_name)) files.push_back(e->d_name);
	closedir(d);
	if (files.empty()) fail("no PNG images in %s", folder.c_str());
	std::sort(files.begin(), files.end());

	std::vector<Image> images;
	for (const std::string& f : files) {
		Image img;
		img.file = f;
		std::string path = folder + "/" + f;
		const char* why = tool_load_image(path, &img.w, &img.h, &img.rgba);
		if (why) fail("%s is not a readable PNG (%s)", path.c_str(), why);
		images.push_back(std::move(img));
	}
	return images;
}

// "walk_12" -> ("walk", 12); a name not ending in a number has no series.
bool split_number(const std::string& stem, std::string* base, long* number) {
	size_t end = stem.size(), start = end;
	while (start > 0 && isdigit((unsigned char)stem[start - 1])) --start;
	if (start == end || start == 0 || end - start > 9) return false;
	*number = strtol(stem.c_str() + start, NULL, 10);
	size_t cut = start;
	if (stem[cut - 1] == '_' || stem[cut - 1] == '-') --cut;
	if (cut == 0) return false;
	*base = stem.substr(0, cut);
	return true;
}

// Numbered series of equal-sized frames become animations; the rest images.
std::vector<Entry> group(std::vector<Image> images) {
	std::map<std::string, std::vector<std::pair<long, size_t>>> series;
	for (size_t i = 0; i < images.size(); ++i) {
		std::string stem = images[i].file.substr(0, images[i].file.size() - 4), base;
		long number;
		if (split_number(stem, &base, &number)) series[base].push_back({number, i});
	}
	std::vector<bool> used(images.size(), false);
	std::vector<Entry> entries;
	for (auto& [base, members] : series) {
		if (members.size() < 2) continue;
		std::sort(members.begin(), members.end());
		const Image& first = images[members[0].second];
		bool same = true;
		for (size_t k = 1; k < members.size(); ++k) {
			const Image& f = images[members[k].second];
			if (f.w != first.w || f.h != first.h || members[k].first == members[k - 1].first) same = false;
		}
		if (!same) {
			fprintf(stderr, "sprpack: the frames of %s differ in size or number twice; kept as images\n", base.c_str());
			continue;
		}
		Entry e;
		e.name = base;
		for (auto& m : members) {
			e.frames.push_back(std::move(images[m.second]));
			used[m.second] = true;
		}
		// A near-square block keeps the atlas compact.
		e.cols = (int)ceil(sqrt((double)e.frames.size()));
		e.rows = (int)((e.frames.size() + e.cols - 1) / e.cols);
		entries.push_back(std::move(e));
	}
	for (size_t i = 0; i < images.size(); ++i) {
		if (used[i]) continue;
		Entry e;
		e.name = images[i].file.substr(0, images[i].file.size() - 4);
		e.frames.push_back(std::move(images[i]));
		entries.push_back(std::move(e));
	}
	std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
	for (size_t i = 1; i < entries.size(); ++i)
		if (entries[i].name == entries[i - 1].name) fail("the name %s is given twice (an image and an animation)", entries[i].name.c_str());
	return entries;
}

// The smallest power-of-two atlas (square, or twice as wide as high) that
// holds every block; returns false when even max_size does not.
bool pack(std::vector<Entry>& entries, const Options& o, int* out_w, int* out_h) {
	for (int side = 16; side <= o.max_size; side *= 2) {
		for (int h : {side / 2, side}) {
			if (h < 16) continue;
			std::vector<stbrp_rect> rects(entries.size());
			for (size_t i = 0; i < entries.size(); ++i) {
				rects[i].id = (int)i;
				rects[i].w = entries[i].width() + o.padding;
				rects[i].h = entries[i].height() + o.padding;
			}
			std::vector<stbrp_node> nodes(side);
			stbrp_context ctx;
			stbrp_init_target(&ctx, side, h, nodes.data(), (int)nodes.size());
			if (!stbrp_pack_rects(&ctx, rects.data(), (int)rects.size())) continue;
			for (const stbrp_rect& r : rects) {
				entries[r.id].x = r.x;
				entries[r.id].y = r.y;
			}
			*out_w = side;
			*out_h = h;
			return true;
		}
	}
	return false;
}

std::vector<uint8_t> compose(const std::vector<Entry>& entries, int w, int h) {
	std::vector<uint8_t> atlas((size_t)w * h * 4, 0);
	for (const Entry& e : entries) {
		for (size_t f = 0; f < e.frames.size(); ++f) {
			const Image& img = e.frames[f];
			int x0 = e.x + (int)(f % e.cols) * img.w, y0 = e.y + (int)(f / e.cols) * img.h;
			for (int y = 0; y < img.h; ++y)
				memcpy(&atlas[((size_t)(y0 + y) * w + x0) * 4], &img.rgba[(size_t)y * img.w * 4], (size_t)img.w * 4);
		}
	}
	return atlas;
}

void add_child(MMLObject* mml, NodeIdx parent, const char* name, const std::string& value) {
	mml_append(mml, parent, mml_node(mml, name, value.c_str()));
}

std::string numbers(std::initializer_list<int> values) {
	std::string s;
	for (int v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
	return s;
}

std::string describe(const std::vector<Entry>& entries, const Options& o, const std::string& texname) {
	MMLObject mml;
	mml_empty(&mml);
	NodeIdx root = mml_root(&mml);
	mml_set_name(&mml, root, "sprsheet");
	if (!o.prefix.empty()) add_child(&mml, root, "prefix", o.prefix);
	for (const Entry& e : entries) {
		const Image& f = e.frames[0];
		NodeIdx node = mml_node(&mml, e.anim() ? "anim" : "img", e.name.c_str());
		mml_append(&mml, root, node);
		add_child(&mml, node, "tex", texname);
		add_child(&mml, node, "src", numbers({e.x, e.y, e.x + f.w, e.y + f.h}));
		if (e.anim()) {
			add_child(&mml, node, "frames", std::to_string(e.frames.size()));
			add_child(&mml, node, "offset", numbers({f.w, 0}));
			add_child(&mml, node, "grid", numbers({e.cols, e.rows}));
		}
	}
	char* text = mml_serialize(&mml);
	std::string out = text;
	MEM_FREE(text);
	mml_free(&mml);
	return out;
}

void write_text(const std::string& path, const std::string& text) {
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) fail("cannot create %s", path.c_str());
	bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
	ok = fclose(f) == 0 && ok;
	if (!ok) fail("cannot write %s", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
	tool_name = "sprpack";
	tool_usage = USAGE;
	tool_help(argc, argv);
	Options o = parse_args(argc, argv);
	std::string texname = base_name(o.atlas);
	if (texname.empty()) fail("bad atlas file name \"%s\"", o.atlas.c_str());
	if (o.prefix.size() > MAX_PREFIX) fail("the prefix is longer than %zu bytes", MAX_PREFIX);
	if (o.prefix.size() + texname.size() > MAX_TEXNAME)
		fail("prefix and atlas name \"%s%s\" are longer than %zu bytes", o.prefix.c_str(), texname.c_str(), MAX_TEXNAME);

	std::vector<Entry> entries = group(read_folder(o.folder));
	int w = 0, h = 0;
	if (!pack(entries, o, &w, &h)) fail("the images do not fit in a %dx%d atlas (see -s)", o.max_size, o.max_size);
	std::vector<uint8_t> atlas = compose(entries, w, h);
	if (!stbi_write_png(o.atlas.c_str(), w, h, 4, atlas.data(), w * 4)) fail("cannot write %s", o.atlas.c_str());
	write_text(o.mml, describe(entries, o, texname));
	printf("sprpack: %zu entries in a %dx%d atlas\n", entries.size(), w, h);
	return 0;
}
