/*
 * Filters text one code point at a time into a title of bounded length. Each character is decoded,
 * looked up in a fixed table of ranges and, if it stays, copied as its original bytes until the
 * limit is met; a blank result gives way to the fallback.
 */
#include "rdp/sanitize_title.hpp"

#include <algorithm>
#include <array>

#include "kf_core/util/unicode.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Controls, bidirectional and invisible format characters, combining marks and the
// variation selectors of the Basic Multilingual Plane.
constexpr std::array<Range, 13> kDropped = {{
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    {0x0300, 0x036F},
    {0x061C, 0x061C},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x2060, 0x206F},
    {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},
}};

bool dropped(char32_t cp) {
  return std::any_of(kDropped.begin(), kDropped.end(), [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

}  // namespace

std::string sanitize_title(std::string_view text, std::size_t max_chars) {
  const std::size_t limit = std::max<std::size_t>(max_chars, 1);
  std::string out;
  // A UTF-8 character takes at most four bytes, so a limit of 10 reserves 40 at most.
  out.reserve(std::min(text.size(), limit * 4));
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size() && count < limit) {
    const std::size_t start = pos;
    const char32_t cp = kf_core::util::decode_utf8(text, pos);
    if (cp == kf_core::util::kInvalidCodePoint) {
      out.append(kf_core::util::kReplacementCharacterUtf8);
      ++count;
      continue;
    }
    // Skipped without counting: with a limit of 2, "a", U+200B, "b" gives "ab".
    if (dropped(cp)) continue;
    out.append(text.substr(start, pos - start));
    ++count;
  }
  if (kf_core::util::is_blank(out)) return std::string(kFallbackTitle);
  return out;
}

}  // namespace kelpforge_app_lib::rdp::commands
