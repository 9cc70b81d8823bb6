#include <gtest/gtest.h>

#include "kf_path/unicode_fold.hpp"

namespace kf_path {
namespace {

TEST(CaseNormalizeForFs, FullLowerCaseMapping) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"ABC.Txt", "abc.txt"},
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"\u0130", "i\u0307"},            // one character becomes two
      {"\u03A3\u03A3", "\u03C3\u03C3"}, // no final-sigma context rule
      {"\u00DF", "\u00DF"},
      {"//Volumes/Data/Proj", "//volumes/data/proj"},
  };
  for (const auto& c : cases) EXPECT_EQ(case_normalize_for_fs(c.in), c.want) << c.in;
}

TEST(CaseNormalizeForFs, KeepsInvalidBytes) { EXPECT_EQ(case_normalize_for_fs("A\xff" "B"), "a\xff" "b"); }

TEST(FoldsToSeparator, CompatibilityCharacters) {
  EXPECT_TRUE(folds_to_separator(U'\uFF0F'));   // fullwidth solidus
  EXPECT_TRUE(folds_to_separator(U'\uFF3C'));   // fullwidth reverse solidus
  EXPECT_TRUE(folds_to_separator(U'\u2024'));   // one dot leader
  EXPECT_TRUE(folds_to_separator(U'\u2026'));   // horizontal ellipsis
  EXPECT_TRUE(folds_to_separator(U'\uFF0E'));   // fullwidth full stop
  EXPECT_FALSE(folds_to_separator(U'.'));
  EXPECT_FALSE(folds_to_separator(U'/'));
  EXPECT_FALSE(folds_to_separator(U'\uFF43'));  // fullwidth c folds to a letter
  EXPECT_FALSE(folds_to_separator(U'\u00E9'));
}

}  // namespace
}  // namespace kf_path
