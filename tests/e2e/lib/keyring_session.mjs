// Runs an e2e script again inside private keyring sessions: for each part a private HOME for
// the keyring, a D-Bus session bus of its own (dbus-run-session) with a gnome-keyring-daemon
// on it (tests/support/scripts/keyring-session.sh), and the script inside with
// KF_TEST_KEYRING_PID (the daemon's pid) and KF_E2E_PART (the part) set.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HEADLESS, freshHome } from './headless.mjs';

const KEYRING_SESSION = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'support', 'scripts',
                             'keyring-session.sh');

// Inside a session: returns at once. Outside: runs `script` (its import.meta.url) once per
// part, one after the other, and ends this process with the first failure's status, or 0
// (also when no session can be started: the script is then skipped).
export function inKeyringSessions(scriptUrl, parts = ['']) {
  if (process.env.KF_TEST_KEYRING_PID) return;
  for (const part of parts) {
    const home = freshHome();
    const env = Object.fromEntries(Object.entries(home.env).filter(([name]) =>
      !name.startsWith('DBUS_') && !name.startsWith('GNOME_KEYRING_') && name !== 'SSH_AUTH_SOCK'));
    env.KF_E2E_PART = part;
    const inner = spawnSync('dbus-run-session',
      ['--', '/bin/sh', KEYRING_SESSION, process.execPath, fileURLToPath(scriptUrl), HEADLESS],
      { env, stdio: 'inherit', timeout: 170000 });
    home.remove();
    if (inner.error) {
      console.log(`SKIPPED: dbus-run-session could not run (${inner.error.message})`);
      process.exit(0);
    }
    if (inner.status === 77) {
      console.log('SKIPPED: no private gnome-keyring-daemon could be started');
      process.exit(0);
    }
    if (inner.status !== 0) process.exit(inner.status ?? 1);
  }
  process.exit(0);
}
