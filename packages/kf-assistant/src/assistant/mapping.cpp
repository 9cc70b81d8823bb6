// Tool names and the mapping of one standard-output line to relay events. The JSON that
// is read here is the line as the tool wrote it; what leaves is redacted string by string
// after decoding (emitted_text), since a redaction of the raw line can neither see behind
// JSON escapes nor be trusted to leave the JSON whole.

#include "kf_core/assistant/mapping.hpp"

#include <array>
#include <string>

#include "assistant/emitted_text.hpp"
#include "assistant/json_depth.hpp"
#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kelpforge_pty_core/session_log/normalize_line.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::mapping {

namespace {

using Json = nlohmann::json;
using detail::EmittedText;
using protocol::AgentStreamEvent;
using Events = std::vector<AgentStreamEvent>;

constexpr std::string_view kDefaultSessionId = "agent-relay";

struct ToolName {
  std::string_view name;
  AgentKind kind;
};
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
  for (const auto key : keys) {
    if (const Json* found = member(value, key)) return found;
  }
  return nullptr;
}

// The first existing key's text when it is a string, else the fallback; redacted.
std::string first_present_label(const Json& value, std::initializer_list<std::string_view> keys,
                                std::string_view fallback) {
  const Json* found = first_present(value, keys);
  if (found != nullptr && found->is_string()) return EmittedText::label(found->get_ref<const std::string&>());
  return std::string(fallback);
}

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

// The result as written, before redaction; values written as JSON are redacted inside
// first, since writing them escapes their strings again.
std::string raw_result_text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return util::json::dump(EmittedText::value(*value));
  std::string out;
  for (const Json& part : *value) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const Json* text = member(part, "text"); text != nullptr && text->is_string()) {
      out += text->get_ref<const std::string&>();
    } else {
      out += util::json::dump(EmittedText::value(part));
    }
  }
  return out;
}

void map_item(const Json& item, bool muted, EmittedText& emit, Events& out) {
  const Json* type_value = member(item, "type");
  if (type_value == nullptr || !type_value->is_string()) return;
  const auto& type = type_value->get_ref<const std::string&>();

  if (type == "text" || type == "output_text") {
    if (muted) return;
    const Json* text = member(item, "text");
    if (text == nullptr || !text->is_string()) text = member(item, "content");
    if (text == nullptr || !text->is_string()) return;
    const auto& s = text->get_ref<const std::string&>();
    if (util::is_blank(s)) return;
    out.push_back(AgentStreamEvent::content_delta(emit.output(s)));
  } else if (type == "tool_use" || type == "function_call") {
    std::optional<Json> input;
    if (const Json* found = first_present(item, {"input", "arguments", "args"})) input = EmittedText::value(*found);
    out.push_back(AgentStreamEvent::tool_use(first_present_label(item, {"id", "toolId", "tool_use_id", "call_id"}, ""),
                                             first_present_label(item, {"name", "toolName"}, "tool"),
                                             std::move(input)));
  } else if (type == "tool_result" || type == "function_call_output") {
    std::string tool_id = first_present_label(item, {"tool_use_id", "toolId", "call_id", "id"}, "");
    out.push_back(AgentStreamEvent::tool_result(
        std::move(tool_id), emit.output(raw_result_text(first_present(item, {"content", "result", "output"})))));
  }
}

void fallback_text(const Json& value, EmittedText& emit, Events& out) {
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
  if (text != nullptr && !util::is_blank(*text)) out.push_back(AgentStreamEvent::content_delta(emit.output(*text)));
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The line as the tool wrote it, read as JSON: no JSON at all, JSON nested deeper than any
// tool writes (only checked, never built: copies and writing the frame would recurse), or
// the value.
struct LineJson {
  enum class Kind : std::uint8_t { NotJson, TooDeep, Value } kind = Kind::NotJson;
  Json value;
};

LineJson read_line_json(std::string_view body) {
  if (detail::json_nesting_exceeds(body, kMaxLineJsonDepth)) {
    return LineJson{Json::accept(body) ? LineJson::Kind::TooDeep : LineJson::Kind::NotJson, {}};
  }
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return {};
  return LineJson{LineJson::Kind::Value, std::move(value)};
}

}  // namespace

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

Events text_delta(std::string_view text) {
  const auto trimmed = util::trim_white_space(text);
  if (trimmed.empty()) return {};
  Events out;
  out.push_back(AgentStreamEvent::content_delta(std::string(trimmed)));
  return out;
}

Events map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter, StreamState& stream) {
  auto event =
      kelpforge_pty_core::session_log::normalize_line(static_cast<std::uint8_t>(kind), line, kDefaultSessionId, counter);
  if (!event) return {};
  ++counter;

  EmittedText emit(stream);
  const std::string_view body = without_line_end(line);
  LineJson parsed = read_line_json(body);
  if (parsed.kind == LineJson::Kind::NotJson) {
    // Quoted text with escapes in it (JSON that the reader refused, or a tool's escaped
    // output) is read like JSON strings too: an escape hides a secret from a person no
    // better than from the rules.
    if (body.find('\\') != std::string_view::npos) return text_delta(emit.json_text(body));
    return text_delta(emit.plain_line(body, event->text));
  }
  // JSON that goes out as text goes out with its strings redacted after decoding.
  if (event->event_type == "text" || parsed.kind == LineJson::Kind::TooDeep || !parsed.value.is_object()) {
    return text_delta(emit.json_text(body));
  }

  std::optional<std::string_view> role;
  if (event->role) {
    role = *event->role;
  } else if (event->event_type == "system") {
    role = "system";
  } else if (event->event_type == "user" || event->event_type == "human") {
    role = "user";
  }
  const bool muted = role && (*role == "system" || *role == "user");

  const Json& value = parsed.value;
  Events out;
  if (const Json* content = find_content(value)) {
    if (content->is_array()) {
      for (const Json& item : *content) map_item(item, muted, emit, out);
    } else if (content->is_string()) {
      const auto& s = content->get_ref<const std::string&>();
      if (!muted && !util::is_blank(s)) out.push_back(AgentStreamEvent::content_delta(emit.output(s)));
    }
  }
  if (out.empty() && !muted) fallback_text(value, emit, out);
  return out;
}

Events map_cli_line(AgentKind kind, std::string_view line, std::uint64_t& counter) {
  StreamState alone;
  return map_cli_line(kind, line, counter, alone);
}

std::string mask_private_keys(std::string_view line, StreamState& stream) {
  kelpforge_pty_core::redact::KeyBlockState keys{stream.inside_private_key};
  std::string out = kelpforge_pty_core::redact::mask_key_blocks(line, keys);
  stream.inside_private_key = keys.inside;
  return out;
}

}  // namespace kf_core::assistant::mapping
