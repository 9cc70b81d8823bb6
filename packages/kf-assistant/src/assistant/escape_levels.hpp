#pragma once
// JSON escapes read wherever they stand in a text, one level at a time and without regard
// to the quotes around them: a tool's output may hold escaped JSON whose quotes do not
// pair (a stray quote before it, a string cut short), and an escape hides a secret from
// the rules just the same.

#include <string>
#include <string_view>

namespace kf_core::assistant::detail {

// Appends the text with every escape of JSON (\" \\ \/ \b \f \n \r \t \uXXXX, a surrogate
// pair as one character, a lone surrogate as U+FFFD) decoded once, and returns true; returns
// false, leaving `out` as it was, when the text holds no escape that decodes.
[[nodiscard]] bool decode_escapes(std::string_view text, std::string& out);

// Whether decoding the text again and again could still make an escape other than a
// reverse solidus: a run of reverse solidi followed by a letter or mark that JSON escapes.
[[nodiscard]] bool holds_escape_to_come(std::string_view text);

}  // namespace kf_core::assistant::detail
