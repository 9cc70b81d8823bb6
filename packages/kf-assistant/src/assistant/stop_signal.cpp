#include "kf_core/assistant/stop_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace kf_core::assistant {

StopSignal::StopSignal() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::request(std::string_view reason) {
  {
    std::scoped_lock lock(mutex_);
    if (!requested()) reason_ = std::string(reason);
    stop_.store(true, std::memory_order_seq_cst);
  }
  // The count is never read back: the descriptor stays readable from now on.
  if (wake_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

std::string StopSignal::reason() const {
  std::scoped_lock lock(mutex_);
  return reason_.empty() ? std::string(kRelayStoppedReason) : reason_;
}

}  // namespace kf_core::assistant
