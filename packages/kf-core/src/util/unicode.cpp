#include "kf_core/util/unicode.hpp"

namespace kf_core::util {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // From the front up to the first character that is no white space, then from the back,
  // each character decoded where it begins: a long text costs only its white space.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    const char32_t cp = decode_utf8(text, pos);
    if (cp == kInvalidCodePoint || !is_unicode_white_space(cp)) break;
    start = pos;
  }
  if (start == text.size()) return text.substr(text.size());
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t pos = lead;
    const char32_t cp = decode_utf8(text, pos);
    if (pos != end || cp == kInvalidCodePoint || !is_unicode_white_space(cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

// Stops at the first character that is not white space, so a line of text costs its
// first few bytes. ASCII, what nearly every line starts with, is looked at without
// decoding; invalid UTF-8 is never white space.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte != ' ' && (byte < '\t' || byte > '\r')) return false;
      ++pos;
      continue;
    }
    const char32_t cp = decode_utf8(text, pos);
    if (cp == kInvalidCodePoint || !is_unicode_white_space(cp)) return false;
  }
  return true;
}

}  // namespace kf_core::util
