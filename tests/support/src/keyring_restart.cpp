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

extern char** environ;

namespace kf_test {
namespace {

// The password the session script unlocks the login keyring with.
constexpr std::string_view kKeyringPassword = "kf-test";

// Whether the Secret Service's name has an owner on the session bus, asked with dbus-send.
bool secrets_owned() {
  const int status = std::system(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "
      "string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'");
  return status == 0;
}

template <class Pred>
bool within(std::chrono::seconds limit, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

}  // namespace

int restart_keyring_daemon(std::string* why) {
  auto fail = [&](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return 0;
  };
  const int old_pid = keyring_daemon_pid();
  if (old_pid <= 0) return fail("no private keyring daemon in this process's session");
  ::kill(old_pid, SIGCONT);
  ::kill(old_pid, SIGTERM);
  if (!within(std::chrono::seconds(10), [] { return !secrets_owned(); })) {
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
  if (spawned == 0) {
    (void)!::write(pipe_fds[1], kKeyringPassword.data(), kKeyringPassword.size());
  }
  ::close(pipe_fds[1]);
  if (spawned != 0) return fail(std::string("gnome-keyring-daemon: ") + std::strerror(spawned));
  if (!within(std::chrono::seconds(10), [] { return secrets_owned(); })) {
    ::kill(pid, SIGTERM);
    return fail("the new daemon did not provide the Secret Service");
  }
  ::setenv("KF_TEST_KEYRING_PID", std::to_string(pid).c_str(), 1);
  return pid;
}

}  // namespace kf_test
