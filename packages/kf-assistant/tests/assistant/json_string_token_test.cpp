// Quoted strings read out of a text that may or may not be JSON.

#include <gtest/gtest.h>

#include "assistant/json_string_token.hpp"

namespace {

using namespace kf_core::assistant::detail;

TEST(JsonStringToken, DecodesLikeAReaderWouldSee) {
  struct Case {
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0067hp_\u00e9\u20AC")", "ghp_\u00e9\u20ac"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud800 lone \udc00")", "\uFFFD lone \uFFFD"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("C:\tmp\x \u12")", "C:\tmp\\x \\u12"},
      {R"("")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_string_token(c.token), c.want) << c.token;
}

TEST(JsonStringToken, EndsAtTheFirstUnescapedQuote) {
  EXPECT_EQ(string_token_end(R"(x "a\"b" y)", 2), 8u);
  EXPECT_EQ(string_token_end(R"("a\\" y)", 0), 5u);
  EXPECT_EQ(string_token_end(R"("open \")", 0), std::string_view::npos);
}

}  // namespace
