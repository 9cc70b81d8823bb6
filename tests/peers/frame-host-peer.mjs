// A stand-in for every web host, on loopback: an HTTP proxy that answers plain requests and
// CONNECT tunnels alike (TLS with a throw-away self-signed certificate made at start) with a
// small page. Loaded in a sub-frame, the page tells its parent through postMessage which host
// it was loaded from, whether it found the command bridge, and what the bridge's message
// handler answered when it posted to it directly.
//
// Prints {"port": N} once ready; every request is logged to standard error as
// "request <host> <path>". Ends when standard input closes.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const scratch = mkdtempSync(join(tmpdir(), 'kf-frame-host-'));
const keyFile = join(scratch, 'key.pem');
const certFile = join(scratch, 'cert.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
  '-subj', '/CN=frame-host.test', '-days', '1', '-keyout', keyFile, '-out', certFile], { stdio: 'ignore' });
const tls = { key: readFileSync(keyFile), cert: readFileSync(certFile) };
rmSync(scratch, { recursive: true, force: true });

const probePage = `<!doctype html>
<meta charset="utf-8">
<title>frame probe</title>
<script>
  const report = (direct) => parent.postMessage({ host: location.host, bridge: typeof window.__KELPFORGE__, direct }, "*");
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kelpforgeBridge;
  if (!channel) {
    report("no handler");
  } else {
    channel.postMessage(JSON.stringify({ cmd: "get_env_config", args: {} }))
      .then((reply) => report(String(reply)), (error) => report("rejected: " + String(error)));
  }
</script>
<p>frame probe</p>
`;

function answer(req, res) {
  const host = (req.headers.host || '').toLowerCase();
  let path = req.url;
  try { path = new URL(req.url, `http://${host}`).pathname; } catch {}
  process.stderr.write(`request ${host} ${path}\n`);
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(probePage);
}

const secure = https.createServer(tls, answer);
const proxy = http.createServer(answer);
proxy.on('connect', (req, socket, head) => {
  socket.on('error', () => {});
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  if (head && head.length) socket.unshift(head);
  secure.emit('connection', socket);
});
proxy.on('clientError', (_, socket) => socket.destroy());

proxy.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: proxy.address().port })}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
