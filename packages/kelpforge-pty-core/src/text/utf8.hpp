#pragma once
// Character classes of the redactor: combining marks and format characters. (Decoding,
// repair and White_Space are kf_core::util's.)

namespace kelpforge_pty_core::text {

// General categories Mn, Mc and Me.
[[nodiscard]] bool is_combining_mark(char32_t cp);

// General category Cf, every one of them: the default-ignorable ones drawn as nothing
// (U+00AD, U+200B to U+200F, U+2060 to U+206F, U+FEFF, the tag characters, ...) and the
// others (U+0600 to U+0605, U+FFF9 to U+FFFB, U+13430 to U+1343F, ...) alike.
[[nodiscard]] bool is_format_character(char32_t cp);

// Either of the two (one lookup).
[[nodiscard]] bool is_mark_or_format_character(char32_t cp);

}  // namespace kelpforge_pty_core::text
