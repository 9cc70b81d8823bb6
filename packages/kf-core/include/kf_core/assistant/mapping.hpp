#pragma once
// From a tool's standard output to relay events: the tool names the relay accepts, and
// the mapping of one output line, which first passes through the line normaliser (so
// every event is built from redacted text).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kf_core/assistant/protocol.hpp"

namespace kf_core::assistant::mapping {

// Which tool runs a job; held as one byte, which is also the line normaliser's agent value.
enum class AgentKind : std::uint8_t { Claude = 0, Codex = 1, Gemini = 2 };

// Trims Unicode white space, lower-cases ASCII letters and looks the name up:
// claude, claude-code, claude_code; codex, openai-codex; gemini, gemini-cli, gemini_cli.
std::optional<AgentKind> agent_kind_for_tool(std::string_view name);

// JSON texts nested deeper than this are mapped as plain text.
inline constexpr std::size_t kMaxLineJsonDepth = 128;

// One standard-output line to zero or more events, in order. The counter is the line
// normaliser's sequence number; it advances by one for every line that gives an event.
std::vector<protocol::AgentStreamEvent> map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter);

// At most one content delta: the text trimmed of Unicode white space, none when blank.
std::vector<protocol::AgentStreamEvent> text_delta(std::string_view text);

}  // namespace kf_core::assistant::mapping
