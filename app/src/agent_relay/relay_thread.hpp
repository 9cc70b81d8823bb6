#pragma once
// The relay thread "kf-agent-relay": it runs the relay until its stop flag is set. It
// owns its options and shares only the stop flag and its finished mark; its handle can
// say whether it has finished and detaches the thread when dropped (it is never joined).

#include <atomic>
#include <expected>
#include <memory>
#include <thread>

#include "agent_relay/error.hpp"
#include "kf_core/assistant/serve_impl.hpp"
#include "kf_core/assistant/stop_signal.hpp"

namespace kelpforge_app_lib::agent_relay {

inline constexpr char kRelayThreadName[] = "kf-agent-relay";

class RelayThread {
 public:
  // Starts the thread; RelayError::ThreadNotStarted when the operating system refuses it.
  static std::expected<RelayThread, RelayError> start(kf_core::assistant::serve_impl::ServeOptions options,
                                                       std::shared_ptr<kf_core::assistant::StopSignal> stop);

  RelayThread(RelayThread&&) noexcept = default;
  RelayThread& operator=(RelayThread&& other) noexcept;
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;
  ~RelayThread();

  [[nodiscard]] bool is_finished() const { return finished_->load(std::memory_order_acquire); }

 private:
  RelayThread(std::thread thread, std::shared_ptr<std::atomic<bool>> finished)
      : thread_(std::move(thread)), finished_(std::move(finished)) {}

  // The tests watch the finished mark of a thread whose handle has since been replaced.
  friend struct RelayThreadTestAccess;

  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;  // set by the thread as the very last thing it does
};

}  // namespace kelpforge_app_lib::agent_relay
