// The game's offline copy. Every file of one build goes into a cache named after the build and is
// served from there first, so a page and its wasm always come from the same build, with or without
// the network. A new build on the server is a new sw.js (the build and its files' hashes are
// stamped below at build time): it fills a cache of its own beside the old one, and takes over
// when no page of the old build is open any more, or at once when such a page asks ("Reload").
const BUILD = '@BUILD@';
// Each file with the hash the game server puts in its ETag, so that a file from another build
// (the server updated while this one was being installed) is never cached as this build's.
const FILES = @FILES@;
const CACHE = 'tinderbrisk-' + BUILD;
const scoped = (name) => new URL(name, self.registration.scope).href;

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    for (const [name, hash] of Object.entries(FILES)) {
      // Revalidated, not fetched again: right after a first visit the answers are 304s.
      const response = await fetch(new Request(scoped(name), { cache: 'no-cache' }));
      const tag = (response.headers.get('ETag') || '').replace(/^W\//, '');
      if (!response.ok) throw new Error(`${name}: ${response.status}`);
      if (tag && !tag.startsWith(`"${hash}`)) throw new Error(`${name} on the server is of another build`);
      await cache.put(scoped(name), response);
    }
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith('tinderbrisk-') && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  if (event.data === 'take-over') self.skipWaiting();
  else if (event.data === 'build' && event.source) event.source.postMessage({ build: BUILD });
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  // The page whatever its query string ("?nettest", "?debug=labels"); the build's files by name.
  const name = request.mode === 'navigate' ? scoped('index.html') : url.origin + url.pathname;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    const hit = await cache.match(name);
    return hit || fetch(request);
  })());
});
