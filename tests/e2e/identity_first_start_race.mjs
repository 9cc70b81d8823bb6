// Two processes that load the device identity at the same moment on an empty store (no
// Keychain item, no fallback file) end with one identity: both answer the same pubkey hash,
// and a later launch finds that one. The second process has a runtime folder of its own, so
// the single-instance guard does not hand it over to the first (as for the service helper, or
// the successor of an instance that crashed).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';

const ROUNDS = 3;

for (let round = 1; round <= ROUNDS; round += 1) {
  await run(`simultaneous first starts agree on one identity (round ${round})`, async (home) => {
    const keys = ['--secret-store', join(home.root, 'keychain')];
    const runtime = join(home.root, 'run-2');
    mkdirSync(runtime, { mode: 0o700 });
    const second = { ...home, env: { ...home.env, XDG_RUNTIME_DIR: runtime } };
    const apps = [new Headless(home, keys), new Headless(second, keys)];
    // Both are up before either asks.
    for (const app of apps) assert.ok((await app.request({ op: 'windows' })).ok);
    const answers = await Promise.all(apps.map((app) => app.invoke('rdp_get_local_identity', {})));
    for (const answer of answers) assert.match(answer.ok?.pubkey_hash_hex ?? '', /^[0-9a-f]{64}$/, JSON.stringify(answer));
    assert.equal(answers[0].ok.pubkey_hash_hex, answers[1].ok.pubkey_hash_hex, 'one identity, not two');
    for (const app of apps) assert.equal((await app.end()).code, 0, app.stderr);

    const later = new Headless(home, keys);
    assert.equal((await later.invoke('rdp_get_local_identity', {})).ok?.pubkey_hash_hex, answers[0].ok.pubkey_hash_hex);
    assert.equal((await later.end()).code, 0);
  });
}
