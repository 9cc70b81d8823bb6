// The remote-desktop device commands through kelpforge-headless, against the Node peer that
// plays the platform's API service: registration and its request, the identity view and its
// persistence across runs, the device list, trust and revocation, the argument texts, the
// checks' errors and the service's refusals as the page receives them.
import assert from 'node:assert/strict';
import { Headless, run } from './lib/headless.mjs';
import { NodePeer } from './lib/node_peer.mjs';

const SESSION_HINT = 'Retry. If the problem persists, copy the details below and contact support.';
const NETWORK_HINT = 'Check your internet connection and retry. If you are on a corporate network, ask IT to allow ' +
  'api.kelpforge.ai.';
const SIGN_IN_HINT = 'Your session expired. Sign in again.';
const DEFAULT_API_HINT = 'Retry. If the problem persists, contact your admin or support.';
const DEVICE_KEYS = ['id', 'device_name', 'os_family', 'last_seen_at', 'capabilities', 'pq_identity_pubkey_hash',
  'is_active'];
const CAPABILITIES_TEXT = '"capabilities":{"audio_codec":"opus","can_run_agent":true,"max_fps":60,' +
  '"max_resolution":"1920x1080","video_codecs":["H264"]}';
const HEX64 = /^[0-9a-f]{64}$/;

// The API peer: its report lines, read in order, and its control input.
class ApiPeer extends NodePeer {
  constructor() { super('rdp-api-peer.mjs'); }

  request() { return this.next((l) => l.event === 'request', 10000, 'request'); }
  requests() { return this.lines.filter((l) => l.event === 'request').length; }

  async control(message) {
    this.send(message);
    await this.next((l) => l.ack === message.op, 10000, `ack ${message.op}`);
  }
}

const header = (request, name) => request.headers.find(([k]) => k.toLowerCase() === name)?.[1];

// Harness runs still alive when a step fails; ended with the step, so that nothing keeps
// this script from exiting.
const running = new Set();

// One run of the harness against the peer (or api base), with proxies out of the way.
function headless(home, base) {
  home.env.NO_PROXY = '*';
  home.env.no_proxy = '*';
  const app = new Headless(home, ['--api-base', base]);
  running.add(app);
  app.exited.then(() => running.delete(app));
  return app;
}

function killRunning() {
  for (const app of running) app.child.kill('SIGKILL');
  running.clear();
}

async function withPeer(body) {
  const peer = await new ApiPeer().start();
  try {
    await body(peer);
  } finally {
    killRunning();
    await peer.stop();
  }
}

await run('registration, the identity view and the identity across runs', async (home) => withPeer(async (peer) => {
  const app = headless(home, peer.base);
  const registered = await app.invoke('rdp_register_self', { deviceName: ' Studio\u200B Mac\n', authToken: 'tok-1' });
  assert.ok('ok' in registered, JSON.stringify(registered));
  const device = registered.ok;
  assert.deepEqual(Object.keys(device), DEVICE_KEYS);
  assert.equal(device.id, 'dev_1');
  assert.equal(device.device_name, ' Studio Mac');
  assert.equal(device.os_family, 'macos');
  assert.equal(typeof device.last_seen_at, 'string');
  assert.equal(device.capabilities, null);
  assert.match(device.pq_identity_pubkey_hash, HEX64);
  assert.equal(device.is_active, true);

  const request = await peer.request();
  assert.equal(request.method, 'POST');
  assert.equal(request.url, '/v1/rdp/devices');
  assert.equal(header(request, 'authorization'), 'Bearer tok-1');
  assert.equal(header(request, 'user-agent'), 'kelpforge-rdp-session/0.1.0');
  assert.ok(request.body.includes(CAPABILITIES_TEXT), request.body);
  const body = JSON.parse(request.body);
  assert.equal(body.device_identifier, device.pq_identity_pubkey_hash);
  assert.equal(body.device_name, ' Studio Mac');
  assert.deepEqual([body.os_family, body.os_version, body.app_version], ['macos', 'macOS', '1.0.0']);
  assert.deepEqual([body.pq_kem_alg_id, body.pq_sig_alg_id], ['X25519+ML-KEM-768', 'Ed25519+ML-DSA-65']);

  const view = await app.invoke('rdp_get_local_identity', {});
  assert.ok('ok' in view, JSON.stringify(view));
  assert.deepEqual(Object.keys(view.ok), ['kem_alg_id', 'pubkey_hash_hex', 'sig_alg_id', 'valid_from', 'valid_until']);
  assert.equal(view.ok.pubkey_hash_hex, device.pq_identity_pubkey_hash);
  assert.equal(view.ok.kem_alg_id, 'X25519+ML-KEM-768');
  assert.equal(view.ok.sig_alg_id, 'Ed25519+ML-DSA-65');
  assert.equal(view.ok.valid_until - view.ok.valid_from, 63072000);
  // A byte payload: the command reads no argument.
  assert.deepEqual(await app.request({ op: 'invoke', cmd: 'rdp_get_local_identity', bytes_b64: 'AQI=' }), view);
  assert.equal((await app.end()).code, 0);

  // The next run finds the identity in the fallback file and registers the same device.
  const again = headless(home, peer.base);
  assert.deepEqual(await again.invoke('rdp_get_local_identity', {}), view);
  const second = await again.invoke('rdp_register_self', { deviceName: 'Studio Mac', authToken: 'tok-1' });
  assert.equal(second.ok?.id, 'dev_1', JSON.stringify(second));
  assert.equal(JSON.parse((await peer.request()).body).device_identifier, view.ok.pubkey_hash_hex);
  assert.equal((await again.end()).code, 0);
}));

await run('the device list keeps the service order and fills what is absent with null', async (home) =>
  withPeer(async (peer) => {
    const hash = (c) => c.repeat(64);
    await peer.control({ op: 'seed', devices: [
      { id: 'd_b', user_id: 'u', org_id: 'o', device_name: 'Beta', os_family: 'windows', os_version: '11',
        capabilities: { max_fps: 30 }, pq_identity_pubkey_hash: hash('b'), last_seen_at: '2024-01-02T03:04:05Z',
        is_active: true },
      { id: 'd_off', device_name: 'Gone', os_family: 'macos', pq_identity_pubkey_hash: hash('c'), is_active: false },
      { id: 'd_a', device_name: 'Alpha', os_family: 'linux', pq_identity_pubkey_hash: hash('a'), is_active: true },
    ] });
    const app = headless(home, peer.base);
    const listed = await app.invoke('rdp_list_devices', { authToken: 'tok' });
    assert.deepEqual(listed, { ok: [
      { id: 'd_b', device_name: 'Beta', os_family: 'windows', last_seen_at: '2024-01-02T03:04:05Z',
        capabilities: { max_fps: 30 }, pq_identity_pubkey_hash: hash('b'), is_active: true },
      { id: 'd_a', device_name: 'Alpha', os_family: 'linux', last_seen_at: null, capabilities: null,
        pq_identity_pubkey_hash: hash('a'), is_active: true },
    ] });
    for (const device of listed.ok) assert.deepEqual(Object.keys(device), DEVICE_KEYS);
    const request = await peer.request();
    assert.equal(request.method, 'GET');
    assert.equal(request.url, '/v1/rdp/devices?is_active=true');

    await peer.control({ op: 'reset' });
    assert.deepEqual(await app.invoke('rdp_list_devices', { authToken: 'tok' }), { ok: [] });
    await peer.request();
    assert.equal((await app.end()).code, 0);
  }));

await run('trust is granted pinned to the host hash and revoked', async (home) => withPeer(async (peer) => {
  const app = headless(home, peer.base);
  const host = (await app.invoke('rdp_register_self', { deviceName: 'Host', authToken: 'tok' })).ok;
  await peer.request();
  const permissions = { control: false, view: true };
  const trust = (extra) => app.invoke('rdp_trust_device', { authToken: 'tok', viewerDeviceId: 'viewer_9',
    hostDeviceId: host.id, expectedPubkeyHash: host.pq_identity_pubkey_hash, permissions, ...extra });

  assert.deepEqual(await trust({}), { ok: null });
  const grant = await peer.request();
  assert.equal(grant.method, 'POST');
  assert.equal(grant.url, `/v1/rdp/devices/${host.id}/trust`);
  assert.deepEqual(JSON.parse(grant.body),
    { viewer_device_id: 'viewer_9', expected_pubkey_hash: host.pq_identity_pubkey_hash, permissions });
  // Permissions are passed on as they are, null included.
  assert.deepEqual(await trust({ permissions: null }), { ok: null });
  assert.equal(JSON.parse((await peer.request()).body).permissions, null);

  assert.deepEqual(await trust({ expectedPubkeyHash: 'f'.repeat(64) }), { err: {
    code: 'PUBKEY_MISMATCH', hint: DEFAULT_API_HINT, message: 'api error (PUBKEY_MISMATCH): the host identity has changed' } });
  await peer.request();

  const untrust = { authToken: 'tok', viewerDeviceId: 'viewer_9', hostDeviceId: host.id };
  assert.deepEqual(await app.invoke('rdp_untrust_device', untrust), { ok: null });
  const revoke = await peer.request();
  assert.equal(revoke.method, 'DELETE');
  assert.equal(revoke.url, `/v1/rdp/devices/${host.id}/trust`);
  assert.equal(JSON.parse(revoke.body).viewer_device_id, 'viewer_9');
  assert.deepEqual(await app.invoke('rdp_untrust_device', { ...untrust, hostDeviceId: 'dev_404' }), { err: {
    code: 'NOT_FOUND',
    hint: 'The host is no longer available. Return to the device picker and pick a different host.',
    message: 'api error (NOT_FOUND): no such host device' } });
  await peer.request();
  assert.equal((await app.end()).code, 0);
}));

await run('a 2xx answer that is no proper envelope is no success', async (home) => withPeer(async (peer) => {
  // Trust, untrust and session end drop the answer's data; only "success": true may pass.
  const app = headless(home, peer.base);
  const calls = [
    ['rdp_trust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h', expectedPubkeyHash: 'b'.repeat(64),
      permissions: null }],
    ['rdp_untrust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h' }],
    ['rdp_end_session', { authToken: 't', sessionId: 's-1', endReason: 'done' }],
  ];
  const answers = [
    [{ success: false, error: { code: 'DENIED' } }, 'missing field `message`'],
    [[], 'invalid type: sequence, expected struct Envelope'],
    [{}, 'missing field `success`'],
  ];
  for (const [json, detail] of answers) {
    await peer.control({ op: 'script', responses: calls.map(() => ({ status: 200, json })) });
    for (const [cmd, args] of calls) {
      assert.deepEqual(await app.invoke(cmd, args),
        { err: { code: 'network_error', hint: NETWORK_HINT, message: `network error: api: decode ${detail}` } },
        `${cmd} answered with ${JSON.stringify(json)}`);
      await peer.request();
    }
  }
  await peer.control({ op: 'script', responses: calls.map(() => ({ status: 200, json: { success: true, data: {} } })) });
  for (const [cmd, args] of calls) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: null }, cmd);
    await peer.request();
  }
  assert.equal((await app.end()).code, 0);
}));

await run('argument texts, check errors and service refusals', async (home) => withPeer(async (peer) => {
  const app = headless(home, peer.base);
  const argText = (cmd, key, detail) => `invalid args \`${key}\` for command \`${cmd}\`: ${detail}`;
  const sessionError = (text) => ({ err: { code: 'session_error', hint: SESSION_HINT, message: `session error: ${text}` } });
  const hash = 'a'.repeat(64);
  const trustArgs = { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h', expectedPubkeyHash: hash, permissions: {} };
  const cases = [
    ['rdp_list_devices', {}, { err: argText('rdp_list_devices', 'authToken',
      'command rdp_list_devices missing required key authToken') }],
    ['rdp_list_devices', { authToken: 5 }, { err: argText('rdp_list_devices', 'authToken',
      'invalid type: integer `5`, expected a string') }],
    ['rdp_list_devices', { authToken: null }, { err: argText('rdp_list_devices', 'authToken',
      'invalid type: null, expected a string') }],
    ['rdp_register_self', {}, { err: argText('rdp_register_self', 'deviceName',
      'command rdp_register_self missing required key deviceName') }],
    ['rdp_register_self', { deviceName: 'Mac', authToken: [] }, { err: argText('rdp_register_self', 'authToken',
      'invalid type: sequence, expected a string') }],
    ['rdp_trust_device', { ...trustArgs, permissions: undefined }, { err: argText('rdp_trust_device', 'permissions',
      'command rdp_trust_device missing required key permissions') }],
    ['rdp_trust_device', { ...trustArgs, viewerDeviceId: 1 }, { err: argText('rdp_trust_device', 'viewerDeviceId',
      'invalid type: integer `1`, expected a string') }],
    ['rdp_untrust_device', { authToken: 't', viewerDeviceId: 'v' }, { err: argText('rdp_untrust_device',
      'hostDeviceId', 'command rdp_untrust_device missing required key hostDeviceId') }],
    ['rdp_list_devices', { authToken: 't'.repeat(8193) }, sessionError('auth_token exceeds max length (8193 > 8192)')],
    ['rdp_register_self', { deviceName: 'n'.repeat(257), authToken: 't'.repeat(8193) },
      sessionError('device_name exceeds max length (257 > 256)')],
    ['rdp_trust_device', { ...trustArgs, viewerDeviceId: '\u00e9', hostDeviceId: '' },
      sessionError('invalid viewer_device_id: len=2')],
    ['rdp_trust_device', { ...trustArgs, expectedPubkeyHash: hash.toUpperCase() },
      sessionError('expected_pubkey_hash must be 64 lowercase hex characters')],
    ['rdp_trust_device', { ...trustArgs, permissions: { p: 'x'.repeat(8185) } },
      sessionError('permissions JSON exceeds max size (8193 > 8192)')],
    ['rdp_untrust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'a.b' },
      sessionError('invalid host_device_id: len=3')],
  ];
  for (const [cmd, args, want] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), want, `${cmd} ${JSON.stringify(args).slice(0, 80)}`);
  }
  assert.equal(peer.requests(), 0, 'no refused call reached the service');

  // An empty token passes every check and is sent; the service refuses it.
  assert.deepEqual(await app.invoke('rdp_list_devices', { authToken: '' }), { err: {
    code: 'UNAUTHORIZED', hint: SIGN_IN_HINT, message: 'api error (UNAUTHORIZED): a valid bearer token is required' } });
  assert.equal(header(await peer.request(), 'authorization'), 'Bearer');

  // Answers the service gives in ways the page cannot use, and a code without a hint.
  await peer.control({ op: 'script', responses: [
    { status: 502, body: '<html>bad gateway</html>' },
    { status: 200, json: { success: true } },
    { status: 400, json: { success: false, error: { code: 'WEIRD_CODE', message: 'odd' } } },
  ] });
  for (const want of ['network_error', 'network_error']) {
    const answer = await app.invoke('rdp_list_devices', { authToken: 't' });
    assert.equal(answer.err?.code, want, JSON.stringify(answer));
    assert.equal(answer.err.hint, NETWORK_HINT);
    assert.ok(answer.err.message.startsWith('network error: '), answer.err.message);
    await peer.request();
  }
  assert.deepEqual(await app.invoke('rdp_untrust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h' }),
    { err: { code: 'WEIRD_CODE', hint: DEFAULT_API_HINT, message: 'api error (WEIRD_CODE): odd' } });
  assert.equal((await app.end()).code, 0);
}));

await run('without the service every call that needs it is a network error', async (home) => {
  // Port 1 on the loopback address: nothing listens there.
  const app = headless(home, 'http://127.0.0.1:1');
  const calls = [
    ['rdp_register_self', { deviceName: 'Mac', authToken: 't' }],
    ['rdp_list_devices', { authToken: 't' }],
    ['rdp_trust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h', expectedPubkeyHash: 'b'.repeat(64),
      permissions: null }],
    ['rdp_untrust_device', { authToken: 't', viewerDeviceId: 'v', hostDeviceId: 'h' }],
  ];
  for (const [cmd, args] of calls) {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.err?.code, 'network_error', `${cmd}: ${JSON.stringify(answer)}`);
    assert.equal(answer.err.hint, NETWORK_HINT);
  }
  assert.ok('ok' in await app.invoke('rdp_get_local_identity', {}), 'the identity view needs no service');
  assert.equal((await app.end()).code, 0);
}).finally(killRunning);
