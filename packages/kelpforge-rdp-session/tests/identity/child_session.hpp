#pragma once
// Runs the current test again in a child process of this test executable, in a desktop
// session of its own, and takes the child's outcome (pass, failure with its output, skip) as
// this test's outcome. HOME and the XDG directories of the child lie in a temporary directory.
//
//   PrivateKeyring  under dbus-run-session with a gnome-keyring-daemon whose login keyring is
//                   unlocked: never the user's own bus or keyring. Skips when it cannot start.
//   NoSessionBus    with a session bus address where no bus listens.

namespace kelpforge_rdp_session::identity::testing {

enum class ChildEnv { PrivateKeyring, NoSessionBus };

bool inside_child(ChildEnv env);

void rerun_current_test_in(ChildEnv env);

// Runs `body` when this process is the child, else re-runs the current test in the child.
template <class Body>
void run_in(ChildEnv env, Body&& body) {
  if (inside_child(env)) {
    body();
  } else {
    rerun_current_test_in(env);
  }
}

}  // namespace kelpforge_rdp_session::identity::testing
