#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace kelpforge_pty_core::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Index of the first byte >= 0x80 at or after pos, or text.size().
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  while (pos + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < n && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  if (in(b0, 0xC2, 0xDF)) {
    need = 2; cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return {kReplacement, i, false};
    const unsigned char b = s[i];
    const bool good = i == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!good) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = skip_ascii(text, pos)) < text.size()) {
    const Decoded d = decode(text, pos);
    if (!d.ok) return false;
    pos += d.len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ascii_end = skip_ascii(text, pos);
    out.append(text.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos >= text.size()) break;
    const Decoded d = decode(text, pos);
    if (d.ok) out.append(text.substr(pos, d.len));
    else out.append(kReplacementUtf8);
    pos += d.len;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode(text, pos);
    if (!d.ok || !is_white_space(d.cp)) return false;
    pos += d.len;
  }
  return true;
}

bool is_combining_mark(char32_t cp) {
  if (cp < 0x300) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

bool is_invisible_format_character(char32_t cp) {
  if (cp < 0xAD) return false;
  const auto code = static_cast<utf8proc_int32_t>(cp);
  return utf8proc_category(code) == UTF8PROC_CATEGORY_CF && utf8proc_get_property(code)->ignorable;
}

std::optional<std::string> strip_marks_and_format_characters(std::string_view valid) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // valid[0, copied) is already in out (when out exists)
  std::size_t pos = 0;
  while ((pos = skip_ascii(valid, pos)) < valid.size()) {
    const Decoded d = decode(valid, pos);
    if (d.ok && (is_combining_mark(d.cp) || is_invisible_format_character(d.cp))) {
      if (!out) {
        out.emplace();
        out->reserve(valid.size());
      }
      out->append(valid.substr(copied, pos - copied));
      copied = pos + d.len;
    }
    pos += d.len;
  }
  if (out) out->append(valid.substr(copied));
  return out;
}

}  // namespace kelpforge_pty_core::text
