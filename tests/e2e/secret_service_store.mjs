// The shipped credential store, the session's Secret Service, through kelpforge-headless
// --secret-store secret-service: a private gnome-keyring-daemon under dbus-run-session (this
// script starts itself again inside one). The identity and the device-factor key live in the
// keyring across launches; with the daemon stopped every command answers within the timeout;
// resumed, the same identity comes back.
import assert from 'node:assert/strict';
import { createPublicKey, verify } from 'node:crypto';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Headless, freshHome, launch, run } from './lib/headless.mjs';
import { inKeyringSessions } from './lib/keyring_session.mjs';

inKeyringSessions(import.meta.url);

const DAEMON = Number(process.env.KF_TEST_KEYRING_PID);
const TIMEOUT_MS = 3000;
// Generous: a busy machine adds key derivations and process start-up to the timeout itself.
const ANSWER_BOUND_MS = TIMEOUT_MS + 6000;
const STORE_ERROR = `Couldn't access platform secure storage: did not answer within ${TIMEOUT_MS} ms`;

const keyring = (home, extra = []) => {
  // A working folder of its own: the store must not be taken for a folder named after it.
  const cwd = mkdtempSync(join(tmpdir(), 'kf-e2e-cwd-'));
  const app = new Headless(home, ['--secret-store', 'secret-service', ...extra], { cwd });
  app.cwd = cwd;
  return app;
};

async function finish(app) {
  assert.equal((await app.end()).code, 0, app.stderr);
  assert.deepEqual(readdirSync(app.cwd), [], 'nothing is written to the working folder');
  rmSync(app.cwd, { recursive: true, force: true });
}

async function timed(app, cmd, args) {
  const start = Date.now();
  const answer = await app.invoke(cmd, args);
  return { answer, ms: Date.now() - start };
}

function verifies(jwkText, nonce, signatureB64url) {
  const key = createPublicKey({ key: JSON.parse(jwkText), format: 'jwk' });
  return verify('sha256', nonce, { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(signatureB64url, 'base64url'));
}

const nonce = Buffer.from('step-up challenge');
let identity;
let deviceKey;

await run('the identity and the device-factor key live in the keyring across launches', async (first) => {
  const app = keyring(first);
  const id = await app.invoke('rdp_get_local_identity', {});
  assert.match(id.ok?.pubkey_hash_hex ?? '', /^[0-9a-f]{64}$/, JSON.stringify(id));
  identity = id.ok;
  const key = await app.invoke('device_factor_public_key', {});
  assert.equal(typeof key.ok?.publicKeyJwk, 'string', JSON.stringify(key));
  deviceKey = key.ok;
  const signature = await app.invoke('device_factor_sign', { nonceB64url: nonce.toString('base64url') });
  assert.ok(verifies(deviceKey.publicKeyJwk, nonce, signature.ok), JSON.stringify(signature));
  await finish(app);

  // Another user folder, so no fallback file: only the keyring can bring them back.
  const other = freshHome();
  try {
    const again = keyring(other);
    assert.deepEqual((await again.invoke('rdp_get_local_identity', {})).ok, identity);
    assert.deepEqual((await again.invoke('device_factor_public_key', {})).ok, deviceKey);
    const signed = await again.invoke('device_factor_sign', { nonceB64url: nonce.toString('base64url') });
    assert.ok(verifies(deviceKey.publicKeyJwk, nonce, signed.ok), JSON.stringify(signed));
    await finish(again);
  } finally {
    other.remove();
  }
});

await run('a stopped keyring costs each command one timeout; resumed, the same identity', async (home) => {
  // The first launch leaves the fallback file in this user folder.
  const before = keyring(home);
  assert.deepEqual((await before.invoke('rdp_get_local_identity', {})).ok, identity);
  await finish(before);

  const app = keyring(home, ['--secret-service-timeout-ms', String(TIMEOUT_MS)]);
  assert.ok((await app.request({ op: 'windows' })).ok, 'the harness is up');
  process.kill(DAEMON, 'SIGSTOP');
  try {
    for (const [cmd, args] of [['device_factor_public_key', {}],
                               ['device_factor_sign', { nonceB64url: nonce.toString('base64url') }]]) {
      const { answer, ms } = await timed(app, cmd, args);
      assert.deepEqual(answer, { err: STORE_ERROR }, cmd);
      assert.ok(ms < ANSWER_BOUND_MS, `${cmd} took ${ms} ms`);
    }
    // The identity comes from the fallback file, after one timeout (not one per keyring call).
    const { answer, ms } = await timed(app, 'rdp_get_local_identity', {});
    assert.deepEqual(answer.ok, identity, JSON.stringify(answer));
    assert.ok(ms < ANSWER_BOUND_MS, `rdp_get_local_identity took ${ms} ms`);
  } finally {
    process.kill(DAEMON, 'SIGCONT');
  }
  await finish(app);

  const resumed = keyring(freshHomeFor(home));
  assert.deepEqual((await resumed.invoke('rdp_get_local_identity', {})).ok, identity);
  assert.deepEqual((await resumed.invoke('device_factor_public_key', {})).ok, deviceKey);
  await finish(resumed);
});

// A user folder without any fallback file, removed with `home`.
function freshHomeFor(home) {
  const other = freshHome();
  const remove = home.remove;
  home.remove = () => { other.remove(); remove(); };
  return other;
}

await run('the harness refuses a timeout outside 1 to 10000 ms', async (home) => {
  for (const value of ['0', '10001', '-5', '3s', '']) {
    const { code, err } = await launch(home, ['--secret-store', 'secret-service', '--secret-service-timeout-ms', value]);
    assert.equal(code, 2, value);
    assert.equal(err, `kelpforge-headless: --secret-service-timeout-ms needs a whole number from 1 to 10000, not "${value}"\n`);
  }
});
