// The browser game in Debian's headless Chromium against the real tinderbrisk-server on loopback:
// the server serves the page, the page plays. Prints one line per check, the frame figures it saw,
// and "N passed, N failed" last; exits non-zero when a check failed.
//
// The matches (two browser players in a room, one of them cut off and rejoining; a phone upright,
// by touch alone, in a room with a desktop player) find their buttons through the page's
// "debug=labels" list of what each frame drew, and are played with short plan times.
//
//   node tests/browser_test.mjs --server build/server/tinderbrisk-server --web-root build-web/web \
//        [--peer build/Prototype/tinderbrisk-online-peer] [--chromium /usr/lib/chromium/chromium] [--shots DIR]
import puppeteer from 'puppeteer-core';
import { spawn, execFileSync } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
// The browser binary itself: Debian's launcher script around it prints a shell error headless.
const chromium = args.chromium || '/usr/lib/chromium/chromium';
if (!args.server || !args['web-root']) {
  console.error('usage: browser_test.mjs --server PATH --web-root DIR [--peer PATH] [--chromium PATH] [--shots DIR]');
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
// Plan times at a twentieth, so that a whole match takes seconds; public rooms of two players and a bot.
// At the debug level the server says the digest of every state it sends a connection that asked for
// deltas, whole or not: what the pages must hold once they have applied each delta. Its warnings and
// errors are passed on as before.
const server = spawn(args.server, ['--listen', '127.0.0.1:0', '--port-file', portFile, '--web-root', args['web-root'],
  '--log-level', 'debug', '--plan-scale', '0.05', '--data', 'none', '--drain-seconds', '0',
  '--quick-match-players', '2', '--quick-match-bots', '1'], { stdio: ['ignore', 'inherit', 'pipe'] });
let serverExited = false;
server.on('exit', () => { serverExited = true; });
const sentDigests = new Map(); // player name -> Set of "tick digest"
let serverRest = '';
server.stderr.on('data', (d) => {
  const lines = (serverRest + String(d)).split('\n');
  serverRest = lines.pop();
  for (const line of lines) {
    const m = /state of tick (\d+) for "([^"]*)" has digest ([0-9a-f]{16})$/.exec(line);
    if (m) {
      if (!sentDigests.has(m[2])) sentDigests.set(m[2], new Set());
      sentDigests.get(m[2]).add(`${m[1]} ${m[3]}`);
    } else if (/^\S+ (warn|error) /.test(line)) {
      process.stderr.write(line + '\n');
    }
  }
});
// The players whose pages log each state they hold ("debug=deltas"), by name.
const deltaPlayers = [];

let passed = 0, failed = 0;
const figures = [];
let browser;
const children = [];
const relays = [];
const stopAll = async () => {
  if (browser) await browser.close().catch(() => {});
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  for (const r of relays) r.close();
  if (!serverExited) server.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
};
// The whole run is bounded whatever happens inside it.
const watchdog = setTimeout(async () => {
  console.log('browser test: the whole run took longer than 200 s');
  console.log(`${passed} passed, ${failed + 1} failed`);
  await stopAll();
  process.exit(1);
}, 200_000);

async function check(name, body, limitMs = 40_000) {
  const started = Date.now();
  try {
    await Promise.race([body(), sleep(limitMs).then(() => { throw new Error(`took longer than ${limitMs / 1000} s`); })]);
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

async function openPage(query, viewport, frames = 5, { context = browser, at = base } = {}) {
  const page = await context.newPage();
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => logs.push(`page error: ${e.message}`));
  await page.setViewport(viewport);
  const response = await page.goto(`${at}/${query}`, { waitUntil: 'load', timeout: 20_000 });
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


// --- playing through the page: its labels, as drawn by the last frame (CSS pixels, top-left) ---

async function labels(page) {
  return page.evaluate(() => (window.Module && Module.tbLabels) || []);
}
const matches = (l, want) => (want instanceof RegExp ? want.test(l[0]) : l[0] === want);
const centre = (l) => ({ x: l[1] + l[3] / 2, y: l[2] + l[4] / 2 });
async function label(page, want, ms = 10_000) {
  return until(`"${want}" on the screen`, async () => (await labels(page)).find((l) => matches(l, want)), ms);
}
async function press(player, at) {
  if (player.touch) await player.page.touchscreen.tap(at.x, at.y);
  else await player.page.mouse.click(at.x, at.y);
}
async function pressLabel(player, want, ms) {
  await press(player, centre(await label(player.page, want, ms)));
  await sleep(120); // a frame or two for the press to land
}
// Gives a text field the focus by a press, then types into the page's text field, as a keyboard would.
async function typeAt(player, at, text) {
  await press(player, at);
  await until('the page\'s text field to take the focus', () =>
    player.page.evaluate(() => document.activeElement && document.activeElement.id === 'tb-text'), 5_000);
  await player.page.keyboard.type(text, { delay: 20 });
  await sleep(120);
}

// The online menu: a name typed into its field, then a room created or joined with the code typed.
async function enterOnlineMenu(player, name) {
  await pressLabel(player, 'PLAY ONLINE');
  await typeName(player, name);
}
// The name field of the online menu or of a room link's join screen.
async function typeName(player, name) {
  const heading = await label(player.page, 'Your name');
  // Wide: the field right of its heading (heading 160 x 30 units at x - 345, field 520 x 48 at x - 175);
  // upright, and on a phone held sideways, the field under it (heading 26 units high, field from 28 units
  // below it, 48 high).
  const upright = player.upright || player.sideways;
  const s = upright ? heading[4] / 26 : heading[3] / 160;
  await typeAt(player, upright ? { x: heading[1] + heading[3] / 2, y: heading[2] + 52 * s }
                               : { x: heading[1] + 430 * s, y: heading[2] + 16 * s }, name);
}
async function joinByCode(player, code) {
  const join = await label(player.page, 'Join');
  const create = await label(player.page, 'Create a game');
  // The code field: wide, 150 units left of Join after a 10-unit gap; upright, from the column's left
  // edge (Create's) to 8 units before Join.
  const s = join[4] / (player.upright ? 56 : 64);
  const at = player.upright ? { x: (create[1] + join[1] - 8 * s) / 2, y: join[2] + join[4] / 2 }
                            : { x: join[1] - 85 * s, y: join[2] + join[4] / 2 };
  await typeAt(player, at, code.toLowerCase());
  await pressLabel(player, 'Join');
}

// Plays every planning phase it sees while its hero lives (a press on the map, then Ready, once a
// tick, the tick read from the status line) until the end panel shows; returns what the panel says.
// onPhase runs after each phase played.
async function playToEnd(player, mapPoint, ms, onPhase = async () => {}) {
  const end = Date.now() + ms;
  player.phases = player.phases || 0;
  for (;;) {
    const ls = await labels(player.page);
    if (ls.some((l) => l[0] === 'Back to lobby')) {
      const placement = ls.find((l) => l[0] === 'VICTORY' || /^#\d+ of \d+$/.test(l[0]));
      if (placement) return placement[0];
    }
    const status = ls.find((l) => /^Tick \d+ /.test(l[0]));
    const tick = status ? Number(/^Tick (\d+)/.exec(status[0])[1]) : -1;
    const alive = !ls.some((l) => /^HP 0\//.test(l[0]));
    const ready = ls.find((l) => /^Ready( \[Space\])?$/.test(l[0]));
    if (ready && alive && tick >= 0 && tick !== player.lastTick) {
      player.lastTick = tick;
      await press(player, mapPoint(ls));
      await press(player, centre(ready));
      player.phases++;
      await onPhase();
    }
    if (Date.now() > end) throw new Error(`no end panel after ${player.phases} phases played`);
    await sleep(40);
  }
}
// A point of the map view a few cells off its centre: wide, the square at the left; upright, the
// square across the top (the Ready button is below it, in the panel).
const wideMap = (h) => () => ({ x: h / 2 + 40, y: h / 2 - 30 });
const uprightMap = (w) => () => ({ x: w / 2 + 30, y: w / 2 + 40 });

// The QR code on the page's canvas, read back from a screenshot by zbarimg (zbar-tools).
async function qrOf(page, file) {
  const path = join(args.shots || work, file);
  writeFileSync(path, await page.screenshot());
  try {
    return execFileSync('zbarimg', ['--quiet', '--raw', path], { encoding: 'utf8', timeout: 20_000 }).trim();
  } catch (e) {
    throw new Error(`zbarimg found no code in ${file}: ${e.message.split('\n')[0]}`);
  }
}
// What the page's clipboard holds, as another program would paste it.
const clipboard = (p) => p.page.evaluate(() => navigator.clipboard.readText());

// A TCP relay in front of the game server whose connections the test can cut (both ends see the link
// drop, as when a phone loses its network); new connections are relayed as before.
function startRelay(port) {
  const live = new Set();
  let accepted = 0;
  const relay = createServer((inbound) => {
    accepted++;
    const outbound = connect(port, '127.0.0.1');
    for (const [a, b] of [[inbound, outbound], [outbound, inbound]]) {
      a.pipe(b);
      a.on('error', () => b.destroy());
      a.on('close', () => { b.destroy(); live.delete(a); });
      live.add(a);
    }
  });
  relays.push(relay);
  return new Promise((resolve) => relay.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${relay.address().port}`,
    accepted: () => accepted,
    cut: () => { for (const s of live) s.resetAndDestroy(); live.clear(); },
  })));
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
    { name: 'phone sideways 844 x 390 at 3x, touch only', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, shot: 'sideways.png', touch: true },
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

  // The slowest frames: with "debug=repaint" every frame of a solo match's planning screen is painted
  // and shown whole.
  // On a phone the map zoomed in too (its "+" pressed twice), which draws fewer, larger cells.
  for (const s of [{ name: '1280 x 720', viewport: { width: 1280, height: 720, deviceScaleFactor: 1 } },
                   { name: 'phone upright 390 x 844 at 3x', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true } },
                   { name: 'phone sideways 844 x 390 at 3x', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true } }]) {
    await check(`${s.name}: "debug=repaint" paints and shows every frame whole`, async () => {
      const { page } = await openPage('?debug=labels&debug=repaint', s.viewport);
      const player = { page, touch: Boolean(s.viewport.hasTouch) };
      await pressLabel(player, 'PLAY SOLO');
      await label(page, /^Ready/);
      const measure = async (what) => {
        await sleep(300);
        await page.evaluate(() => { Module.tbFrames.recent = []; });
        await sleep(1500);
        const f = await page.evaluate(() => Module.tbFrames.recent.slice());
        if (f.length < 20 || f.some((r) => r[2] < 0.999 || r[3] < 0.999)) throw new Error(`frames not whole: ${JSON.stringify(f.slice(0, 5))}`);
        const median = (v) => v.sort((a, b) => a - b)[v.length >> 1].toFixed(2);
        figures.push(`${s.name}, full repaint of the planning screen${what}: median ${median(f.map((r) => r[0] + r[1]))} ms ` +
          `(paint ${median(f.map((r) => r[0]))}, present ${median(f.map((r) => r[1]))}) over ${f.length} frames`);
      };
      await measure('');
      if (player.touch) {
        await pressLabel(player, '+');
        await pressLabel(player, '+');
        await measure(', the map zoomed in twice');
      }
      await page.close();
    });
  }

  // Two fingers spread on a phone's map zoom it in: the hero's body (its own colour) takes several
  // times the pixels it took.
  await check('phone upright: two fingers spread on the map zoom it in', async () => {
    const viewport = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
    const { page } = await openPage('?debug=labels', viewport);
    const player = { page, touch: true };
    await pressLabel(player, 'PLAY SOLO');
    await label(page, /^Ready/);
    const heroPixels = () => page.evaluate(() => {
      const c = document.getElementById('tb-canvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4)
        if (Math.abs(d[i] - 77) < 6 && Math.abs(d[i + 1] - 230) < 6 && Math.abs(d[i + 2] - 255) < 6) n++;
      return n;
    });
    await sleep(600);
    const before = await heroPixels();
    if (before < 50) throw new Error(`the hero takes ${before} pixels`);
    const cdp = await page.createCDPSession();
    const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
    const at = (x, y, id) => ({ x, y, id });
    await touch('touchStart', [at(150, 200, 1), at(240, 200, 2)]);
    for (let k = 1; k <= 6; k++) {
      await touch('touchMove', [at(150 - 15 * k, 200, 1), at(240 + 15 * k, 200, 2)]);
      await sleep(30);
    }
    await touch('touchEnd', []);
    await sleep(600);
    const after = await heroPixels();
    figures.push(`a pinch on the upright phone's map: the hero's body from ${before} to ${after} pixels`);
    if (after < 2.5 * before) throw new Error(`the hero took ${before} pixels and takes ${after} after the pinch`);
    await page.close();
  });

  await check('sound starts at the first press; the game\'s full-screen button and F11 take the page over the screen and back', async () => {
    const { page } = await openPage('?debug=labels', { width: 1280, height: 720, deviceScaleFactor: 1 });
    const audio = () => page.evaluate(() => Module.tbAudio.context ? Module.tbAudio.context.state : 'none');
    if (await audio() === 'running') throw new Error('the page\'s audio runs before any press');
    await pressLabel({ page }, 'Full screen [F11]');
    await until('the page over the whole screen', () => page.evaluate(() => Boolean(document.fullscreenElement)), 5_000);
    if (await audio() !== 'running') throw new Error(`after a press the page's audio is ${await audio()}`);
    await page.keyboard.press('F11');
    await until('the page back in its window', () => page.evaluate(() => !document.fullscreenElement), 5_000);
    await page.close();
  });

  // Two matches at once: two browser players in a room (the guest behind a relay that is cut
  // mid-match), and a phone upright by touch alone in a room with a desktop player.
  const relay = await startRelay(Number(base.split(':').pop()));
  const wide = { width: 1280, height: 720, deviceScaleFactor: 1 };
  const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  // Each player in a browser context of its own: its own page storage, as on another machine.
  const player = async (at, viewport, name, query = '?debug=labels') => {
    const context = await browser.createBrowserContext();
    // Its clipboard may be written and read back, as a player copies and pastes.
    await context.overridePermissions(at, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    const { page, logs } = await openPage(`${query}&debug=deltas`, viewport, 5, { context, at });
    const p = { page, logs, name, context, touch: Boolean(viewport.hasTouch), upright: viewport.height > viewport.width,
      sideways: Boolean(viewport.hasTouch) && viewport.width > viewport.height && viewport.height <= 500 };
    deltaPlayers.push(p);
    return p;
  };
  const shot = async (p, file) => { if (args.shots) await p.page.screenshot({ path: join(args.shots, file) }); };

  const browsers = (async () => {
    let host, guest, code;
    await check('two browser players: one creates a room, the other opens its link from the clipboard; QR codes read back', async () => {
      host = await player(base, wide, 'Alice');
      await enterOnlineMenu(host, 'Alice');
      await pressLabel(host, 'Create a game');
      code = (await label(host.page, /^ROOM {2}[A-Z0-9]{4}$/))[0].slice(6);
      const link = `${base}/?room=${code}`;
      await label(host.page, link);
      await host.page.bringToFront();
      await pressLabel(host, 'Copy link');
      await label(host.page, 'Link copied');
      const copied = await clipboard(host);
      if (copied !== link) throw new Error(`the clipboard holds ${copied}, not ${link}`);
      const hostQr = await qrOf(host.page, 'lobby-qr-1280x720.png');
      if (hostQr !== link) throw new Error(`the QR code at 1280 x 720 reads ${hostQr}`);
      // The guest opens the link (through the relay the test can cut) and lands on its join screen,
      // whose address then has lost the room.
      guest = await player(relay.url, wide, 'Bob', new URL(copied).search + '&debug=labels');
      await label(guest.page, `JOIN ROOM  ${code}`);
      const search = await guest.page.evaluate(() => location.search);
      if (search !== '?debug=labels&debug=deltas') throw new Error(`the guest's address still holds ${search}`);
      await typeName(guest, 'Bob');
      await pressLabel(guest, 'Join');
      await label(guest.page, 'Players (2)');
      await label(guest.page, /^Alice {2}.*host/);
      await label(host.page, /^Bob .*ready/);
      // A phone on its side opens the link too, its lobby's QR code reads back, and the host removes it.
      const side = await player(base, { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
        'Eve', `?room=${code}&debug=labels`);
      await typeName(side, 'Eve');
      await pressLabel(side, 'Join');
      await label(side.page, 'Players (3)');
      const sideQr = await qrOf(side.page, 'lobby-qr-844x390.png');
      if (sideQr !== link) throw new Error(`the QR code at 844 x 390 reads ${sideQr}`);
      await pressLabel(host, 'Remove a player');
      await pressLabel(host, 'Remove Eve');
      await label(side.page, 'The host removed you from the room.');
      await label(host.page, 'Players (2)');
      await side.context.close();
      // The host sets one bot and the fast clock (what the guest's lobby then says), and starts.
      await pressLabel(host, '-');
      await label(guest.page, /^Bots: 2 /);
      await pressLabel(host, '-');
      await label(guest.page, /^Bots: 1 /);
      await pressLabel(host, 'Clock');
      await label(guest.page, 'Bots: 1   Clock: Fast');
      await shot(guest, 'lobby-guest.png');
      await pressLabel(host, 'START');
      await Promise.all([label(host.page, /^Ready/), label(guest.page, /^Ready/)]);
    }, 45_000);
    if (!host || !guest || !code) return;
    await check('both play to the end panel; the guest\'s connection is cut mid-match and rejoins its seat', async () => {
      let cutAt = -1, sawDown = false, phasesAtCut = 0;
      const acceptedBefore = relay.accepted();
      const guestPlays = playToEnd(guest, wideMap(720), 60_000, async () => {
        if (cutAt < 0 && guest.phases >= 2) {
          cutAt = relay.accepted();
          phasesAtCut = guest.phases;
          relay.cut();
          // The badge says "Reconnecting…" while the link is down, "Back online" for a while after.
          await label(guest.page, 'Back online', 10_000).then(() => { sawDown = true; }, () => {});
        }
      });
      // The host's log says when the guest's connection is lost and when it is back.
      let lost = false, back = false, watching = true;
      const watch = (async () => {
        while (watching) {
          const ls = await labels(host.page).catch(() => []);
          lost = lost || ls.some((l) => l[0].includes('Bob lost the connection'));
          back = back || (lost && ls.some((l) => l[0].includes('Bob is back')));
          await sleep(40);
        }
      })();
      const [hostEnd, guestEnd] = await Promise.all([playToEnd(host, wideMap(720), 60_000), guestPlays]).finally(() => { watching = false; });
      await watch;
      if (!lost || !back) throw new Error(`the host's log: lost the connection ${lost}, is back ${back}`);
      await shot(guest, 'end-guest.png');
      if (cutAt < 0) throw new Error(`the guest played ${guest.phases} phases: the match ended before the cut`);
      if (!sawDown) throw new Error('the guest never showed "Back online" after the cut');
      if (relay.accepted() <= cutAt || acceptedBefore < 1) throw new Error('the guest never connected again');
      if (guest.phases <= phasesAtCut && guestEnd !== 'VICTORY' && !/^#[12] /.test(guestEnd))
        throw new Error(`the guest played no phase after the rejoin and ended ${guestEnd}`);
      if (host.phases < 1) throw new Error('the host played no phase');
      if (!/ of 3$|^VICTORY$/.test(hostEnd) || !/ of 3$|^VICTORY$/.test(guestEnd))
        throw new Error(`end panels: host ${hostEnd}, guest ${guestEnd} (a match of 3)`);
      // Their presses started the page's audio, and the match played its effects there.
      for (const p of [host, guest]) {
        const audio = await p.page.evaluate(() => ({ state: Module.tbAudio.context && Module.tbAudio.context.state, played: Module.tbAudio.played }));
        if (audio.state !== 'running' || !(audio.played > 0)) throw new Error(`${p.name}'s page audio: ${JSON.stringify(audio)}`);
      }
      figures.push(`browser match: host ${hostEnd} after ${host.phases} phases, guest ${guestEnd} after ${guest.phases} (cut after ${phasesAtCut})`);
      // The end panel's replay link, copied and opened by a third page at a tick.
      await guest.page.bringToFront();
      await pressLabel(guest, 'Copy replay link');
      await label(guest.page, 'Link copied');
      const replayLink = await clipboard(guest);
      if (!new RegExp(`^${relay.url}/\\?replay=[0-9a-f]{32}$`).test(replayLink)) throw new Error(`the replay link is ${replayLink}`);
      await label(guest.page, /^The server keeps this replay for 7 days\.$/);
      const viewer = await player(base, wide, 'Viewer', `${new URL(replayLink).search}&tick=5&debug=labels`);
      await label(viewer.page, /^Tick 5 \/ \d+$/, 15_000);
      await shot(viewer, 'replay-link.png');
      await viewer.context.close();
      // The rejoined guest is still in the room, by its name, as the lobby shows.
      await pressLabel(guest, 'Back to lobby');
      await label(guest.page, 'Players (2)');
      await label(guest.page, /^Bob/);
    }, 75_000);
  })();

  const mixed = (async () => {
    let phoneHost, code;
    await check('a phone upright, by touch alone, creates a room and a desktop player joins it by code', async () => {
      if (!args.peer) throw new Error('no --peer program given');
      phoneHost = await player(base, phone, 'Cleo');
      await enterOnlineMenu(phoneHost, 'Cleo');
      await pressLabel(phoneHost, 'Create a game');
      code = (await label(phoneHost.page, /^ROOM {2}[A-Z0-9]{4}$/))[0].slice(6);
      const peer = spawn(args.peer, ['--server', `ws://127.0.0.1:${base.split(':').pop()}/ws`, '--code', code,
        '--name', 'Dana', '--seconds', '60'], { stdio: ['ignore', 'pipe', 'inherit'] });
      children.push(peer);
      phoneHost.peerLines = [];
      phoneHost.peerExit = new Promise((resolve) => peer.on('exit', (c) => resolve(c)));
      peer.stdout.on('data', (d) => phoneHost.peerLines.push(...String(d).split('\n').filter(Boolean)));
      await label(phoneHost.page, /^Dana/, 15_000);
      await pressLabel(phoneHost, '-');
      await pressLabel(phoneHost, '-');
      await pressLabel(phoneHost, 'Clock');
      await label(phoneHost.page, 'Bots: 1   Clock: Fast');
      await shot(phoneHost, 'lobby-phone.png');
      const phoneQr = await qrOf(phoneHost.page, 'lobby-qr-390x844.png');
      if (phoneQr !== `${base}/?room=${code}`) throw new Error(`the QR code at 390 x 844 reads ${phoneQr}`);
      await pressLabel(phoneHost, 'START');
      await label(phoneHost.page, /^Ready/);
    }, 45_000);
    if (!phoneHost || !code) return;
    await check('the phone and the desktop player play the match to their end panels', async () => {
      const phoneEnd = await playToEnd(phoneHost, uprightMap(390), 60_000);
      await shot(phoneHost, 'end-phone.png');
      const status = await Promise.race([phoneHost.peerExit, sleep(20_000).then(() => 'still running')]);
      const last = phoneHost.peerLines[phoneHost.peerLines.length - 1] || '(nothing)';
      if (status !== 0) throw new Error(`the desktop player ended with ${status}: ${last}`);
      if (!/^peer: end panel: (VICTORY|#\d of 3) after \d+ phases/.test(last)) throw new Error(`the desktop player said: ${last}`);
      if (phoneHost.phases < 1) throw new Error('the phone played no phase');
      if (!/ of 3$|^VICTORY$/.test(phoneEnd)) throw new Error(`the phone's end panel says ${phoneEnd}`);
      const mobile = await phoneHost.page.evaluate(() => matchMedia('(pointer: coarse)').matches);
      if (!mobile) throw new Error('the phone page\'s pointer is not coarse');
      figures.push(`phone and desktop match: phone ${phoneEnd} after ${phoneHost.phases} phases; ${last.slice(6)}`);
    }, 75_000);
  })();
  // Two strangers by "Quick match", and a third page that watches their match by its link.
  const quick = (async () => {
    await check('two pages press "Quick match" and play together with a bot; a third watches by "?watch=CODE", 3 ticks late', async () => {
      const [first, second] = await Promise.all([player(base, wide, 'Erin'), player(base, wide, 'Finn')]);
      await enterOnlineMenu(first, 'Erin');
      await pressLabel(first, 'Quick match');
      const code = (await label(first.page, /^ROOM {2}[A-Z0-9]{4}$/))[0].slice(6);
      await label(first.page, /^Quick match: starts in \d+ s/);
      await enterOnlineMenu(second, 'Finn');
      await pressLabel(second, 'Quick match');
      await Promise.all([label(first.page, /^Ready/), label(second.page, /^Ready/)]);
      const context = await browser.createBrowserContext();
      const watcher = (await openPage(`?debug=labels&watch=${code}`, wide, 5, { context })).page;
      const tickOf = async (page) => {
        const status = (await labels(page)).find((l) => /^Tick \d+ /.test(l[0]));
        return status ? Number(/^Tick (\d+)/.exec(status[0])[1]) : -1;
      };
      // The players play on while the watcher's tick is read, then the first player's: the watcher's is
      // the one three before, now and then two or four while a page has not drawn its latest state yet.
      const gaps = [];
      let counted = false;
      const playing = Promise.all([playToEnd(first, wideMap(720), 60_000), playToEnd(second, wideMap(720), 60_000)]);
      const end = Date.now() + 30_000;
      while (gaps.length < 20 && Date.now() < end) {
        const w = await tickOf(watcher);
        const p = await tickOf(first.page);
        if (w >= 0 && p >= 0) gaps.push(p - w);
        if (!counted) counted = (await labels(first.page)).some((l) => /1 watching/.test(l[0]));
        await sleep(60);
      }
      if (gaps.length < 5) throw new Error(`the watcher showed a tick ${gaps.length} times`);
      const sorted = gaps.slice().sort((a, b) => a - b);
      if (sorted[sorted.length >> 1] !== 3) throw new Error(`ticks behind the player, as read: ${gaps.join(' ')}`);
      if (sorted[0] < 2) throw new Error(`the watcher was ahead of the delay once: ${gaps.join(' ')}`);
      if (!counted) throw new Error('the players\' status never said "1 watching"');
      await playing;
      figures.push(`quick match watched: ticks behind the player as read, ${gaps.join(' ')}`);
    }, 90_000);
  })();
  await Promise.all([browsers, mixed, quick]);

  await check('every state each page held, its deltas applied by the game, is the whole state the server sent the digest of', async () => {
    if (deltaPlayers.length < 3) throw new Error(`only ${deltaPlayers.length} players played`);
    let states = 0, deltas = 0;
    for (const p of deltaPlayers) {
      const sent = sentDigests.get(p.name) || new Set();
      const held = p.logs.map((l) => /^\[net\] state of tick (\d+) \((delta|whole)\) has digest ([0-9a-f]{16})$/.exec(l)).filter(Boolean);
      const own = held.filter((m) => m[2] === 'delta').length;
      if (held.length === 0) continue; // a seat removed in its lobby never had a state
      if (own === 0) throw new Error(`${p.name}'s page applied no delta (${held.length} states)`);
      for (const m of held)
        if (!sent.has(`${m[1]} ${m[3]}`)) throw new Error(`${p.name}'s state of tick ${m[1]} (${m[2]}) is not one the server sent`);
      if (p.logs.some((l) => l.includes('could not be applied'))) throw new Error(`${p.name}'s page refused a delta`);
      states += held.length;
      deltas += own;
    }
    figures.push(`states held by the pages, each compared by its digest: ${states}, of them ${deltas} from deltas`);
  }, 10_000);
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
