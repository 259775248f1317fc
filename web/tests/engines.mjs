// One small interface over three browser engines, so that a test can play the page in each of them:
//   chromium  Debian's headless Chromium through puppeteer-core (DevTools protocol)
//   firefox   Firefox ESR through puppeteer-core's WebDriver BiDi, headless
//   webkit    WebKitGTK's MiniBrowser through WebKitWebDriver (W3C WebDriver over HTTP, a small client
//             here on fetch), on an Xvfb display of its own
//
//   const engine = await launchEngine('firefox', { firefox: '/usr/lib/firefox-esr/firefox-esr' });
//   const page = await engine.newPage({ width: 1280, height: 720 });
//   await page.goto(url); await page.evaluate(() => document.title); await page.click(x, y);
//   await page.type('Alice'); page.logs(); await engine.close();
// paths.chromiumArgs: more command-line switches for Chromium.
//
// evaluate takes a function (it travels as its source, so it may use only its arguments) and
// awaits a promise it returns. Every process started here is stopped by close().
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const EngineNames = ['chromium', 'firefox', 'webkit'];

export const DefaultPaths = {
  // The browser binaries themselves: Debian's launcher scripts around them print shell errors headless.
  chromium: '/usr/lib/chromium/chromium',
  firefox: '/usr/lib/firefox-esr/firefox-esr',
  webkitDriver: 'WebKitWebDriver',
  minibrowser: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  xvfb: 'Xvfb',
};

// Console lines of the page, also where the engine's protocol has no console (WebDriver classic):
// a tap put into the page once it has loaded.
function tapConsole() {
  if (window.tbConsole) return;
  window.tbConsole = [];
  for (const kind of ['log', 'warn', 'error']) {
    const original = console[kind].bind(console);
    console[kind] = (...a) => { window.tbConsole.push(a.map(String).join(' ')); original(...a); };
  }
}

// --- chromium and firefox: puppeteer ---

async function launchPuppeteer(name, paths) {
  const options = name === 'chromium'
    ? {
        executablePath: paths.chromium, headless: true,
        // The sandbox needs user namespaces a root login does not give it.
        args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
          '--disable-dev-shm-usage', '--no-first-run', '--no-default-browser-check', ...(paths.chromiumArgs || [])],
      }
    : { browser: 'firefox', protocol: 'webDriverBiDi', executablePath: paths.firefox, headless: true };
  const browser = await puppeteer.launch(options);
  const wrap = (page, context) => {
    const logs = [];
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => logs.push(`page error: ${e.message}`));
    return {
      raw: page,
      async goto(url) {
        const response = await page.goto(url, { waitUntil: 'load', timeout: 20_000 });
        return response ? response.status() : 0;
      },
      evaluate: (fn, ...args) => page.evaluate(fn, ...args),
      click: (x, y) => page.mouse.click(x, y),
      type: (text) => page.keyboard.type(text, { delay: 20 }),
      logs: () => logs,
      async close() {
        await page.close().catch(() => {});
        if (context) await context.close().catch(() => {});
      },
    };
  };
  return {
    name,
    raw: browser,
    // Each page in a context of its own (its own storage, as on another machine) unless shared.
    // beside: a page of the same context (its storage and service workers), which stays open when
    // this one closes.
    async newPage(viewport, { shared = false, beside = null } = {}) {
      const context = beside ? null : shared ? null : await browser.createBrowserContext();
      const page = await (beside ? beside.raw.browserContext() : context || browser).newPage();
      if (viewport) await page.setViewport(viewport);
      return wrap(page, context);
    },
    close: () => browser.close().catch(() => {}),
  };
}

// --- webkit: WebDriver classic ---

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// An Xvfb display of its own: Xvfb picks a free number and writes it to the pipe.
function startXvfb(binary) {
  return new Promise((resolve, reject) => {
    const x = spawn(binary, ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    x.on('error', reject);
    x.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    x.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ process: x, display: `:${out.trim()}` });
    });
  });
}

async function launchWebKit(paths) {
  const xvfb = await startXvfb(paths.xvfb);
  const port = await freePort();
  const driver = spawn(paths.webkitDriver, [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, DISPLAY: xvfb.display },
  });
  const stop = () => {
    if (driver.exitCode === null) driver.kill('SIGTERM');
    if (xvfb.process.exitCode === null) xvfb.process.kill('SIGTERM');
  };
  // Every call bounded: a driver that hangs fails the call instead of the whole run.
  const call = async (method, path, body, ms = 20_000) => {
    const r = await fetch(`http://127.0.0.1:${port}${path}`, {
      method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const json = await r.json();
    if (json.value && json.value.error) throw new Error(`webdriver ${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  const sessions = [];
  try {
    for (let i = 0; ; i++) {
      try { await call('GET', '/status'); break; } catch (e) { if (i > 100) throw e; await sleep(100); }
    }
  } catch (e) { stop(); throw e; }
  return {
    name: 'webkit',
    // One MiniBrowser per page: a session of its own (its own storage).
    async newPage(viewport) {
      // Now and then a MiniBrowser never answers its first session: one more try.
      const ask = () => call('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: paths.minibrowser, args: ['--automation'] } } } }, 15_000);
      const session = await ask().catch(() => ask());
      const id = session.sessionId;
      sessions.push(id);
      const at = `/session/${id}`;
      if (viewport) await call('POST', `${at}/window/rect`, { width: viewport.width, height: viewport.height + 80 }).catch(() => {});
      const act = (actions) => call('POST', `${at}/actions`, { actions }).then(() => call('DELETE', `${at}/actions`));
      const page = {
        async goto(url) { await call('POST', `${at}/url`, { url }); return 200; },
        evaluate: (fn, ...args) => call('POST', `${at}/execute/sync`, { script: `return (${fn}).apply(null, arguments);`, args }),
        click: (x, y) => act([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
          { type: 'pointerDown', button: 0 }, { type: 'pause', duration: 30 }, { type: 'pointerUp', button: 0 }] }]),
        type: (text) => act([{ type: 'key', id: 'keys', actions: [...text].flatMap((c) =>
          [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }, { type: 'pause', duration: 20 }]) }]),
        logs: () => page.lastLogs || [],
        async close() {
          await call('DELETE', at).catch(() => {});
          sessions.splice(sessions.indexOf(id), 1);
        },
      };
      return page;
    },
    async close() {
      for (const id of [...sessions]) await call('DELETE', `/session/${id}`).catch(() => {});
      stop();
    },
  };
}

export async function launchEngine(name, paths = {}) {
  const p = { ...DefaultPaths, ...paths };
  if (name === 'webkit') return launchWebKit(p);
  if (name === 'chromium' || name === 'firefox') return launchPuppeteer(name, p);
  throw new Error(`no engine "${name}" (one of ${EngineNames.join(', ')})`);
}

// Console lines of the page seen through the tap (every engine), after tap() was evaluated once.
export const consoleTap = tapConsole;
export async function consoleLines(page) {
  return page.evaluate(() => (window.tbConsole || []).slice());
}
