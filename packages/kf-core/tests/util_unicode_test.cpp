#include <string>

#include <gtest/gtest.h>

#include "kf_core/util/unicode.hpp"

namespace {

using kf_core::util::is_blank;
using kf_core::util::is_unicode_white_space;
using kf_core::util::trim_white_space;

TEST(Unicode, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_unicode_white_space(cp)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (const char32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                            0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Look-alikes that are not White_Space.
  for (const char32_t cp : {0x08, 0x0E, 0x1C, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3164}) {
    EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Unicode, TrimsWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \tabc\n", "abc"},
      {"\xc2\xa0" "abc" "\xc2\xa0", "abc"},              // no-break spaces
      {"\xe3\x80\x80" "a b" "\xe2\x80\xa8", "a b"},      // ideographic space, line separator
      {"\xc2\x85" "x" "\xe2\x80\xaf\xe2\x81\x9f", "x"},  // next line, narrow nbsp, math space
      {"   ", ""},
      {"\xe1\x9a\x80\xe2\x80\x80", ""},
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},          // zero width space stays
      {" \xff ", "\xff"},                                  // invalid UTF-8 is not white space
      {" \xc2", "\xc2"},                                   // truncated sequence stays
      {"a\xc2\xa0", "a"},
      {"a\x80\x80\x80\xe3\x80\x80 ", "a\x80\x80\x80"},  // stray continuation bytes before a space stay
      {"a\xe3\x80", "a\xe3\x80"},                          // a space cut short is no space
      {"a\xc2\xa0\xe2\x80\x8b", "a\xc2\xa0\xe2\x80\x8b"},  // white space inside stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.want) << c.in;
  }
}

TEST(Unicode, BlankMeansEmptyOrOnlyWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\v\f\r\n"));
  EXPECT_TRUE(is_blank("\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
                       "\xE2\x81\x9F\xE3\x80\x80"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero width space is no White_Space
  EXPECT_FALSE(is_blank("\xE1\xA0\x8E"));  // nor the Mongolian vowel separator
  EXPECT_FALSE(is_blank("\x1C"));
  EXPECT_FALSE(is_blank(" \xFF "));
  EXPECT_FALSE(is_blank(" a "));
  // Where the first character that is not white space comes, and how it is broken.
  for (const std::string_view text : {"\x08", "\x0E", "\x7F", "  \xC2", "\xE2\x80", "\xE3\x80\x80\xE3\x80",
                                      "\xC0\xA0", "\xED\xA0\x80", "\t\n\xF0\x9F\x98\x80"}) {
    EXPECT_FALSE(is_blank(text)) << text;
    EXPECT_FALSE(trim_white_space(text).empty()) << text;
  }
}

}  // namespace
