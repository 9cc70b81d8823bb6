// The harness's own options come first: an option it does not know, or one without its value,
// ends it with status 2 and one line naming it, before anything runs (a mistyped --api-base
// must not send a token to the compiled-in API); --help lists the options. Everything from the
// first argument that is not an option (or after "--") is the launch's, options included.
import assert from 'node:assert/strict';
import { launch, run } from './lib/headless.mjs';

await run('an unknown or incomplete option ends the harness with 2 and one line', async (home) => {
  const cases = [
    [['--api-bse', 'http://127.0.0.1:9'], 'kelpforge-headless: unknown option --api-bse (--help lists the options)\n'],
    [['-x'], 'kelpforge-headless: unknown option -x (--help lists the options)\n'],
    [['--api-base=http://127.0.0.1:9'], 'kelpforge-headless: unknown option --api-base=http://127.0.0.1:9 (--help lists the options)\n'],
    [['--api-base', 'http://127.0.0.1:9', '--secret-stor', 'none', '/usr/bin/kelpforge'],
     'kelpforge-headless: unknown option --secret-stor (--help lists the options)\n'],
    [['--api-base'], 'kelpforge-headless: --api-base needs a value\n'],
  ];
  for (const [args, line] of cases) {
    const { code, out, err } = await launch(home, args, 30000, '{"op":"windows"}\n');
    assert.equal(code, 2, args.join(' '));
    assert.equal(err, line);
    assert.equal(out, '', 'nothing ran');
  }
});

await run('--help lists the options and ends with 0', async (home) => {
  for (const flag of ['--help', '-h']) {
    const { code, out, err } = await launch(home, ['--api-base', 'http://127.0.0.1:9', flag], 30000, '');
    assert.equal(code, 0, flag);
    assert.equal(err, '');
    assert.match(out, /^usage: kelpforge-headless \[OPTION\]\.\.\. \[LAUNCH ARGUMENT\]\.\.\.\n/);
    for (const option of ['--api-base URL', '--secret-store DIR|none|memory|secret-service',
                          '--secret-service-timeout-ms N', '--help']) {
      assert.ok(out.includes(option), `${option} in\n${out}`);
    }
  }
});

await run('options after the first launch argument, or after --, are launch arguments', async (home) => {
  const link = 'kelpforge://nav/x';
  for (const args of [['/usr/bin/kelpforge', '--api-bse', link], ['--', '--help', link]]) {
    const { code, out, err } = await launch(home, args, 30000,
                                            '{"op":"invoke","cmd":"plugin:deep-link|get_current"}\n');
    assert.equal(code, 0, args.join(' '));
    assert.equal(out, JSON.stringify({ ok: [link] }) + '\n');
    assert.equal(err, '[kf-deep-link] on_open_url fired with 1 forwardable URL(s)\n' +
                      '[kf-deep-link]   route = kelpforge://nav\n');
  }
});
