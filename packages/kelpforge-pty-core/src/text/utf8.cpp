#include "text/utf8.hpp"

#include <utf8proc.h>

#include "kf_core/util/utf8.hpp"

namespace kelpforge_pty_core::text {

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
  while ((pos = kf_core::util::skip_ascii(valid, pos)) < valid.size()) {
    const auto d = kf_core::util::decode_utf8_at(valid, pos);
    if (d.well_formed && (is_combining_mark(d.cp) || is_invisible_format_character(d.cp))) {
      if (!out) {
        out.emplace();
        out->reserve(valid.size());
      }
      out->append(valid.substr(copied, pos - copied));
      copied = pos + d.length;
    }
    pos += d.length;
  }
  if (out) out->append(valid.substr(copied));
  return out;
}

}  // namespace kelpforge_pty_core::text
