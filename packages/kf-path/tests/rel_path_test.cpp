/*
 * Checks canonicalize_rel_path through a table of inputs with the exact kind expected, then a
 * sweep over printable ASCII, the two length limits and invalid UTF-8. Many rows break more than
 * one rule, so the table also pins the order of the checks; moving a check in the code shows up
 * here as a changed kind.
 */
#include <gtest/gtest.h>

#include <string>

#include "kf_path/rel_path.hpp"

namespace kf_path {
namespace {

// The input is a std::string and not a C string, so that a row can contain an embedded NUL.
struct Case {
  std::string in;
  std::optional<ViolationKind> want;  // nullopt: accepted
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(CanonicalizeRelPath, KindsTable) {
  using K = ViolationKind;
  // Neighbouring rows mark where one rule ends and the next begins: "a%2" is Traversal but "a%2Fb"
  // is DoubleEncode, and "a." is Traversal but "con." is ReservedName.
  const std::vector<Case> cases = {
      {"", K::Traversal},
      {"   ", K::Traversal},
      {"\u3000\u00A0", K::Traversal},  // Unicode white space only
      {".", K::Traversal},
      {" .", K::Traversal},
      {"./a", K::Traversal},
      {"a/../b", K::Traversal},
      {"..", K::Traversal},
      {"a/", K::Traversal},
      {"a//b", K::Traversal},
      {"a.", K::Traversal},
      {"a ", K::Traversal},
      {"notes(1).txt", K::Traversal},
      {"100%", K::Traversal},
      {"a%2", K::Traversal},
      {"\u0441on", K::Traversal},                    // Cyrillic es: not ASCII
      {"\uFF43\uFF4F\uFF4E", K::Traversal},           // fullwidth "con": folds to letters only
      {"com\u00B9", K::Traversal},                    // superscript one: not ASCII
      {"e\u0301", K::Traversal},                      // NFD: composes to a non-ASCII letter
      {"\ta", K::NullByte},
      {"a\tb", K::NullByte},
      {std::string("a\0b", 3), K::NullByte},
      {"a\x7f", K::NullByte},
      {"a%2Fb", K::DoubleEncode},
      {"%41", K::DoubleEncode},
      {"..%2f..", K::DoubleEncode},
      {"a\uFF0Fb", K::NfkcFold},  // fullwidth solidus
      {"a\u2026b", K::NfkcFold},  // horizontal ellipsis
      {"a\uFE52b", K::NfkcFold},  // small full stop
      {"a\uFF3Cb", K::NfkcFold},  // fullwidth reverse solidus
      {"a\\b", K::Backslash},
      {"C:x", K::DriveOrUnc},
      {"c:/x", K::DriveOrUnc},
      {"1:x", K::DriveOrUnc},
      {"a/b:c", K::DriveOrUnc},
      {"//srv/x", K::DriveOrUnc},
      {"/etc", K::AbsolutePath},
      {"/", K::AbsolutePath},
      {"CON", K::ReservedName},
      {"con.txt", K::ReservedName},
      {"Com1.tar.gz", K::ReservedName},
      {"lpt9", K::ReservedName},
      {"con.", K::ReservedName},
      {"dir/nul", K::ReservedName},
      {"aux ", K::ReservedName},  // trailing spaces are stripped before the name test
      {"aux .txt", std::nullopt},  // stem "aux " is no device name
      {"console", std::nullopt},
      {"con_x", std::nullopt},
      {".con", std::nullopt},
      {" a/b", std::nullopt},
      {"My File.txt", std::nullopt},
      {"notes/a.md", std::nullopt},
      {"a-b_c.d/e", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = canonicalize_rel_path(c.in);
    if (!c.want) {
      // GoogleTest evaluates the streamed message only on failure, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(got.has_value()) << "input: " << c.in << " got " << got.error().message();
      // Accepted rows must come back byte for byte, including the leading space of " a/b".
      EXPECT_EQ(*got, c.in);
    } else {
      ASSERT_FALSE(got.has_value()) << "input: " << c.in;
      EXPECT_EQ(got.error().kind, *c.want) << "input: " << c.in << " got " << got.error().message();
      // These checks judge the text as a whole and fill in neither a segment nor a detail.
      EXPECT_FALSE(got.error().segment);
      EXPECT_FALSE(got.error().detail);
    }
  }
}

// The character stands between two 'x' so that the rules for leading and trailing characters stay
// out of play. '/' passes because "x/x" is two good components, and '%' cannot form an escape
// because 'x' is no hexadecimal digit.
TEST(CanonicalizeRelPath, AsciiCharacterSetIsExact) {
  for (int c = 0x20; c < 0x7F; ++c) {
    std::string in = std::string("x") + static_cast<char>(c) + "x";
    bool allowed = std::isalnum(c) || c == ' ' || c == '-' || c == '.' || c == '_' || c == '/';
    auto got = canonicalize_rel_path(in);
    EXPECT_EQ(got.has_value(), allowed) << "char " << c;
  }
}

TEST(CanonicalizeRelPath, LengthLimitsAtTheBoundary) {
  EXPECT_TRUE(canonicalize_rel_path(repeat('a', 255)).has_value());
  EXPECT_EQ(canonicalize_rel_path(repeat('a', 256)).error().kind, ViolationKind::Traversal);

  // Four components of 255 bytes and three separators: 1023 bytes; one more byte each way.
  std::string base = repeat('a', 255) + "/" + repeat('b', 255) + "/" + repeat('c', 255) + "/" + repeat('d', 254);
  // 3 * 255 + 254 bytes and three slashes make 1022. Appending "/e" gives exactly 1024 and "/ef"
  // gives 1025, while each component stays within 255, so only the total length can cause the
  // refusal.
  ASSERT_EQ(base.size(), 1022u);
  EXPECT_TRUE(canonicalize_rel_path(base + "/e").has_value());  // 1024 bytes
  auto over = canonicalize_rel_path(base + "/ef");                // 1025 bytes
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ViolationKind::Traversal);
}

TEST(CanonicalizeRelPath, InvalidUtf8IsRefusedAsTraversal) {
  // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part of
  // the \xff escape.
  auto got = canonicalize_rel_path("a\xff" "b");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ViolationKind::Traversal);
}

}  // namespace
}  // namespace kf_path
