// The device-factor commands through kelpforge-headless, which has no Secure Enclave: the
// software key in the chosen credential store, its JWK and install fingerprint, signatures
// checked by Node's own ECDSA, and the failure texts. A build without an enclave goes straight to
// the software key, so no call logs an enclave fallback.
import assert from 'node:assert/strict';
import { createPublicKey, verify } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';

const fallbackLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('[device-factor]')).length;
const JWK_TEXT = /^\{"kty":"EC","crv":"P-256","x":"[A-Za-z0-9_-]{43}","y":"[A-Za-z0-9_-]{43}"\}$/;

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

function verifies(jwkText, nonce, signatureB64url) {
  const key = createPublicKey({ key: JSON.parse(jwkText), format: 'jwk' });
  return verify('sha256', nonce, { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(signatureB64url, 'base64url'));
}

async function publicKey(app) {
  const answer = await app.invoke('device_factor_public_key', {});
  assert.ok('ok' in answer, JSON.stringify(answer));
  return answer.ok;
}

await run('public key, fingerprint and signatures of the software key', async (home) => {
  const app = new Headless(home);
  const info = await publicKey(app);
  assert.deepEqual(Object.keys(info), ['publicKeyJwk', 'kind', 'fingerprint', 'hardwareBacked']);
  assert.match(info.publicKeyJwk, JWK_TEXT);
  assert.match(info.fingerprint, /^[0-9a-f]{32}$/);
  assert.equal(info.kind, 'desktop');
  assert.equal(info.hardwareBacked, false);
  assert.deepEqual(await publicKey(app), info, 'no arguments are read');
  assert.deepEqual((await app.request({ op: 'invoke', cmd: 'device_factor_public_key', bytes_b64: 'AQI=' })).ok, info);

  for (const nonce of [Buffer.alloc(0), Buffer.from('step-up challenge'), Buffer.from([0, 255, 254, 1])]) {
    const once = await app.invoke('device_factor_sign', { nonceB64url: b64url(nonce) });
    const twice = await app.invoke('device_factor_sign', { nonceB64url: b64url(nonce) });
    assert.equal(typeof once.ok, 'string', JSON.stringify(once));
    assert.equal(once.ok.length, 86);
    assert.deepEqual(once, twice, 'the software key signs deterministically');
    assert.ok(verifies(info.publicKeyJwk, nonce, once.ok), `signature over ${nonce.toString('hex')}`);
  }
  assert.equal((await app.end()).code, 0);
  assert.equal(fallbackLines(app.stderr), 0, app.stderr);
});

await run('argument and nonce failures touch no key', async (home) => {
  const app = new Headless(home);
  const cases = [
    [{}, 'invalid args `nonceB64url` for command `device_factor_sign`: command device_factor_sign missing required key nonceB64url'],
    [{ nonceB64url: 7 }, 'invalid args `nonceB64url` for command `device_factor_sign`: invalid type: integer `7`, expected a string'],
    [{ nonceB64url: 'AAA=' }, 'bad nonce: Invalid padding'],
    [{ nonceB64url: 'ab+/' }, 'bad nonce: Invalid symbol 43, offset 2.'],
    [{ nonceB64url: 'abc/' }, 'bad nonce: Invalid symbol 47, offset 3.'],
    [{ nonceB64url: 'AB' }, 'bad nonce: Invalid last symbol 66, offset 1.'],
    [{ nonceB64url: 'A' }, 'bad nonce: Invalid input length: 1'],
  ];
  for (const [args, text] of cases) {
    assert.deepEqual(await app.invoke('device_factor_sign', args), { err: text }, JSON.stringify(args));
  }
  assert.equal((await app.end()).code, 0);
  assert.equal(fallbackLines(app.stderr), 0, app.stderr);
});

await run('a directory store keeps the key and fingerprint across runs', async (home) => {
  const dir = join(home.root, 'keys');
  const first = new Headless(home, ['--secret-store', dir]);
  const info = await publicKey(first);
  assert.equal((await first.end()).code, 0);

  const second = new Headless(home, ['--secret-store', dir]);
  assert.deepEqual(await publicKey(second), info);
  const signature = await second.invoke('device_factor_sign', { nonceB64url: 'bm9uY2U' });
  assert.ok(verifies(info.publicKeyJwk, Buffer.from('nonce'), signature.ok));
  assert.equal((await second.end()).code, 0);

  // The item that is not the fingerprint holds the key; spoil it.
  const items = readdirSync(dir).map((name) => join(dir, name));
  const keyItem = items.find((path) => readFileSync(path, 'utf8') !== info.fingerprint);
  assert.equal(items.length, 2);
  writeFileSync(keyItem, 'not base64!!');
  const third = new Headless(home, ['--secret-store', dir]);
  const want = { err: 'stored key decode: Invalid symbol 32, offset 3.' };
  assert.deepEqual(await third.invoke('device_factor_public_key', {}), want);
  assert.deepEqual(await third.invoke('device_factor_sign', { nonceB64url: '' }), want);
  assert.equal((await third.end()).code, 0);
  assert.equal(readFileSync(keyItem, 'utf8'), 'not base64!!', 'the spoilt item is left in place');
});

await run('an unavailable store answers with its text', async (home) => {
  const app = new Headless(home, ['--secret-store', 'none']);
  const key = await app.invoke('device_factor_public_key', {});
  assert.match(key.err, /^Couldn't access platform secure storage: /);
  assert.deepEqual(await app.invoke('device_factor_sign', { nonceB64url: 'AA' }), key);
  assert.equal((await app.end()).code, 0);
  assert.equal(fallbackLines(app.stderr), 0, app.stderr);
});
