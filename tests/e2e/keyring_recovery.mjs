// The shipped credential store when its daemon goes away or hangs, through kelpforge-headless
// --secret-store secret-service on a private gnome-keyring-daemon under dbus-run-session (this
// script starts itself again inside one, once per part):
//   restart  a daemon restarted between two calls of one process is found again;
//   stopped  a harness started while the daemon is stopped pays one timeout for its first
//            identity command, and queued commands do not add their timeouts up;
//   race     20 processes on an empty keyring agree on one device-factor key (two rounds, each
//            on a keyring of its own).
//   refused  the same with a data folder open to the group, which holds no lock: they still
//            agree on one key and one identity.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createPublicKey, verify } from 'node:crypto';
import { chmodSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';
import { inKeyringSessions } from './lib/keyring_session.mjs';

inKeyringSessions(import.meta.url, ['restart', 'stopped', 'race', 'race', 'refused']);

const DAEMON = Number(process.env.KF_TEST_KEYRING_PID);
const nonce = Buffer.from('step-up challenge');

const keyring = (home, extra = []) => new Headless(home, ['--secret-store', 'secret-service', ...extra]);

async function timed(app, cmd, args = {}) {
  const start = Date.now();
  const answer = await app.invoke(cmd, args);
  return { answer, ms: Date.now() - start };
}

function verifies(jwkText, signatureB64url) {
  const key = createPublicKey({ key: JSON.parse(jwkText), format: 'jwk' });
  return verify('sha256', nonce, { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(signatureB64url, 'base64url'));
}

const secretsOwned = () => spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
  'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' }).stdout.includes('boolean true');

async function until(what, pred, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// `count` processes that share the data folder and the keyring, each up. Each has a runtime
// folder of its own, so the single-instance guard does not hand it over to the first.
async function startMany(home, count) {
  const apps = [];
  for (let i = 0; i < count; i += 1) {
    const runtime = join(home.root, `run-${i}`);
    mkdirSync(runtime, { mode: 0o700 });
    apps.push(keyring({ ...home, env: { ...home.env, XDG_RUNTIME_DIR: runtime } }));
  }
  for (const app of apps) assert.ok((await app.request({ op: 'windows' })).ok);
  return apps;
}

// Ends the session's daemon and starts another on the same bus and keyring files, as a crash
// and restart would. The new daemon ends with the bus.
async function restartDaemon() {
  process.kill(DAEMON, 'SIGTERM');
  await until('the old daemon leaves the bus', () => !secretsOwned());
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
                       { stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('kf-test');
  await until('the new daemon provides the Secret Service', secretsOwned);
  return daemon;
}

const part = process.env.KF_E2E_PART;

if (part === 'restart') {
  await run('a keyring daemon restarted between two calls of one process is found again', async (home) => {
    const app = keyring(home, ['--secret-service-timeout-ms', '3000']);
    const id = (await app.invoke('rdp_get_local_identity', {})).ok;
    assert.match(id?.pubkey_hash_hex ?? '', /^[0-9a-f]{64}$/);
    const key = (await app.invoke('device_factor_public_key', {})).ok;
    assert.equal(typeof key?.publicKeyJwk, 'string');

    const daemon = await restartDaemon();
    try {
      // The same process: its next calls reach the new daemon and find what the old one kept.
      assert.deepEqual(await app.invoke('device_factor_public_key', {}), { ok: key });
      const signed = await app.invoke('device_factor_sign', { nonceB64url: nonce.toString('base64url') });
      assert.ok(signed.ok && verifies(key.publicKeyJwk, signed.ok), JSON.stringify(signed));
      assert.deepEqual(await app.invoke('rdp_get_local_identity', {}), { ok: id });
      assert.equal((await app.end()).code, 0, app.stderr);
    } finally {
      daemon.kill();
    }
  });
} else if (part === 'stopped') {
  const TIMEOUT_MS = 4000;
  const STORE_ERROR = `Couldn't access platform secure storage: did not answer within ${TIMEOUT_MS} ms`;
  await run('a stopped keyring costs one timeout, however many commands queue up', async (home) => {
    process.kill(DAEMON, 'SIGSTOP');
    try {
      const app = keyring(home, ['--secret-service-timeout-ms', String(TIMEOUT_MS)]);
      assert.ok((await app.request({ op: 'windows' })).ok, 'the harness is up');
      // Started with the keyring already stopped: one timeout, not two.
      const first = await timed(app, 'rdp_get_local_identity');
      assert.match(first.answer.ok?.pubkey_hash_hex ?? '', /^[0-9a-f]{64}$/, JSON.stringify(first.answer));
      assert.ok(first.ms < 2 * TIMEOUT_MS, `the first identity command took ${first.ms} ms`);

      // Ten more commands (identity, device-factor key, and one that never touches the
      // store): together well under three timeouts, where each used to wait through one.
      const start = Date.now();
      for (let i = 0; i < 5; i += 1) {
        assert.deepEqual(await app.invoke('rdp_get_local_identity', {}), first.answer);
      }
      for (let i = 0; i < 2; i += 1) {
        assert.deepEqual(await app.invoke('device_factor_public_key', {}), { err: STORE_ERROR });
        assert.deepEqual(await app.invoke('device_factor_sign', { nonceB64url: nonce.toString('base64url') }),
                         { err: STORE_ERROR });
      }
      assert.deepEqual(await app.invoke('agent_relay_stop', {}), { ok: null });
      const total = Date.now() - start;
      assert.ok(total < 3 * TIMEOUT_MS, `the queued commands took ${total} ms`);
      process.kill(DAEMON, 'SIGCONT');
      assert.equal((await app.end()).code, 0, app.stderr);
    } finally {
      process.kill(DAEMON, 'SIGCONT');
    }
  });
} else if (part === 'refused') {
  const PROCESSES = 12;
  await run(`${PROCESSES} processes with a refused data folder agree on one key and one identity`, async (home) => {
    const folder = join(home.data, 'Kelpforge');
    mkdirSync(folder, { recursive: true });
    chmodSync(folder, 0o775);
    const apps = await startMany(home, PROCESSES);
    const [keys, identities] = await Promise.all([
      Promise.all(apps.map((app) => app.invoke('device_factor_public_key', {}))),
      Promise.all(apps.map((app) => app.invoke('rdp_get_local_identity', {}))),
    ]);
    for (const key of keys) assert.equal(typeof key.ok?.publicKeyJwk, 'string', JSON.stringify(key));
    assert.equal(new Set(keys.map((key) => key.ok.publicKeyJwk)).size, 1, 'one key, not several');
    for (const id of identities) assert.match(id.ok?.pubkey_hash_hex ?? '', /^[0-9a-f]{64}$/, JSON.stringify(id));
    assert.equal(new Set(identities.map((id) => id.ok.pubkey_hash_hex)).size, 1, 'one identity, not several');
    assert.deepEqual(readdirSync(folder), [], 'nothing of ours in the refused folder');
    for (const app of apps) assert.equal((await app.end()).code, 0, app.stderr);
  });
} else {
  const PROCESSES = 20;
  await run(`${PROCESSES} processes on an empty keyring agree on one device-factor key`, async (home) => {
    const apps = await startMany(home, PROCESSES);
    const keys = await Promise.all(apps.map((app) => app.invoke('device_factor_public_key', {})));
    for (const key of keys) assert.equal(typeof key.ok?.publicKeyJwk, 'string', JSON.stringify(key));
    assert.equal(new Set(keys.map((key) => key.ok.publicKeyJwk)).size, 1, 'one key, not several');
    assert.equal(new Set(keys.map((key) => key.ok.fingerprint)).size, 1, 'one fingerprint');
    // Every process signs with the key that was kept.
    const signatures = await Promise.all(apps.map((app) =>
      app.invoke('device_factor_sign', { nonceB64url: nonce.toString('base64url') })));
    for (const signed of signatures) assert.ok(signed.ok && verifies(keys[0].ok.publicKeyJwk, signed.ok), JSON.stringify(signed));
    for (const app of apps) assert.equal((await app.end()).code, 0, app.stderr);
  });
}
