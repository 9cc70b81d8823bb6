#include <string>

#include <gtest/gtest.h>

#include "kf_core/util/utf8.hpp"

namespace {

using kf_core::util::decode_utf8;
using kf_core::util::decode_utf8_at;
using kf_core::util::is_valid_utf8;
using kf_core::util::kInvalidCodePoint;
using kf_core::util::to_valid_utf8;
using kf_core::util::unfinished_utf8_tail;

const std::string kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // The example of the Unicode standard (chapter 3, U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
      // Truncated sequences: one U+FFFD each, whatever follows.
      {"\xC3", fffd(1)},
      {"\xE2\x82", fffd(1)},
      {"\xE2\x82" "abc", fffd(1) + "abc"},
      {"\xF0\x9F\x98", fffd(1)},
      {"\xF0\x9F\x98x", fffd(1) + "x"},
      {"\xF0\x9F\xC3\xA9", fffd(1) + "\xC3\xA9"},
      {"\xE2\x82\xE2\x82\xAC", fffd(1) + "\xE2\x82\xAC"},
      {"\xF1\x80\x80\xE1\x80", fffd(2)},
      // Overlong forms: the lead byte cannot start them, so every byte stands alone.
      {"\xC0\x80", fffd(2)},
      {"\xC0\xAF", fffd(2)},
      {"\xC1\xBF", fffd(2)},
      {"\xE0\x80\x80", fffd(3)},
      {"\xE0\x80\xAF", fffd(3)},
      {"\xE0\x9F\xBF", fffd(3)},
      {"\xF0\x8F\xBF\xBF", fffd(4)},
      // UTF-16 surrogates.
      {"\xED\xA0\x80", fffd(3)},
      {"\xED\xBF\xBF", fffd(3)},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF, the last one before them
      // Past U+10FFFF, and bytes that never occur in UTF-8.
      {"\xF4\x90\x80\x80", fffd(4)},
      {"\xF5\x80\x80\x80", fffd(4)},
      {"\xF5", fffd(1)},
      {"\xF8\x88\x80\x80\x80", fffd(5)},
      {"\xFE\xFF", fffd(2)},
      {"\xFF", fffd(1)},
      // Lone continuation bytes.
      {"a\x80" "b", "a" + fffd(1) + "b"},
      {"\x80\xBF", fffd(2)},
      // Ill-formed bytes after a long ASCII run (the ASCII fast path).
      {"0123456789abcdef\xFF", "0123456789abcdef" + kFffd},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(Utf8, DecodingStepsOverTheMaximalSubpart) {
  struct Case {
    std::string_view in;
    char32_t want;
    std::size_t advance;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xE2\x82", kInvalidCodePoint, 2},        // truncated: one maximal subpart
      {"\xF0\x9F\x98x", kInvalidCodePoint, 3},
      {"\xC3\x28", kInvalidCodePoint, 1},        // bad continuation
      {"\xC0\x80", kInvalidCodePoint, 1},        // overlong NUL
      {"\xE0\x80\xAF", kInvalidCodePoint, 1},    // overlong slash
      {"\xED\xA0\x80", kInvalidCodePoint, 1},    // surrogate
      {"\xF4\x90\x80\x80", kInvalidCodePoint, 1},  // past U+10FFFF
      {"\xF5\x80", kInvalidCodePoint, 1},
      {"\x80", kInvalidCodePoint, 1},             // lone continuation
      {"\xFF", kInvalidCodePoint, 1},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(decode_utf8(c.in, pos), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(pos, c.advance) << testing::PrintToString(c.in);
    const auto seq = decode_utf8_at(c.in, 0);
    EXPECT_EQ(seq.length, c.advance);
    EXPECT_EQ(seq.well_formed, c.want != kInvalidCodePoint);
    EXPECT_EQ(seq.cp, c.want == kInvalidCodePoint ? U'\uFFFD' : c.want);
  }
  std::size_t end = 1;
  EXPECT_EQ(decode_utf8("a", end), kInvalidCodePoint);
  EXPECT_EQ(end, 1u);
}

// A text cut at a byte limit ends within a character: the bytes of it that are there are
// the tail; bytes that begin no character, or begin one wrongly, are none.
TEST(Utf8, UnfinishedTails) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0},          {"abc", 0},          {"a\xc3", 1},        {"a\xc3\xa9", 0},       {"\xe2\x82", 2},
      {"\xe2\x82\xac", 0}, {"\xf0\x9f\x98", 3}, {"\xf0\x9f\x98\x80", 0}, {"\x80\x80\x80", 0},
      {"a\xff", 0},     {"a\xc0", 0},        {"a\xf5\x80", 0},     {"a\xe0\x80", 0},      {"a\xed\xa0", 0},
      {"a\xe0\xa0", 2}, {"a\xf4\x8f\xbf", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(unfinished_utf8_tail(c.text), c.want) << testing::PrintToString(c.text);
}

}  // namespace
