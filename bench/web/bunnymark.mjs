// The bunnymark scene (bench/scenes/bunnymark-prennet) in headless Chromium
// beside the desktop engine, and the web build's download and start-up:
//   xvfb-run -a node bench/web/bunnymark.mjs [N...]     (default 1000 5000)
// from the source folder, after sh scripts/build-web.sh and the desktop
// build in build/; puppeteer-core from tests/web (npm install there).
// Prints the engine's gzipped size, the page's time to its first frame and
// the mean frame time of each side.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { launch, open, serve, until } from '../../tests/web/browser.mjs';

const ns = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!ns.length) ns.push(1000, 5000);
const FRAMES = 300, WARMUP = 30;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'prennet-webbench-'));

const web = process.env.PRENNET_WEB || 'build-web';
const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(web, f)), { level: 9 }).length;
const engine = gz('prennet.js') + gz('prennet.wasm');
console.log(`engine download, gzipped: ${(engine / 1024).toFixed(0)} KiB ` +
  `(prennet.js ${(gz('prennet.js') / 1024).toFixed(0)} KiB, prennet.wasm ${(gz('prennet.wasm') / 1024).toFixed(0)} KiB)`);

// The scene with N, FRAMES and WARMUP written in: a page has no environment.
function stage(n) {
  const dst = path.join(work, `bunnymark${n}`);
  fs.cpSync('bench/scenes/bunnymark-prennet', dst, { recursive: true });
  fs.copyFileSync('bench/scenes/cpu_time.lua', path.join(dst, 'tumo_scripts/cpu_time.lua'));
  execFileSync('python3', ['-c', 'import sys; sys.path.insert(0, "bench"); import run; run.write_sprite_png(sys.argv[1])',
    path.join(dst, 'bunny.png')]);
  const main = path.join(dst, 'tumo_scripts/main.lua');
  fs.writeFileSync(main, fs.readFileSync(main, 'utf8')
    .replace('os.getenv("BUNNIES")', `"${n}"`).replace('os.getenv("FRAMES")', `"${FRAMES}"`)
    .replace('os.getenv("WARMUP")', `"${WARMUP}"`));
  return dst;
}

const FIGURE = /mean_frame_ms=([\d.]+)/;
const sites = path.join(work, 'sites');
const server = await serve(sites);
const browser = await launch(800, 600);
for (const n of ns) {
  const game = stage(n);
  const out = execFileSync('build/prennet', [game], { encoding: 'utf8', env: { ...process.env, ALSOFT_DRIVERS: 'no-such-backend' } });
  const native = FIGURE.exec(out);
  execFileSync('sh', ['tools/prennet-pack', game, sites, '-n', `bunny${n}`, '--web'],
    { stdio: 'pipe', env: { ...process.env, PRENNET_WEB: path.resolve(web) } });
  const t0 = Date.now();
  const { page, log } = await open(browser, `${server.url}/bunny${n}-web/index.html`);
  await until('the first frame', () => log.lines.some((l) => /Video initialized/.test(l)), 60000);
  const first = Date.now() - t0;
  const line = await until('the figure', () => log.lines.find((l) => FIGURE.test(l)), 600000);
  console.log(`N=${n}: desktop ${native ? native[1] : '?'} ms a frame, browser ${FIGURE.exec(line)[1]} ms a frame ` +
    `(page load to the game's window: ${first} ms)`);
  await page.close();
}
await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
