/*
 * Renders text as a double-quoted literal in which characters that would not show clearly are
 * escaped. Each character is decoded in turn, and the switch handles the short escapes, whose
 * continue skips the general path. The rest is copied as UTF-8 unless extends_grapheme or prints
 * calls for a hexadecimal escape.
 */
#include "kf_core/util/quoted_literal.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "kf_core/util/unicode.hpp"

namespace kf_core::util {
namespace {

// Characters that extend the grapheme before them (combining marks and the like), which
// would otherwise fuse with the quote or the escape before them. Emoji modifiers print on
// their own.
bool extends_grapheme(char32_t cp) {
  if (cp >= 0x1F3FB && cp <= 0x1F3FF) return false;
  return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

bool prints(char32_t cp) {
  // The plain space is itself in category ZS, so it must be let through before the switch rejects
  // that category.
  if (cp == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = decode_utf8(text, pos);
    // An invalid sequence still moves pos forward, so the loop ends, and the output shows a
    // replacement character rather than the raw bytes.
    if (cp == kInvalidCodePoint) cp = kReplacementCharacter;
    switch (cp) {
      case U'\0':
        out += "\\0";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (extends_grapheme(cp) || !prints(cp)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kf_core::util
