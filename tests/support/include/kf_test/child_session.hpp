#pragma once
// Runs the current test again in a child process of this test executable, in an environment
// of its own, and records the child's outcome as this test's outcome (pass, failure with the
// child's output, or skip). The child finds itself inside with inside_child.
//
//   PrivateKeyring  under dbus-run-session with a gnome-keyring-daemon whose login keyring
//                   (unlocked) lives in a temporary HOME: never the user's own session bus or
//                   keyring. Skips when the daemon cannot start. keyring_daemon_pid() gives
//                   the daemon's pid there (to stop and resume it).
//   NoSessionBus    with a session bus address where no bus listens.
//   Plain           a process of its own and nothing more (for what a test may do only once
//                   per process, or only before anything else ran in it).

#include <string>
#include <string_view>

namespace kf_test {

enum class ChildEnv { PrivateKeyring, NoSessionBus, Plain };

bool inside_child(ChildEnv env);

// Inside ChildEnv::PrivateKeyring: the pid of its keyring daemon; 0 elsewhere.
int keyring_daemon_pid();

void rerun_current_test_in(ChildEnv env);

// Inside ChildEnv::PrivateKeyring: ends the keyring daemon, waits until its name has left the
// bus, and starts a new daemon on the same bus and keyring files (as a crash and restart, or
// an update, would); keyring_daemon_pid() names the new one from then on, and it ends with the
// session's bus. Gives the new pid, or 0 (with the reason in `why`) when it could not start.
int restart_keyring_daemon(std::string* why);

// Runs `body` inside the child environment: directly when this process is that child, else by
// re-running the current test there.
template <class Body>
void run_in(ChildEnv env, Body&& body) {
  if (inside_child(env)) {
    body();
  } else {
    rerun_current_test_in(env);
  }
}

}  // namespace kf_test
