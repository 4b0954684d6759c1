// image_gif: the first frame of a GIF through giflib, composited the way
// stb_image loads a single GIF image: a canvas of the logical screen, all
// zero, with the frame drawn at its offset and clipped to the screen. The
// transparent index (graphics control extension) and indexes past the
// colour table leave the canvas pixel as it is; the local colour table wins
// over the global one. Lines are read one at a time (giflib's whole-file
// reader would allocate each frame at the size its header claims).
#include "image.h"

#include <stdlib.h>
#include <string.h>

#include <gif_lib.h>

struct GifInput {
	const uint8_t* data;
	size_t size, pos;
};

static int _gif_read(GifFileType* gif, GifByteType* out, int n) {
	GifInput* in = (GifInput*)gif->UserData;
	size_t left = in->size - in->pos;
	size_t k = n < 0 ? 0 : ((size_t)n < left ? (size_t)n : left);
	memcpy(out, in->data + in->pos, k);
	in->pos += k;
	return (int)k;
}

// Reads extensions up to the first image descriptor, keeping the
// transparent index of the last graphics control block; false when the
// file ends or breaks first.
static bool _gif_to_first_image(GifFileType* gif, int* transparent) {
	for (;;) {
		GifRecordType type;
		if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
		if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
		if (type != EXTENSION_RECORD_TYPE) return false;
		int code = 0;
		GifByteType* block = NULL;
		if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
		GraphicsControlBlock gcb;
		if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 &&
			DGifExtensionToGCB(4, block + 1, &gcb) == GIF_OK)
			*transparent = gcb.TransparentColor;
		while (block)
			if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
	}
}

// Canvas row of the n-th line sent: interlaced frames send every 8th row
// from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
static uint32_t _gif_row(uint32_t n, uint32_t h, bool interlaced) {
	if (!interlaced) return n;
	static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
	for (int pass = 0; pass < 4; ++pass) {
		uint32_t rows = start[pass] < h ? (h - start[pass] + step[pass] - 1) / step[pass] : 0;
		if (n < rows) return start[pass] + n * step[pass];
		n -= rows;
	}
	return h;  // not reached: there are h lines
}

static bool _gif_draw_frame(GifFileType* gif, int transparent, uint8_t* canvas, uint32_t sw, uint32_t sh) {
	const GifImageDesc& d = gif->Image;
	const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
	if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) return false;
	uint32_t fw = (uint32_t)d.Width, fh = (uint32_t)d.Height;
	if (!image_size_allowed(fw, fh)) return false;
	GifPixelType* line = (GifPixelType*)malloc(fw);
	if (!line) return false;
	bool ok = true;
	for (uint32_t n = 0; n < fh && ok; ++n) {
		ok = DGifGetLine(gif, line, (int)fw) == GIF_OK;
		uint64_t y = (uint64_t)d.Top + _gif_row(n, fh, d.Interlace);
		if (!ok || y >= sh) continue;
		for (uint32_t i = 0; i < fw; ++i) {
			uint64_t x = (uint64_t)d.Left + i;
			int c = line[i];
			if (x >= sw || c == transparent || c >= map->ColorCount) continue;
			uint8_t* p = canvas + ((size_t)y * sw + x) * 4;
			p[0] = map->Colors[c].Red;
			p[1] = map->Colors[c].Green;
			p[2] = map->Colors[c].Blue;
			p[3] = 255;
		}
	}
	free(line);
	return ok;
}

uint8_t* image_decode_gif(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
	GifInput in{data, size, 0};
	int error = 0;
	GifFileType* gif = DGifOpen(&in, _gif_read, &error);
	if (!gif) return NULL;
	uint8_t* canvas = NULL;
	int transparent = NO_TRANSPARENT_COLOR;
	uint32_t sw = gif->SWidth > 0 ? (uint32_t)gif->SWidth : 0;
	uint32_t sh = gif->SHeight > 0 ? (uint32_t)gif->SHeight : 0;
	if (sw && sh && image_size_allowed(sw, sh) && _gif_to_first_image(gif, &transparent)) {
		// Checked before this allocation: the screen size comes from the file.
		canvas = (uint8_t*)calloc((size_t)sw * sh, 4);
		if (canvas && !_gif_draw_frame(gif, transparent, canvas, sw, sh)) {
			free(canvas);
			canvas = NULL;
		}
	}
	DGifCloseFile(gif, &error);
	if (canvas) {
		*width = sw;
		*height = sh;
	}
	return canvas;
}
