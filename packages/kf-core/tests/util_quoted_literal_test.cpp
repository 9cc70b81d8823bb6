#include "kf_core/util/quoted_literal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kf_core/net/http.hpp"
#include "kf_core/util/json.hpp"

namespace kf_core::util {
namespace {

TEST(QuotedLiteral, EscapesWhatWouldNotShow) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"a/b", R"("a/b")"},
      {"a\\b", R"("a\\b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"it's", R"("it's")"},
      {"\x01\x7F", R"("\u{1}\u{7f}")"},
      {"e\u0301", "\"e\\u{301}\""},
      {"\u202E", "\"\\u{202e}\""},
      {"\u200B", "\"\\u{200b}\""},
      {"a\u00A0b", "\"a\\u{a0}b\""},
      {"a b", "\"a b\""},
      {"\u00E9\u65E5\U0001F600", "\"\u00E9\u65E5\U0001F600\""},
      {"\U0001F44D\U0001F3FD", "\"\U0001F44D\U0001F3FD\""},
      {"\xFF", "\"\uFFFD\""},
      {"\xC2\x85", R"("\u{85}")"},  // a C1 control
      {"\u00AD", R"("\u{ad}")"},     // soft hyphen, a format character
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.in), c.want) << c.in;
}

// Every message that shows a received text quotes it the same way: a JSON value's
// description and a bad status line escape NUL, C1 controls and invisible characters too.
TEST(QuotedLiteral, MessagesQuoteTheSameWay) {
  const std::string odd = std::string("a\0b\xC2\x85\u200B", 8);
  const std::string want = R"("a\0b\u{85}\u{200b}")";
  EXPECT_EQ(json::describe(json::Value(odd)), "string " + want);
  auto head = net::http::parse_response_head(odd, "h");
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().message(), "invalid response from h: bad status line: " + want);
}

}  // namespace
}  // namespace kf_core::util
