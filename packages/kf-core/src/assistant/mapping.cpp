// Tool names and the mapping of one standard-output line to relay events. The JSON that
// is read here is the normaliser's redacted text, never the line as the tool wrote it.

#include "kf_core/assistant/mapping.hpp"

#include <array>
#include <string>

#include "assistant/json_depth.hpp"
#include "kelpforge_pty_core/session_log/normalize_line.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::mapping {

namespace {

using Json = nlohmann::json;
using protocol::AgentStreamEvent;
using Events = std::vector<AgentStreamEvent>;

constexpr std::string_view kDefaultSessionId = "agent-relay";

struct ToolName {
  std::string_view name;
  AgentKind kind;
};
// The lookup compares with lower-case input, so a spelling with a capital letter here could not
// match. The array size has to follow the number of rows: a spare row would hold an empty name,
// and a blank tool name would then match it instead of being unknown.
constexpr std::array<ToolName, 8> kToolNames{{
    {"claude", AgentKind::Claude},
    {"claude-code", AgentKind::Claude},
    {"claude_code", AgentKind::Claude},
    {"codex", AgentKind::Codex},
    {"openai-codex", AgentKind::Codex},
    {"gemini", AgentKind::Gemini},
    {"gemini-cli", AgentKind::Gemini},
    {"gemini_cli", AgentKind::Gemini},
}};

// The member under key when the value is an object that has it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The first of the keys that exists, whatever its type.
const Json* first_present(const Json& value, std::initializer_list<std::string_view> keys) {
  // A member that holds null counts as present, so it hides the keys after it.
  for (const auto key : keys) {
    if (const Json* found = member(value, key)) return found;
  }
  return nullptr;
}

// The first existing key's text when it is a string, else the fallback.
std::string first_present_string(const Json& value, std::initializer_list<std::string_view> keys,
                                 std::string_view fallback) {
  // Only the first key that exists is looked at: with the keys id and toolId, {"id": 7, "toolId":
  // "a"} gives the fallback and not "a".
  const Json* found = first_present(value, keys);
  if (found != nullptr && found->is_string()) return found->get<std::string>();
  return std::string(fallback);
}

// Tries message.content, then content, then payload.content, and takes the first that exists,
// whatever its type. A message that is plain text has no members, so the search moves on. The
// pointer leads into value and must not outlive it.
const Json* find_content(const Json& value) {
  if (const Json* message = member(value, "message")) {
    if (const Json* content = member(*message, "content")) return content;
  }
  if (const Json* content = member(value, "content")) return content;
  if (const Json* payload = member(value, "payload")) {
    if (const Json* content = member(*payload, "content")) return content;
  }
  return nullptr;
}

// Flattens a tool's result to one string. Absent and null give an empty string, and an object,
// number or boolean is written as JSON. Array parts are joined with nothing between them, so ["a",
// {"text": "b"}] gives "ab"; a part without a text string is kept as JSON rather than dropped.
std::string result_text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return util::json::dump(*value);
  std::string out;
  for (const Json& part : *value) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const Json* text = member(part, "text"); text != nullptr && text->is_string()) {
      out += text->get_ref<const std::string&>();
    } else {
      out += util::json::dump(part);
    }
  }
  return out;
}

// Turns one content item into at most one event. The muted flag holds back text alone: tool calls
// and results go out under any role, so a user message that carries a tool result still reports
// it. An item without a string type, or with a type not named here, adds nothing.
void map_item(const Json& item, bool muted, Events& out) {
  const Json* type_value = member(item, "type");
  if (type_value == nullptr || !type_value->is_string()) return;
  const auto& type = type_value->get_ref<const std::string&>();

  if (type == "text" || type == "output_text") {
    if (muted) return;
    const Json* text = member(item, "text");
    if (text == nullptr || !text->is_string()) text = member(item, "content");
    if (text == nullptr || !text->is_string()) return;
    const auto& s = text->get_ref<const std::string&>();
    // The blank test only decides whether to send. The text itself goes out untrimmed, so white
    // space at the edges of successive deltas survives.
    if (util::is_blank(s)) return;
    out.push_back(AgentStreamEvent::content_delta(s));
  } else if (type == "tool_use" || type == "function_call") {
    // Stays unset when none of the three keys exists. The value is copied as found, so arguments
    // given as a string of JSON stay a string.
    std::optional<Json> input;
    if (const Json* found = first_present(item, {"input", "arguments", "args"})) input = *found;
    out.push_back(AgentStreamEvent::tool_use(first_present_string(item, {"id", "toolId", "tool_use_id", "call_id"}, ""),
                                             first_present_string(item, {"name", "toolName"}, "tool"),
                                             std::move(input)));
  } else if (type == "tool_result" || type == "function_call_output") {
    out.push_back(AgentStreamEvent::tool_result(first_present_string(item, {"tool_use_id", "toolId", "call_id", "id"}, ""),
                                                result_text(first_present(item, {"content", "result", "output"}))));
  }
}

// The last resort for a line whose content gave no event. Unlike first_present it passes over a
// key whose value is not a string, but it stops at the first string even when that is blank:
// {"delta": " ", "text": "hi"} sends nothing. The payload is tried only when none of the four keys
// holds a string.
void fallback_text(const Json& value, Events& out) {
  const std::string* text = nullptr;
  for (const auto key : {"delta", "text", "message", "content"}) {
    if (const Json* found = member(value, key); found != nullptr && found->is_string()) {
      text = &found->get_ref<const std::string&>();
      break;
    }
  }
  if (text == nullptr) {
    if (const Json* payload = member(value, "payload")) {
      if (const Json* message = member(*payload, "message"); message != nullptr && message->is_string()) {
        text = &message->get_ref<const std::string&>();
      }
    }
  }
  if (text != nullptr && !util::is_blank(*text)) out.push_back(AgentStreamEvent::content_delta(*text));
}

}  // namespace

// Folds only A to Z and wants the whole name to match: " Claude-Code " gives Claude, "claude code"
// gives nothing.
std::optional<AgentKind> agent_kind_for_tool(std::string_view name) {
  std::string folded(util::trim_white_space(name));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kToolNames) {
    if (entry.name == folded) return entry.kind;
  }
  return std::nullopt;
}

// For text that is not taken apart as JSON. It is trimmed at both ends, and blank text gives no
// event.
Events text_delta(std::string_view text) {
  const auto trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return {};
  Events out;
  out.push_back(AgentStreamEvent::content_delta(std::string(trimmed)));
  return out;
}

// The caller owns the counter and carries it from line to line; it moves on only when the
// normaliser yields an event. A line that does not parse as JSON is no error here but goes out as
// text.
Events map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter) {
  auto event =
      kelpforge_pty_core::session_log::normalize_line(static_cast<std::uint8_t>(kind), line, kDefaultSessionId, counter);
  if (!event) return {};
  ++counter;

  if (event->event_type == "text") return text_delta(event->text);

  // A role named by the event wins; the event type stands in only when there is none. The view may
  // point into event, which has to stay alive while it is used.
  std::optional<std::string_view> role;
  if (event->role) {
    role = *event->role;
  } else if (event->event_type == "system") {
    role = "system";
  } else if (event->event_type == "user" || event->event_type == "human") {
    role = "user";
  }
  const bool muted = role && (*role == "system" || *role == "user");

  // Deeper nesting than any tool writes would only cost stack further on (copies and
  // writing the frame recurse), so such a line goes out as plain text.
  if (detail::json_nesting_exceeds(event->text, kMaxLineJsonDepth)) return text_delta(event->text);
  // With exceptions turned off, text that is not JSON comes back as a discarded value instead of a
  // throw.
  const Json value = Json::parse(event->text, nullptr, false);
  if (value.is_discarded()) return text_delta(event->text);

  Events out;
  if (const Json* content = find_content(value)) {
    if (content->is_array()) {
      for (const Json& item : *content) map_item(item, muted, out);
    } else if (content->is_string()) {
      const auto& s = content->get_ref<const std::string&>();
      if (!muted && !util::is_blank(s)) out.push_back(AgentStreamEvent::content_delta(s));
    }
  }
  // The muted test is needed here too, or a user's string content held back just above would be
  // sent by the fallback after all.
  if (out.empty() && !muted) fallback_text(value, out);
  return out;
}

}  // namespace kf_core::assistant::mapping
