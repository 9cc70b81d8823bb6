#pragma once
// What a line of a tool's output says of itself when it is one JSON object. The line
// normaliser and the relay's mapping both read a line here, with one reader and one set of
// rules, so that they take the same lines for JSON and read the same type and role.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/json_outline.hpp"

namespace kelpforge_pty_core::session_log {

using kf_core::util::json::JsonOutline;

// Nesting deeper than this makes the line no JSON.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The line read as one JSON text (RFC 8259: a byte-order mark before it, or anything but
// white space after it, makes it none), nested at most kMaxJsonDepth deep; deeper, it is
// only checked (JsonOutline::Reading::TooDeep). With JsonOutline::Ending::Cut: a line that
// the reader cut at its limit, read as far as it goes.
JsonOutline read_line_json(std::string_view line, JsonOutline::Ending ending = JsonOutline::Ending::Whole);

// Whether the reading is one JSON object, not nested too deeply.
[[nodiscard]] bool is_object_line(const JsonOutline& json);

// How a JSON object line is mapped.
struct TypeAndRole {
  // The first of "type", "record_type", "recordType", "kind", "event", "event_type" whose
  // value is a non-empty string.
  std::optional<std::string> event_type;
  // The "role" of a "message" object when it is a string, even empty; else a non-empty
  // top-level "role".
  std::optional<std::string> role;
};

// Of a line whose reading is_object_line; nothing of any other.
TypeAndRole read_type_and_role(const JsonOutline& json);

// The metadata of a normalised event.
struct LineMetadata {
  std::optional<std::string> session_id;
  std::optional<std::string> timestamp;
  std::optional<std::string> event_id;
  std::optional<std::string> event_type;
  std::optional<std::string> role;
};

// The metadata when the line is one JSON object; nothing when it is not valid JSON, is
// nested too deeply or is another JSON value. A key given twice counts with its last value.
[[nodiscard]] std::optional<LineMetadata> read_line_metadata(std::string_view line);

}  // namespace kelpforge_pty_core::session_log
