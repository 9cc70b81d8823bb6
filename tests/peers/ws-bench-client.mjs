// The Node `ws` client side of the WebSocket benchmark, against ws-peer.mjs:
//   node ws-bench-client.mjs URL SIZE COUNT MODE [WINDOW]
// MODE "rtt": COUNT sequential round trips (send, wait for the echo).
// MODE "throughput": COUNT messages echoed with up to WINDOW in flight.
// After a warm-up it prints {"seconds": S, "count": COUNT} measured around the loop.
import WebSocket from 'ws';

const [url, sizeArg, countArg, mode, windowArg] = process.argv.slice(2);
const size = Number(sizeArg);
const count = Number(countArg);
const window = Number(windowArg ?? 16);
const payload = Buffer.alloc(size, 0x61).toString('utf8');

const ws = new WebSocket(url, { perMessageDeflate: false });
ws.on('error', (e) => { console.error(String(e)); process.exit(1); });

function run(n, done) {
  let sent = 0;
  let received = 0;
  const inFlight = mode === 'rtt' ? 1 : window;
  ws.removeAllListeners('message');
  ws.on('message', () => {
    received++;
    if (received === n) { done(); return; }
    if (sent < n) { ws.send(payload); sent++; }
  });
  while (sent < Math.min(inFlight, n)) { ws.send(payload); sent++; }
}

ws.on('open', () => {
  run(Math.min(200, count), () => {
    const start = process.hrtime.bigint();
    run(count, () => {
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      process.stdout.write(JSON.stringify({ seconds, count }) + '\n');
      ws.close();
      process.exit(0);
    });
  });
});
