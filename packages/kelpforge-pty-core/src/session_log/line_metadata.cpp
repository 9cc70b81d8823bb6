/*
 * Takes the metadata of a log line from an outline of its JSON. The line is parsed under the depth
 * limit, the outline is used only if its root is an object, and each field then comes from the
 * first of several key spellings that holds a text. Only the role is also looked for below the top
 * level, inside "message".
 */
#include "kelpforge_pty_core/session_log/line_metadata.hpp"

#include <initializer_list>

namespace kelpforge_pty_core::session_log {
namespace {

using Kind = JsonOutline::Kind;
using Index = JsonOutline::Index;

// The first of the top-level keys whose value is a non-empty string.
std::optional<std::string> first_text(const JsonOutline& json, std::initializer_list<std::string_view> keys) {
  // The order of `keys` decides, not the order in the line. An empty string is passed over like a
  // missing key, so {"type":"","kind":"x"} gives "x".
  for (const auto key : keys) {
    const Index found = json.member(json.root(), key);
    if (json.is(found, Kind::String) && !json.text_empty(found)) return json.text(found);
  }
  return std::nullopt;
}

}  // namespace

JsonOutline read_line_json(std::string_view line, JsonOutline::Ending ending) {
  return JsonOutline::read(line, kMaxJsonDepth, ending);
}

bool is_object_line(const JsonOutline& json) {
  return json.reading() == JsonOutline::Reading::Value && json.is(json.root(), Kind::Object);
}

TypeAndRole read_type_and_role(const JsonOutline& json) {
  if (!is_object_line(json)) return {};
  TypeAndRole out{first_text(json, {"type", "record_type", "recordType", "kind", "event", "event_type"}), std::nullopt};
  // A role string in "message" goes before a top-level one even when it is empty, since only its
  // kind is tested.
  if (const Index role = json.member(json.member(json.root(), "message"), "role"); json.is(role, Kind::String)) {
    out.role = json.text(role);
  } else {
    out.role = first_text(json, {"role"});
  }
  return out;
}

std::optional<LineMetadata> read_line_metadata(std::string_view line) {
  const JsonOutline json = read_line_json(line);
  if (!is_object_line(json)) return std::nullopt;
  TypeAndRole type_and_role = read_type_and_role(json);
  return LineMetadata{
      .session_id = first_text(json, {"sessionId", "session_id", "conversation_id", "conversationId", "sid"}),
      .timestamp = first_text(json, {"timestamp", "ts", "time", "created_at", "createdAt"}),
      .event_id = first_text(json, {"uuid", "messageId", "message_id", "id", "event_id", "eventId"}),
      .event_type = std::move(type_and_role.event_type),
      .role = std::move(type_and_role.role),
  };
}

}  // namespace kelpforge_pty_core::session_log
