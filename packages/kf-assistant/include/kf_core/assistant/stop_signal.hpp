#pragma once
// The stop signal of a relay thread: a flag, a descriptor that becomes readable when the
// flag is set (so that a loop waiting on its sockets wakes at once), and the reason the
// relay was stopped, in words, for the final frame of a job that the stop ends.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kf_core/assistant/device.hpp"
#include "kf_core/util/unique_fd.hpp"

namespace kf_core::assistant {

// Why a relay stops, as a job it ends is told.
inline constexpr std::string_view kRelayStoppedReason = "the relay was stopped";
inline constexpr std::string_view kNewTokenReason = "the relay restarted with a new access token";
inline constexpr std::string_view kOtherDeviceReason = "the relay restarted for another device";
inline constexpr std::string_view kAppExitingReason = "the application is exiting";

class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the flag (sequentially consistent) and wakes whoever waits on wake_fd(). The
  // first request's reason is the one kept.
  void request(std::string_view reason = kRelayStoppedReason);
  [[nodiscard]] bool requested() const { return stop_.load(std::memory_order_seq_cst); }
  std::string reason() const;

  // Readable once a stop was requested; -1 when the system refused a descriptor (then
  // a waiter has to look at the flag itself now and then).
  int wake_fd() const { return wake_.get(); }

  // The flag alone, for code that only reads it; it shares ownership of the signal.
  static device::StopFlag flag(const std::shared_ptr<const StopSignal>& signal) {
    return device::StopFlag(signal, &signal->stop_);
  }

 private:
  std::atomic<bool> stop_{false};
  const util::UniqueFd wake_;
  mutable std::mutex mutex_;  // guards reason_
  std::string reason_;
};

}  // namespace kf_core::assistant
