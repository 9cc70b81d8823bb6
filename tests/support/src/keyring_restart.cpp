// Restarting the private keyring daemon of a ChildEnv::PrivateKeyring child.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kf_test/child_session.hpp"
#include "kf_test/process.hpp"
#include "kf_test/wait_for.hpp"
#include "session_keyring.hpp"

extern char** environ;

namespace kf_test {

// Replaces the daemon on the same bus and returns the new pid, or 0 with the reason in *why, which
// may be null. It waits for the bus name to lose its owner before it waits for an owner again, so
// the old daemon cannot be taken for the new one.
int restart_keyring_daemon(std::string* why) {
  auto fail = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return 0;
  };
  const int old_pid = keyring_daemon_pid();
  // A pid of 0 must not get through, as kill() would then signal the caller's whole process group.
  // SIGCONT goes first because a stopped process does not act on SIGTERM until it is continued.
  if (old_pid <= 0) return fail("no private keyring daemon in this process's session");
  ::kill(old_pid, SIGCONT);
  ::kill(old_pid, SIGTERM);
  if (!wait_for([] { return !detail::secret_service_has_owner(); }, std::chrono::seconds(10), std::chrono::milliseconds(50))) {
    return fail("the old daemon did not leave the bus");
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  const char* home = std::getenv("HOME");
  const std::string log = std::string(home != nullptr ? home : "/tmp") + "/keyring-restarted.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                  const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  // Only a started child can read this; after a failed spawn the pipe has no reader left and the
  // write would raise SIGPIPE.
  if (spawned == 0) {
    (void)!::write(pipe_fds[1], detail::kTestKeyringPassword.data(), detail::kTestKeyringPassword.size());
  }
  ::close(pipe_fds[1]);
  if (spawned != 0) return fail(std::string("gnome-keyring-daemon: ") + std::strerror(spawned));
  if (!wait_for(detail::secret_service_has_owner, std::chrono::seconds(10), std::chrono::milliseconds(50))) {
    ::kill(pid, SIGTERM);
    return fail("the new daemon did not provide the Secret Service");
  }
  ::setenv("KF_TEST_KEYRING_PID", std::to_string(pid).c_str(), 1);
  // With the variable updated, keyring_daemon_pid() names this daemon, so a further restart ends
  // the right one.
  return pid;
}

}  // namespace kf_test
