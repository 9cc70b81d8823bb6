// Launches started at the same moment end with one instance: every other one hands its
// arguments over, says so and exits with status 3, round after round (each round begins with the
// socket of the last round's instance left behind, as after a crash).
import assert from 'node:assert/strict';
import { HANDED_OVER, Headless, run } from './lib/headless.mjs';

const LAUNCHES = 8;
const ROUNDS = 3;

// Resolves with the launches that have exited once all but one have, or when time is up.
function settle(launches, ms) {
  return new Promise((resolve) => {
    const exited = new Map();
    const timer = setTimeout(() => resolve(exited), ms);
    for (const l of launches) {
      l.exited.then((status) => {
        exited.set(l, status);
        if (exited.size >= launches.length - 1) {
          clearTimeout(timer);
          // A moment more, so that a second instance that is about to stay cannot hide.
          setTimeout(() => resolve(exited), 300);
        }
      });
    }
  });
}

await run('simultaneous cold starts end with one instance', async (home) => {
  for (let round = 0; round < ROUNDS; round++) {
    const links = Array.from({ length: LAUNCHES }, (_, i) => `kelpforge://nav/${round}-${i}`);
    const launches = links.map((link) => new Headless(home, ['/usr/bin/kelpforge', link]));
    const exited = await settle(launches, 20000);
    const running = launches.filter((l) => !exited.has(l));
    assert.equal(running.length, 1, `round ${round}: ${running.length} instances running side by side`);
    for (const [l, status] of exited) {
      assert.deepEqual(status, { code: HANDED_OVER.code, signal: null }, `round ${round}`);
      await l.closed;
      assert.equal(l.stderr, HANDED_OVER.err, `round ${round}`);
    }

    // The instance answers, and what reached its page are this round's links (its own link
    // comes as the link it was opened with).
    const instance = running[0];
    const events = (await instance.request({ op: 'events' })).ok;
    for (const e of events) {
      assert.equal(e.event, 'deep-link-received');
      for (const link of e.payload) assert.ok(links.includes(link), link);
    }
    instance.child.kill('SIGKILL');
    await instance.exited;
  }
});
