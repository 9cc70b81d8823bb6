#pragma once
// The stop flag of a relay thread, together with the sockets the thread blocks on: a stop
// request sets the flag and shuts those sockets down, so that a read or a write that
// waits on a peer (one that stopped reading, say) returns at once instead of running
// into its timeout.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kf_core/assistant/device.hpp"

namespace kf_core::assistant {

class StopSignal {
 public:
  // While alive, a stop request shuts the socket down. It must go before the socket is
  // closed, so that no other descriptor that reuses the number is ever touched.
  class Watch {
   public:
    Watch() = default;
    Watch(StopSignal* owner, int fd) : owner_(owner), fd_(fd) {}
    Watch(Watch&& other) noexcept : owner_(other.owner_), fd_(other.fd_) { other.owner_ = nullptr; }
    Watch& operator=(Watch&&) = delete;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    StopSignal* owner_ = nullptr;
    int fd_ = -1;
  };

  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Sets the flag (sequentially consistent) and shuts down every watched socket.
  void request();
  bool requested() const { return stop_.load(std::memory_order_seq_cst); }

  // Watches a connected socket; when a stop was requested already, it is shut down at once.
  [[nodiscard]] Watch watch(int fd);

  // The flag alone, for code that only reads it; it shares ownership of the signal.
  static device::StopFlag flag(const std::shared_ptr<const StopSignal>& signal) {
    return device::StopFlag(signal, &signal->stop_);
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards sockets_
  std::vector<int> sockets_;
};

}  // namespace kf_core::assistant
