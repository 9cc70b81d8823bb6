// Drives kelpforge-headless over its JSON-lines protocol: one request line in, one answer
// line out. Each run gets its own HOME, XDG folders and runtime folder (so its single-instance
// socket and files are its own). Every wait is bounded.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const HEADLESS = process.argv[2];
if (!HEADLESS) {
  console.error('usage: node <test>.mjs <path of kelpforge-headless>');
  process.exit(2);
}

// A launch while an instance of the same user runs hands over to it, answers no request, says
// so on standard error and ends with this status.
export const HANDED_OVER = {
  code: 3,
  err: 'Kelpforge is already running for this user; this launch was handed over to it\n',
};

export function freshHome() {
  const root = mkdtempSync(join(tmpdir(), 'kf-e2e-'));
  const dirs = { root, home: join(root, 'home'), config: join(root, 'config'), data: join(root, 'data'),
                 cache: join(root, 'cache'), state: join(root, 'state'), runtime: join(root, 'run') };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  dirs.env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data,
               XDG_CACHE_HOME: dirs.cache, XDG_STATE_HOME: dirs.state, XDG_RUNTIME_DIR: dirs.runtime };
  dirs.remove = () => rmSync(root, { recursive: true, force: true });
  return dirs;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms); }),
  ]);
}

export class Headless {
  // options.cwd: the working folder of the process (default: this one's).
  constructor(home, args = [], options = {}) {
    this.child = spawn(HEADLESS, ['--secret-store', 'memory', ...args],
                       { env: home.env, cwd: options.cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.pending = [];
    this.buffer = '';
    this.child.stderr.on('data', (d) => { this.stderr += d.toString('utf8'); });
    this.child.stdout.on('data', (d) => {
      this.buffer += d.toString('utf8');
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        const waiter = this.pending.shift();
        if (waiter) waiter(JSON.parse(line));
      }
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    // Once its output streams have ended too: all it wrote is in this.stderr.
    this.closed = new Promise((resolve) => this.child.on('close', resolve));
  }

  request(obj) {
    const answer = new Promise((resolve) => this.pending.push(resolve));
    this.child.stdin.write(JSON.stringify(obj) + '\n');
    return withTimeout(answer, 30000, JSON.stringify(obj));
  }

  invoke(cmd, args = {}, extra = {}) { return this.request({ op: 'invoke', cmd, args, ...extra }); }

  // Ends the input (a close request on "main") and waits for the exit.
  async end() {
    this.child.stdin.end();
    return withTimeout(this.exited, 30000, 'exit');
  }
}

// Runs a launch to its end: its exit and output. With input, that text is its whole standard
// input (for sessions checked byte for byte); without, its input stays open.
export function launch(home, args, ms = 30000, input = undefined) {
  const child = spawn(HEADLESS, ['--secret-store', 'memory', ...args], { env: home.env, stdio: ['pipe', 'pipe', 'pipe'] });
  if (input !== undefined) child.stdin.end(input);
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  // 'close', not 'exit': only then has everything it wrote been read.
  const done = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, out, err })));
  return withTimeout(done, ms, `launch ${args.join(' ')}`).catch((e) => { child.kill('SIGKILL'); throw e; });
}

// A minimal test runner: named steps, the first failure ends the process with status 1.
export async function run(name, body) {
  const home = freshHome();
  try {
    await body(home);
    console.log(`ok ${name}`);
  } catch (e) {
    console.error(`FAILED ${name}: ${e.stack || e}`);
    process.exitCode = 1;
  } finally {
    home.remove();
  }
}
