// The relay commands through the dispatcher: argument checks with the relay's own texts,
// then start answers null at once (the relay thread connects on its own) and stop answers null.
import assert from 'node:assert/strict';
import { Headless, run } from './lib/headless.mjs';

await run('relay start and stop', async (home) => {
  // Nothing listens on this port: the relay thread keeps retrying quietly.
  const app = new Headless(home, ['--api-base', 'http://127.0.0.1:9']);
  assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: '', authToken: 't' }), { err: 'invalid device_id' });
  assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: '' }), { err: 'invalid auth_token' });
  assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1' }),
    { err: 'invalid args `authToken` for command `agent_relay_start`: command agent_relay_start missing required key authToken' });
  assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: 'token-1' }), { ok: null });
  assert.deepEqual(await app.invoke('agent_relay_start', { deviceId: 'dev-1', authToken: 'token-2' }), { ok: null });
  assert.deepEqual(await app.invoke('agent_relay_stop'), { ok: null });
  assert.deepEqual(await app.invoke('agent_relay_stop'), { ok: null });
  assert.equal((await app.end()).code, 0);
  assert.equal(app.stderr, '');
});
