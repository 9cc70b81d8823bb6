// What the relay's end-to-end runs share: the fake tool, bounded waits, a process check and
// the relay peer (its event lines, its frames and its control endpoint).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NodePeer } from './node_peer.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
export const FAKE_TOOL = join(HERE, '..', '..', '..', 'packages', 'kf-assistant', 'tests', 'assistant', 'data', 'fake-agent.sh');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, ms, check) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(20);
  }
}

// Gone, or a zombie that nobody has reaped yet.
export function gone(pid) {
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

export class RelayPeer extends NodePeer {
  constructor() { super('relay-peer.mjs'); }
  event(kind, ms = 15000) { return this.find((l) => l.event === kind, ms, `peer event ${kind}`); }
  frame(type, ms = 15000) {
    return this.find((l) => l.event === 'frame' && JSON.parse(l.text).type === type, ms, `frame ${type}`);
  }
  async control(command) {
    const res = await fetch(`${this.base}/control`, { method: 'POST', body: JSON.stringify(command) });
    return res.json();
  }
}
