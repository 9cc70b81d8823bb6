#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "text/utf8.hpp"

namespace {

using namespace kelpforge_pty_core::text;

TEST(Utf8, CombiningMarksAreTheThreeCategories) {
  // U+0301 (Mn), U+0903 (Mc), U+20DD (Me)
  for (const std::uint32_t cp : std::initializer_list<std::uint32_t>{0x0301, 0x0903, 0x20DD}) EXPECT_TRUE(is_combining_mark(cp)) << std::hex << cp;
  for (const std::uint32_t cp : std::initializer_list<std::uint32_t>{'a', 0xE9, 0x4E2D, 0x200B}) EXPECT_FALSE(is_combining_mark(cp)) << std::hex << cp;
}

TEST(Utf8, FormatCharactersAreEveryCf) {
  // Default-ignorable ones and the others (drawn or not) alike.
  for (const std::uint32_t cp : std::initializer_list<std::uint32_t>{0xAD, 0x200B, 0x200D, 0x2060, 0xFEFF, 0xE0041, 0x0600, 0xFFF9, 0xFFFB, 0x13430, 0x1343F, 0x110BD})
    EXPECT_TRUE(is_format_character(cp)) << std::hex << cp;
  // Ignorables of other categories (U+3164 HANGUL FILLER), White_Space, letters, marks.
  for (const std::uint32_t cp : std::initializer_list<std::uint32_t>{'a', 0x3164, 0x202F, 0x0301, 0xFFFC}) EXPECT_FALSE(is_format_character(cp)) << std::hex << cp;
}

}  // namespace
