#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace {

using namespace kelpforge_pty_core::text;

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
