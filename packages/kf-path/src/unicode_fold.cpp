/*
 * Lower-cases text for name comparison and tells whether a character's NFKC form contains a dot,
 * slash or backslash. Both work one code point at a time and have no state.
 */
#include "kf_path/unicode_fold.hpp"

#include <utf8proc.h>

#include "kf_core/util/ascii.hpp"
#include "kf_core/util/unicode.hpp"
#include "kf_core/util/utf8.hpp"
#include "normalize.hpp"

namespace kf_path {

std::string case_normalize_for_fs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = kf_core::util::decode_utf8(text, pos);
    // Invalid bytes are copied unchanged, so two names that differ only in such bytes stay
    // different.
    if (cp == kf_core::util::kInvalidCodePoint) {
      if (pos == start) ++pos;
      out.append(text.substr(start, pos - start));
      continue;
    }
    if (cp < 0x80) {
      out.push_back(kf_core::util::ascii_lower(static_cast<char>(cp)));
    } else if (cp == 0x0130) {
      // The one unconditional lower-case mapping to more than one character:
      // LATIN CAPITAL LETTER I WITH DOT ABOVE becomes 'i' followed by COMBINING DOT ABOVE.
      out.push_back('i');
      kf_core::util::append_utf8(out, U'\u0307');
    } else {
      kf_core::util::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return out;
}

bool folds_to_separator(char32_t cp) {
  // Plain '.', '/' and '\' are ASCII and give false, since they are separators already. Surrogates
  // and values above 0x10FFFF have no UTF-8 form to normalize.
  if (cp < 0x80 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  std::string one;
  kf_core::util::append_utf8(one, cp);
  auto folded = detail::to_nfkc(one);
  if (!folded || *folded == one) return false;
  // Searches the whole result because one character can fold to several, as U+2026 does to "...".
  return folded->find_first_of("./\\") != std::string::npos;
}

}  // namespace kf_path
