// The opener's URL scope and the file-system path scope through kelpforge-headless.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { Headless, run } from './lib/headless.mjs';

await run('opener URL scope', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const allowed = [
    'https://app.kelpforge.ai/desktop-auth?state=x',
    'https://app-dev.kelpforge.ai/',
    'https://app-staging.kelpforge.ai/a',
    'https://app-preprod.kelpforge.ai/a',
    'https://accounts.google.com/o/oauth2/v2/auth?client_id=1',
    'mailto:support@kelpforge.ai?subject=Help',
  ];
  const refused = [
    'http://app.kelpforge.ai/desktop-auth',
    'http://localhost:5173/',
    'https://api.kelpforge.ai/v1',
    'https://evil.example/',
    'https://app.kelpforge.ai.evil.example/',
    'https://app.kelpforge.ai@evil.example/',
    'https://user:pw@app.kelpforge.ai/',
    'https://evil.example/#https://app.kelpforge.ai/',
    'file:///etc/passwd',
    'mailto:x@y.z?attach=%2Fhome%2Fu%2F.ssh%2Fid_rsa',
    'mailto:x@y.z?subject=a&Attachment=/etc/shadow',
    'https://app.kelpforge.ai/\nx',
  ];
  for (const url of allowed) assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: null }, url);
  for (const url of refused) {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { err: `Not allowed to open url ${url}` }, url);
  }
  assert.ok('err' in (await app.invoke('plugin:opener|open_url', { url: allowed[0], with: 'firefox' })));
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: allowed[0] }, { window: 'hoist-1' }),
    { err: 'Command plugin:opener|open_url not allowed by ACL' });
  assert.deepEqual((await app.request({ op: 'opened' })).ok, allowed);
  await app.end();
});

await run('file-system path scope', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const cfg = join(home.config, 'ai.kelpforge.app');
  const cache = join(home.cache, 'ai.kelpforge.app');
  const logs = join(home.state, 'ai.kelpforge.app');
  mkdirSync(cfg, { recursive: true });
  const fs = (cmd, args, extra = {}) => app.invoke(`plugin:fs|${cmd}`, args, extra);

  assert.deepEqual(await fs('write_text_file', { path: join(cfg, 'a.json'), data: '{"x":1}' }), { ok: null });
  assert.deepEqual(await fs('read_text_file', { path: join(cfg, 'a.json') }), { ok: '{"x":1}' });
  assert.deepEqual(await fs('mkdir', { path: join(cache, 'deep', 'er'), options: { recursive: true } }), { ok: null });
  assert.deepEqual(await fs('mkdir', { path: logs }), { ok: null });
  assert.deepEqual(await fs('write_file', { path: join(logs, 'x.log'), data: [104, 105] }), { ok: null });
  assert.equal(readFileSync(join(logs, 'x.log'), 'utf8'), 'hi');
  assert.deepEqual(await fs('exists', { path: join(home.data, 'ai.kelpforge.app') }), { ok: false });

  // Outside the application folders.
  const outside = join(home.root, 'outside.txt');
  writeFileSync(outside, 'keep');
  assert.deepEqual(await fs('read_text_file', { path: outside }), { err: `forbidden path: ${outside}` });
  assert.deepEqual(await fs('write_text_file', { path: outside, data: 'x' }), { err: `forbidden path: ${outside}` });
  assert.equal(readFileSync(outside, 'utf8'), 'keep');
  // "..", relative paths.
  const dotdot = `${cfg}/../../outside.txt`;
  assert.deepEqual(await fs('read_text_file', { path: dotdot }), { err: `path must not contain '..': ${dotdot}` });
  assert.deepEqual(await fs('read_text_file', { path: 'a.json' }), { err: 'path must be absolute: a.json' });
  // A link out of an allowed folder.
  mkdirSync(join(home.root, 'secret'));
  writeFileSync(join(home.root, 'secret', 'k'), 'key');
  symlinkSync(join(home.root, 'secret'), join(cfg, 'escape'));
  assert.deepEqual(await fs('read_text_file', { path: join(cfg, 'escape', 'k') }), { err: `forbidden path: ${join(cfg, 'escape', 'k')}` });
  assert.ok('err' in (await fs('write_text_file', { path: join(cfg, 'escape', 'new'), data: 'x' })));
  assert.ok(!existsSync(join(home.root, 'secret', 'new')));
  // A base directory with a relative path.
  assert.deepEqual(await fs('read_text_file', { path: 'a.json', options: { baseDir: 13 } }), { ok: '{"x":1}' });
  // Not granted to other windows.
  assert.deepEqual(await fs('exists', { path: join(cfg, 'a.json') }, { window: 'hoist-1' }),
    { err: 'Command plugin:fs|exists not allowed by ACL' });
  await app.end();
});
