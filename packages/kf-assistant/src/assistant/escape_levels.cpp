/*
 * Decodes the JSON escapes in a text by one level per call, and tells whether more levels could
 * still yield something. EmittedText::scan calls decode_escapes on its own result again and again,
 * until nothing decodes or its level limit is passed, and then asks holds_escape_to_come whether
 * the rest may leave. Neither function keeps state between calls.
 */
#include "assistant/escape_levels.hpp"

#include <optional>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_core::assistant::detail {

namespace {

std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  const auto v = util::hex_number(text.substr(at, 4));
  if (!v) return std::nullopt;
  return static_cast<char32_t>(*v);
}

bool is_escape_letter(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': case 'u':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool decode_escapes(std::string_view text, std::string& out) {
  std::size_t slash = text.find('\\');
  if (slash == std::string_view::npos) return false;
  const std::size_t start = out.size();
  std::size_t copied = 0;
  bool decoded = false;
  while (slash != std::string_view::npos && slash + 1 < text.size()) {
    const char c = text[slash + 1];
    std::size_t next = slash + 2;
    char simple = 0;
    switch (c) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      default: break;
    }
    if (simple != 0) {
      out.append(text.substr(copied, slash - copied));
      out.push_back(simple);
      // The search goes on behind the whole escape, so two reverse solidi and an n become one
      // reverse solidus and an n, not a line feed: that is the next level's work.
      copied = next;
      decoded = true;
    } else if (c == 'u') {
      if (const auto unit = hex4(text, slash + 2)) {
        char32_t cp = *unit;
        next = slash + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = text.substr(next).starts_with("\\u") ? hex4(text, next + 2) : std::nullopt;
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            next += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        out.append(text.substr(copied, slash - copied));
        util::append_utf8(out, cp);
        copied = next;
        decoded = true;
      } else {
        // Without four hex digits nothing is decoded; copied stays put, so these characters go out
        // as written with the next piece.
        next = slash + 1;
      }
    } else {
      next = slash + 1;
    }
    slash = text.find('\\', next);
  }
  if (!decoded) {
    out.resize(start);
    return false;
  }
  out.append(text.substr(copied));
  return true;
}

bool holds_escape_to_come(std::string_view text) {
  for (std::size_t slash = text.find('\\'); slash != std::string_view::npos; slash = text.find('\\', slash)) {
    std::size_t end = slash;
    while (end < text.size() && text[end] == '\\') ++end;
    // The length of the run does not matter, since each decoding shortens it. A u counts without a
    // look at its digits, so true means only that an escape may come.
    if (end < text.size() && text[end] != '\\' && is_escape_letter(text[end])) return true;
    slash = end;
  }
  return false;
}

}  // namespace kf_core::assistant::detail
