// An independent WebSocket and HTTP server for the tests of our network client, on the
// npm package `ws` and Node's own http/https. Listens on 127.0.0.1 (or --host), prints
// one JSON line {"port": N} on stdout, then one JSON line per event worth checking
// ({"event":"close","code":..,"reason":..}, {"event":"error",...}).
//
//   node ws-peer.mjs [--tls CERT KEY] [--host H] [--require-header NAME VALUE]
//
// WebSocket: every data message is echoed with its type, except text commands:
//   cmd:header:NAME        answers the value of that handshake request header
//   cmd:fragments          "alpha", a ping "p1", "beta", "gamma" as one fragmented text message
//   cmd:ping:PAYLOAD       pings; every pong is reported back as text "pong:PAYLOAD"
//   cmd:close:CODE:REASON  closes with that code and reason
//   cmd:split:N:GAP        a text frame of N bytes written in two halves: the second
//                          once "cmd:go" has arrived and GAP ms have passed
//   cmd:fragsplit:GAP      text "first", then likewise the final fragment "second"
//   cmd:badutf8            a text frame with the bytes ff fe
//   cmd:burst:N:SIZE       N text messages of SIZE bytes right away
// HTTP: GET /hello -> "hello"; POST /echo -> JSON {method, headers (raw pairs), body};
//       GET /chunked -> chunked body "abc" x 3; anything else 404.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
let tls = null;
let host = '127.0.0.1';
let required = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: readFileSync(args[i + 1]), key: readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--host') { host = args[++i]; }
  else if (args[i] === '--require-header') { required = { name: args[i + 1].toLowerCase(), value: args[i + 2] }; i += 2; }
}

const report = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

function onHttp(req, res) {
  if (req.method === 'GET' && req.url === '/hello') {
    res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '5' });
    res.end('hello');
    return;
  }
  if (req.method === 'GET' && req.url === '/chunked') {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.write('abc'); res.write('abc'); res.end('abc');
    return;
  }
  if (req.url === '/echo') {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      const pairs = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      const body = JSON.stringify({ method: req.method, url: req.url, headers: pairs, body: Buffer.concat(parts).toString('utf8') });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    });
    return;
  }
  res.writeHead(404, { 'Content-Length': '9' });
  res.end('not found');
}

const server = tls ? https.createServer(tls, onHttp) : http.createServer(onHttp);
const wss = new WebSocketServer({ noServer: true, maxPayload: 256 * 1024 * 1024 });

// A server frame (never masked) written straight to the socket.
function rawFrame(opcode, payload, fin = true) {
  const n = payload.length;
  let head;
  if (n <= 125) head = Buffer.from([(fin ? 0x80 : 0) | opcode, n]);
  else if (n <= 0xffff) { head = Buffer.alloc(4); head[0] = (fin ? 0x80 : 0) | opcode; head[1] = 126; head.writeUInt16BE(n, 2); }
  else { head = Buffer.alloc(10); head[0] = (fin ? 0x80 : 0) | opcode; head[1] = 127; head.writeBigUInt64BE(BigInt(n), 2); }
  return Buffer.concat([head, payload]);
}

server.on('upgrade', (req, socket, head) => {
  if (required && req.headers[required.name] !== required.value) {
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => serve(ws, req, socket));
});

// Writes `rest` once "cmd:go" has arrived and `gap` ms have passed since now.
function holdUntilGo(state, socket, rest, gap) {
  const due = Date.now() + gap;
  state.pending = () => setTimeout(() => socket.write(rest), Math.max(0, due - Date.now()));
}

function serve(ws, req, socket) {
  const state = { pending: null };
  ws.on('pong', (data) => ws.send('pong:' + data.toString('utf8')));
  ws.on('close', (code, reason) => report({ event: 'close', code, reason: reason.toString('utf8') }));
  ws.on('error', (err) => report({ event: 'error', message: String(err && err.message) }));
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? null : data.toString('utf8');
    if (text === null || !text.startsWith('cmd:')) { ws.send(data, { binary: isBinary }); return; }
    const [, cmd, ...rest] = text.split(':');
    switch (cmd) {
      case 'header': ws.send(String(req.headers[rest[0].toLowerCase()] ?? '<absent>')); break;
      case 'fragments':
        ws.send('alpha', { fin: false });
        ws.ping('p1');
        ws.send('beta', { fin: false });
        ws.send('gamma', { fin: true });
        break;
      case 'ping': ws.ping(rest.join(':')); break;
      case 'close': ws.close(Number(rest[0]), rest.slice(1).join(':')); break;
      case 'split': {
        const n = Number(rest[0]);
        const payload = Buffer.alloc(n);
        for (let i = 0; i < n; i++) payload[i] = 0x61 + (i % 26);
        const frame = rawFrame(1, payload);
        const half = Math.floor(frame.length / 2);
        socket.write(frame.subarray(0, half));
        holdUntilGo(state, socket, frame.subarray(half), Number(rest[1]));
        break;
      }
      case 'fragsplit':
        socket.write(rawFrame(1, Buffer.from('first'), false));
        holdUntilGo(state, socket, rawFrame(0, Buffer.from('second'), true), Number(rest[0]));
        break;
      case 'go':
        if (state.pending) { state.pending(); state.pending = null; }
        break;
      case 'badutf8': socket.write(rawFrame(1, Buffer.from([0xff, 0xfe]))); break;
      case 'burst': {
        const payload = Buffer.alloc(Number(rest[1]), 0x62);
        for (let i = 0; i < Number(rest[0]); i++) ws.send(payload, { binary: false });
        break;
      }
      default: ws.send(data, { binary: false });
    }
  });
}

server.listen(0, host, () => report({ port: server.address().port }));
process.on('SIGTERM', () => process.exit(0));
