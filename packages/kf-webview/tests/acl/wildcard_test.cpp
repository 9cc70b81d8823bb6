/*
 * Runs wildcard_match over a table of pattern, text and verdict, where the pattern has to cover
 * the text from its first character to its last. A second case gives it a pattern with many stars
 * and a long text that cannot match.
 */
#include "kf_webview/acl/wildcard.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kf_webview::acl {
namespace {

struct Case {
  std::string_view pattern;
  std::string_view text;
  bool want;
};

TEST(WildcardMatch, MatchesWholeTextWithStarForAnyRun) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"hoist-*", "hoist-", true},
      {"hoist-*", "hoist-a/b", true},
      {"hoist-*", "hoist", false},
      {"https://app.example/*", "https://app.example/", true},
      {"https://app.example/*", "https://app.example/a/b?c#d", true},
      {"https://app.example/*", "https://app.example", false},
      {"https://app.example/*", "https://app.example.evil/x", false},
      {"https://app.example/*", "https://app.example@evil/x", false},
      {"https://app.example/*", "http://app.example/x", false},
      {"https://app.example/*", "xhttps://app.example/x", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a?c", "abc", false},  // only "*" is special
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.want) << c.pattern << " vs " << c.text;
  }
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // The text holds no b, so the match must fail, but only the last literal shows it. A matcher
  // that tried every way of sharing 20000 letters among the stars would practically never return;
  // no time is asserted, so that would show as a hang.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*b";
  const std::string text(20000, 'a');
  EXPECT_FALSE(wildcard_match(pattern, text));
}

}  // namespace
}  // namespace kf_webview::acl
