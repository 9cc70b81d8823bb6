// A stand-in for the platform's agent relay, for end-to-end tests of the desktop relay:
// the token endpoint and the relay WebSocket on loopback, on Node's http and npm `ws`.
// Prints one JSON line {"port": N} when it listens, then one JSON line per event:
//   {"event":"mint","n":N,"method":..,"url":..,"headers":[[name,value],...],"body":..}
//   {"event":"refused","reason":..}                 a WebSocket upgrade that was refused
//   {"event":"connected","id":K,"url":..,"token":..}
//   {"event":"frame","id":K,"text":..,"at":MS}      every text frame the device sent, with the
//                                                   time it arrived (ms since the epoch, fractional)
//   {"event":"binary","id":K,"hex":..}
//   {"event":"closed","id":K,"code":..}
//
//   node relay-peer.mjs [--host H] [--no-subscribed]
//
// Token endpoint: POST /v1/assistant/agent-relay/token. It answers the next scripted
// answer if one is queued (see "mint" below), else 200 with
// {"data":{"token":"relay-token-N","ws_path":"/v1/assistant/agent-relay/ws"}}.
// Relay WebSocket: any path; the upgrade needs "X-Agent-Relay-Token" holding a token this
// peer minted (else 401). On connect it sends {"type":"subscribed","v":1,"deviceId":..}
// with the device id of that mint, unless --no-subscribed.
//
// Control: POST /control with one JSON object; answers {"ok":true,...}:
//   {"op":"mint","status":S,"body":TEXT[,"times":N]}  queue scripted token answers
//   {"op":"send","text":TEXT}                          a text frame to the newest connection; the
//                                                      answer's "at" is when it was handed to the socket
//   {"op":"send_binary","hex":HEX}                     a binary frame to the newest connection
//   {"op":"close","code":C}                            a close frame on the newest connection
//   {"op":"drop"}                                      destroy the newest connection's socket
//   {"op":"stats"}                                     {"mints":N,"connections":M,"open":O}
//   {"op":"ping","hex":HEX}                            a ping to the newest connection; its pong
//                                                      is reported as {"event":"pong","id":K,"hex":..}
//   {"op":"raw","hex":HEX}                             bytes written as they are to the newest socket
//   {"op":"pause"} / {"op":"resume"}                   stop / go on reading the newest socket
//   {"op":"frame_text_limit","bytes":N}                frames longer than N are not reported, only
//                                                      counted: "long_frames" in every answer
//   {"op":"interim","status":S,"times":N}              the next N token answers are preceded by
//                                                      an interim answer S (100 or 103)
import http from 'node:http';
import { WebSocketServer } from 'ws';

const args = process.argv.slice(2);
let host = '127.0.0.1';
let sendSubscribed = true;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--host') host = args[++i];
  else if (args[i] === '--no-subscribed') sendSubscribed = false;
}

const report = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');
const now = () => performance.timeOrigin + performance.now();

const scripted = [];          // queued token answers {status, body}
const minted = new Map();     // relay token -> device id
const sockets = [];           // every connection, oldest first
let mints = 0;
let connections = 0;
let frameTextLimit = Infinity;
let longFrames = 0;
const interims = [];          // queued interim statuses for the next token answers

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

function answer(res, status, text, type = 'application/json') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function newest() {
  for (let i = sockets.length - 1; i >= 0; i--) {
    if (sockets[i].ws.readyState === 1) return sockets[i];
  }
  return null;
}

async function onMint(req, res) {
  const body = await readBody(req);
  const n = ++mints;
  const pairs = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) pairs.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  report({ event: 'mint', n, method: req.method, url: req.url, headers: pairs, body });
  const interim = interims.shift();
  if (interim === 100) res.writeContinue();
  else if (interim === 103) res.writeEarlyHints({ link: '</relay.css>; rel=preload' });
  if (scripted.length > 0) {
    const next = scripted[0];
    if (--next.times <= 0) scripted.shift();
    answer(res, next.status, next.body);
    return;
  }
  let deviceId = '';
  try { deviceId = String(JSON.parse(body).deviceId ?? ''); } catch { /* an empty id */ }
  const token = `relay-token-${n}`;
  minted.set(token, deviceId);
  answer(res, 200, JSON.stringify({ data: { token, ws_path: '/v1/assistant/agent-relay/ws' } }));
}

async function onControl(req, res) {
  let cmd;
  try { cmd = JSON.parse(await readBody(req)); } catch { answer(res, 400, '{"ok":false}'); return; }
  const target = newest();
  let at;
  switch (cmd.op) {
    case 'mint':
      scripted.push({ status: cmd.status, body: cmd.body, times: cmd.times ?? 1 });
      break;
    case 'send':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      at = now();
      target.ws.send(cmd.text, { binary: false });
      break;
    case 'send_binary':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws.send(Buffer.from(cmd.hex, 'hex'), { binary: true });
      break;
    case 'close':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws.close(cmd.code ?? 1000);
      break;
    case 'drop':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws.terminate();
      break;
    case 'stats':
      break;
    case 'ping':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws.ping(Buffer.from(cmd.hex ?? '', 'hex'));
      break;
    case 'raw':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws._socket.write(Buffer.from(cmd.hex, 'hex'));
      break;
    case 'pause':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws._socket.pause();
      break;
    case 'resume':
      if (!target) { answer(res, 409, '{"ok":false,"reason":"no connection"}'); return; }
      target.ws._socket.resume();
      break;
    case 'frame_text_limit':
      frameTextLimit = cmd.bytes;
      break;
    case 'interim':
      for (let i = 0; i < (cmd.times ?? 1); i++) interims.push(cmd.status);
      break;
    default:
      answer(res, 400, '{"ok":false,"reason":"unknown op"}');
      return;
  }
  const open = sockets.filter((s) => s.ws.readyState === 1).length;
  answer(res, 200, JSON.stringify({ ok: true, mints, connections, open, long_frames: longFrames, at }));
}

const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/v1/assistant/agent-relay/token') { onMint(req, res); return; }
  if (req.method === 'POST' && req.url === '/control') { onControl(req, res); return; }
  answer(res, 404, '{"error":"not found"}');
});

const wss = new WebSocketServer({ noServer: true, maxPayload: 256 * 1024 * 1024 });

server.on('upgrade', (req, socket, head) => {
  const token = req.headers['x-agent-relay-token'];
  if (typeof token !== 'string' || !minted.has(token)) {
    report({ event: 'refused', reason: 'bad relay token' });
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    const id = ++connections;
    const entry = { id, ws };
    sockets.push(entry);
    report({ event: 'connected', id, url: req.url, token });
    ws.on('message', (data, isBinary) => {
      if (isBinary) report({ event: 'binary', id, hex: Buffer.from(data).toString('hex') });
      else if (data.length > frameTextLimit) longFrames++;
      else report({ event: 'frame', id, text: data.toString('utf8'), at: now() });
    });
    ws.on('close', (code) => report({ event: 'closed', id, code }));
    ws.on('pong', (data) => report({ event: 'pong', id, hex: Buffer.from(data).toString('hex') }));
    ws.on('error', () => {});
    if (sendSubscribed) ws.send(JSON.stringify({ type: 'subscribed', v: 1, deviceId: minted.get(token) }));
  });
});

server.listen(0, host, () => report({ port: server.address().port }));
process.on('SIGTERM', () => process.exit(0));
