#pragma once
// SIGTERM, SIGINT and SIGHUP end the application the orderly way: the first one runs a given
// action (ending the event loop, so that what follows the loop is torn down as after the last
// window has gone); a second one, while that teardown runs, ends the process the default way.

#include <signal.h>

#include <expected>
#include <functional>
#include <memory>
#include <thread>

#include "kf_core/util/unique_fd.hpp"

namespace kelpforge_app_lib {

class ExitSignals {
 public:
  // Installs the handlers; on_signal runs once, on a thread of this value, for the first of
  // the signals. Fails with the errno of the failed step (nothing is installed then).
  static std::expected<std::unique_ptr<ExitSignals>, int> install(std::function<void()> on_signal);

  // Puts the signals' former dispositions back and ends the thread.
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  ExitSignals(kf_core::util::UniqueFd wake_read, kf_core::util::UniqueFd wake_write) noexcept;

  kf_core::util::UniqueFd wake_read_;
  kf_core::util::UniqueFd wake_write_;
  bool owns_handler_ = false;  // the handler writes to wake_write_
  bool installed_ = false;     // former_ holds what to put back
  struct sigaction former_[3]{};
  std::thread watcher_;
};

}  // namespace kelpforge_app_lib
