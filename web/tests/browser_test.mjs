// The browser game in Debian's headless Chromium against the real tinderbrisk-server on loopback:
// the server serves the page, the page plays. Prints one line per check, the frame figures it saw,
// and "N passed, N failed" last; exits non-zero when a check failed.
//
//   node tests/browser_test.mjs --server build/server/tinderbrisk-server --web-root build-web/web \
//        [--chromium /usr/lib/chromium/chromium] [--shots DIR]
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
// The browser binary itself: Debian's launcher script around it prints a shell error headless.
const chromium = args.chromium || '/usr/lib/chromium/chromium';
if (!args.server || !args['web-root']) {
  console.error('usage: browser_test.mjs --server PATH --web-root DIR [--chromium PATH] [--shots DIR]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// --- the server, on a free loopback port ---
const work = mkdtempSync(join(tmpdir(), 'tb-browser-'));
const portFile = join(work, 'port');
const server = spawn(args.server, ['--listen', '127.0.0.1:0', '--port-file', portFile, '--web-root', args['web-root'],
  '--log-level', 'warn'], { stdio: ['ignore', 'inherit', 'inherit'] });
let serverExited = false;
server.on('exit', () => { serverExited = true; });

let passed = 0, failed = 0;
const figures = [];
let browser;
const stopAll = async () => {
  if (browser) await browser.close().catch(() => {});
  if (!serverExited) server.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
};
// The whole run is bounded whatever happens inside it.
const watchdog = setTimeout(async () => {
  console.log('browser test: the whole run took longer than 150 s');
  console.log(`${passed} passed, ${failed + 1} failed`);
  await stopAll();
  process.exit(1);
}, 150_000);

async function check(name, body) {
  const started = Date.now();
  try {
    await Promise.race([body(), sleep(40_000).then(() => { throw new Error('took longer than 40 s'); })]);
    passed++;
    console.log(`[ PASS ] ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed++;
    console.log(`[ FAIL ] ${name}: ${e && e.message ? e.message : e}`);
  }
}

// What the game's canvas shows, worked out in the page (the frame itself is megabytes): its size,
// the share of the title band that differs from the background (the top-left corner), and where
// the solo button's green is (its centre in CSS pixels), if anywhere.
async function look(page) {
  return page.evaluate(() => {
    const c = document.getElementById('tb-canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const w = c.width, h = c.height, dpr = window.devicePixelRatio || 1;
    const bg = (2 * w + 2) * 4;
    let drawn = 0, all = 0;
    for (let y = Math.floor(0.02 * h); y < Math.floor(0.12 * h); y++)
      for (let x = Math.floor(0.2 * w); x < Math.floor(0.8 * w); x++) {
        const i = (y * w + x) * 4;
        all++;
        if (Math.abs(d[i] - d[bg]) + Math.abs(d[i + 1] - d[bg + 1]) + Math.abs(d[i + 2] - d[bg + 2]) > 60) drawn++;
      }
    let sx = 0, sy = 0, n = 0;
    for (let y = 0; y < h; y += 2)
      for (let x = 0; x < w; x += 2) {
        const i = (y * w + x) * 4;
        if (Math.abs(d[i] - 39) < 10 && Math.abs(d[i + 1] - 92) < 10 && Math.abs(d[i + 2] - 60) < 10) { sx += x; sy += y; n++; }
      }
    return { width: w, height: h, title: all ? drawn / all : 0,
             button: n > 200 ? { x: sx / n / dpr, y: sy / n / dpr } : null };
  });
}

async function openPage(query, viewport, frames = 5) {
  const page = await browser.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => logs.push(`page error: ${e.message}`));
  await page.setViewport(viewport);
  const response = await page.goto(`${base}/${query}`, { waitUntil: 'load', timeout: 20_000 });
  await until('the first frames', () => page.evaluate((n) => (window.Module && Module.tbFrames ? Module.tbFrames.count : 0) >= n, frames), 20_000);
  return { page, logs, response };
}

async function frameFigures(page, label) {
  const f = await page.evaluate(() => Module.tbFrames.recent.slice());
  if (!f.length) return;
  const total = f.map((r) => r[0] + r[1]).sort((a, b) => a - b);
  const full = f.filter((r) => r[2] > 0.9).map((r) => r[0] + r[1]).sort((a, b) => a - b);
  figures.push(`${label}: ${f.length} frames, median ${total[total.length >> 1].toFixed(2)} ms paint+present` +
    (full.length ? `, full repaints median ${full[full.length >> 1].toFixed(2)} ms (${full.length})` : ''));
}

let base = '';
try {
  const port = await until('the server\'s port file', () => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0].trim(), 10_000);
  base = `http://127.0.0.1:${port}`;
  console.log(`browser test: server at ${base}`);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // The sandbox needs user namespaces a root login does not give it.
    args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu', '--disable-dev-shm-usage',
      '--no-first-run', '--no-default-browser-check'],
  });
  if (args.shots) mkdirSync(args.shots, { recursive: true });

  await check('the page loads from the game server and draws', async () => {
    const { page, logs, response } = await openPage('', { width: 1280, height: 720, deviceScaleFactor: 1 });
    if (response.status() !== 200) throw new Error(`GET / answered ${response.status()}`);
    if (!String(response.headers()['content-type']).startsWith('text/html')) throw new Error(`GET / is ${response.headers()['content-type']}`);
    const notice = await page.evaluate(() => !document.getElementById('tb-notice').hidden && document.getElementById('tb-notice').textContent);
    if (notice) throw new Error(`the page says: ${notice}`);
    if (logs.some((l) => l.startsWith('page error'))) throw new Error(logs.join('\n'));
    await page.close();
  });

  await check('"nettest" in the query string reports OK on the page and the console', async () => {
    const { page, logs } = await openPage('?nettest', { width: 800, height: 600, deviceScaleFactor: 1 }, 1);
    const line = await until('the self-test line', () => page.evaluate(() => document.getElementById('tb-log').textContent), 20_000);
    if (!/^\[nettest\] OK: ws:\/\/127\.0\.0\.1:\d+\/ws room [A-Z0-9]{4}, 1 player\(s\)/.test(line)) throw new Error(`the page shows: ${line}`);
    await until('the console line', () => logs.some((l) => l.startsWith('[nettest] OK')), 5_000);
    await page.close();
  });

  const screens = [
    { name: 'landscape 1280 x 720', viewport: { width: 1280, height: 720, deviceScaleFactor: 1 }, shot: 'landscape.png' },
    { name: 'phone upright 390 x 844 at 3x, touch only', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, shot: 'portrait.png', touch: true },
  ];
  for (const s of screens) {
    await check(`${s.name}: the title and the main button are drawn, and the button starts a match`, async () => {
      const { page } = await openPage('', s.viewport);
      await sleep(300);
      if (args.shots) await page.screenshot({ path: join(args.shots, s.shot) });
      const seen = await look(page);
      const dpr = s.viewport.deviceScaleFactor;
      if (seen.width !== Math.round(s.viewport.width * dpr) || seen.height !== Math.round(s.viewport.height * dpr))
        throw new Error(`canvas ${seen.width} x ${seen.height} for a ${s.viewport.width} x ${s.viewport.height} page at ${dpr}x`);
      if (seen.title < 0.03) throw new Error(`the title band is background (${(seen.title * 100).toFixed(1)}% drawn)`);
      const button = seen.button;
      if (!button) throw new Error('no solo button on the screen');
      const mobile = await page.evaluate(() => matchMedia('(pointer: coarse)').matches);
      if (mobile !== Boolean(s.touch)) throw new Error(`the page's pointer is ${mobile ? 'coarse' : 'fine'}`);
      await frameFigures(page, `${s.name}, setup screen`);
      if (s.touch) await page.touchscreen.tap(button.x, button.y);
      else await page.mouse.click(button.x, button.y);
      await until('the match screen', async () => !(await look(page)).button, 10_000);
      await page.evaluate(() => { Module.tbFrames.recent = []; });
      await sleep(1500);
      await frameFigures(page, `${s.name}, planning`);
      await page.close();
    });
  }

  // A solo match played to its end at once (debug=end) is saved in the page's local storage.
  await check('a solo match that ends is saved as a replay in the page\'s storage', async () => {
    const { page } = await openPage('?debug=end', { width: 1280, height: 720, deviceScaleFactor: 1 });
    await page.evaluate(() => localStorage.clear());
    const button = await until('the solo button', async () => (await look(page)).button, 10_000);
    await page.mouse.click(button.x, button.y);
    const saved = await until('the saved replay', () => page.evaluate(() => {
      for (let i = 0; i < localStorage.length; i++) {
        const k = localStorage.key(i);
        if (k.startsWith('tinderbrisk.file.replays/')) return { key: k, text: localStorage.getItem(k) };
      }
      return null;
    }), 10_000);
    if (!/^tinderbrisk\.file\.replays\/\d{8}-\d{6}\.rec$/.test(saved.key)) throw new Error(`stored as ${saved.key}`);
    if (!saved.text.startsWith('tinderbrisk-record 1\n') || !/\nend ticks=\d+ /.test(saved.text))
      throw new Error(`not a whole record: ${saved.text.slice(0, 80)}`);
    figures.push(`a whole solo match's replay in the page's storage: ${saved.text.length} bytes`);
    await page.evaluate(() => localStorage.clear());
    await page.close();
  });
} catch (e) {
  failed++;
  console.log(`[ FAIL ] setting up: ${e && e.message ? e.message : e}`);
} finally {
  clearTimeout(watchdog);
  for (const f of figures) console.log(`figure: ${f}`);
  await stopAll();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
