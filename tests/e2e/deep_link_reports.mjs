// Open-URL reports through kelpforge-headless: the "[kf-deep-link]" lines word for word and in
// order, one "deep-link-received" event, then one script per web-view window; first-launch
// links; reports where every link is dropped.
import assert from 'node:assert/strict';
import { Headless, run } from './lib/headless.mjs';

const J = (links) => JSON.stringify(links);
const script = (links) =>
  `window.__KF_DEEP_LINK__ = ${J(links)};if (typeof window.__KF_DEEP_LINK_HANDLE__ === 'function') {try { ` +
  `window.__KF_DEEP_LINK_HANDLE__(${J(links)}); } catch (_) {}}window.dispatchEvent(new CustomEvent('kf:deep-link', ` +
  `{ detail: ${J(links)} }));`;

// Pop-out windows, when the remote-desktop commands can open them.
async function openPopouts(app, ids) {
  const opened = [];
  for (const id of ids) {
    const r = await app.invoke('rdp_hoist_create_window', { sessionId: 's', hoistId: id, initialW: 640, initialH: 480, title: 'x' });
    if ('ok' in r) opened.push(`hoist-${id}`);
  }
  return opened;
}

await run('a report mixing good and bad links', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  const popouts = await openPopouts(app, ['a', 'b']);
  const a = 'kelpforge://auth-callback?code=s3cret&state=1';
  const b = 'kelpforge://settings/privacy';
  const c = 'Kelpforge:///RDP/session-1#frag';
  const d = 'kelpforge://x\n[kf-deep-link] on_open_url fired with 7 forwardable URL(s)';
  assert.deepEqual(await app.request({ op: 'open_urls', urls: [a, b, c, d] }), { ok: null });
  const events = (await app.request({ op: 'events' })).ok;
  assert.deepEqual(events, [{ event: 'deep-link-received', target: 'any', payload: [a, c] }]);
  const evals = (await app.request({ op: 'evals' })).ok;
  assert.deepEqual(evals.map((e) => e.window).sort(), ['main', ...popouts].sort());
  for (const e of evals) assert.equal(e.script, script([a, c]));
  const exit = await app.end();
  assert.equal(exit.code, 0);
  assert.equal(app.stderr,
    '[kf-deep-link] dropped non-route deep link (kelpforge://settings)\n' +
    '[kf-deep-link] dropped non-route deep link (kelpforge://x\\x0a[kf-deep-link] on_open_url fired with 7 forwardable url(s))\n' +
    '[kf-deep-link] on_open_url fired with 2 forwardable URL(s)\n' +
    '[kf-deep-link]   route = kelpforge://auth-callback\n' +
    '[kf-deep-link]   route = kelpforge://rdp\n');
  assert.ok(!app.stderr.includes('s3cret'), 'the query never reaches a log line');
});

await run('a report whose links are all dropped', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  assert.deepEqual(await app.request({ op: 'open_urls', urls: ['kelpforge://', 'kelpforge://navigate', 'kelpforge:nav'] }), { ok: null });
  assert.deepEqual((await app.request({ op: 'events' })).ok, []);
  assert.deepEqual((await app.request({ op: 'evals' })).ok, []);
  await app.end();
  assert.equal(app.stderr,
    '[kf-deep-link] dropped non-route deep link (kelpforge://<invalid>)\n' +
    '[kf-deep-link] dropped non-route deep link (kelpforge://navigate)\n' +
    '[kf-deep-link] dropped non-route deep link (kelpforge://<invalid>)\n' +
    '[kf-deep-link] on_open_url fired with 0 forwardable URL(s)\n');
});

await run('the links of the first launch', async (home) => {
  const link = 'kelpforge://auth-callback?code=1';
  const app = new Headless(home, ['/usr/bin/kelpforge', '--some-flag', link]);
  const current = await app.invoke('plugin:deep-link|get_current');
  assert.deepEqual(current, { ok: [link] });
  assert.deepEqual((await app.request({ op: 'events' })).ok, [{ event: 'deep-link-received', target: 'any', payload: [link] }]);
  assert.deepEqual((await app.request({ op: 'evals' })).ok, [{ window: 'main', script: script([link]) }]);
  // Only "main" may ask.
  assert.deepEqual(await app.invoke('plugin:deep-link|get_current', {}, { window: 'hoist-x' }),
    { err: 'Command plugin:deep-link|get_current not allowed by ACL' });
  await app.end();
  assert.equal(app.stderr,
    '[kf-deep-link] on_open_url fired with 1 forwardable URL(s)\n' +
    '[kf-deep-link]   route = kelpforge://auth-callback\n');
});

await run('only the forwardable links of the first launch become current', async (home) => {
  const good = 'kelpforge://nav/projects/7';
  const app = new Headless(home, ['/usr/bin/kelpforge', 'kelpforge://settings/x', good]);
  assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), { ok: [good] });
  await app.end();
});

await run('a first launch with no forwardable link has no current links', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge', 'kelpforge://settings/x']);
  assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), { ok: null });
  await app.end();
});

await run('no links at launch', async (home) => {
  const app = new Headless(home, ['/usr/bin/kelpforge']);
  assert.deepEqual(await app.invoke('plugin:deep-link|get_current'), { ok: null });
  await app.end();
  assert.equal(app.stderr, '');
});
