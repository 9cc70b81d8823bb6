// The capability set through kelpforge-headless: the 116 granted framework commands pass the
// gate from "main" as local content and from nowhere else, and each of them is registered; near-miss and ungranted keys are
// refused with "Command {key} not allowed by ACL"; the application's own commands are not gated.
import assert from 'node:assert/strict';
import { Headless, run } from './lib/headless.mjs';

const GROUPS = {
  app: ['bundle_type', 'framework_version', 'identifier', 'name', 'register_listener', 'remove_listener', 'version'],
  'deep-link': ['get_current'],
  event: ['emit', 'emit_to', 'listen', 'unlisten'],
  fs: ['copy_file', 'create', 'exists', 'fstat', 'ftruncate', 'lstat', 'mkdir', 'open', 'read', 'read_dir', 'read_file',
    'read_text_file', 'read_text_file_lines', 'read_text_file_lines_next', 'remove', 'rename', 'seek', 'stat', 'truncate',
    'unwatch', 'watch', 'write', 'write_file', 'write_text_file'],
  image: ['from_bytes', 'from_path', 'new', 'rgba', 'size'],
  menu: ['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup', 'prepend',
    'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_window_menu',
    'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text'],
  opener: ['open_url'],
  path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
  resources: ['close'],
  tray: ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_menu', 'set_show_menu_on_left_click',
    'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible'],
  webview: ['get_all_webviews', 'webview_position', 'webview_size'],
  'window-state': ['filename', 'restore_state', 'save_window_state'],
  window: ['available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows', 'inner_position', 'inner_size',
    'internal_toggle_maximize', 'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused',
    'is_fullscreen', 'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible',
    'monitor_from_point', 'outer_position', 'outer_size', 'primary_monitor', 'scale_factor', 'theme', 'title'],
};
const KEYS = Object.entries(GROUPS).flatMap(([g, cmds]) => cmds.map((c) => `plugin:${g}|${c}`));
const refusal = (key) => ({ err: `Command ${key} not allowed by ACL` });
const missing = (key) => ({ err: `Command ${key} not found` });

await run('116 keys: allowed from main, refused elsewhere', async (home) => {
  assert.equal(KEYS.length, 116);
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  for (const key of KEYS) {
    const answer = await app.invoke(key, {});
    assert.notDeepEqual(answer, refusal(key), `${key} from main`);
    assert.notDeepEqual(answer, missing(key), `${key} is granted, so it must be registered`);
    assert.ok(!('timeout' in answer), `${key} answered`);
    for (const window of ['hoist-x', 'Main', 'main2', 'hoist-']) {
      assert.deepEqual(await app.invoke(key, {}, { window }), refusal(key), `${key} from ${window}`);
    }
    assert.deepEqual(await app.invoke(key, {}, { origin: 'remote:https://app.kelpforge.ai/' }), refusal(key), `${key} remote`);
    assert.deepEqual(await app.invoke(key, {}, { top_frame: false }), refusal(key), `${key} from a sub-frame`);
    const upperCommand = key.slice(0, -1) + key.slice(-1).toUpperCase();
    const upperGroup = key.replace(/^plugin:(.)/, (_, c) => `plugin:${c.toUpperCase()}`);
    for (const near of [upperCommand, upperGroup, key + '_', key + ' ', key.replace('|', '||'), key.replace('plugin:', 'plugin: ')]) {
      assert.deepEqual(await app.invoke(near, {}), refusal(near), near);
    }
  }
  const events = (await app.request({ op: 'events' })).ok;
  assert.deepEqual(events, [], 'no refused or argument-less command emitted anything');
  await app.end();
});

await run('answers behind the gate', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: 'Kelpforge' });
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '1.0.0' });
  assert.deepEqual(await app.invoke('plugin:app|identifier'), { ok: 'ai.kelpforge.app' });
  assert.deepEqual(await app.invoke('plugin:tray|new'), { err: 'Command plugin:tray|new not supported on this platform' });
  assert.deepEqual(await app.invoke('plugin:path|resolve_directory', { directory: 13 }),
    { ok: `${home.config}/ai.kelpforge.app` });
  assert.deepEqual(await app.invoke('plugin:window-state|filename'), { ok: '.window-state.json' });
  const listened = await app.invoke('plugin:event|listen', { event: 'deep-link-received', target: { kind: 'Any' }, handler: 1 });
  assert.equal(typeof listened.ok, 'number');
  assert.deepEqual(await app.invoke('plugin:event|unlisten', { event: 'deep-link-received', eventId: listened.ok }), { ok: null });
  await app.end();
});

await run('ungranted framework commands and own commands', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  for (const key of ['plugin:deep-link|register', 'plugin:deep-link|unregister', 'plugin:deep-link|is_registered',
    'plugin:webview|internal_toggle_devtools', 'plugin:opener|open_path', 'plugin:opener|reveal_item_in_dir',
    'plugin:window|close', 'plugin:shell|execute', 'plugin:', 'plugin:fs']) {
    assert.deepEqual(await app.invoke(key, {}), refusal(key), key);
  }
  const env = await app.invoke('get_env_config', {}, { window: 'hoist-abc' });
  assert.equal(env.ok?.ENVIRONMENT, 'production');
  await app.end();
});
