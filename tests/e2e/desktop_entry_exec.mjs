// The desktop entry that registers kelpforge:// links starts the program at its real path,
// whatever characters that path holds: the entry is launched the way the desktop launches it
// (GLib's `gio launch`, which reads the Exec line by the Desktop Entry rules) and the program
// must receive the link as its one argument.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run } from './lib/headless.mjs';

const scripts = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts');
const installer = join(scripts, 'install-desktop-entry');
const uninstaller = join(scripts, 'uninstall-desktop-entry');
const link = 'kelpforge://nav/projects/42?tab=files';

const folders = [
  'build dir',
  'with "quotes" and `ticks`',
  'dollar $HOME and back\\slash',
  "it's; a & (mess) <here> #1",
];

for (const folder of folders) {
  await run(`desktop entry for a program under ${JSON.stringify(folder)}`, async (home) => {
    const bin = join(home.root, folder);
    mkdirSync(bin, { recursive: true });
    const program = join(bin, 'kelpforge');
    const record = join(home.root, 'args.json');
    writeFileSync(program, `#!/usr/bin/env node\nrequire('fs').writeFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)));\n`);
    chmodSync(program, 0o755);

    const env = { ...home.env, PATH: process.env.PATH };
    execFileSync(installer, [program], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const entry = join(home.data, 'applications', 'ai.kelpforge.app.desktop');
    assert.ok(existsSync(entry), 'the entry is written');

    const launched = spawnSync('gio', ['launch', entry, link], { env, encoding: 'utf8', timeout: 30000 });
    assert.equal(launched.status, 0, `gio launch: ${launched.stderr}\n${readFileSync(entry, 'utf8')}`);
    const deadline = Date.now() + 20000;
    while (!existsSync(record) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(existsSync(record), `the program ran\n${readFileSync(entry, 'utf8')}`);
    await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(JSON.parse(readFileSync(record, 'utf8')), [link], readFileSync(entry, 'utf8'));
    validate(entry);
  });
}

// The entry passes the Desktop Entry checker, where it is installed.
function validate(entry) {
  const checked = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  if (checked.error?.code === 'ENOENT') return;
  assert.equal(checked.status, 0, `desktop-file-validate: ${checked.stdout}${checked.stderr}`);
}

await run('a plain program path stands unquoted, so xdg-open without a desktop environment opens links', async (home) => {
  const bin = join(home.root, 'opt', 'kelpforge-1.0_x86+64');
  mkdirSync(bin, { recursive: true });
  const program = join(bin, 'kelpforge');
  const record = join(home.root, 'args.json');
  writeFileSync(program, `#!/usr/bin/env node\nrequire('fs').writeFileSync(${JSON.stringify(record)}, JSON.stringify(process.argv.slice(2)));\n`);
  chmodSync(program, 0o755);
  // A plain window manager: a display, no desktop named; xdg-open takes its generic path,
  // which runs the first word of Exec as it stands.
  const env = { HOME: home.env.HOME, XDG_CONFIG_HOME: home.env.XDG_CONFIG_HOME, XDG_DATA_HOME: home.env.XDG_DATA_HOME,
                PATH: process.env.PATH, DISPLAY: ':99' };
  execFileSync(installer, [program], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const entry = join(home.data, 'applications', 'ai.kelpforge.app.desktop');
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${program.replace(/[.+]/g, '\\$&')} %u$`, 'm'));
  validate(entry);

  const opened = spawnSync('xdg-open', [link], { env, encoding: 'utf8', timeout: 30000 });
  if (opened.error?.code === 'ENOENT') return;
  assert.equal(opened.status, 0, `xdg-open: ${opened.stderr}\n${readFileSync(entry, 'utf8')}`);
  const deadline = Date.now() + 20000;
  while (!existsSync(record) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(JSON.parse(readFileSync(record, 'utf8')), [link]);
});

await run('a program path that no Exec line can hold is refused', async (home) => {
  for (const folder of ['percent %u', 'line\nbreak']) {
    const program = join(home.root, folder, 'kelpforge');
    const done = spawnSync(installer, [program], { env: { ...home.env, PATH: process.env.PATH }, encoding: 'utf8' });
    assert.notEqual(done.status, 0, folder);
    assert.match(done.stderr, /^install-desktop-entry: the program path holds a control character or '%': /);
    assert.ok(!existsSync(join(home.data, 'applications', 'ai.kelpforge.app.desktop')), folder);
  }
  // A path that is not UTF-8 (a byte 0xff here) cannot stand in an entry either.
  const done = spawnSync('/bin/sh', ['-c', `exec "$0" "$(printf '${home.root}/\\377/kelpforge')"`, installer],
                         { env: { ...home.env, PATH: process.env.PATH }, encoding: 'latin1' });
  assert.notEqual(done.status, 0);
  assert.match(done.stderr, /^install-desktop-entry: the program path is not valid UTF-8: /);
  assert.ok(!existsSync(join(home.data, 'applications', 'ai.kelpforge.app.desktop')));
});

await run('the registration is taken back whole, and only it', async (home) => {
  const env = { ...home.env, PATH: process.env.PATH };
  const mimeapps = join(home.config, 'mimeapps.list');
  mkdirSync(home.config, { recursive: true });
  writeFileSync(mimeapps, '[Default Applications]\ntext/html=browser.desktop\n'
    + '[Added Associations]\nx-scheme-handler/kelpforge=other.desktop;ai.kelpforge.app.desktop;\n');
  execFileSync(installer, [join(home.root, 'kelpforge')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const entry = join(home.data, 'applications', 'ai.kelpforge.app.desktop');
  assert.ok(existsSync(entry), 'the entry is written');
  assert.match(readFileSync(mimeapps, 'utf8'), /^x-scheme-handler\/kelpforge=ai\.kelpforge\.app\.desktop$/m);

  execFileSync(uninstaller, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  assert.ok(!existsSync(entry), 'the entry is gone');
  const left = readFileSync(mimeapps, 'utf8');
  assert.ok(!left.includes('ai.kelpforge.app.desktop'), left);
  assert.match(left, /^text\/html=browser\.desktop$/m, left);
  assert.match(left, /^x-scheme-handler\/kelpforge=other\.desktop;$/m, left);
  const cache = join(home.data, 'applications', 'mimeinfo.cache');
  if (existsSync(cache)) assert.ok(!readFileSync(cache, 'utf8').includes('ai.kelpforge.app.desktop'));

  // Nothing registered: removing again changes nothing and succeeds.
  execFileSync(uninstaller, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(readFileSync(mimeapps, 'utf8'), left);
});
