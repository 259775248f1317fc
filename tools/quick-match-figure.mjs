// The quick-match figure of server/README.md: players arrive at random over a window, each presses
// "Quick match" (a "quick" message) as soon as its connection is open, and the time from that press to
// the first state of its match is taken. Prints the count, the median and the 99th percentile.
//
//   node --experimental-websocket tools/quick-match-figure.mjs ws://127.0.0.1:PORT/ws[,ws://...] [PLAYERS] [SECONDS]
//
// against a server started with --max-connections-per-address 0 (every player comes from loopback);
// with several addresses (the nodes of a cluster) the players go to each in turn.
// Each player leaves once its first state has come. Node's own WebSocket client; nothing to install.

const [urlArg, playersArg = '1000', secondsArg = '60'] = process.argv.slice(2);
if (!urlArg) {
    console.error('usage: node --experimental-websocket quick-match-figure.mjs WS_URL [PLAYERS] [SECONDS]');
    process.exit(2);
}
const urls = urlArg.split(',');
const players = Number(playersArg);
const windowMs = Number(secondsArg) * 1000;

function player(i) {
    return new Promise((resolve) => {
        const ws = new WebSocket(urls[i % urls.length]);
        let pressed = 0;
        const giveUp = setTimeout(() => {
            ws.close();
            resolve({ i, failed: 'no state within 120 s' });
        }, 120000);
        ws.onopen = () => {
            pressed = performance.now();
            ws.send(JSON.stringify({ t: 'quick', code: '', name: 'Q' + i, kit: i % 3 }));
        };
        ws.onmessage = (event) => {
            const msg = JSON.parse(event.data);
            if (msg.t === 'error') {
                clearTimeout(giveUp);
                ws.close();
                resolve({ i, failed: msg.error });
            } else if (msg.t === 'state') {
                clearTimeout(giveUp);
                const ms = performance.now() - pressed;
                ws.close();
                resolve({ i, ms });
            }
        };
        ws.onerror = () => {
            clearTimeout(giveUp);
            resolve({ i, failed: 'connection failed' });
        };
    });
}

const arrivals = [];
for (let i = 0; i < players; ++i) arrivals.push(Math.random() * windowMs);
arrivals.sort((a, b) => a - b);
const results = await Promise.all(
    arrivals.map((at, i) => new Promise((resolve) => setTimeout(() => player(i).then(resolve), at))));
const times = results.filter((r) => r.ms !== undefined).map((r) => r.ms).sort((a, b) => a - b);
const failed = results.filter((r) => r.failed);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
console.log(`players ${players} over ${windowMs / 1000} s on ${urls.length} server(s): ${times.length} got a state, ` +
    `${failed.length} did not`);
if (failed.length) console.log('first failure:', failed[0].failed);
if (times.length) {
    console.log(`press to first state: median ${(at(0.5) / 1000).toFixed(2)} s, p99 ${(at(0.99) / 1000).toFixed(2)} s, ` +
        `max ${(times[times.length - 1] / 1000).toFixed(2)} s`);
}
