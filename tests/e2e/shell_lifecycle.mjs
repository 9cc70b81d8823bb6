// Start, hand-over and end of the application: end of input closes "main" and the process
// ends with 0, removing its socket; a later launch hands over, says so and ends with 3 (it
// answered nothing); a stale socket
// is taken over; the window "main" as configured; exit 101 when the framework cannot be built.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { HANDED_OVER, HEADLESS, Headless, launch, run } from './lib/headless.mjs';

const SOCKET = 'ai_kelpforge_app_si.sock';

async function waitFor(check, what) {
  for (let i = 0; i < 400; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`never happened: ${what}`);
}

await run('the window "main" and the end of input', async (home) => {
  const app = new Headless(home);
  const windows = (await app.request({ op: 'windows' })).ok;
  assert.deepEqual(windows, [{ label: 'main', url: 'index.html', title: 'Kelpforge', width: 1280, height: 800,
    max_width: null, max_height: null, decorated: true, resizable: true, focused: true, visible: true }]);
  const socket = join(home.runtime, SOCKET);
  assert.ok(existsSync(socket));
  const { code } = await app.end();
  assert.equal(code, 0);
  assert.equal(app.stderr, '');
  assert.ok(!existsSync(socket), 'the socket path is removed at the end');
  // The window-state file was written at the orderly end.
  const state = JSON.parse(readFileSync(join(home.config, 'ai.kelpforge.app', '.window-state.json'), 'utf8'));
  assert.equal(state.main.width, 1280);
});

await run('a close request on "main" ends the process', async (home) => {
  const app = new Headless(home);
  assert.deepEqual(await app.request({ op: 'close', window: 'main' }), { ok: null });
  const { code } = await app.end();
  assert.equal(code, 0);
});

await run('a later launch hands over, says so and ends with 3', async (home) => {
  const first = new Headless(home);
  await first.request({ op: 'windows' });
  const later = await launch(home, ['kelpforge://nav/projects', 'plain'], 30000, '{"op":"windows"}\n');
  assert.equal(later.code, HANDED_OVER.code);
  assert.equal(later.out, '');
  assert.equal(later.err, HANDED_OVER.err);
  await waitFor(async () => (await first.request({ op: 'events' })).ok.length === 1, 'the hand-over event');
  assert.equal((await first.end()).code, 0);
});

await run('a stale socket is taken over', async (home) => {
  // A socket file whose listener has gone.
  const path = join(home.runtime, SOCKET);
  const server = createServer();
  await new Promise((resolve) => server.listen(path, resolve));
  await new Promise((resolve) => server.close(resolve));
  if (!existsSync(path)) {
    // Node removes the path on close; leave a socket file behind the way a killed process does.
    const child = spawn(process.execPath, ['-e',
      `require('net').createServer().listen(${JSON.stringify(path)}, () => process.kill(process.pid, 'SIGKILL'))`]);
    await new Promise((resolve) => child.on('exit', resolve));
  }
  assert.ok(existsSync(path), 'a stale socket file exists');
  const app = new Headless(home);
  await app.request({ op: 'windows' });
  const later = await launch(home, ['kelpforge://open/x']);
  assert.equal(later.code, HANDED_OVER.code);
  await waitFor(async () => (await app.request({ op: 'events' })).ok.length === 1, 'the hand-over to the new instance');
  assert.equal((await app.end()).code, 0);
});

await run('the program ends with 101 when the framework cannot be built', async (home) => {
  const program = join(dirname(HEADLESS), 'kelpforge');
  const env = { ...home.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const code = await new Promise((resolve, reject) => {
    child.on('exit', (c) => resolve(c));
    child.on('error', reject);  // the program is missing
  });
  clearTimeout(timer);
  assert.equal(code, 101, err);
  assert.match(err, /error while running Kelpforge: /);
});
