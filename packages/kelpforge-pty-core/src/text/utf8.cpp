#include "text/utf8.hpp"

#include <utf8proc.h>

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

bool is_format_character(char32_t cp) {
  if (cp < 0xAD) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF;
}

bool is_mark_or_format_character(char32_t cp) {
  if (cp < 0xAD) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_CF:
      return true;
    default:
      return false;
  }
}

}  // namespace kelpforge_pty_core::text
