// Nothing a relay tool started outlives its run, however the run or the application ends:
// the tool, a child in the tool's process group that holds its output, and a daemon that
// left the group and its parent by a double fork are all gone after a job that succeeds, a
// cancel, agent_relay_stop, the end of the input, SIGTERM, SIGINT, SIGHUP, and SIGKILL of
// the application.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';
import { FAKE_TOOL, RelayPeer, gone, until } from './lib/relay.mjs';

// How each run ends: the job's prompt and what ends it.
const endings = [
  { name: 'a job that succeeds', prompt: 'tree-done', end: async ({ peer }) => { await peer.frame('agent_done'); } },
  {
    name: 'a cancel',
    prompt: 'tree',
    end: async ({ peer }) => {
      assert.equal((await peer.control({ op: 'send', text: '{"v":1,"type":"agent_cancel","jobId":"job-1"}' })).ok, true);
      await peer.frame('agent_error');
    },
  },
  {
    name: 'agent_relay_stop',
    prompt: 'tree',
    end: async ({ app }) => { assert.deepEqual(await app.invoke('agent_relay_stop', {}), { ok: null }); },
  },
  { name: 'the end of the input', prompt: 'tree', end: async ({ app }) => { assert.equal((await app.end()).code, 0); } },
  ...['SIGTERM', 'SIGINT', 'SIGHUP'].map((signal) => ({
    name: signal,
    prompt: 'tree',
    end: async ({ app }) => {
      app.child.kill(signal);
      assert.deepEqual(await app.exited, { code: 0, signal: null });
    },
  })),
  {
    name: 'SIGKILL',
    prompt: 'tree',
    end: async ({ app }) => {
      app.child.kill('SIGKILL');
      assert.deepEqual(await app.exited, { code: null, signal: 'SIGKILL' });
    },
  },
];

for (const ending of endings) {
  await run(`nothing the tool started outlives ${ending.name}`, async (home) => {
    const peer = await new RelayPeer().start();
    const pidsFile = join(home.root, 'pids');
    home.env = { ...home.env, KELPFORGE_AGENT_CLAUDE_BIN: FAKE_TOOL };
    const app = new Headless(home, ['--api-base', peer.base]);
    let pids = [];
    try {
      assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: 'token-1' }), { ok: null });
      await peer.event('connected');
      const job = { v: 1, type: 'agent_job', jobId: 'job-1', tool: 'claude', prompt: `${ending.prompt}:${pidsFile}` };
      assert.equal((await peer.control({ op: 'send', text: JSON.stringify(job) })).ok, true);
      pids = await until('the tool and what it started', 15000, () =>
        existsSync(pidsFile) && readFileSync(pidsFile, 'utf8').trim().split(/\s+/).map(Number));
      assert.equal(pids.length, 3);

      await ending.end({ app, peer });
      await until('the tool, its child and its daemon to be gone', 5000, () => pids.every(gone));
      assert.equal(app.stderr, '');
    } finally {
      app.child.kill('SIGKILL');
      for (const pid of pids) if (!gone(pid)) process.kill(pid, 'SIGKILL');  // what outlived the run
      await peer.stop();
    }
  });
}
