// The application exits while a relay job runs: the tool and everything it started (also a
// process in a session of its own) are gone when the process has ended; a token holding a
// line break is refused at once.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';
import { FAKE_TOOL, RelayPeer, gone, until } from './lib/relay.mjs';

await run('relay exit during a job', async (home) => {
  const peer = await new RelayPeer().start();
  const pidsFile = join(home.root, 'pids');
  home.env = { ...home.env, KELPFORGE_AGENT_CLAUDE_BIN: FAKE_TOOL };
  const app = new Headless(home, ['--api-base', peer.base]);
  try {
    assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: 'tok\r\nX-Evil: 1' }),
      { err: 'invalid auth_token' });
    assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: 'token-1' }), { ok: null });
    await peer.event('connected');
    const job = { v: 1, type: 'agent_job', jobId: 'job-1', tool: 'claude', prompt: `pids:${pidsFile}` };
    assert.equal((await peer.control({ op: 'send', text: JSON.stringify(job) })).ok, true);
    const pids = await until('the tool and its children', 15000, () =>
      existsSync(pidsFile) && readFileSync(pidsFile, 'utf8').trim().split(/\s+/).map(Number));
    assert.equal(pids.length, 3);
    assert.ok(pids.every((p) => !gone(p)));

    assert.equal((await app.end()).code, 0);
    await until('the tool tree to be gone', 5000, () => pids.every(gone));
    assert.equal(app.stderr, '');
  } finally {
    app.child.kill('SIGKILL');
    await peer.stop();
  }
});
