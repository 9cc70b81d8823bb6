/*
 * Checks two text helpers against tables of inputs: truncate(), which cuts at a byte limit without
 * splitting a UTF-8 character and marks the cut with an ellipsis, and urlencode(), which
 * percent-escapes bytes.
 */
#include "kelpforge_rdp_session/api_client/text.hpp"

#include <gtest/gtest.h>

namespace kelpforge_rdp_session::api_client {
namespace {

// The limit counts bytes of the kept text and leaves out the ellipsis. "a" plus é is three bytes,
// so a limit of 2 falls inside é and the cut moves back to 1.
TEST(ApiClientTruncate, KeepsShortTextsAndCutsOnCharacterBoundaries) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const std::string e_acute = "\xC3\xA9";       // 2 bytes
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80"; // 4 bytes
  const Case cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"hello", 5, "hello"},
      {"hello", 4, "hell\u2026"},
      {"hello", 0, "\u2026"},
      {"a" + e_acute, 2, "a\u2026"},            // cut inside é: before it
      {"a" + e_acute, 3, "a" + e_acute},         // exactly the size: whole, no ellipsis
      {euro + euro, 5, euro + "\u2026"},
      {emoji, 3, "\u2026"},                      // no boundary within the limit: empty prefix
      {emoji + "x", 4, emoji + "\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate(c.in, c.max), c.want) << c.in << " / " << c.max;
  }
}

TEST(ApiClientTruncate, ResultIsAtMostThreeBytesOverTheLimit) {
  const std::string text(300, 'x');
  const std::string cut = truncate(text, 256);
  // 256 kept bytes plus the three UTF-8 bytes of the ellipsis.
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(cut.substr(0, 256), std::string(256, 'x'));
  EXPECT_EQ(cut.substr(256), "\u2026");
}

TEST(ApiClientUrlencode, KeepsUnreservedBytesAndEscapesTheRestInUpperCaseHex) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The last case gives its length explicitly, since a view made from the bare literal would end
  // at the zero byte.
  const Case cases[] = {
      {"", ""},
      {"macos", "macos"},
      {"mac os", "mac%20os"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b&c=d/e?f#g%h", "a%2Bb%26c%3Dd%2Fe%3Ff%23g%25h"},
      {std::string_view("\x00\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlencode(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client
