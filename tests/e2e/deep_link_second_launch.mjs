// A later launch hands its arguments to the running instance over the single-instance
// socket: with a forwardable link "main" is focused and the event goes out, without one
// nothing changes; the later launch says on standard error that it handed over and ends
// with status 3 (it answered nothing), with no window; the instance writes no line and
// evaluates no script.
import assert from 'node:assert/strict';
import { HANDED_OVER, Headless, launch, run } from './lib/headless.mjs';

async function waitFor(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`never happened: ${what}`);
}

await run('second launch with and without links', async (home) => {
  const first = new Headless(home, ['/usr/bin/kelpforge']);
  assert.ok('ok' in (await first.request({ op: 'windows' })));

  const plain = await launch(home, ['/usr/bin/kelpforge']);
  assert.equal(plain.code, HANDED_OVER.code);
  assert.equal(plain.out, '');
  assert.equal(plain.err, HANDED_OVER.err);
  const dropped = await launch(home, ['/usr/bin/kelpforge', 'kelpforge://navigate', '--x']);
  assert.equal(dropped.code, HANDED_OVER.code);

  const second = await launch(home, ['/usr/bin/kelpforge', '--flag', 'kelpforge://rdp/1', 'KELPFORGE://NAV/x', 'kelpforge://zzz']);
  assert.equal(second.code, HANDED_OVER.code);
  assert.equal(second.out, '');
  assert.equal(second.err, HANDED_OVER.err);
  await waitFor(async () => (await first.request({ op: 'events' })).ok.length > 0, 'the event of the second launch');
  const events = (await first.request({ op: 'events' })).ok;
  assert.deepEqual(events, [{ event: 'deep-link-received', target: 'any', payload: ['kelpforge://rdp/1', 'KELPFORGE://NAV/x'] }]);
  const windows = (await first.request({ op: 'windows' })).ok;
  assert.deepEqual(windows.map((w) => [w.label, w.focused]), [['main', true]]);
  assert.deepEqual((await first.request({ op: 'evals' })).ok, []);

  const exit = await first.end();
  assert.equal(exit.code, 0);
  assert.equal(first.stderr, '');
});
