#include <gtest/gtest.h>

#include <string>

#include "kf_core/util/unicode.hpp"
#include "text/utf8.hpp"

namespace {

using namespace kelpforge_pty_core::text;
using kf_core::util::is_blank;

TEST(Utf8, BlankMeansWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\v\f\r\n"));
  EXPECT_TRUE(is_blank("\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
                       "\xE2\x81\x9F\xE3\x80\x80"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero width space is no White_Space
  EXPECT_FALSE(is_blank("\xE1\xA0\x8E"));  // nor the Mongolian vowel separator
  EXPECT_FALSE(is_blank("\x1C"));
  EXPECT_FALSE(is_blank(" \xFF "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Utf8, StripsMarksOfTheThreeCategories) {
  // U+0301 (Mn), U+0903 (Mc), U+20DD (Me)
  EXPECT_EQ(strip_marks_and_format_characters("a\xCC\x81" "b\xE0\xA4\x83" "c\xE2\x83\x9D" "d"), "abcd");
  EXPECT_FALSE(strip_marks_and_format_characters("caf\xC3\xA9 \xE4\xB8\xAD").has_value());
  EXPECT_FALSE(strip_marks_and_format_characters("").has_value());
}

TEST(Utf8, StripsInvisibleFormatCharactersOnly) {
  // U+00AD, U+200B, U+200D, U+2060, U+FEFF, U+E0041 (a tag letter)
  EXPECT_EQ(strip_marks_and_format_characters("a\xC2\xAD" "b\xE2\x80\x8B" "c\xE2\x80\x8D" "d\xE2\x81\xA0" "e\xEF\xBB\xBF"
                                              "f\xF3\xA0\x81\x81" "g"),
            "abcdefg");
  // Format characters that are drawn (U+0600 ARABIC NUMBER SIGN) and ignorables of other
  // categories (U+3164 HANGUL FILLER) stay; so do White_Space and ordinary letters.
  EXPECT_FALSE(strip_marks_and_format_characters("\xD8\x80" "1 \xE3\x85\xA4 \xE2\x80\xAF x").has_value());
  EXPECT_TRUE(is_invisible_format_character(0x200B));
  EXPECT_FALSE(is_invisible_format_character(0x0600));
  EXPECT_FALSE(is_invisible_format_character('a'));
}

}  // namespace
