// The page in three browser engines (Chromium, Firefox ESR, WebKitGTK; tests/engines.mjs) against the
// real tinderbrisk-server on loopback, and the page as an installed, offline app:
// - in each engine: the page loads and nettest says OK, WebSocket compression is agreed (or the page
//   says it reads plain frames), a solo match plays to its end panel, sound starts at the first press
//   (made then, though Firefox keeps it suspended without a sound output), the screen wake lock (where the engine
//   has one) is held while the match is played and let go at the pause; then one room holds a player
//   in each engine and they play it to the end;
// - Chromium: no installability error and no 404 on a cold load; no offline copy and no harm on plain
//   http under a name other than loopback; the first frame's time (five fresh contexts) and the first
//   load's bytes (counted at a relay in front of the server);
// - Chromium and Firefox: with the server really stopped, a second visit opens from the offline
//   copy, a solo match plays to its end and is saved, and "PLAY ONLINE" says the game is offline;
// - Chromium: a new build on the server is offered as "A new version is ready" and its Reload
//   switches page and game together; a page hidden behind another tab lets its wake lock go and
//   takes it back when shown; a player behind a relay that stops forwarding (without closing)
//   finds the connection dead after coming back to the page, reopens it and plays on.
// Prints one line per check, the figures, and "N passed, N failed" last; exits non-zero on a failure.
//
//   node tests/engines_test.mjs --server build/server/tinderbrisk-server --web-root build-web/web
//        [--peer build/Prototype/tinderbrisk-online-peer] [--engines chromium,firefox,webkit]
//        [--chromium PATH] [--firefox PATH] [--minibrowser PATH]
import { spawn } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { mkdtempSync, readFileSync, existsSync, rmSync, cpSync, appendFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchEngine, consoleTap, consoleLines, EngineNames } from './engines.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
if (!args.server || !args['web-root']) {
  console.error('usage: engines_test.mjs --server PATH --web-root DIR [--peer PATH] [--engines LIST] [--chromium PATH] [--firefox PATH] [--minibrowser PATH]');
  process.exit(2);
}
const engineNames = (args.engines || EngineNames.join(',')).split(',');
const paths = Object.fromEntries(['chromium', 'firefox', 'minibrowser'].filter((k) => args[k]).map((k) => [k, args[k]]));
const here = dirname(fileURLToPath(import.meta.url));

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
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

let passed = 0, failed = 0;
const figures = [];
const cleanups = [];
const work = mkdtempSync(join(tmpdir(), 'tb-engines-'));
const stopAll = async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
  rmSync(work, { recursive: true, force: true });
};
const watchdog = setTimeout(async () => {
  console.log('engines test: the whole run took longer than 200 s');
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
    return true;
  } catch (e) {
    failed++;
    console.log(`[ FAIL ] ${name}: ${e && e.message ? e.message : e}`);
    return false;
  }
}

// --- servers and relays on free loopback ports ---

let servers = 0;
// A game server serving root; its port file tells the port. port: the one to listen on (a restart).
async function startServer(root, port = 0, planScale = '0.05') {
  const portFile = join(work, `port-${++servers}`);
  // The admin port always a free one: a restart's game port + 1 may be anyone's.
  const p = spawn(args.server, ['--listen', `127.0.0.1:${port}`, '--admin-listen', '127.0.0.1:0', '--port-file', portFile, '--web-root', root,
    '--log-level', 'warn', '--plan-scale', planScale, '--data', 'none', '--drain-seconds', '0',
    // The name the plain-http check maps to loopback inside the browser: one the server answers to.
    '--public-name', 'tinderbrisk.test'], { stdio: ['ignore', 'inherit', 'inherit'] });
  const exited = new Promise((resolve) => p.on('exit', resolve));
  const stop = async () => { if (p.exitCode === null && p.signalCode === null) { p.kill('SIGTERM'); await exited; } };
  cleanups.push(stop);
  const got = Number(await until('a server\'s port file', () => existsSync(portFile) && readFileSync(portFile, 'utf8').split('\n')[0].trim(), 10_000));
  return { port: got, url: `http://127.0.0.1:${got}`, stop };
}

// A TCP relay in front of a server: counts the bytes it passes to the browser, and can stop
// forwarding on its open connections without closing them (a link gone dead); new ones are relayed.
function startRelay(port) {
  const live = new Set();
  let toBrowser = 0, accepted = 0;
  const relay = createServer((inbound) => {
    accepted++;
    const outbound = connect(port, '127.0.0.1');
    const link = { inbound, outbound, stalled: false };
    live.add(link);
    inbound.on('data', (d) => { if (!link.stalled) outbound.write(d); });
    outbound.on('data', (d) => { if (!link.stalled) { toBrowser += d.length; inbound.write(d); } });
    for (const [a, b] of [[inbound, outbound], [outbound, inbound]]) {
      a.on('error', () => b.destroy());
      a.on('close', () => { b.destroy(); live.delete(link); });
    }
  });
  cleanups.push(async () => { for (const l of live) { l.inbound.destroy(); l.outbound.destroy(); } relay.close(); });
  return new Promise((resolve) => relay.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${relay.address().port}`,
    bytes: () => toBrowser,
    accepted: () => accepted,
    stall: () => { for (const l of live) l.stalled = true; },
  })));
}

// --- the page, in any engine ---

const labels = (page) => page.evaluate(() => (window.Module && Module.tbLabels) || []);
const matches = (l, want) => (want instanceof RegExp ? want.test(l[0]) : l[0] === want);
const centre = (l) => ({ x: l[1] + l[3] / 2, y: l[2] + l[4] / 2 });
async function label(page, want, ms = 10_000) {
  return until(`"${want}" on the screen`, async () => (await labels(page)).find((l) => matches(l, want)), ms);
}
async function pressLabel(page, want, ms) {
  const c = centre(await label(page, want, ms));
  await page.click(c.x, c.y);
  await sleep(120);
}
// Presses the solo button until the match screen shows (a press now and then does not reach the
// page right after a navigation in WebKit's driver); each extra press is said in the figures.
async function startSolo(page, engineName) {
  let reloaded = false;
  for (let presses = 1; ; presses++) {
    // Pressed while the page draws: a press is taken by a frame. WebKitGTK under Xvfb now and then
    // stops giving the page animation frames a moment after it loaded (seen about once in fifteen
    // runs, beside the other engines): such a page is loaded once more, and that is said.
    const count = await page.evaluate(() => Module.tbFrames.count);
    const drawing = await until('the page drawing', async () => (await page.evaluate(() => Module.tbFrames.count)) >= count + 2, 3_000)
      .catch(() => false);
    if (!drawing && !reloaded) {
      reloaded = true;
      figures.push(`${engineName}: the page stopped drawing after ${count} frames and was loaded again`);
      await open(page, await page.evaluate(() => location.href));
    }
    await pressLabel(page, 'PLAY SOLO');
    const gone = await until('the solo button gone', async () => !(await labels(page)).some((l) => l[0] === 'PLAY SOLO'), 2_000)
      .catch(() => false);
    if (gone) {
      if (presses > 1) figures.push(`${engineName}: the solo button took ${presses} presses`);
      return;
    }
    if (presses === 3) {
      const frames = await page.evaluate(() => [Module.tbFrames.count, document.visibilityState, document.hasFocus()]);
      throw new Error(`three presses on PLAY SOLO started no match (frames ${frames[0]}, ${frames[1]}, focus ${frames[2]})`);
    }
  }
}
async function open(page, url, frames = 3) {
  const status = await page.goto(url);
  await until('the first frames', () => page.evaluate((n) => Boolean(window.Module && Module.tbFrames && Module.tbFrames.count >= n), frames), 20_000);
  await page.evaluate(consoleTap);
  return status;
}
async function typeAt(page, at, text) {
  await page.click(at.x, at.y);
  await until('the page\'s text field to take the focus',
    () => page.evaluate(() => Boolean(document.activeElement && document.activeElement.id === 'tb-text')), 5_000);
  await page.type(text);
  await sleep(150);
}
// The online menu on a wide screen: the name field right of its heading (160 x 30 units at
// x - 345, field 520 x 48 at x - 175).
async function enterOnlineMenu(page, name) {
  await pressLabel(page, 'PLAY ONLINE');
  const heading = await label(page, 'Your name');
  const s = heading[3] / 160;
  await typeAt(page, { x: heading[1] + 430 * s, y: heading[2] + 16 * s }, name);
}
// The code field: 150 units left of Join after a 10-unit gap.
async function joinByCode(page, code) {
  const join = await label(page, 'Join');
  const s = join[4] / 64;
  await typeAt(page, { x: join[1] - 85 * s, y: join[2] + join[4] / 2 }, code.toLowerCase());
  await pressLabel(page, 'Join');
}
// Plays every planning phase while the hero lives (a press on the map, then Ready) until the end
// panel of an online match shows; what the panel says.
async function playToEnd(player, ms, onPhase = async () => {}) {
  const end = Date.now() + ms;
  player.phases = player.phases || 0;
  const map = { x: player.height / 2 + 40, y: player.height / 2 - 30 };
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
      await player.page.click(map.x, map.y);
      const c = centre(ready);
      await player.page.click(c.x, c.y);
      player.phases++;
      await onPhase();
    }
    if (Date.now() > end) throw new Error(`no end panel after ${player.phases} phases played`);
    await sleep(60);
  }
}
const wide = { width: 1280, height: 720 };

// --- in each engine ---

async function inEngine(name, base, room) {
  let engine, page;
  const ok = await check(`${name}: the browser starts and opens a page`, async () => {
    engine = await launchEngine(name, paths);
    cleanups.push(() => engine.close());
    page = await engine.newPage(wide);
  }, 40_000);
  if (!ok) { room.fail(name); return; }
  await check(`${name}: the page loads and draws, and "nettest" says OK`, async () => {
    await open(page, `${base}/?nettest`, 1);
    const line = await until('the self-test line', () => page.evaluate(() => document.getElementById('tb-log').textContent), 20_000);
    if (!/^\[nettest\] OK: ws:\/\/127\.0\.0\.1:\d+\/ws room [A-Z0-9]{4}, 1 player\(s\)/.test(line)) throw new Error(`the page shows: ${line}`);
  });
  await check(`${name}: the WebSocket to the server is compressed (permessage-deflate), or the page says its frames are plain`, async () => {
    const ext = await page.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => { resolve(ws.extensions); ws.close(); };
      ws.onerror = () => resolve('error');
    }), `${base.replace('http:', 'ws:')}/ws`);
    figures.push(`${name}: WebSocket extensions "${ext}"`);
    if (/permessage-deflate/.test(ext)) return;
    // Not agreed: the page must have seen it too, and said that it reads plain frames.
    const lines = await until('the page\'s word on its frames', async () =>
      [...page.logs(), ...await consoleLines(page)].filter((l) => l.startsWith('[net] ') && /frames/.test(l)).join(' | ') || null, 3_000)
      .catch(() => { throw new Error(`the engine agreed "${ext}" and the page said nothing of it`); });
    if (!/plain frames/.test(lines)) throw new Error(`the engine agreed "${ext}"; the page said: ${lines}`);
  });
  await check(`${name}: a solo match plays to its end panel; sound starts at the first press`, async () => {
    await open(page, `${base}/?debug=labels&debug=end`);
    const audio = () => page.evaluate(() => (Module.tbAudio && Module.tbAudio.context ? Module.tbAudio.context.state : 'none'));
    if (await audio() === 'running') throw new Error('the page\'s audio runs before any press');
    await startSolo(page, name);
    await label(page, 'Play again', 15_000);
    // Firefox makes the page's audio at the press as well, but it stays suspended where the machine
    // has no sound output (as here, headless); the others run it on a stand-in output.
    const state = await until('the page\'s audio to run', async () => { const a = await audio(); return (a === 'running' || (name === 'firefox' && a === 'suspended')) && a; }, 5_000)
      .catch(async (e) => { throw new Error(`${e.message}: it is ${await audio()}`); });
    figures.push(`${name}: the page's audio after the first press: ${state}`);
  });
  await check(`${name}: the screen wake lock is held while a match is played, let go under help (which says how to add the game to the home screen) and at the pause`, async () => {
    await open(page, `${base}/?debug=labels`);
    const awake = () => page.evaluate(() => { const a = Module.tbAwake; return a && { supported: a.supported, held: a.held, wanted: a.wanted, error: a.error, requests: a.requests }; });
    await startSolo(page, name);
    await label(page, /^Ready/);
    const a = await until('the wake lock asked for', async () => { const v = await awake(); return v && v.wanted && (v.held || v.error || !v.supported) && v; }, 5_000);
    figures.push(`${name}: wake lock ${!a.supported ? 'not offered by the engine' : a.held ? 'held during the match' : `refused (${a.error})`}`);
    if (a.supported && !a.held) throw new Error(`the engine has a wake lock and refused it: ${a.error}`);
    // Help over the solo match holds its clock, and says how to keep the game as an app.
    await pressLabel(page, '?');
    await label(page, 'As an app');
    await until('the wake lock let go under help', async () => !(await awake()).held, 5_000);
    await pressLabel(page, /^Close/);
    if (a.supported) await until('the wake lock taken again after help', async () => (await awake()).held, 5_000);
    await pressLabel(page, 'II');
    await label(page, 'PAUSED');
    await until('the wake lock let go', async () => { const v = await awake(); return !v.wanted && !v.held; }, 5_000);
  });
  // (WebKit's driver holds one page at a time)
  await page.close();
  await room.play(name, engine);
}

// One room with a player in each engine: the first engine's player creates it, the others join.
function roomOfEngines(base, names) {
  const players = new Map();
  let created, code;
  const codeKnown = new Promise((resolve) => { created = resolve; });
  let resolveAll;
  const allIn = new Promise((resolve) => { resolveAll = resolve; });
  const expected = new Set(names);
  const joined = () => { if ([...expected].every((n) => players.get(n) && players.get(n).inLobby)) resolveAll(); };
  return {
    fail(name) { expected.delete(name); joined(); if (name === names[0]) created(null); },
    async play(name, engine) {
      const host = name === names[0];
      const player = { name, height: wide.height };
      players.set(name, player);
      const ok = await check(`${name}: ${host ? 'creates a room' : 'joins the room by its code'}`, async () => {
        player.page = await engine.newPage(wide);
        await open(player.page, `${base}/?debug=labels`);
        await enterOnlineMenu(player.page, `${name[0].toUpperCase()}${name.slice(1, 6)}`);
        if (host) {
          await pressLabel(player.page, 'Create a game');
          code = (await label(player.page, /^ROOM {2}[A-Z0-9]{4}$/))[0].slice(6);
          created(code);
        } else {
          const c = await codeKnown;
          if (!c) throw new Error('no room was made');
          await joinByCode(player.page, c);
          await label(player.page, /^Players \(\d\)$/);
        }
        player.inLobby = true;
      }, 45_000);
      if (!ok) { expected.delete(name); joined(); return; }
      joined();
      await allIn;
      if (host) {
        await check(`${name}: the host sets one bot and the fast clock and starts with every engine in the room`, async () => {
          await label(player.page, `Players (${expected.size})`);
          for (let bots = 3; bots > 1; bots--) await pressLabel(player.page, '-');
          await pressLabel(player.page, 'Clock');
          await label(player.page, 'Bots: 1   Clock: Fast');
          await pressLabel(player.page, 'START');
        });
      }
      await check(`${name}: plays the room's match to its end panel`, async () => {
        await label(player.page, /^Ready/, 15_000);
        const end = await playToEnd(player, 70_000);
        if (!new RegExp(` of ${expected.size + 1}$|^VICTORY$`).test(end)) throw new Error(`the end panel says ${end}`);
        figures.push(`${name}: the room's match ended ${end} after ${player.phases} phases`);
      }, 80_000);
    },
  };
}

// --- Chromium and Firefox: the offline copy, with its server really stopped ---

async function offline(name) {
  const server = await startServer(args['web-root']);
  let engine;
  await check(`${name}: with the server stopped, a second visit opens from the offline copy, a solo match is played and saved, and "PLAY ONLINE" says the game is offline`, async () => {
    engine = await launchEngine(name, paths);
    cleanups.push(() => engine.close());
    const page = await engine.newPage(wide);
    await open(page, `${server.url}/?debug=labels`);
    const build = await until('the offline copy to be ready', () => page.evaluate(() => navigator.serviceWorker.ready.then((r) =>
      new Promise((resolve) => {
        navigator.serviceWorker.addEventListener('message', (e) => resolve(e.data.build), { once: true });
        r.active.postMessage('build');
      }))), 15_000);
    if (!/^\d+\.\d+\.\d+/.test(build)) throw new Error(`the offline copy's build is "${build}"`);
    await server.stop();
    await open(page, `${server.url}/?debug=labels&debug=end`);
    const shown = await page.evaluate(() => Module.tbFrames.firstShownMs);
    figures.push(`${name}: the offline visit's first frame at ${shown.toFixed(0)} ms (build ${build})`);
    await page.evaluate(() => localStorage.clear());
    await startSolo(page, name);
    await label(page, 'Play again', 15_000);
    const saved = await until('the saved replay', () => page.evaluate(() => {
      for (let i = 0; i < localStorage.length; i++) if (localStorage.key(i).startsWith('tinderbrisk.file.replays/')) return true;
      return false;
    }), 10_000);
    if (!saved) throw new Error('no replay saved');
    await open(page, `${server.url}/?debug=labels`);
    await enterOnlineMenu(page, 'Ossi');
    await pressLabel(page, 'Create a game');
    const said = await until('the offline line', async () => (await labels(page)).find((l) => /offline/.test(l[0])), 15_000);
    if (!/solo matches still play/.test(said[0])) throw new Error(`the menu says ${said[0]}`);
  }, 60_000);
  return engine;
}

// --- Chromium: installable, and the first load's figures ---

async function chromiumFigures(base) {
  const relay = await startRelay(Number(base.split(':').pop()));
  const engine = await launchEngine('chromium', paths);
  cleanups.push(() => engine.close());
  await check('chromium: the page is installable (no installability error, a manifest with its icons) and loads without a 404', async () => {
    // In the browser's own profile: an incognito context is never installable.
    const page = await engine.newPage(wide, { shared: true });
    const bad = [];
    page.raw.on('response', (r) => { if (r.status() >= 400) bad.push(`${r.status()} ${r.url()}`); });
    await open(page, `${base}/`);
    const cdp = await page.raw.createCDPSession();
    const installable = await cdp.send('Page.getInstallabilityErrors');
    const manifest = await cdp.send('Page.getAppManifest');
    await sleep(300);
    if (installable.installabilityErrors.length)
      throw new Error(`installability: ${installable.installabilityErrors.map((e) => e.errorId).join(', ')}`);
    if (manifest.errors.length) throw new Error(`manifest: ${manifest.errors.map((e) => e.message).join('; ')}`);
    const m = JSON.parse(manifest.data);
    const sizes = m.icons.map((i) => i.sizes).sort().join(' ');
    if (sizes !== '192x192 512x512' || m.display !== 'standalone') throw new Error(`manifest: icons ${sizes}, display ${m.display}`);
    if (bad.length) throw new Error(bad.join(', '));
    await page.close();
  });
  // A name that is not the machine itself (mapped to loopback inside the browser): plain http there
  // is no secure context, so no offline copy, and the page works as before.
  await check('chromium: on plain http under another name (no secure context) there is no offline copy and the page plays', async () => {
    const port = base.split(':').pop();
    const elsewhere = await launchEngine('chromium', { ...paths, chromiumArgs: ['--host-resolver-rules=MAP tinderbrisk.test 127.0.0.1'] });
    cleanups.push(() => elsewhere.close());
    const page = await elsewhere.newPage(wide);
    await open(page, `http://tinderbrisk.test:${port}/?debug=labels&debug=end`);
    const facts = await page.evaluate(() => ({ secure: window.isSecureContext, sw: Boolean(navigator.serviceWorker) }));
    if (facts.secure || facts.sw) throw new Error(`secure context ${facts.secure}, service worker ${facts.sw}`);
    await startSolo(page, 'chromium');
    await label(page, 'Play again', 15_000);
    const errors = page.logs().filter((l) => /error/i.test(l));
    if (errors.length) throw new Error(errors.join(' | '));
    await elsewhere.close();
  });
  await check('chromium: first frame of five cold loads, and the first load\'s bytes with its offline copy', async () => {
    const shown = [];
    for (let i = 0; i < 5; i++) {
      const page = await engine.newPage(wide);
      const before = relay.bytes();
      await open(page, `${relay.url}/`, 1);
      shown.push(await page.evaluate(() => Module.tbFrames.firstShownMs));
      if (i === 0) {
        await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
        await sleep(500);
        figures.push(`chromium: the first load transferred ${((relay.bytes() - before) / 1024).toFixed(0)} KiB with its offline copy made`);
      }
      await page.close();
    }
    figures.push(`chromium: first frame of a cold load, median of five ${median(shown).toFixed(0)} ms (${shown.map((v) => v.toFixed(0)).join(', ')})`);
  });
  return { engine, relay };
}

// A new build on the server while an offline copy of the old one is kept: the page says so, and its
// Reload brings page and game of the new build together.
async function newBuild(engine) {
  const root = join(work, 'web-copy');
  cpSync(args['web-root'], root, { recursive: true });
  let server = await startServer(root);
  await check('chromium: a new build on the server is offered as "A new version is ready" and its Reload switches to it; with no page open, the visit after the one that found a build runs it', async () => {
    const page = await engine.newPage(wide);
    await open(page, `${server.url}/`);
    const buildOf = () => page.evaluate(() => navigator.serviceWorker.ready.then((r) => new Promise((resolve) => {
      navigator.serviceWorker.addEventListener('message', (e) => resolve(e.data.build), { once: true });
      (navigator.serviceWorker.controller || r.active).postMessage('build');
    })));
    const old = await buildOf();
    // A build named name: another page text, stamped anew, on a server restarted on the same port.
    const deploy = async (name) => {
      appendFileSync(join(root, 'index.html'), `<!-- the ${name} build -->\n`);
      const files = Object.keys(JSON.parse(/const FILES = ({[^}]*});/.exec(readFileSync(join(root, 'sw.js'), 'utf8'))[1]));
      const template = join(here, '..', 'sw.js');
      await new Promise((resolve, reject) => spawn(process.execPath, [join(here, '..', 'stamp-sw.mjs'), template, root, name, ...files],
        { stdio: 'inherit' }).on('exit', (c) => (c === 0 ? resolve() : reject(new Error(`stamping: ${c}`)))));
      const port = server.port;
      await server.stop();
      server = await startServer(root, port);
    };
    await deploy('next');
    await page.goto(`${server.url}/`);
    await until('"A new version is ready"', () => page.evaluate(() => !document.getElementById('tb-update').hidden), 15_000);
    const still = await buildOf();
    if (still !== old) throw new Error(`the page runs ${still} before the reload, not ${old}`);
    await page.evaluate(() => document.querySelector('#tb-update button').click());
    await until('the reload into the new build', async () => {
      try {
        return await page.evaluate(() => [...document.childNodes].some((n) => n.nodeType === 8 && /the next build/.test(n.data)));
      } catch { return false; }
    }, 15_000);
    await until('the game of the new build to draw', () => page.evaluate(() => Boolean(window.Module && Module.tbFrames && Module.tbFrames.count > 2)), 15_000);
    const now = await buildOf();
    if (!/^next-/.test(now)) throw new Error(`after the reload the offline copy is ${now}`);
    // A build after that while no page of the game is open: the visit that finds it still runs the
    // kept one and offers it; the next visit runs it without asking.
    await page.goto('about:blank');
    await deploy('third');
    const visit = await engine.newPage(wide, { beside: page });
    await open(visit, `${server.url}/`);
    await until('"A new version is ready"', () => visit.evaluate(() => !document.getElementById('tb-update').hidden), 15_000);
    await visit.close();
    const later = await engine.newPage(wide, { beside: page });
    await open(later, `${server.url}/`);
    const third = await later.evaluate(() => navigator.serviceWorker.ready.then(() => new Promise((resolve) => {
      navigator.serviceWorker.addEventListener('message', (e) => resolve(e.data.build), { once: true });
      navigator.serviceWorker.controller.postMessage('build');
    })));
    if (!/^third-/.test(third)) throw new Error(`the next visit runs ${third}`);
    if (!(await later.evaluate(() => document.getElementById('tb-update').hidden))) throw new Error('the next visit still offers an update');
    await later.close();
    await page.close();
  }, 60_000);
}

// A player behind a relay that stops forwarding without closing, while another tab is in front:
// the page hidden lets its wake lock go; shown again, it takes it back, pings, no answer comes in
// three seconds, the connection is reopened; stalled again with the page in front, ten seconds of
// silence reopen it; the match plays on. Plan times at a quarter, and
// no Ready until then, so that the match outlasts the first ping.
async function deadLink(engine) {
  const server = await startServer(args['web-root'], 0, '0.25');
  const relay = await startRelay(server.port);
  await check('chromium: hidden behind another tab the page lets its wake lock go; shown again it takes it back, finds the stalled link dead, reopens it; stalled again in front, ten silent seconds reopen it; and it plays on', async () => {
    if (!args.peer) throw new Error('no --peer program given');
    // Both tabs in the browser's own window, so that one in front hides the other.
    const page = await engine.newPage(wide, { shared: true });
    const player = { name: 'stall', page, height: wide.height };
    await open(page, `${relay.url}/?debug=labels`);
    await enterOnlineMenu(page, 'Erin');
    await pressLabel(page, 'Create a game');
    const code = (await label(page, /^ROOM {2}[A-Z0-9]{4}$/))[0].slice(6);
    const peer = spawn(args.peer, ['--server', `ws://127.0.0.1:${server.port}/ws`, '--code', code, '--name', 'Finn', '--seconds', '80'],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    cleanups.push(async () => { if (peer.exitCode === null) peer.kill('SIGTERM'); });
    await label(page, /^Finn/, 15_000);
    await pressLabel(page, '-');
    await pressLabel(page, '-');
    await pressLabel(page, 'START');
    await label(page, /^Ready/);
    const awake = () => page.evaluate(() => ({ shown: document.visibilityState, held: Module.tbAwake.held }));
    await until('the wake lock during the online match', async () => (await awake()).held, 5_000);
    await until('the first pong', async () => (await consoleLines(page)).some((l) => l.startsWith('[net] the server answers pings')), 8_000);
    const cover = await engine.newPage(wide, { shared: true });
    await cover.raw.bringToFront();
    await until('the page hidden and its wake lock let go', async () => { const a = await awake(); return a.shown === 'hidden' && !a.held; }, 5_000);
    const accepted = relay.accepted();
    relay.stall();
    await sleep(500);
    await page.raw.bringToFront();
    const shownAt = Date.now();
    await until('the wake lock taken again', async () => { const a = await awake(); return a.shown === 'visible' && a.held; }, 5_000);
    await until('the dead link found', async () => (await consoleLines(page)).some((l) => l.startsWith('[net] no answer 3 s after coming back')), 6_000);
    const found = Date.now() - shownAt;
    await until('a new connection', () => relay.accepted() > accepted, 5_000);
    await label(page, 'Back online', 10_000);
    // Stalled again while the page stays in front: ten seconds of nothing are enough.
    const again = relay.accepted();
    await sleep(1_000);
    relay.stall();
    const silentFrom = Date.now();
    await until('the silent link found', async () => (await consoleLines(page)).some((l) => l.startsWith('[net] nothing from the server for 10 s')), 16_000);
    const silent = Date.now() - silentFrom;
    await until('another new connection', () => relay.accepted() > again, 5_000);
    const end = await playToEnd(player, 60_000);
    figures.push(`chromium: a stalled link found dead ${found} ms after the page was shown again, and ${silent} ms after a stall in front; the match ended ${end} after ${player.phases} phases played after the reopens`);
    if (player.phases < 1) throw new Error(`no phase played after the reopen; ended ${end}`);
    await cover.close();
    await page.close();
  }, 90_000);
}

try {
  const main = await startServer(args['web-root']);
  console.log(`engines test: server at ${main.url}; engines ${engineNames.join(', ')}`);
  const room = roomOfEngines(main.url, engineNames);
  const started = Date.now();
  // The load figures first, on a machine not yet busy with the other engines.
  const chromium = engineNames.includes('chromium') ? (await chromiumFigures(main.url)).engine : null;
  if (chromium) await offline('chromium');
  const steps = [Promise.all(engineNames.map((n) => inEngine(n, main.url, room)))];
  if (chromium) {
    steps.push((async () => {
      await newBuild(chromium);
      await deadLink(chromium);
    })());
  }
  if (engineNames.includes('firefox')) steps.push(offline('firefox'));
  await Promise.all(steps);
  figures.push(`engines test: ${((Date.now() - started) / 1000).toFixed(1)} s for the checks`);
} catch (e) {
  failed++;
  console.log(`[ FAIL ] setting up: ${e && e.stack ? e.stack : e}`);
} finally {
  clearTimeout(watchdog);
  for (const f of figures) console.log(`figure: ${f}`);
  await stopAll();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
