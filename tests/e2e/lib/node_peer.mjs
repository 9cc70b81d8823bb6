// A Node peer of tests/peers as a child process: it prints one JSON line {"port": N} when it
// listens, then JSON report lines, read here in order; control lines go to its standard
// input. Every wait is bounded.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const PEERS = process.env.KF_TEST_PEERS_DIR || join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'peers');

export class NodePeer {
  constructor(script, args = []) {
    this.child = spawn(process.execPath, [join(PEERS, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = [];
    this.waiters = [];
    this.buffer = '';
    this.child.stdout.on('data', (d) => {
      this.buffer += d.toString('utf8');
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const text = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        try {
          this.lines.push(JSON.parse(text));
        } catch {
          continue;  // not one of the peer's reports
        }
        for (const wake of this.waiters.splice(0)) wake();
      }
    });
    this.child.stdin.on('error', () => {});  // a peer that is gone fails its waits instead
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }

  // Waits for the port line; the peer's base URL is then `base`.
  async start() {
    const { port } = await this.find((l) => 'port' in l, 20000, 'peer port');
    this.port = port;
    this.base = `http://127.0.0.1:${port}`;
    return this;
  }

  // The first report line that matches, left in place; waited for at most ms.
  find(match, ms = 10000, what = 'peer line') { return this.#first(match, ms, what, false); }

  // The first report line that matches, taken out; waited for at most ms.
  next(match, ms = 10000, what = 'peer line') { return this.#first(match, ms, what, true); }

  // Writes one control line to the peer's standard input.
  send(message) { this.child.stdin.write(JSON.stringify(message) + '\n'); }

  // Ends the peer: its input closes (peers that read it end then), then it is stopped by its
  // pid, killed when it does not go within ten seconds.
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.stdin.end();
    this.child.kill('SIGTERM');
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(true), 10000); });
    if (await Promise.race([this.exited.then(() => false), late])) this.child.kill('SIGKILL');
    clearTimeout(timer);
  }

  async #first(match, ms, what, take) {
    const deadline = Date.now() + ms;
    for (;;) {
      const at = this.lines.findIndex(match);
      if (at >= 0) return take ? this.lines.splice(at, 1)[0] : this.lines[at];
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out: ${what}`);
      await new Promise((wake) => {
        const timer = setTimeout(wake, left);
        this.waiters.push(() => { clearTimeout(timer); wake(); });
      });
    }
  }
}
