#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelpforge_pty_core/session_log/session_log_event.hpp"

namespace kelpforge_pty_core::session_log {

// Turns one raw output line into an event: trailing CR/LF removed, the text redacted and
// capped, the metadata read from the line as received. Nothing for a blank line. Never
// fails and never throws.
[[nodiscard]]
std::optional<SessionLogEvent> normalize_line(std::uint8_t agent, std::string_view line,
                                              std::string_view default_session_id, std::uint64_t seq);

}  // namespace kelpforge_pty_core::session_log
