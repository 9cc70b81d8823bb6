/*
 * Turns text into comparable or printable form. Case handling maps each byte through one
 * ASCII-only fold, so the result does not depend on the locale and UTF-8 bytes above 0x7F pass
 * unchanged. Quoting escapes control characters so that they cannot act on a log or terminal.
 */
#include "net/text.hpp"

#include <fmt/core.h>

namespace kf_core::net::detail {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          // The cast matters above: a plain char may be signed, and bytes from 0x80 up would then
          // compare as below 0x20.
          out += fmt::format("\\u{{{:x}}}", u);
        } else if (u == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[pos + 1]) <= 0x9F) {
          // C1 control characters U+0080..U+009F.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[pos + 1]));
          ++pos;
        } else {
          out += c;
        }
    }
    ++pos;
  }
  out += '"';
  return out;
}

}  // namespace kf_core::net::detail
