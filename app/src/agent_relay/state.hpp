#pragma once
// The agent relay's application-wide shared state: a lock around the record of the relay
// that was started last, if any. The setup hook registers it empty; only the two relay
// commands take the lock, and the relay thread never touches it.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent_relay/relay_thread.hpp"
#include "kf_core/assistant/job_endings.hpp"
#include "kf_core/assistant/stop_signal.hpp"
#include "kf_core/assistant/tool_processes.hpp"
#include "kf_core/util/sha256.hpp"

namespace kelpforge_app_lib::agent_relay {

// The record of the running relay.
struct RunningHandler {
  std::string device_id;                      // trimmed, 1 to 256 bytes
  std::shared_ptr<kf_core::assistant::StopSignal> stop;  // the relay thread holds the other reference
  RelayThread join_handle;                    // only asked whether the thread has finished
  kf_core::util::Sha256Digest token_sha256;   // of the access token; the token is not kept here
};

class AgentRelayState {
 public:
  // The lock, held for one command. A holder that leaves by an exception leaves the state
  // poisoned, and every later lock() reports that.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard();
    std::optional<RunningHandler>& handler() { return state_->handler_; }

   private:
    friend class AgentRelayState;
    explicit Guard(AgentRelayState& state);
    AgentRelayState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };
  struct Poisoned {};

  // Takes the lock; a poisoned state is released again at once and reported.
  std::expected<Guard, Poisoned> lock();

  // Takes the record out (leaving none), requests its stop with the reason a job it ends
  // is told (its relay ends such a job, and then its link, at once), detaches its thread.
  // Never waits for the thread. Nothing happens without a record.
  static void signal_stop_locked(std::optional<RunningHandler>& handler,
                                 std::string_view reason = kf_core::assistant::kRelayStoppedReason);

  // Whether a relay is recorded.
  [[nodiscard]] bool running() const;

  // Where every relay started from here records the tools of its jobs while they run.
  const std::shared_ptr<kf_core::assistant::ToolProcesses>& tools() const { return tools_; }
  // Where the final frames that one relay's link could not take wait for the next link,
  // the link of the relay that replaced it included.
  const std::shared_ptr<kf_core::assistant::device::JobEndings>& endings() const { return endings_; }

  // The application is exiting: the recorded relay is told to stop (a poisoned lock does
  // not prevent it), and every tool a relay of this state is running is ended at once with
  // everything it started, as is any tool started from now on.
  void shut_down();

 private:
  mutable std::mutex mutex_;                // guards handler_ and poisoned_
  std::optional<RunningHandler> handler_;
  bool poisoned_ = false;
  const std::shared_ptr<kf_core::assistant::ToolProcesses> tools_ =
      std::make_shared<kf_core::assistant::ToolProcesses>();
  const std::shared_ptr<kf_core::assistant::device::JobEndings> endings_ =
      std::make_shared<kf_core::assistant::device::JobEndings>();
};

}  // namespace kelpforge_app_lib::agent_relay
