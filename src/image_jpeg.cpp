// image_jpeg: JPEG through libjpeg-turbo into RGBA. Its errors longjmp back
// here, so this file holds no C++ object with a destructor.
//
// Grey and RGB files come out as RGBA with alpha 255; CMYK and YCCK (Adobe,
// inverted inks) are multiplied by their K channel, as stb_image does. A
// file cut short is refused, and so is one of more than 1000 scans.
#include "image.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>
#include <jerror.h>

// Progressive files may repeat scans without end; real ones use about ten.
enum { JPEG_MAX_SCANS = 1000 };

struct JpegError {
	jpeg_error_mgr mgr;
	jmp_buf jump;
};

static void _jpeg_fail(j_common_ptr cinfo) { longjmp(((JpegError*)cinfo->err)->jump, 1); }
static void _jpeg_quiet(j_common_ptr) {}

// libjpeg pads data that ends early (at the end of the file or at a
// marker) with grey: a few bytes claiming a huge image would keep it busy
// for seconds. Such a file is refused instead.
static void _jpeg_warning(j_common_ptr cinfo, int level) {
	int code = cinfo->err->msg_code;
	if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) _jpeg_fail(cinfo);
}

static void _jpeg_progress(j_common_ptr cinfo) {
	j_decompress_ptr d = (j_decompress_ptr)cinfo;
	if (d->input_scan_number > JPEG_MAX_SCANS) _jpeg_fail(cinfo);
}

// stb_image's rounding of x * y / 255.
static uint8_t _jpeg_mul8(uint32_t x, uint32_t y) {
	uint32_t t = x * y + 128;
	return (uint8_t)((t + (t >> 8)) >> 8);
}

static void _jpeg_cmyk_to_rgba(uint8_t* row, uint32_t width) {
	for (uint32_t x = 0; x < width; ++x) {
		uint8_t* p = row + (size_t)x * 4;
		uint8_t k = p[3];
		p[0] = _jpeg_mul8(p[0], k);
		p[1] = _jpeg_mul8(p[1], k);
		p[2] = _jpeg_mul8(p[2], k);
		p[3] = 255;
	}
}

uint8_t* image_decode_jpeg(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
	jpeg_decompress_struct cinfo;
	jpeg_progress_mgr progress;
	JpegError err;
	uint8_t* volatile pixels = NULL;
	cinfo.err = jpeg_std_error(&err.mgr);
	err.mgr.error_exit = _jpeg_fail;
	err.mgr.output_message = _jpeg_quiet;
	err.mgr.emit_message = _jpeg_warning;
	if (setjmp(err.jump)) {
		jpeg_destroy_decompress(&cinfo);
		free(pixels);
		return NULL;
	}
	jpeg_create_decompress(&cinfo);
	progress.progress_monitor = _jpeg_progress;
	cinfo.progress = &progress;
	jpeg_mem_src(&cinfo, data, (unsigned long)size);
	jpeg_read_header(&cinfo, TRUE);
	if (!image_size_allowed(cinfo.image_width, cinfo.image_height)) _jpeg_fail((j_common_ptr)&cinfo);
	bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
	cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
	jpeg_start_decompress(&cinfo);
	uint32_t w = cinfo.output_width, h = cinfo.output_height;
	pixels = (uint8_t*)malloc((size_t)w * h * 4 + 1);
	if (!pixels) _jpeg_fail((j_common_ptr)&cinfo);
	while (cinfo.output_scanline < h) {
		JSAMPROW row = pixels + (size_t)cinfo.output_scanline * w * 4;
		jpeg_read_scanlines(&cinfo, &row, 1);
		if (cmyk) _jpeg_cmyk_to_rgba(row, w);
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
	*width = w;
	*height = h;
	return pixels;
}
