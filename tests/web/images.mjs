// images: the two picture formats the web tests read, as {width, height,
// rgb}: Chromium's PNG screenshots and Xvfb's XWD frame buffer.
import zlib from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// 8-bit RGB or RGBA, not interlaced: what Chromium writes.
export function decodePng(buf) {
  let pos = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), kind = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      type = data[9];
      if (data[8] !== 8 || (type !== 2 && type !== 6) || data[12] !== 0) throw new Error('unsupported PNG');
    } else if (kind === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bpp = type === 6 ? 4 : 3, stride = width * bpp;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= bpp ? px[y * stride + x - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0;
      const p = f === 0 ? 0 : f === 1 ? a : f === 2 ? b : f === 3 ? (a + b) >> 1 : paeth(a, b, c);
      px[y * stride + x] = (v + p) & 255;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i)
    for (let c = 0; c < 3; ++c) rgb[i * 3 + c] = px[i * bpp + c];
  return { width, height, rgb };
}

// A 24-bit screen of 32-bit pixels, as Xvfb -fbdir keeps it.
export function readXwd(buf) {
  const field = (i) => buf.readUInt32BE(i * 4);
  const headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  const bitsPerPixel = field(11), bytesPerLine = field(12), ncolors = field(19);
  const redMask = field(14);
  if (bitsPerPixel !== 32) throw new Error('unsupported XWD depth ' + bitsPerPixel);
  const start = headerSize + ncolors * 12;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const at = start + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at);
      const r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
      const i = (y * width + x) * 3;
      if (redMask === 0xff0000) {
        rgb[i] = r; rgb[i + 1] = g; rgb[i + 2] = b;
      } else {
        rgb[i] = b; rgb[i + 1] = g; rgb[i + 2] = r;
      }
    }
  }
  return { width, height, rgb };
}
