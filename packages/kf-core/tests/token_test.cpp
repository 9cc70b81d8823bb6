/*
 * Pins what BearerToken promises about the secret it holds: which lengths count as valid, which
 * JSON values it accepts, and that a move leaves no second copy. Compile-time assertions rule out
 * copying, formatting and silent conversion to text. The tests then read the text through
 * expose(), move tokens about and inspect the object that was moved from.
 */
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kf_core/token.hpp"
#include "kf_core/util/hex.hpp"

namespace {

using kf_core::token::BearerToken;

static_assert(!std::is_copy_constructible_v<BearerToken>);
static_assert(!std::is_copy_assignable_v<BearerToken>);
static_assert(std::is_nothrow_move_constructible_v<BearerToken>);
static_assert(!fmt::is_formattable<BearerToken>::value, "a token must have no text form");
// Code that wants the text as a string_view has to write expose(); passing the token itself does
// not compile.
static_assert(!std::is_convertible_v<BearerToken, std::string_view>);

bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(BearerToken, LengthIsOneTo8192Bytes) {
  // Construction accepts a text of the wrong length; has_valid_length() is a separate question the
  // caller has to ask.
  EXPECT_FALSE(BearerToken("").has_valid_length());
  EXPECT_TRUE(BearerToken("x").has_valid_length());
  EXPECT_TRUE(BearerToken(std::string(8192, 'a')).has_valid_length());
  EXPECT_FALSE(BearerToken(std::string(8193, 'a')).has_valid_length());
  // Not trimmed: blanks count.
  EXPECT_EQ(BearerToken(" t ").expose(), " t ");
}

TEST(BearerToken, ReadsAnyJsonStringUnchangedAndNothingElse) {
  namespace json = kf_core::util::json;
  const auto token = BearerToken::from_json(json::Value(" secret\n"));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->expose(), " secret\n");
  // An empty string parses, although has_valid_length() is false for it, so reading from JSON does
  // not replace the length check.
  EXPECT_TRUE(BearerToken::from_json(json::Value("")).has_value());
  EXPECT_EQ(BearerToken::from_json(json::Value(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(BearerToken::from_json(json::Value(nullptr)).error(), "invalid type: null, expected a string");
}

TEST(BearerToken, MovingLeavesNothingBehind) {
  const std::string secret(100, 's');
  BearerToken a{std::string_view(secret)};
  BearerToken b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
  EXPECT_EQ(b.expose(), secret);
  BearerToken c("short");
  c = std::move(b);
  EXPECT_EQ(c.expose(), secret);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(BearerToken, TakingAStringWipesTheSource) {
  std::string source = "tok";  // held inline: a move copies the bytes and leaves them behind
  // Address and capacity are taken before the move, because afterwards the string may describe
  // another state. The inline buffer is part of the string object, so it can still be read while
  // source is in scope.
  const char* inline_buffer = source.data();
  const std::size_t capacity = source.capacity();
  BearerToken token(std::move(source));
  EXPECT_EQ(token.expose(), "tok");
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(all_zero(inline_buffer, capacity));
}

TEST(BearerToken, MovingHandsTheTextOverAndKeepsItsDigest) {
  BearerToken token(std::string(50, 'p'));
  // Taken before the move, since the token is empty afterwards.
  const auto digest = token.sha256();
  const BearerToken next = std::move(token);
  EXPECT_EQ(next.expose(), std::string(50, 'p'));
  EXPECT_TRUE(token.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(kf_core::util::hex_lower(digest), kf_core::util::sha256_hex(next.expose()));
}

}  // namespace
