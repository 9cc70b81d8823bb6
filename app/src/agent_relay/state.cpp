/*
 * Guards the running relay with a mutex that becomes poisoned when an exception unwinds through a
 * holder. Later lock() calls then fail, while shut_down() and running() take the mutex directly
 * and still work.
 */
#include "agent_relay/state.hpp"

#include <exception>

namespace kelpforge_app_lib::agent_relay {

AgentRelayState::Guard::Guard(AgentRelayState& state)
    : state_(&state), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}

AgentRelayState::Guard::~Guard() {
  // A moved-from guard owns no lock and marks nothing. Comparing counts ignores exceptions already
  // in flight when the guard was made.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
}

std::expected<AgentRelayState::Guard, AgentRelayState::Poisoned> AgentRelayState::lock() {
  Guard guard(*this);
  if (poisoned_) return std::unexpected(Poisoned{});
  return guard;
}

void AgentRelayState::signal_stop_locked(std::optional<RunningHandler>& handler, std::string_view reason) {
  if (!handler) return;
  RunningHandler old = std::move(*handler);
  handler.reset();
  old.stop->request(reason);
  // `old` goes here: its thread handle detaches the thread, the rest is released.
}

void AgentRelayState::shut_down() {
  {
    std::scoped_lock lock(mutex_);
    signal_stop_locked(handler_, kf_core::assistant::kAppExitingReason);
  }
  // Runs after the lock is released, so closing the tools does not hold up other callers.
  tools_->kill_all_and_close();
}

bool AgentRelayState::running() const {
  std::scoped_lock lock(mutex_);
  return handler_.has_value();
}

}  // namespace kelpforge_app_lib::agent_relay
