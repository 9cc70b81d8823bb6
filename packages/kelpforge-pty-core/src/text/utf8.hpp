#pragma once
// Character classes of the redactor: removal of combining marks and invisible format
// characters. (Decoding, repair and White_Space are kf_core::util's.)

#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_pty_core::text {

// General categories Mn, Mc and Me.
bool is_combining_mark(char32_t cp);

// A format character (general category Cf) that is also a default-ignorable code point:
// drawn as nothing, so it can sit inside a token unseen (U+00AD, U+200B to U+200F,
// U+202A to U+202E, U+2060 to U+206F, U+FEFF, the tag characters, ...).
bool is_invisible_format_character(char32_t cp);

// `valid` must be well-formed UTF-8. Returns the text without its combining marks and
// invisible format characters, or nothing when it has none.
std::optional<std::string> strip_marks_and_format_characters(std::string_view valid);

}  // namespace kelpforge_pty_core::text
