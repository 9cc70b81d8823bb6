#pragma once
// The relay's JSON text frames, both directions. Every frame is one JSON object with
// "v" (the integer 1) and "type". Incoming frames that break a rule are dropped without
// an answer; outgoing frames are compact JSON with keys in ascending byte order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::protocol {

// Incoming frames longer than this are dropped before they are parsed.
inline constexpr std::size_t kMaxIncomingFrameBytes = 262'144;

struct AgentJobMessage {
  std::string role;
  std::string content;
  friend bool operator==(const AgentJobMessage&, const AgentJobMessage&) = default;
};

struct AgentJobContext {
  std::vector<AgentJobMessage> messages;
  std::optional<std::string> cwd;
  friend bool operator==(const AgentJobContext&, const AgentJobContext&) = default;
};

// One job, read from the whole "agent_job" object. Only job_id, tool, prompt, system,
// max_turns and the context's cwd act on anything; the rest is carried.
struct AgentJob {
  std::string job_id;
  std::string org_id;
  std::string user_id;
  std::string device_id;
  std::string tool;
  std::string conversation_id;
  std::string prompt;
  std::optional<std::string> system;
  std::optional<AgentJobContext> context;
  std::optional<std::uint64_t> max_turns;
  friend bool operator==(const AgentJob&, const AgentJob&) = default;
};

// One event of a running job: a kind and the data that kind carries (the other fields
// stay empty). Built with the named constructors.
struct AgentStreamEvent {
  enum class Kind : std::uint8_t { MessageStart, ContentDelta, ToolUse, ToolResult, MessageDone };

  Kind kind = Kind::MessageStart;
  std::string text;       // ContentDelta: the delta; ToolResult: the result
  std::string tool_id;    // ToolUse, ToolResult
  std::string tool_name;  // ToolUse
  // ToolUse: the input as the compact JSON text that goes into the frame (members in
  // ascending byte order of their keys); absent: no "input" member, "null": "input": null.
  // A large input is held as this text alone, never as the tree it reads as.
  std::optional<std::string> input_json;

  static AgentStreamEvent message_start() { return AgentStreamEvent{Kind::MessageStart, {}, {}, {}, {}}; }
  static AgentStreamEvent content_delta(std::string text) {
    return AgentStreamEvent{Kind::ContentDelta, std::move(text), {}, {}, {}};
  }
  // The input given as a value, written as its compact JSON text.
  static AgentStreamEvent tool_use(std::string tool_id, std::string tool_name, const std::optional<nlohmann::json>& input);
  // The input given as compact JSON text with its members in order.
  static AgentStreamEvent tool_use_json(std::string tool_id, std::string tool_name, std::optional<std::string> input_json) {
    return AgentStreamEvent{Kind::ToolUse, {}, std::move(tool_id), std::move(tool_name), std::move(input_json)};
  }
  static AgentStreamEvent tool_result(std::string tool_id, std::string result) {
    return AgentStreamEvent{Kind::ToolResult, std::move(result), std::move(tool_id), {}, {}};
  }
  static AgentStreamEvent message_done() { return AgentStreamEvent{Kind::MessageDone, {}, {}, {}, {}}; }

  // ToolUse: the input read back as a value; none when absent.
  [[nodiscard]] std::optional<nlohmann::json> input() const;

  friend bool operator==(const AgentStreamEvent&, const AgentStreamEvent&) = default;
};

// The result of parsing one incoming frame that was not dropped.
struct IncomingFrame {
  struct Subscribed {
    std::string device_id;
  };
  struct AgentJob {
    std::shared_ptr<const protocol::AgentJob> job;
  };
  struct AgentCancel {
    std::string job_id;
  };
  struct Ignored {};

  std::variant<Subscribed, AgentJob, AgentCancel, Ignored> value;

  template <class V> const V* get() const { return std::get_if<V>(&value); }
};

// The frame, or none when it is dropped (too long, not JSON, "v" not the integer 1,
// "type" missing or unknown, a required member missing, a member of the wrong type).
[[nodiscard]] std::optional<IncomingFrame> parse_incoming(std::string_view text);

// The member's text when the value is an object whose member under key is a JSON string
// of at least one byte (not trimmed).
[[nodiscard]] std::optional<std::string> non_empty_str(const nlohmann::json& value, std::string_view key);

// Reads an "agent_job" object (or, for the nested records, their array form). Unknown
// members are ignored; none on any rule the job record sets.
[[nodiscard]] std::optional<AgentJob> read_agent_job(const nlohmann::json& value);

// Milliseconds since 1970-01-01T00:00:00Z, rounded down; 0 before that instant.
std::uint64_t now_millis();

// Outgoing frames; none of them can fail.
std::string job_accepted_frame(std::string_view job_id);
std::string job_accepted_frame(std::string_view job_id, std::uint64_t ts);
std::string agent_event_frame(std::string_view job_id, const AgentStreamEvent& event);
// The same frame, the event's texts and tool input taken over rather than copied: a delta
// or a tool's input can be large, and is let go as soon as the frame holds it.
std::string agent_event_frame(std::string_view job_id, AgentStreamEvent&& event);
std::string agent_error_frame(std::string_view job_id, std::string_view code, std::string_view message);
std::string agent_done_frame(std::string_view job_id, const std::optional<std::string>& summary,
                             std::optional<std::uint64_t> input_tokens, std::optional<std::uint64_t> output_tokens);

}  // namespace kf_core::assistant::protocol
