#include "text/hidden_chars.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/terminal_escapes.hpp"
#include "text/utf8.hpp"

namespace kelpforge_pty_core::text {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr unsigned kBlockBits = 6;  // code points in blocks of 64: a lead byte and one continuation byte
constexpr std::size_t kBlocks = (kLastCodePoint >> kBlockBits) + 1;
constexpr char32_t kBasicPlane = 0x10000;  // the size of a plane

bool hidden_code_point(char32_t cp) {
  if (cp < 0xA0) {  // C1 introducers of escape sequences, as two bytes of UTF-8
    if (cp < 0x80) return false;
    const char c1[] = {static_cast<char>(0xC2), static_cast<char>(cp)};
    return begins_escape_sequence(std::string_view(c1, 2), 0);
  }
  return is_mark_or_format_character(cp);
}

// Which blocks of 64 code points may hold a hidden character, and the lead bytes of those
// blocks. The planes where text is written (the basic and the supplementary multilingual
// plane, the ideographic ones), the one of tag characters and variation selectors and the
// private-use ones (whose characters stand in for escape sequences in a veiled text) are read
// code point by code point; the unassigned ones count as holding one throughout, so that each
// of their characters is tested on its own. The basic plane, where most text is, has a bit
// for each code point besides.
struct HiddenBlocks {
  std::array<std::uint64_t, (kBlocks + 63) / 64> hot{};
  std::array<std::uint64_t, kBasicPlane / 64> basic{};
  std::array<bool, 256> leads{};

  HiddenBlocks() {
    constexpr char32_t kRead[] = {0, 1, 2, 3, 14, 15, 16};
    for (char32_t plane = 0; plane <= kLastCodePoint / kBasicPlane; ++plane) {
      const bool read = std::find(std::begin(kRead), std::end(kRead), plane) != std::end(kRead);
      for (char32_t cp = plane * kBasicPlane; cp < (plane + 1) * kBasicPlane; ++cp) {
        if (read && !hidden_code_point(cp)) continue;
        mark(cp >> kBlockBits);
        if (cp < kBasicPlane) basic[cp / 64] |= std::uint64_t{1} << (cp % 64);
        if (!read) cp |= (1u << kBlockBits) - 1;  // the rest of the block
      }
    }
    leads[0x1B] = true;
    for (char32_t block = 0; block < kBlocks; ++block) {
      if (!has(block)) continue;
      const char32_t cp = block << kBlockBits;
      const unsigned lead = cp < 0x800 ? 0xC0 | (cp >> 6) : cp < 0x10000 ? 0xE0 | (cp >> 12) : 0xF0 | (cp >> 18);
      leads[lead] = true;
    }
  }
  void mark(char32_t block) { hot[block / 64] |= std::uint64_t{1} << (block % 64); }
  bool has(char32_t block) const { return (hot[block / 64] >> (block % 64)) & 1; }
};

const HiddenBlocks& hidden_blocks() {
  static const HiddenBlocks b;
  return b;
}

}  // namespace

bool hidden_begins_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char lead = s[0];
  const HiddenBlocks& blocks = hidden_blocks();
  if (!blocks.leads[lead]) return false;
  if (lead == 0x1B) return true;
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (avail < length) return false;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < kBasicPlane) return (blocks.basic[cp / 64] >> (cp % 64)) & 1;
  if (cp > kLastCodePoint || !blocks.has(cp >> kBlockBits)) return false;
  return hidden_code_point(cp);
}

const std::array<bool, 256>& hidden_leads() { return hidden_blocks().leads; }

}  // namespace kelpforge_pty_core::text
