#pragma once
// Building blocks of the redaction patterns.
//
// A word character is what Unicode calls one (Alphabetic, marks, decimal digits,
// connector punctuation), so a combining mark inside a token keeps it one word. Format
// characters (general category Cf: soft hyphen, zero width space and joiners, byte order
// mark, tag characters, ...) are none: where one stands there is a word boundary, and the
// second look of redact_line takes them out, so a secret is found whether a format
// character stands before it, after it or inside it. White space is the White_Space
// property. Both are spelled out instead of the engine's \w and \s, whose Unicode sets
// differ slightly from these.
//
// The atoms are constants and the composites are built on call, so a table built during
// another unit's static initialisation still sees every part.

#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact::parts {

inline constexpr std::string_view kWord = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}])";
inline constexpr std::string_view kSpace = R"(\p{White_Space})";
inline constexpr std::string_view kNonSpace = R"(\P{White_Space})";
// The label of a private-key boundary: PEM's, with an optional type word, or PGP's armor.
inline constexpr std::string_view kKeyLabel =
    "(?:(?:(?:RSA|EC|DSA|OPENSSH|ENCRYPTED|PGP) )?PRIVATE KEY|PGP PRIVATE KEY BLOCK)-----";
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
// The edges of a token of a fixed prefix and an ASCII alphabet: only an ASCII letter, digit
// or underscore glues to it. A letter or mark of another script next to it ends the token
// ("…は" + token + "です", where particles attach to the word before them), and so does an
// escape written out in the text before it ("\u306f" + token, "\n" + token).
inline std::string token_start() {
  return R"((?:(?<![A-Za-z0-9_])|(?<=\\u[0-9A-Fa-f]{4})|(?<=\\U[0-9A-Fa-f]{8})|(?<=\\x[0-9A-Fa-f]{2})|(?<=\\[nrt])))";
}
inline std::string token_end() { return "(?![A-Za-z0-9_])"; }
// A word boundary in ASCII terms, after a run that may end in a hyphen or dot.
inline std::string token_boundary() { return "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))"; }
// What makes a name a secret's name, and what after it makes it the name of something
// else, in a quoted member ("apiKeySource", "token_type", "tokenizer", "password_min").
inline constexpr std::string_view kSecretKeyword = "(?:SECRET|TOKEN|API_?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL)";
inline constexpr std::string_view kMemberKeyword =
    "(?:SECRET|TOKEN|API[_\\-]?KEY|PASSWORD|PASSWD|PASSPHRASE|CREDENTIAL)";
inline constexpr std::string_view kNotSecretAfterKeyword =
    "[_\\-]?(?:source|helper|type|count|name|id|path|file|url|uri|expir|length|limit|usage|policy|mode|provider|"
    "kind|version|status|izer|min|max)";
// A secret-named variable: a name run with a keyword in it (read once, the keyword checked
// ahead), or one that ends in "API-KEY" with a hyphen. Needs "(?i)".
inline std::string secret_name() {
  return cat({"(?:(?=[A-Za-z0-9_]*?", kSecretKeyword, ")[A-Za-z0-9_]*+|[A-Za-z0-9_]*+(?<=API)-KEY[A-Za-z0-9_]*+)"});
}
inline std::string begin_key() { return cat({"-----BEGIN ", kKeyLabel}); }
inline std::string end_key() { return cat({"-----END ", kKeyLabel}); }

}  // namespace kelpforge_pty_core::redact::parts
