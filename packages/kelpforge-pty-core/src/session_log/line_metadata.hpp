#pragma once
// The metadata of a JSON object line: session id, time stamp, event id, type and role.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_pty_core::session_log {

struct LineMetadata {
  std::optional<std::string> session_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> event_id;
  std::optional<std::string> event_type;
  std::optional<std::string> role;
};

// Nesting deeper than this makes the line no JSON.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The metadata when the line is one JSON object; nothing when it is not valid JSON, is
// nested too deeply or is another JSON value. A key given twice counts with its last value.
std::optional<LineMetadata> read_line_metadata(std::string_view line);

}  // namespace kelpforge_pty_core::session_log
