// The application exits while a relay job runs: the tool and everything it started (also a
// process in a session of its own) are gone when the process has ended; a token holding a
// line break is refused at once.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Headless, run } from './lib/headless.mjs';
import { NodePeer } from './lib/node_peer.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const FAKE_TOOL = join(HERE, '..', '..', 'packages', 'kf-assistant', 'tests', 'assistant', 'data', 'fake-agent.sh');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, ms, check) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

// Gone, or a zombie that nobody has reaped yet.
function gone(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return true;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

// The relay peer: its event lines and its control endpoint.
class RelayPeer extends NodePeer {
  constructor() { super('relay-peer.mjs'); }
  event(kind, ms = 15000) { return this.find((l) => l.event === kind, ms, `peer event ${kind}`); }
  async control(command) {
    const res = await fetch(`${this.base}/control`, { method: 'POST', body: JSON.stringify(command) });
    return res.json();
  }
}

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
