// The application's own commands through kelpforge-headless: get_env_config byte for byte,
// names that no command has, the bridge's argument texts, the origin rule, protocol errors.
import assert from 'node:assert/strict';
import { Headless, launch, run } from './lib/headless.mjs';

const ENV_CONFIG = '{"API_BASE_URL":"https://api.kelpforge.ai","ENVIRONMENT":"production",' +
  '"GOOGLE_CLIENT_ID":"kelpforge-desktop","IS_DESKTOP":true,"WEB_APP_URL":"https://app.kelpforge.ai"}';

// Sends request lines and returns the answer lines exactly as written (no JSON parsing).
async function rawSession(home, lines) {
  const { code, out } = await launch(home, [], 60000, lines.join('\n') + '\n');
  return { code, lines: out.split('\n').filter((l) => l.length > 0) };
}

await run('get_env_config byte for byte, whatever the payload', async (home) => {
  const { code, lines } = await rawSession(home, [
    '{"op":"invoke","cmd":"get_env_config"}',
    '{"op":"invoke","cmd":"get_env_config","args":{"authToken":"t","extra":[1,2]}}',
    '{"op":"invoke","cmd":"get_env_config","bytes_b64":"AAECAw=="}',
    '{"op":"invoke","cmd":"get_env_config","args":[1,2,3]}',
    '{"op":"invoke","cmd":"get_env_config","args":{},"window":"hoist-abc"}',
  ]);
  assert.equal(code, 0);
  assert.deepEqual(lines, Array(5).fill(`{"ok":${ENV_CONFIG}}`));
});

await run('names that no command has', async (home) => {
  const app = new Headless(home);
  for (const name of ['GET_ENV_CONFIG', 'Get_env_config', 'get_env_config ', '', 'rdp_list_device', 'fs_stat\n']) {
    assert.deepEqual(await app.invoke(name, {}), { err: `Command ${name} not found` }, JSON.stringify(name));
  }
  assert.equal((await app.end()).code, 0);
});

await run('argument failures word for word', async (home) => {
  const app = new Headless(home);
  const cases = [
    ['fs_stat', {}, 'invalid args `relPath` for command `fs_stat`: command fs_stat missing required key relPath'],
    ['fs_stat', [1], 'invalid args `relPath` for command `fs_stat`: command fs_stat missing required key relPath'],
    ['fs_stat', { relPath: 7 }, 'invalid args `relPath` for command `fs_stat`: invalid type: integer `7`, expected a string'],
    ['rdp_hoist_resize', { hoistId: 'a', w: -1 }, 'invalid args `w` for command `rdp_hoist_resize`: invalid value: integer `-1`, expected u32'],
    ['rdp_hoist_resize', { hoistId: 'a', w: 4294967296 }, 'invalid args `w` for command `rdp_hoist_resize`: invalid value: integer `4294967296`, expected u32'],
    ['rdp_hoist_resize', { hoistId: 'a', w: 800 }, 'invalid args `h` for command `rdp_hoist_resize`: command rdp_hoist_resize missing required key h'],
    ['fs_watch', { relPath: 'a', recursive: 1 }, 'invalid args `recursive` for command `fs_watch`: invalid type: integer `1`, expected a boolean'],
    ['fs_watch', { relPath: 'a', recursive: 'yes' }, 'invalid args `recursive` for command `fs_watch`: invalid type: string "yes", expected a boolean'],
    ['rdp_register_self', {}, 'invalid args `deviceName` for command `rdp_register_self`: command rdp_register_self missing required key deviceName'],
  ];
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { err: text }, `${cmd} ${JSON.stringify(args)}`);
  }
  assert.deepEqual(await app.request({ op: 'invoke', cmd: 'fs_stat', bytes_b64: 'AQI=' }),
    { err: 'invalid args `relPath` for command `fs_stat`: command fs_stat expected a value for key relPath but the IPC call used a bytes payload' });
  // A remote page, or a sub-frame of our own, does not reach the application's commands.
  assert.deepEqual(await app.invoke('get_env_config', {}, { origin: 'remote:https://evil.example' }),
    { err: 'Command get_env_config not allowed by ACL' });
  assert.deepEqual(await app.invoke('get_env_config', {}, { top_frame: false }),
    { err: 'Command get_env_config not allowed by ACL' });
  assert.equal((await app.end()).code, 0);
});

await run('every command name is dispatched', async (home) => {
  const app = new Headless(home);
  const names = ['get_env_config', 'device_factor_public_key', 'device_factor_sign', 'fs_stat', 'fs_read_range',
    'fs_write_range', 'fs_watch', 'fs_list', 'bind_paired_root', 'agent_relay_stop', 'agent_relay_start',
    'rdp_service_status', 'rdp_service_install', 'rdp_service_uninstall', 'rdp_viewer_start_native_drag',
    'rdp_viewer_end_native_drag', 'rdp_hoist_create_window', 'rdp_hoist_resize', 'rdp_hoist_destroy_window',
    'rdp_hoist_close_all', 'rdp_list_capture_sources', 'rdp_get_local_identity', 'rdp_end_session',
    'rdp_start_viewer_session', 'rdp_start_host_session', 'rdp_untrust_device', 'rdp_trust_device',
    'rdp_list_devices', 'rdp_register_self'];
  assert.equal(names.length, 29);
  for (const name of names) {
    const answer = await app.request({ op: 'invoke', cmd: name, args: [] });
    assert.ok('ok' in answer || 'err' in answer, name);
    assert.notDeepEqual(answer, { err: `Command ${name} not found` }, name);
  }
  assert.equal((await app.end()).code, 0);
});

await run('requests the harness cannot read get one error line each', async (home) => {
  const { code, lines } = await rawSession(home, [
    'not json',
    '{"op":"invoke","cmd":"get_env_config","args":{"a":1,"a":2}}',
    '{"op":"nothing"}',
    '[]',
    '{"op":"invoke","cmd":"get_env_config"}',
  ]);
  assert.equal(code, 0);
  assert.equal(lines.length, 5);
  for (const line of lines.slice(0, 4)) assert.ok('error' in JSON.parse(line), line);
  assert.equal(lines[4], `{"ok":${ENV_CONFIG}}`);
});
