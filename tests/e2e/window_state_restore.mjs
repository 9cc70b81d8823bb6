// The window-state file: "main" comes back with its saved size and flags, never hidden, and
// the file is rewritten at the orderly end with the window's state; pop-outs are not kept.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';

const stateFile = (home) => join(home.config, 'ai.kelpforge.app', '.window-state.json');
const saved = (over) => ({
  width: 1000, height: 700, x: 100, y: 50, prev_x: 100, prev_y: 50,
  maximized: false, visible: true, decorated: true, fullscreen: false, ...over,
});

function writeState(home, states) {
  mkdirSync(join(home.config, 'ai.kelpforge.app'), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify(states, null, 2));
}

await run('a saved size is restored and written back at the end', async (home) => {
  writeState(home, { main: saved({}) });
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const [main] = (await app.request({ op: 'windows' })).ok;
  assert.deepEqual([main.width, main.height], [1000, 700]);
  assert.equal(main.visible, true);
  assert.equal((await app.end()).code, 0);
  const written = JSON.parse(readFileSync(stateFile(home), 'utf8'));
  assert.deepEqual(Object.keys(written), ['main']);
  assert.equal(written.main.width, 1000);
  assert.equal(written.main.height, 700);
});

await run('a window saved as hidden or off every screen still opens visible', async (home) => {
  writeState(home, { main: saved({ visible: false, x: 50000, y: 50000, prev_x: 50000, prev_y: 50000 }) });
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const [main] = (await app.request({ op: 'windows' })).ok;
  assert.equal(main.visible, true);
  assert.equal((await app.end()).code, 0);
  const written = JSON.parse(readFileSync(stateFile(home), 'utf8'));
  assert.ok(written.main.x < 1920 && written.main.y < 1080, JSON.stringify(written.main));
});
