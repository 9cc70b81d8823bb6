#pragma once
// UTF-8 helpers of the redactor: decoding by the well-formedness table of the Unicode
// standard, lossy repair (one U+FFFD per maximal ill-formed subpart), the White_Space
// property, and removal of combining marks and invisible format characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpforge_pty_core::text {

struct Decoded {
  char32_t cp;       // the code point; U+FFFD when !ok
  std::size_t len;   // bytes consumed: the sequence, or the maximal ill-formed subpart (>= 1)
  bool ok;
};

// Decodes the sequence starting at text[pos]; pos must be < text.size().
Decoded decode(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t cp);

// True when the text is empty or all White_Space. Ill-formed bytes are not white space.
bool is_blank(std::string_view text);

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
