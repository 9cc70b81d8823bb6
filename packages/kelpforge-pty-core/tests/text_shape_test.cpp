// The shape of a text that the pre-check's read reports beside the required texts: plain
// ASCII, well-formed UTF-8, and whether anything hidden may stand in it. redact_line skips
// the repair and the looks through hidden text on what these flags clear, so each must be
// exact where it clears and both reads must agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/utf8.hpp"
#include "random_lines.hpp"
#include "redact/required_texts.hpp"
#include "text/hidden_chars.hpp"
#include "text/terminal_escapes.hpp"
#include "text/utf8.hpp"

namespace {

using namespace kelpforge_pty_core;
using redact::literal_scan::Found;
using redact::literal_scan::TextShape;

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

std::string utf8_of(char32_t cp) {
  std::string s;
  kf_core::util::append_utf8(s, cp);
  return s;
}

bool hidden_code_point(char32_t cp) {
  if (cp >= 0x80 && cp < 0xA0) return text::begins_escape_sequence(utf8_of(cp), 0);
  return text::is_combining_mark(cp) || text::is_format_character(cp);
}

// Both reads of `line`, each with the shape the decoder gives: ASCII and well-formed as
// kf_core says; `hidden` when given.
void expect_shape(const std::string& line, std::optional<bool> hidden, const std::string& what) {
  bool ascii = true;
  for (const char c : line) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const bool valid = kf_core::util::is_valid_utf8(line);
  std::vector<std::pair<const char*, TextShape>> reads = {{"portable", redact::literal_scan::read_portable(line).shape}};
  if (has_avx2()) reads.emplace_back("avx2", redact::literal_scan::read_avx2(line).shape);
  for (const auto& [name, shape] : reads) {
    EXPECT_EQ(shape.ascii, ascii) << name << ": " << what;
    EXPECT_EQ(shape.valid_utf8, valid) << name << ": " << what;
    if (hidden) {
      EXPECT_EQ(shape.may_hold_hidden, *hidden) << name << ": " << what;
    }
  }
  if (reads.size() == 2) {
    EXPECT_EQ(reads[0].second, reads[1].second) << what;
  }
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// The sequences that decide well-formedness, each at every place against the 32-byte blocks
// of the fast read, its padded last block and the end of the text.
TEST(TextShape, WellFormedAsTheDecoderSaysWhereverASequenceStands) {
  struct Case {
    std::string_view bytes;
    std::string_view kind;
  };
  const Case cases[] = {
      {"\xC2\x80", "smallest two-byte"}, {"\xDF\xBF", "largest two-byte"}, {"\xE0\xA0\x80", "smallest three-byte"},
      {"\xED\x9F\xBF", "below the surrogates"}, {"\xEE\x80\x80", "above the surrogates"},
      {"\xEF\xBF\xBF", "largest three-byte"}, {"\xF0\x90\x80\x80", "smallest four-byte"},
      {"\xF4\x8F\xBF\xBF", "U+10FFFF"}, {"\xE2\x80\x94\xF0\x9F\x98\x80", "dash and emoji"},
      {"\xC0\x80", "overlong NUL"}, {"\xC1\xBF", "overlong two-byte"}, {"\xE0\x80\x80", "overlong three-byte"},
      {"\xE0\x9F\xBF", "overlong three-byte, top"}, {"\xF0\x80\x80\x80", "overlong four-byte"},
      {"\xF0\x8F\xBF\xBF", "overlong four-byte, top"}, {"\xED\xA0\x80", "first surrogate"},
      {"\xED\xBF\xBF", "last surrogate"}, {"\xED\xAF\xBF\xED\xB0\x80", "surrogate pair"},
      {"\xF4\x90\x80\x80", "past U+10FFFF"}, {"\xF5\x80\x80\x80", "lead F5"}, {"\xF7\xBF\xBF\xBF", "lead F7"},
      {"\xF8\x88\x80\x80\x80", "five bytes"}, {"\xFE", "FE"}, {"\xFF", "FF"}, {"\xC2", "two-byte lead alone"},
      {"\xE2\x82", "three-byte, one short"}, {"\xE2", "three-byte lead alone"}, {"\xF0\x9F\x98", "four-byte, one short"},
      {"\xF0\x9F", "four-byte, two short"}, {"\xF0", "four-byte lead alone"}, {"\x80", "stray continuation"},
      {"\xBF\xBF", "two stray continuations"}, {"\xC2\x80\x80", "one continuation too many"},
      {"\xE2\x82\xAC\xAC", "three-byte and a continuation"}, {"\xC3(", "lead before ASCII"},
      {"\xE2\x82(", "three-byte cut by ASCII"}, {"\xF0\x9F\x98(", "four-byte cut by ASCII"},
      {"\xC3\xC3\xA9", "lead before lead"}, {"\xE0\xA0\xC2\x80", "cut by a two-byte"}};
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 70; ++before) {
      for (const std::size_t after : {0u, 1u, 2u, 3u, 31u}) {
        const std::string line = std::string(before, 'a') + std::string(c.bytes) + std::string(after, 'b');
        expect_shape(line, std::nullopt,
                     std::string(c.kind) + " after " + std::to_string(before) + ", then " + std::to_string(after));
      }
    }
  }
}

// Random bytes from those that decide well-formedness, in texts of every length across the
// first blocks.
TEST(TextShape, BothReadsAgreeWithTheDecoderOnRandomBytes) {
  static constexpr unsigned char kBytes[] = {'a', 0x1B, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC2, 0xCC,
                                             0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937_64 rng(42);
  for (int round = 0; round < 20000; ++round) {
    std::string line(rng() % 100, 'a');
    // Mostly letters, so that well-formed texts come up too.
    for (char& c : line)
      if (rng() % 4 == 0) c = static_cast<char>(kBytes[rng() % sizeof kBytes]);
    expect_shape(line, std::nullopt, hex(line));
  }
  for (int round = 0; round < 3000; ++round) {
    const std::string line = kelpforge_pty_core::testing::random_line(rng);
    expect_shape(line, std::nullopt, hex(line));
  }
}

// The hidden characters themselves: every format character, combining mark and C1
// introducer, and ESC.
TEST(TextShape, HiddenCharactersBeginWhereTheCategoriesSay) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = utf8_of(cp);
    ASSERT_EQ(text::hidden_begins_at(s, 0), cp == 0x1B || hidden_code_point(cp)) << std::hex << "U+" << +cp;
    if (cp == 0x1B || hidden_code_point(cp)) {
      ASSERT_TRUE(text::hidden_leads()[static_cast<unsigned char>(s[0])]) << std::hex << "U+" << +cp;
    }
  }
}

// No line that holds one is cleared, wherever it stands against a block's edge (in the full
// blocks of the fast read and across into its padded last block), in a block of ASCII or
// beside another script's letter.
TEST(TextShape, EveryHiddenCharacterIsSeenAtEveryPlaceAroundABlockEdge) {
  std::vector<char32_t> hidden = {0x1B};
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (!(cp >= 0xD800 && cp <= 0xDFFF) && hidden_code_point(cp)) hidden.push_back(cp);
  }
  ASSERT_GT(hidden.size(), 2000u);
  struct Around {
    std::string_view before;
    std::size_t size;
  };
  const Around arounds[] = {{"", 40}, {"", 72}, {"\xC3\xA9", 72}};
  for (const char32_t cp : hidden) {
    const std::string c = utf8_of(cp);
    for (std::size_t at = 27; at <= 33; ++at) {
      for (const Around& around : arounds) {
        std::string line = std::string(around.before) + std::string(at - around.before.size(), 'a') + c;
        line.resize(std::max(around.size, line.size()), 'b');
        expect_shape(line, true, "U+" + hex(c) + "at " + std::to_string(at) + " of " + std::to_string(around.size));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// What tools print in other scripts holds nothing hidden: such lines are cleared.
TEST(TextShape, EverydayTextOfOtherScriptsIsClearedOfHiddenText) {
  const std::string_view lines[] = {
      "caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6 \xE2\x80\xA2",
      "\xD0\xA4\xD1\x83\xD0\xBD\xD0\xBA\xD1\x86\xD0\xB8\xD1\x8F \xCE\x97 \xCF\x83\xCF\x85\xCE\xBD",
      "\xE3\x81\x93\xE3\x81\xAE\xE9\x96\xA2\xE6\x95\xB0\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xEF\xBC\x8C",
      "\xED\x95\xA8\xEC\x88\x98\xEA\xB0\x80 \xE2\x9C\x85 \xF0\x9F\x9A\x80 \xE2\x86\x92 \xE2\x94\x9C\xE2\x94\x80",
      "21 \xC2\xB0" "C \xC2\xB1 0.5, 12,50 \xE2\x82\xAC \xC2\xAB" "a\xC2\xBB \xC2\xA0 Vi\xE1\xBB\x87t"};
  for (const std::string_view line : lines) {
    for (std::size_t before = 0; before <= 40; before += 5)
      expect_shape(std::string(before, ' ') + std::string(line), false, hex(line));
  }
  expect_shape("plain ASCII", false, "plain ASCII");
}

}  // namespace
