#pragma once
// Building blocks of the redaction patterns.
//
// A word character is what Unicode calls one (Alphabetic, marks, decimal digits,
// connector punctuation, the joiners), so a combining mark inside a token keeps it one
// word; so do the invisible format characters (general category Cf and default-ignorable:
// soft hyphen, zero width space, word joiner, byte order mark, ...), which the second look
// of redact_line takes out like marks. White space is the White_Space property. Both are
// spelled out instead of the engine's \w and \s, whose Unicode sets differ slightly from
// these.
//
// The atoms are constants and the composites are built on call, so a table built during
// another unit's static initialisation still sees every part.

#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact::parts {

inline constexpr std::string_view kWord =
    R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})"
    R"(\x{AD}\x{61C}\x{180E}\x{200B}-\x{200F}\x{202A}-\x{202E}\x{2060}-\x{2064}\x{2066}-\x{206F}\x{FEFF})"
    R"(\x{1BCA0}-\x{1BCA3}\x{1D173}-\x{1D17A}\x{E0001}\x{E0020}-\x{E007F}])";
inline constexpr std::string_view kSpace = R"(\p{White_Space})";
inline constexpr std::string_view kNonSpace = R"(\P{White_Space})";
inline constexpr std::string_view kKeyType = "(?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED|PGP) )?";
// Placed after a possessive run that the rest of the pattern can still reject: the
// engine reports how far the attempt has read, and the search stops when its runs have
// read more than their limit (see regex.cpp).
inline constexpr std::string_view kRunRead = "(?C)";

inline std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view p : pieces) s += p;
  return s;
}

// A word boundary before a word character: the character before is none. The ASCII test
// comes first because it settles most positions cheaply.
inline std::string start_of_word() { return cat({"(?<![A-Za-z0-9_])(?<!", kWord, ")"}); }
// A word boundary after a word character: the character after is none.
inline std::string end_of_word() { return cat({"(?!", kWord, ")"}); }
// A word boundary in general.
inline std::string boundary() {
  return cat({"(?:(?<=", kWord, ")(?!", kWord, ")|(?<!", kWord, ")(?=", kWord, "))"});
}
inline std::string begin_key() { return cat({"-----BEGIN ", kKeyType, "PRIVATE KEY-----"}); }
inline std::string end_key() { return cat({"-----END ", kKeyType, "PRIVATE KEY-----"}); }

}  // namespace kelpforge_pty_core::redact::parts
