/*
 * Runs a D-Bus session bus and a keyring daemon as children of the test process, with their files
 * in one directory. start() sets this process's bus address first, because the keyring daemon
 * inherits it and the readiness checks use it. The bus comes up before the keyring and goes down
 * after it. The socket path stays the same over restart(), so the address remains valid.
 */
#include "kf_test/own_session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kf_test/wait_for.hpp"
#include "session_keyring.hpp"

extern char** environ;

namespace kf_test {
namespace {

// Starts `argv` with `env` added to this process's environment, its output appended to `log`
// and, when `input` is given, that text as its whole standard input.
std::expected<pid_t, std::string> spawn_logged(std::vector<std::string> argv, const std::vector<std::string>& env,
                                        const std::filesystem::path& log, const std::string* input) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  // These pointers reach into argv and env_strings, which must stay unchanged until the spawn.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (input != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // Appending keeps the output of earlier daemons in the log when restart() starts new ones.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (input != nullptr) {
    ::close(pipe_fds[0]);
    // Written only when a child exists to read it; closing the pipe afterwards gives the child the
    // end of its input.
    if (spawned == 0) (void)!::write(pipe_fds[1], input->data(), input->size());
    ::close(pipe_fds[1]);
  }
  if (spawned != 0) return std::unexpected(argv[0] + ": " + std::strerror(spawned));
  return pid;
}

// Asks with SIGTERM, waits up to five seconds, then kills; the child is reaped either way. The pid
// is set to -1 at the end, so a second call does nothing and cannot signal a reused pid.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

}  // namespace

std::expected<std::unique_ptr<OwnSessionBus>, std::string> OwnSessionBus::start(const std::filesystem::path& dir) {
  // The object exists before its daemons do: if start_both() fails halfway, its destructor ends
  // whatever was already started.
  std::unique_ptr<OwnSessionBus> bus(new OwnSessionBus(dir));
  std::error_code ec;
  std::filesystem::create_directories(dir / "home", ec);
  std::filesystem::create_directories(dir / "run", ec);
  ::chmod((dir / "run").c_str(), 0700);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  if (auto started = bus->start_both(); !started) return std::unexpected(started.error());
  return bus;
}

OwnSessionBus::~OwnSessionBus() { end_both(); }

std::expected<void, std::string> OwnSessionBus::start_both() {
  const auto log = dir_ / "bus.log";
  // A Unix socket cannot be bound to a path that exists, so a socket left by an earlier bus is
  // removed first.
  const std::string socket = (dir_ / "bus").string();
  ::unlink(socket.c_str());
  auto bus = spawn_logged({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}, {}, log,
                   nullptr);
  if (!bus) return std::unexpected(bus.error());
  // Stored before the wait below, so the process is still ended when that wait fails.
  bus_ = *bus;
  // A spawned daemon may not be listening yet. Only an answered call makes dbus-send, and with it
  // system(), return 0.
  const bool listening = wait_for([&] {
    return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                       "org.freedesktop.DBus.GetId >/dev/null 2>&1") == 0;
  }, std::chrono::seconds(10), std::chrono::milliseconds(50));
  if (!listening) return std::unexpected("dbus-daemon did not listen at " + socket);

  const std::string password(detail::kTestKeyringPassword);
  auto keyring = spawn_logged({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                        "XDG_DATA_HOME=" + (dir_ / "home" / ".local/share").string()},
                       dir_ / "keyring.log", &password);
  if (!keyring) return std::unexpected(keyring.error());
  keyring_ = *keyring;
  // The keyring daemon is ready once the Secret Service has an owner on the bus, not as soon as
  // its process runs.
  if (!wait_for(detail::secret_service_has_owner, std::chrono::seconds(10), std::chrono::milliseconds(50))) {
    return std::unexpected("gnome-keyring-daemon did not provide the Secret Service");
  }
  return {};
}

// The keyring goes first, while the bus it is connected to still runs.
void OwnSessionBus::end_both() {
  end_process(keyring_);
  end_process(bus_);
}

std::expected<void, std::string> OwnSessionBus::restart() {
  end_both();
  return start_both();
}

}  // namespace kf_test
