// browser: what the web tests share: a static file server on 127.0.0.1,
// headless Chromium (Debian's, WebGL through SwiftShader) and a page that
// records its console, errors and the game's end.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.zip': 'application/zip',
};

// Serves root's files; resolves to {url, close}.
export function serve(root) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(rel).replace(/^(\.\.[/\\])+/, ''));
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

export async function launch(width, height) {
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox',
      '--autoplay-policy=no-user-gesture-required', `--window-size=${width},${height}`],
    defaultViewport: { width, height },
  });
}

// A page whose console lines, page errors and end status are kept.
export async function open(browser, url, before) {
  const page = await browser.newPage();
  if (before) await page.evaluateOnNewDocument(before);
  const log = { lines: [], errors: [], status: null };
  page.on('console', (m) => {
    const text = m.text();
    log.lines.push(text);
    const ended = /^prennet: the game ended with status (-?\d+)/.exec(text);
    if (ended) log.status = Number(ended[1]);
    if (process.env.PRENNET_WEB_VERBOSE) console.log('  console: ' + text);
  });
  page.on('pageerror', (e) => log.errors.push(String(e)));
  await page.goto(url);
  return { page, log };
}

export async function until(what, test, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await test();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out (${ms} ms) waiting for ${what}`);
}
