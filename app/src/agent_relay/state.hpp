#pragma once
// The agent relay's application-wide shared state: a lock around the relay that currently
// runs, if any. The setup hook registers it empty.

#include <mutex>
#include <optional>
#include <string>

namespace kelpforge_app_lib::agent_relay {

class AgentRelayState {
 public:
  // Whether a relay is recorded.
  bool running() const {
    std::scoped_lock lock(mutex_);
    return device_id_.has_value();
  }

 private:
  mutable std::mutex mutex_;              // guards device_id_
  std::optional<std::string> device_id_;  // the device the running relay serves
};

}  // namespace kelpforge_app_lib::agent_relay
