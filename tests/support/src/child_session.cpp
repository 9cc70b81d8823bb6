/*
 * Runs the current GoogleTest test a second time in a child process with a session environment of
 * its own, and turns the child's outcome into a pass, skip or failure of the parent test. A marker
 * variable set for the child is how inside_child() tells the inner run from the outer one. The
 * child's home, runtime directory and log lie in a TempDir that goes away when
 * rerun_current_test_in() returns.
 */
#include "kf_test/child_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kf_test/temp_dir.hpp"

extern char** environ;

namespace kf_test {
namespace {

constexpr const char* kMarker = "KF_TEST_CHILD";
constexpr int kDaemonUnavailable = 77;
constexpr auto kChildDeadline = std::chrono::seconds(180);

const char* env_name(ChildEnv env) {
  switch (env) {
    case ChildEnv::PrivateKeyring: return "private-keyring";
    case ChildEnv::NoSessionBus: return "no-session-bus";
    case ChildEnv::Plain: break;
  }
  return "plain";
}

// Starts a private keyring daemon, runs the test executable and ends the daemon (see the
// script). Exit 77 when the daemon cannot start.
constexpr const char* kKeyringScript = KF_SOURCE_DIR "/tests/support/scripts/keyring-session.sh";

// The child runs the one test its filter names: GoogleTest's own settings (the shard this
// process runs, above all) stay with the parent.
bool inherited(std::string_view entry) {
  // Names that end in "=" match one variable, the others a whole family: "HOME=" leaves HOME_PAGE
  // alone, while "XDG_" drops XDG_RUNTIME_DIR and XDG_DATA_HOME alike.
  for (std::string_view name : {"HOME=", "XDG_", "DBUS_", "GNOME_KEYRING_", "KF_TEST_CHILD=", "KF_TEST_KEYRING_PID=",
                                 "SSH_AUTH_SOCK=", "GTEST_"}) {
    if (entry.starts_with(name)) return false;
  }
  return true;
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The marker must name the very environment asked for, so a Plain child is not inside
// PrivateKeyring.
bool inside_child(ChildEnv env) {
  const char* marker = std::getenv(kMarker);
  return marker != nullptr && std::string_view(marker) == env_name(env);
}

// Gives 0 outside a private keyring child or when the variable is missing, so callers need a
// positive value before they signal it.
int keyring_daemon_pid() {
  const char* pid = std::getenv("KF_TEST_KEYRING_PID");
  return inside_child(ChildEnv::PrivateKeyring) && pid != nullptr ? std::atoi(pid) : 0;
}

void rerun_current_test_in(ChildEnv env) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  ASSERT_NE(info, nullptr);
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  ASSERT_FALSE(ec) << ec.message();

  TempDir dir;
  const auto home = dir.path() / "home";
  const auto runtime = dir.path() / "run";
  std::filesystem::create_directories(home);
  // mkdir sets the mode itself, as a runtime directory must be open to its owner alone;
  // create_directories would leave the mode to the umask.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const auto log = dir.path() / "child.log";

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (inherited(*e)) env_strings.emplace_back(*e);
  }
  env_strings.push_back("HOME=" + home.string());
  env_strings.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env_strings.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env_strings.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env_strings.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env_strings.push_back(std::string(kMarker) + "=" + env_name(env));
  // An address where nothing listens, not a missing one: without the variable, D-Bus clients may
  // look for a bus by themselves.
  if (env == ChildEnv::NoSessionBus) {
    env_strings.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "no-bus-here").string());
  }

  std::vector<std::string> args;
  if (env == ChildEnv::PrivateKeyring) {
    args = {"dbus-run-session", "--", "/bin/sh", kKeyringScript, self, filter};
  } else {
    args = {self, filter};
  }
  // argv and envp point into args and env_strings, so neither vector may change before the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new process group, so kill(-pid) on timeout also
  // reaches its descendants in that group and spares the tests.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0 && env == ChildEnv::PrivateKeyring) {
    GTEST_SKIP() << "dbus-run-session could not be started (" << std::strerror(spawned)
                 << "), so the Secret Service tests cannot run";
  }
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
  for (;;) {
    // WNOHANG gives 0 while the child still runs, which leads to the pause and another round.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) FAIL() << "waitpid: " << std::strerror(errno);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the child test did not finish within " << kChildDeadline.count() << " s:\n" << read_file(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const std::string output = read_file(log);
  // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137, which
  // cannot pass for success.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (env == ChildEnv::PrivateKeyring && code == kDaemonUnavailable) {
    GTEST_SKIP() << "no private gnome-keyring-daemon could be started under dbus-run-session, so the Secret "
                    "Service tests cannot run:\n"
                 << output;
  }
  // Exit code 0 does not prove that the test ran, since a skipped test or a filter that matches
  // nothing gives it too. A skip is passed on to the parent, and otherwise the log must report
  // exactly one passed test.
  if (code == 0 && output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(code, 0) << "child test in " << env_name(env) << " failed:\n" << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "child test did not run:\n" << output;
}

}  // namespace kf_test
