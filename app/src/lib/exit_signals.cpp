#include "lib/exit_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kelpforge_app_lib {

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kWakeToEnd = 0;

// Where the handler writes the signal's number. A signal handler can reach nothing but
// process-wide state; one ExitSignals at a time owns it.
std::atomic<int> handler_wake_fd{-1};

extern "C" void on_exit_signal(int sig) {
  const int saved = errno;
  const int fd = handler_wake_fd.load();
  const auto byte = static_cast<unsigned char>(sig);
  if (fd >= 0) (void)::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

ExitSignals::ExitSignals(kf_core::util::UniqueFd wake_read, kf_core::util::UniqueFd wake_write) noexcept
    : wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)) {}

std::expected<std::unique_ptr<ExitSignals>, int> ExitSignals::install(std::function<void()> on_signal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  std::unique_ptr<ExitSignals> signals(new ExitSignals(kf_core::util::UniqueFd(fds[0]), kf_core::util::UniqueFd(fds[1])));
  // The handler never waits for room in the pipe.
  if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno);
  int expected_none = -1;
  if (!handler_wake_fd.compare_exchange_strong(expected_none, fds[1])) return std::unexpected(EBUSY);
  signals->owns_handler_ = true;

  try {
    signals->watcher_ = std::thread([fd = signals->wake_read_.get(), on_signal = std::move(on_signal)] {
      unsigned char byte = kWakeToEnd;
      ssize_t n = 0;
      do {
        n = ::read(fd, &byte, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1 && byte != kWakeToEnd) on_signal();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value());
  }

  // The first signal puts the default back (SA_RESETHAND): a second one is not held up by
  // a teardown that hangs.
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kExitSignals); ++i) {
    (void)::sigaction(kExitSignals[i], &action, &signals->former_[i]);
  }
  signals->installed_ = true;
  return signals;
}

ExitSignals::~ExitSignals() {
  if (installed_) {
    for (std::size_t i = 0; i < std::size(kExitSignals); ++i) (void)::sigaction(kExitSignals[i], &former_[i], nullptr);
  }
  if (owns_handler_) handler_wake_fd.store(-1);
  if (watcher_.joinable()) {
    const unsigned char end = kWakeToEnd;
    (void)::write(wake_write_.get(), &end, 1);
    watcher_.join();
  }
}

}  // namespace kelpforge_app_lib
