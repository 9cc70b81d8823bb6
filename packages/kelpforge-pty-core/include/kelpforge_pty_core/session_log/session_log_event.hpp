#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelpforge_pty_core::session_log {

// One normalised line of a tool's standard output.
struct SessionLogEvent {
  std::string session_id;                 // from the line's metadata, else the caller's default
  std::optional<std::string> event_id;    // from the line's metadata
  std::optional<std::string> timestamp;   // from the line's metadata, as written
  std::optional<std::string> role;        // from the line's metadata
  std::string event_type;                 // from the metadata, else "event"; "text" for a line that is no JSON object
  std::string text;                       // the redacted line, at most kMaxTextBytes
  std::vector<std::string> tags;          // the redaction hits, then "TRUNCATED" when the text was cut
  std::optional<std::uint64_t> untruncated_len;  // when cut: the redacted text's length before the cut
  std::uint8_t agent = 0;                 // the caller's tool kind, copied unchanged
  std::uint64_t seq = 0;                  // the caller's sequence number, copied unchanged

  bool operator==(const SessionLogEvent&) const = default;
};

inline constexpr std::size_t kMaxTextBytes = 1'048'576;

}  // namespace kelpforge_pty_core::session_log
