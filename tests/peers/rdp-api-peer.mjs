// The platform's remote-desktop API service as the tests need it, on Node's own http and
// https. Listens on 127.0.0.1 (or --host), prints one JSON line {"port": N} on stdout, then
// one JSON line per request it answered:
//   {"event":"request","method","url","headers":[[name,value],...],"body":"<utf-8 text>"}
//
//   node rdp-api-peer.mjs [--tls CERT KEY] [--host H]
//
// By default it plays the service: every answer is the envelope
// {"success", "data"} or {"success": false, "error": {"code", "message"}}.
//   POST   /v1/rdp/devices               register (device_identifier = pubkey hash); the same
//                                        identifier keeps its device id
//   GET    /v1/rdp/devices[?is_active=&os_family=]   list, filtered
//   POST   /v1/rdp/devices/{id}/trust    grant a viewer's trust on a host
//   DELETE /v1/rdp/devices/{id}/trust    revoke it
//   DELETE /v1/rdp/sessions/{id}         report a session's end
// A request without "Authorization: Bearer <token>" (token not empty) gets 401
// UNAUTHORIZED; the token "expired" too. Unknown devices give 404 NOT_FOUND, malformed
// bodies 400 VALIDATION_ERROR.
//
// Control lines on stdin (JSON, one per line), each acknowledged with {"ack": "<op>"}:
//   {"op":"script","responses":[R, ...]}  answer the next requests with these, in order
//   {"op":"seed","devices":[record, ...]} add device records as the service stores them
//   {"op":"reset"}                        forget scripts and devices, end held answers
// A scripted answer R:
//   status (200), headers ({}), and the body as one of: body (text), json (any value,
//   written compactly), bodyBase64, or fill {"byte": "a", "count": N};
//   length: "declared" (Content-Length of the real size; default), "chunked" (no length,
//   written in chunks of chunkSize bytes, default 16384) or a number (declared as given,
//   whatever is written);
//   delayHeadMs: wait before the head; hold: true keeps the answer open after the bytes
//   (it is never finished); destroyAfterBody: true cuts the connection after the bytes.
// The peer exits when its standard input closes.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import readline from 'node:readline';

const args = process.argv.slice(2);
let tls = null;
let host = '127.0.0.1';
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: readFileSync(args[i + 1]), key: readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--host') { host = args[++i]; }
}

const report = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

let scripted = [];
let devices = [];   // records as the service stores them
let trusts = [];    // {host, viewer, permissions}
const held = new Set();
let nextId = 1;

const ID_RULE = /^[A-Za-z0-9_-]{1,128}$/;
const HASH_RULE = /^[0-9a-f]{64}$/;
const B64_RULE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function bodyBytes(r) {
  if (r.fill) return Buffer.alloc(r.fill.count, r.fill.byte);
  if (r.bodyBase64 !== undefined) return Buffer.from(r.bodyBase64, 'base64');
  if (r.json !== undefined) return Buffer.from(JSON.stringify(r.json), 'utf8');
  return Buffer.from(r.body ?? '', 'utf8');
}

async function answerScripted(res, r) {
  if (r.delayHeadMs) await new Promise((done) => setTimeout(done, r.delayHeadMs));
  const bytes = bodyBytes(r);
  const headers = { ...(r.headers ?? {}) };
  const length = r.length ?? 'declared';
  if (length === 'declared') headers['Content-Length'] = String(bytes.length);
  else if (typeof length === 'number') headers['Content-Length'] = String(length);
  res.writeHead(r.status ?? 200, headers);
  if (typeof length === 'number' && length !== bytes.length) {
    // Node refuses to write more or fewer bytes than declared: write to the socket directly.
    res.flushHeaders();
    res.socket.write(bytes);
  } else if (length === 'chunked') {
    const size = r.chunkSize ?? 16384;
    for (let at = 0; at < bytes.length; at += size) res.write(bytes.subarray(at, at + size));
  } else if (bytes.length > 0) {
    res.write(bytes);
  }
  if (r.destroyAfterBody) { res.socket.end(); setTimeout(() => res.socket.destroy(), 50); return; }
  if (r.hold) { held.add(res); res.on('close', () => held.delete(res)); return; }
  if (typeof length === 'number' && length !== bytes.length) { res.socket.end(); return; }
  res.end();
}

function send(res, status, envelope) {
  const text = JSON.stringify(envelope);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}
const ok = (res, status, data) => send(res, status, { success: true, data });
const fail = (res, status, code, message) => send(res, status, { success: false, error: { code, message } });

function parseBody(text) {
  try { return JSON.parse(text); } catch { return undefined; }
}

function serve(req, res, url, text) {
  const auth = req.headers['authorization'] ?? '';
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
  if (token === '' || token === 'expired') return fail(res, 401, 'UNAUTHORIZED', 'a valid bearer token is required');

  const path = url.pathname;
  if (path === '/v1/rdp/devices' && req.method === 'POST') {
    const b = parseBody(text);
    const bundle = b?.pq_identity_bundle;
    const valid = b && typeof b === 'object' && HASH_RULE.test(b.device_identifier ?? '') &&
      typeof b.device_name === 'string' && typeof b.os_family === 'string' &&
      typeof b.os_version === 'string' && typeof b.app_version === 'string' && 'capabilities' in b &&
      bundle && typeof bundle === 'object' && Number.isInteger(bundle.version) &&
      bundle.kem_alg_id === b.pq_kem_alg_id && bundle.sig_alg_id === b.pq_sig_alg_id &&
      B64_RULE.test(bundle.public_key_kem ?? '!') && B64_RULE.test(bundle.public_key_sig ?? '!') &&
      Number.isInteger(bundle.valid_from) && Number.isInteger(bundle.valid_until) &&
      (bundle.signature_by_previous === undefined || B64_RULE.test(bundle.signature_by_previous));
    if (!valid) return fail(res, 400, 'VALIDATION_ERROR', 'registration body is malformed');
    const registeredAt = new Date().toISOString();
    let device = devices.find((d) => d.pq_identity_pubkey_hash === b.device_identifier);
    if (!device) {
      device = { id: `dev_${nextId++}`, user_id: 'user_1', org_id: 'org_1' };
      devices.push(device);
    }
    Object.assign(device, {
      device_name: b.device_name, os_family: b.os_family, os_version: b.os_version, app_version: b.app_version,
      capabilities: b.capabilities, pq_identity_pubkey_hash: b.device_identifier, last_seen_at: registeredAt,
      is_active: true,
    });
    return ok(res, 201, { device_id: device.id, registered_at: registeredAt });
  }
  if (path === '/v1/rdp/devices' && req.method === 'GET') {
    let list = devices;
    const active = url.searchParams.get('is_active');
    if (active !== null) list = list.filter((d) => String(Boolean(d.is_active)) === active);
    const family = url.searchParams.get('os_family');
    if (family !== null) list = list.filter((d) => d.os_family === family);
    return ok(res, 200, { devices: list });
  }
  const trust = path.match(/^\/v1\/rdp\/devices\/([^/]+)\/trust$/);
  if (trust && (req.method === 'POST' || req.method === 'DELETE')) {
    const b = parseBody(text);
    if (!b || typeof b.viewer_device_id !== 'string') return fail(res, 400, 'VALIDATION_ERROR', 'viewer_device_id is required');
    if (!ID_RULE.test(trust[1])) return fail(res, 400, 'INVALID_ID_FORMAT', 'host id is malformed');
    const hostDevice = devices.find((d) => d.id === trust[1]);
    if (!hostDevice) return fail(res, 404, 'NOT_FOUND', 'no such host device');
    if (req.method === 'POST') {
      if (!HASH_RULE.test(b.expected_pubkey_hash ?? '') || !('permissions' in b)) {
        return fail(res, 400, 'VALIDATION_ERROR', 'trust body is malformed');
      }
      if (b.expected_pubkey_hash !== hostDevice.pq_identity_pubkey_hash) {
        return fail(res, 409, 'PUBKEY_MISMATCH', 'the host identity has changed');
      }
      trusts = trusts.filter((t) => !(t.host === trust[1] && t.viewer === b.viewer_device_id));
      trusts.push({ host: trust[1], viewer: b.viewer_device_id, permissions: b.permissions });
      return ok(res, 200, { trusted: true });
    }
    const before = trusts.length;
    trusts = trusts.filter((t) => !(t.host === trust[1] && t.viewer === b.viewer_device_id));
    return ok(res, 200, { revoked: before !== trusts.length });
  }
  const session = path.match(/^\/v1\/rdp\/sessions\/([^/]+)$/);
  if (session && req.method === 'DELETE') {
    const b = parseBody(text);
    if (!b || typeof b.end_reason !== 'string') return fail(res, 400, 'VALIDATION_ERROR', 'end_reason is required');
    return ok(res, 200, { ended: true });
  }
  return fail(res, 404, 'NOT_FOUND', 'no such route');
}

function onRequest(req, res) {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    const text = Buffer.concat(parts).toString('utf8');
    const headers = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    report({ event: 'request', method: req.method, url: req.url, headers, body: text });
    const next = scripted.shift();
    if (next) { answerScripted(res, next).catch((e) => report({ event: 'error', message: String(e) })); return; }
    serve(req, res, new URL(req.url, 'http://peer.invalid'), text);
  });
}

const server = tls ? https.createServer({ ...tls }, onRequest) : http.createServer(onRequest);
server.on('clientError', (err, socket) => { report({ event: 'client_error', message: err.code ?? String(err) }); socket.destroy(); });
server.on('tlsClientError', (err) => report({ event: 'tls_error', message: err.code ?? String(err) }));
server.listen(0, host, () => report({ port: server.address().port }));

const control = readline.createInterface({ input: process.stdin });
control.on('line', (line) => {
  if (line.trim() === '') return;
  let msg;
  try { msg = JSON.parse(line); } catch { report({ event: 'error', message: 'bad control line' }); return; }
  if (msg.op === 'script') scripted.push(...msg.responses);
  else if (msg.op === 'seed') devices.push(...msg.devices);
  else if (msg.op === 'reset') {
    scripted = []; devices = []; trusts = [];
    for (const res of held) res.socket?.destroy();
    held.clear();
  }
  report({ ack: msg.op });
});
control.on('close', () => process.exit(0));
