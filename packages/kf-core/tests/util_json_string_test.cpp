// JSON string tokens read straight from text: by the strict readers, which refuse what JSON
// does not allow, and by the scanners of text that may be no JSON, which read it as a reader
// would see it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kf_core/util/json_string.hpp"

namespace {

using kf_core::util::json::read_string_token;

struct TokenCase {
  std::string token;
  std::string want;  // the text, lenient where the token is not JSON
  bool well_formed;
};

// JSON allows in a string any character but '"', '\\' and the controls U+0000 to U+001F,
// the escapes \" \\ \/ \b \f \n \r \t and \u with four hex digits. A \u escape of a
// surrogate without its pair stands for no character; like every interoperable reader,
// the strict readers refuse it, and a lenient scan reads it as U+FFFD.
const TokenCase kTokenCases[] = {
    {R"("plain")", "plain", true},
    {R"("")", "", true},
    {R"("a\"b\\c\/d")", "a\"b\\c/d", true},
    {R"("\b\f\n\r\t")", "\b\f\n\r\t", true},
    {R"("\u0067hp_\u00e9\u20AC")", "ghp_\u00e9\u20ac", true},
    {R"("\ud83d\ude00")", "\U0001F600", true},
    {R"("\u0000")", std::string("\0", 1), true},
    {"\"caf\xC3\xA9 and a longer run of plain text\"", "caf\xC3\xA9 and a longer run of plain text", true},
    {R"("\ud800 lone \udc00")", "\uFFFD lone \uFFFD", false},
    {R"("\ud800\u0041")", "\uFFFDA", false},
    {R"("\udbff\udbff\udc00")", "\uFFFD\U0010FC00", false},
    {R"("C:\tmp\x \u12")", "C:\tmp\\x \\u12", false},
    {R"("\u12")", "\\u12", false},
    {"\"tab\there\"", "tab\there", false},
    {"\"a long line that ends\nin a raw newline\"", "a long line that ends\nin a raw newline", false},
};

TEST(JsonStringToken, ReadsTextAndTellsWhetherItIsJson) {
  for (const TokenCase& c : kTokenCases) {
    std::string text;
    const auto token = read_string_token(c.token, 0, &text);
    EXPECT_EQ(token.end, c.token.size()) << c.token;
    EXPECT_EQ(text, c.want) << c.token;
    EXPECT_EQ(token.well_formed, c.well_formed) << c.token;
    // Without a place for the text the token still ends in the same place.
    EXPECT_EQ(read_string_token(c.token, 0).end, c.token.size()) << c.token;
  }
}

TEST(JsonStringToken, EndsAtTheFirstUnescapedQuote) {
  struct EndCase {
    std::string_view text;
    std::size_t open;
    std::size_t want;
  };
  const EndCase cases[] = {
      {R"(x "a\"b" y)", 2, 8},
      {R"("a\\" y)", 0, 5},
      {R"("\u" rest)", 0, 4},
      {R"("open \")", 0, std::string_view::npos},
      {R"("open \)", 0, std::string_view::npos},
      {R"("open)", 0, std::string_view::npos},
  };
  for (const EndCase& c : cases) {
    const auto token = read_string_token(c.text, c.open);
    EXPECT_EQ(token.end, c.want) << c.text;
    if (c.want == std::string_view::npos) {
      EXPECT_FALSE(token.well_formed) << c.text;
    }
  }
}

}  // namespace
