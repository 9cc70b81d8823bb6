#pragma once
// The bodies of the two relay commands. The dispatcher reads the arguments, takes the
// shared state and the API base URL of the compiled-in environment, calls these and
// answers JSON null, or the error's message as a JSON string.

#include <expected>
#include <cstddef>
#include <string_view>

#include "agent_relay/error.hpp"
#include "agent_relay/state.hpp"
#include "kf_core/token.hpp"

namespace kelpforge_app_lib::agent_relay {

inline constexpr std::size_t kMaxDeviceIdBytes = 256;

// Keeps the running relay when it serves the same (trimmed) device with the same token
// and its thread is alive; otherwise tells it to stop and starts a new relay thread.
// Answers at once; the thread reports nothing.
std::expected<void, RelayError> agent_relay_start(AgentRelayState& state, std::string_view device_id,
                                                  kf_core::token::BearerToken auth_token, std::string_view api_base);

// Tells the running relay to stop and forgets it; does not wait for it.
std::expected<void, RelayError> agent_relay_stop(AgentRelayState& state);

}  // namespace kelpforge_app_lib::agent_relay
