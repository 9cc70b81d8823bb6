// Tool names and the mapping of one standard-output line to relay events. The JSON that
// is read here is the line as the tool wrote it; what leaves is redacted string by string
// after decoding (emitted_text), since a redaction of the raw line can neither see behind
// JSON escapes nor be trusted to leave the JSON whole.

#include "kf_core/assistant/mapping.hpp"

#include <array>
#include <string>

#include "assistant/cut_json.hpp"
#include "assistant/emitted_text.hpp"
#include "assistant/json_depth.hpp"
#include "kelpforge_pty_core/redact/key_blocks.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::assistant::mapping {

namespace {

using Json = nlohmann::json;
using detail::EmittedText;
using protocol::AgentStreamEvent;
using Events = std::vector<AgentStreamEvent>;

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
                                std::string_view fallback, EmittedText& emit) {
  const Json* found = first_present(value, keys);
  if (found != nullptr && found->is_string()) return emit.label(found->get_ref<const std::string&>());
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
std::string raw_result_text(const Json* value, EmittedText& emit) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return util::json::dump(emit.value(*value));
  std::string out;
  for (const Json& part : *value) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const Json* text = member(part, "text"); text != nullptr && text->is_string()) {
      out += text->get_ref<const std::string&>();
    } else {
      out += util::json::dump(emit.value(part));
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
    if (const Json* found = first_present(item, {"input", "arguments", "args"})) input = emit.value(*found);
    out.push_back(AgentStreamEvent::tool_use(first_present_label(item, {"id", "toolId", "tool_use_id", "call_id"}, "", emit),
                                             first_present_label(item, {"name", "toolName"}, "tool", emit),
                                             std::move(input)));
  } else if (type == "tool_result" || type == "function_call_output") {
    std::string tool_id = first_present_label(item, {"tool_use_id", "toolId", "call_id", "id"}, "", emit);
    out.push_back(AgentStreamEvent::tool_result(
        std::move(tool_id), emit.output(raw_result_text(first_present(item, {"content", "result", "output"}), emit))));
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
  // An object that does not end as one (a line the reader cut) is no JSON: not worth a
  // parse that reads to its end only to fail there.
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  const std::size_t last = body.find_last_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '{' && body[last] != '}') return {};
  if (detail::json_nesting_exceeds(body, kMaxLineJsonDepth)) {
    return LineJson{Json::accept(body) ? LineJson::Kind::TooDeep : LineJson::Kind::NotJson, {}};
  }
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return {};
  return LineJson{LineJson::Kind::Value, std::move(value)};
}

// The first of the keys whose value is a non-empty string.
std::optional<std::string_view> first_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (const auto key : keys) {
    const Json* found = member(value, key);
    if (found != nullptr && found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return found->get_ref<const std::string&>();
    }
  }
  return std::nullopt;
}

// What the line normaliser reads from a JSON object line that the mapping uses: its type
// (the first non-empty string of the type keys, else "event") and its role (the string
// role of "message", even empty, else a non-empty top-level "role").
struct LineMetadata {
  std::string event_type;
  std::optional<std::string> role;
  bool typed = false;  // a type key gave the type
};

LineMetadata line_metadata(const Json& value) {
  const auto type = first_text(value, {"type", "record_type", "recordType", "kind", "event", "event_type"});
  LineMetadata meta{std::string(type.value_or("event")), std::nullopt, type.has_value()};
  const Json* message = member(value, "message");
  if (const Json* role = message != nullptr ? member(*message, "role") : nullptr; role != nullptr && role->is_string()) {
    meta.role = role->get<std::string>();
  } else if (const auto top = first_text(value, {"role"})) {
    meta.role = std::string(*top);
  }
  return meta;
}

// The events of a JSON object line whose type and role the normaliser (or the cut reader)
// gave.
Events map_object(const Json& value, std::string_view event_type, const std::optional<std::string>& event_role,
                  EmittedText& emit) {
  std::optional<std::string_view> role;
  if (event_role) {
    role = *event_role;
  } else if (event_type == "system") {
    role = "system";
  } else if (event_type == "user" || event_type == "human") {
    role = "user";
  }
  const bool muted = role && (*role == "system" || *role == "user");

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

// Nothing of a line leaves once the job is cancelled while it is mapped.
Events unless_cancelled(Events events, const EmittedText& emit) {
  if (emit.cancelled()) return {};
  return events;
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

Events map_cli_line(AgentKind, std::string_view line, std::uint64_t& counter, StreamState& stream) {
  // The line normaliser's work, done once on the line as read here: line ends cut, a blank
  // line gives nothing, the type and role read from the JSON object. Its redaction of the
  // raw line is not made: what leaves is redacted string by string below.
  const std::string_view body = without_line_end(line);
  if (util::is_blank(body)) return {};
  ++counter;

  EmittedText emit(stream);
  LineJson parsed = read_line_json(body);
  if (parsed.kind == LineJson::Kind::NotJson) {
    // An object that the reader cut at its line limit is mapped as far as it goes: its
    // muted parts stay muted and no raw JSON goes out.
    if (auto cut = detail::read_cut_object(body, kMaxLineJsonDepth)) {
      // The type and role only from what stands whole before the cut; a line whose type
      // and role the cut took away is muted (its tool items still go out).
      LineMetadata meta = line_metadata(cut->whole);
      if (!meta.typed && !meta.role) meta.role = "system";
      if (meta.event_type == "text") return unless_cancelled(text_delta(emit.output(body)), emit);
      return unless_cancelled(map_object(cut->value, meta.event_type, meta.role, emit), emit);
    }
    // Text, with whatever JSON strings and escapes it holds read as well: an escape hides a
    // secret from a person no better than from the rules.
    return unless_cancelled(text_delta(emit.output(body)), emit);
  }
  // JSON that goes out as text goes out with its strings redacted after decoding.
  if (parsed.kind == LineJson::Kind::TooDeep || !parsed.value.is_object()) {
    return unless_cancelled(text_delta(emit.output(body)), emit);
  }
  const LineMetadata meta = line_metadata(parsed.value);
  if (meta.event_type == "text") return unless_cancelled(text_delta(emit.output(body)), emit);
  return unless_cancelled(map_object(parsed.value, meta.event_type, meta.role, emit), emit);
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
