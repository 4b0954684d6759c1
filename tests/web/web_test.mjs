// The web build in headless Chromium: the demo plays itself to its summary,
// its title screen matches the desktop engine's, a key moves the hero, the
// store survives a reload and a script error shows on the page.
//   node tests/web/web_test.mjs SOURCE_DIR NATIVE_BUILD_DIR
// Packs the games with prennet-pack --web (the web engine in build-web/).
// Prints one line per case and exits 1 when any fails.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, open, serve, until } from './browser.mjs';
import { decodePng, readXwd } from './images.mjs';

const [source, native] = process.argv.slice(2).map((p) => path.resolve(p));
const WIDTH = 800, HEIGHT = 600;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'prennet-web-'));
const sites = path.join(work, 'sites');

function pack(game, name) {
  execFileSync('sh', [path.join(source, 'tools/prennet-pack'), game, sites, '-n', name, '--web'],
    { env: { ...process.env, PRENNET_WEB: path.join(source, 'build-web') }, stdio: 'pipe' });
}

// A small game for the key, store and error cases, its mode the last
// argument (the first is the game's archive).
const PROBE = `
mode = argv[#argv]
local x = 0
local frames = 0
local probe = {}
function probe.update()
  frames = frames + 1
  if mode == 'keys' and key.pressed(key._right) then
    x = x + 1
    print('hero x ' .. x)
  elseif mode == 'store' and frames == 2 then
    keyval.init('probe.db')
    local n = keyval.get('count', 0)
    print('count ' .. n)
    keyval.set('count', n + 1)
    keyval.close()
    print('stored')
  elseif mode == 'pad' and pad.count() >= 1 then
    if not seen_pad then seen_pad = true print('pad ' .. pad.name(1)) end
    if pad.pressed(1, 'a') then print('pad a') end
    if pad.pressed(1, 'dpright') then print('pad dpright') end
    if pad.axis(1, 'leftx') > 0.5 then print('pad leftx') end
  elseif mode == 'error' and frames == 3 then
    local t = nil
    return t.boom
  end
  return true
end
local target
function probe.render()
  if mode == 'draw' then
    -- A render target, then shapes and the target over the black.
    if not target then target = tex.new_target(40, 40) end
    video.fill_rect(0, rect(0, 0, 40, 40), rgba(0, 0, 1, 1))
    video.present_to(target)
    video.fill_rect(0, rect(0, 0, 160, 120), rgba(1, 0, 0, 1))
    video.fill_circle(0, vec2(240, 60), 40, rgba(0, 1, 0, 1))
    video.fill_polygon(0, {vec2(20, 140), vec2(140, 140), vec2(80, 230)}, rgba(1, 1, 0, 1))
    video.draw_rect(target, 1, rect(200, 140, 280, 220))
    if frames == 5 then print('drawn') end
  end
  return true
end
function game_init()
  video.init(320, 240, 'probe')
  states.register('probe', probe)
  states.push('probe')
  print('probe ready')
end
function game_close() video.close() end
`;

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`PASS ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${e.message}`);
  }
}

function noFaults(log) {
  if (log.errors.length) throw new Error('page error: ' + log.errors.join('; '));
  const abort = log.lines.find((l) => /Aborted|RuntimeError/.test(l));
  if (abort) throw new Error('abort: ' + abort);
}

// The desktop engine's title screen: the demo in a virtual X server whose
// frame buffer is a file (Xvfb -fbdir).
async function nativeTitle() {
  const fb = path.join(work, 'fb');
  const game = path.join(work, 'native-demo');
  fs.mkdirSync(fb);
  fs.cpSync(path.join(native, 'demo'), game, { recursive: true });
  const display = ':' + (90 + Math.floor(Math.random() * 200));
  const xvfb = spawn('Xvfb', [display, '-screen', '0', `${WIDTH}x${HEIGHT}x24`, '-fbdir', fb], { stdio: 'ignore' });
  try {
    await until('Xvfb', () => fs.existsSync(path.join(fb, 'Xvfb_screen0')), 10000);
    await new Promise((r) => setTimeout(r, 500));
    const env = { ...process.env, DISPLAY: display, ALSOFT_DRIVERS: 'no-such-backend' };
    const engine = spawn(path.join(native, 'prennet'), [game], { env, stdio: 'ignore' });
    await new Promise((r) => setTimeout(r, 4000));
    const image = readXwd(fs.readFileSync(path.join(fb, 'Xvfb_screen0')));
    engine.kill();
    return image;
  } finally {
    xvfb.kill();
  }
}

// skip: a rectangle [x0, y0, x1, y1) left out of the comparison.
function compare(a, b, tolerance, skip) {
  if (a.width !== b.width || a.height !== b.height)
    throw new Error(`sizes differ: ${a.width}x${a.height} and ${b.width}x${b.height}`);
  let worst = 0, over = 0, box = [a.width, a.height, 0, 0];
  for (let i = 0; i < a.width * a.height; ++i) {
    const px = i % a.width, py = Math.floor(i / a.width);
    if (px >= skip[0] && py >= skip[1] && px < skip[2] && py < skip[3]) continue;
    for (let c = 0; c < 3; ++c) {
      const d = Math.abs(a.rgb[i * 3 + c] - b.rgb[i * 3 + c]);
      if (d > worst) worst = d;
      if (d > tolerance) {
        ++over;
        const x = i % a.width, y = Math.floor(i / a.width);
        box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
      }
    }
  }
  return { worst, over, box };
}

fs.mkdirSync(path.join(work, 'probe', 'tumo_scripts'), { recursive: true });
fs.writeFileSync(path.join(work, 'probe', 'tumo_scripts', 'main.lua'), PROBE);
pack(path.join(native, 'demo'), 'demo');
pack(path.join(work, 'probe'), 'probe');

const server = await serve(sites);
const browser = await launch(WIDTH, HEIGHT);
const demo = `${server.url}/demo-web/index.html`;
const probe = `${server.url}/probe-web/index.html`;

await check('DemoAutoplayReachesItsSummary', async () => {
  const { page, log } = await open(browser, demo + '?-autoplay&3');
  await until('the game to end', () => log.status !== null || log.errors.length, 90000);
  noFaults(log);
  if (log.status !== 0) throw new Error('status ' + log.status);
  if (!log.lines.some((l) => /^autoplay: frames [1-9]\d*, mean frame/.test(l)))
    throw new Error('no autoplay summary on the console');
  await page.close();
});

await check('TitleScreenMatchesTheDesktop', async () => {
  const want = await nativeTitle();
  const { page, log } = await open(browser, demo);
  await until('the title screen', () => log.lines.some((l) => /Loading sound stream/.test(l)), 60000);
  // The X server's pointer starts at the screen's centre, over a switch
  // that it lights up: the same here.
  await page.mouse.move(WIDTH / 2, HEIGHT / 2);
  await new Promise((r) => setTimeout(r, 2000));
  noFaults(log);
  const got = decodePng(await page.screenshot({ type: 'png' }));
  // Xvfb draws its pointer into the frame buffer: its 16 x 16 is skipped.
  const { worst, over, box } = compare(got, want, 3, [WIDTH / 2, HEIGHT / 2, WIDTH / 2 + 16, HEIGHT / 2 + 16]);
  console.log(`  title screen: largest channel difference ${worst}, ${over} channels over 3 in ${box}`);
  if (over > 0) throw new Error(`${over} channels differ by more than 3 (largest ${worst})`);
  await page.close();
});

await check('KeyPressMovesTheHero', async () => {
  const { page, log } = await open(browser, probe + '?keys');
  await until('the game', () => log.lines.includes('probe ready'), 60000);
  await page.keyboard.down('ArrowRight');
  await until('the hero to move', () => log.lines.some((l) => /^hero x \d+/.test(l)), 10000);
  await page.keyboard.up('ArrowRight');
  noFaults(log);
  await page.close();
});

// The browser's pads read through navigator.getGamepads: a stand-in pad in
// the standard layout, its state set from the test.
function fakePad() {
  const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
  window.fakePad = { id: 'Test Pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard',
    timestamp: 0, axes: [0, 0, 0, 0], buttons };
  navigator.getGamepads = () => [window.fakePad];
}

await check('PadButtonsAndSticksReachTheGame', async () => {
  const { page, log } = await open(browser, probe + '?pad', fakePad);
  await until('the pad', () => log.lines.some((l) => /^pad Test Pad/.test(l)), 60000);
  await page.evaluate(() => { window.fakePad.buttons[0] = { pressed: true, value: 1 }; });
  await until('button a', () => log.lines.includes('pad a'), 10000);
  await page.evaluate(() => { window.fakePad.buttons[15] = { pressed: true, value: 1 }; });
  await until('the d-pad', () => log.lines.includes('pad dpright'), 10000);
  await page.evaluate(() => { window.fakePad.axes[0] = 0.9; });
  await until('the left stick', () => log.lines.includes('pad leftx'), 10000);
  noFaults(log);
  await page.close();
});

await check('ShapesAndRenderTargetsDraw', async () => {
  const { page, log } = await open(browser, probe + '?draw');
  await until('the drawing', () => log.lines.includes('drawn'), 60000);
  await new Promise((r) => setTimeout(r, 500));
  noFaults(log);
  const img = decodePng(await page.screenshot({ type: 'png' }));
  // Points of the 320 x 240 game, as fractions of the page it fills.
  const at = (x, y) => {
    const i = (Math.floor(y / 240 * img.height) * img.width + Math.floor(x / 320 * img.width)) * 3;
    return [img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]];
  };
  const want = [[80, 60, [255, 0, 0], 'rectangle'], [240, 60, [0, 255, 0], 'circle'],
    [80, 170, [255, 255, 0], 'polygon'], [240, 180, [0, 0, 255], 'render target'], [170, 200, [0, 0, 0], 'background']];
  for (const [x, y, rgb, what] of want) {
    const got = at(x, y);
    if (got.some((v, k) => Math.abs(v - rgb[k]) > 3)) throw new Error(`${what} at ${x},${y}: ${got} (want ${rgb})`);
  }
  await page.close();
});

await check('StoreSurvivesAReload', async () => {
  const { page, log } = await open(browser, probe + '?store');
  await until('the first store', () => log.lines.includes('stored'), 60000);
  if (!log.lines.includes('count 0')) throw new Error('a fresh store did not read 0');
  await until('IndexedDB', () => page.evaluate(() => !Module.prennetSavesPending()), 10000);
  log.lines.length = 0;
  await page.reload();
  await until('the second store', () => log.lines.includes('stored'), 60000);
  if (!log.lines.includes('count 1')) throw new Error('the reloaded page read: ' + log.lines.filter((l) => /^count/.test(l)));
  noFaults(log);
  await page.close();
});

await check('ScriptErrorShowsOnThePage', async () => {
  const { page, log } = await open(browser, probe + '?error');
  await until('the game to end', () => log.status !== null, 60000);
  if (log.status !== 1) throw new Error('status ' + log.status);
  const shown = await page.evaluate(() => document.getElementById('error').textContent);
  if (!/attempt to index/.test(shown) || !/main\.lua:\d+/.test(shown))
    throw new Error('the page shows: ' + JSON.stringify(shown));
  await page.close();
});

await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
process.exit(results.every((r) => r[1]) ? 0 : 1);
