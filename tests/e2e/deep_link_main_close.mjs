// Closing "main" closes the windows whose label starts with "hoist-" (when pop-outs can be
// opened) and ends the process with status 0.
import assert from 'node:assert/strict';
import { Headless, run } from './lib/headless.mjs';

await run('close of main', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const r = await app.invoke('rdp_hoist_create_window', { sessionId: 's', hoistId: 'a', initialW: 640, initialH: 480, title: 'x' });
  if ('ok' in r) {
    const labels = (await app.request({ op: 'windows' })).ok.map((w) => w.label).sort();
    assert.deepEqual(labels, ['hoist-a', 'main']);
  }
  // The end of input is the user's close request on "main".
  const exit = await app.end();
  assert.equal(exit.code, 0);
  assert.equal(app.stderr, '');
});
