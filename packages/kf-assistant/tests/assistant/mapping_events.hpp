#pragma once
// What the mapping tests share: the events of one line, printed as the frames that carry them.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kf_core/assistant/mapping.hpp"
#include "kf_core/assistant/protocol.hpp"

namespace kf_core::assistant::protocol {
inline void PrintTo(const AgentStreamEvent& e, std::ostream* os) { *os << agent_event_frame("job-1", e); }
}  // namespace kf_core::assistant::protocol

namespace kf_core::assistant::testing {
using Events = std::vector<protocol::AgentStreamEvent>;

inline protocol::AgentStreamEvent delta(std::string text) {
  return protocol::AgentStreamEvent::content_delta(std::move(text));
}
}  // namespace kf_core::assistant::testing
