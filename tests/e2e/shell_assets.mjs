// The asset protocol through kelpforge-headless: the entry document for "", "/", client
// routes and the pop-out page, a trailing "/", percent-decoding, and the policy header on
// HTML answers only.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Headless, run } from './lib/headless.mjs';

const dist = (p) => readFileSync(new URL(`../../dist/${p}`, import.meta.url));
const body = (answer) => Buffer.from(answer.body_b64, 'base64');

await run('asset serving', async (home) => {
  const app = new Headless(home);
  const index = dist('index.html');
  const csp = (await app.request({ op: 'fetch', url: '/' })).headers['Content-Security-Policy'];
  assert.ok(csp.startsWith("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "), csp);
  assert.ok(csp.endsWith("; img-src 'self' data: https:; font-src 'self' data:"), csp);

  const cases = [
    ['', index, 'text/html', true],
    ['/', index, 'text/html', true],
    ['/index.html', index, 'text/html', true],
    ['/projects/42', index, 'text/html', true],
    ['/rdp/hoist.html?session=s1&hoist=h1', index, 'text/html', true],
    ['/Index.html', index, 'text/html', true],
    ['/assets/missing.js', index, 'text/html', true],
    ['/assets/main.js', dist('assets/main.js'), 'text/javascript', false],
    ['/assets/main.js/', dist('assets/main.js'), 'text/javascript', false],
    ['/assets/main.js?v=1#top', dist('assets/main.js'), 'text/javascript', false],
    ['/assets%2Fstyle.css', dist('assets/style.css'), 'text/css', false],
  ];
  for (const [url, want, type, html] of cases) {
    const answer = await app.request({ op: 'fetch', url });
    assert.equal(answer.status, 200, url);
    assert.ok(body(answer).equals(want), url);
    assert.equal(answer.headers['Content-Type'], type, url);
    assert.equal(answer.headers['Content-Security-Policy'], html ? csp : undefined, url);
  }
  assert.equal((await app.end()).code, 0);
});
