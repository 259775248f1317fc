// Writes the service worker of one build: sw.js with the build's name and the hash of each of its
// files stamped in, the hash being the one the game server's ETag carries (FNV-1a 64 of the bytes,
// from the server's own starting value, server/WebRoot.cpp).
// The build's name is the version and a hash over the files, so any change of any file is a new
// build for the browsers that keep the game offline.
//   node stamp-sw.mjs TEMPLATE OUTDIR VERSION FILE...
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [template, outDir, version, ...files] = process.argv.slice(2);
if (!template || !outDir || !version || !files.length) {
  console.error('usage: stamp-sw.mjs TEMPLATE OUTDIR VERSION FILE...');
  process.exit(2);
}
const fnv = (bytes) => {
  let h = 1469598103934665603n;
  for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n);
  return h.toString(16).padStart(16, '0');
};
const hashes = {};
for (const f of files) hashes[f] = fnv(readFileSync(join(outDir, f)));
const build = `${version.replace(/[^A-Za-z0-9.+-]/g, '-')}-${fnv(Buffer.from(JSON.stringify(hashes))).slice(0, 12)}`;
const text = readFileSync(template, 'utf8').replace('@BUILD@', build).replace('@FILES@', JSON.stringify(hashes, null, 2));
writeFileSync(join(outDir, 'sw.js'), text);
