#include "gtk/origin_policy.hpp"

#include <gtest/gtest.h>

namespace kf_webview::gtk {
namespace {

struct Case {
  std::string_view url;
  bool own;
  bool navigable;
  bool opener;
};

TEST(OriginPolicy, ClassifiesAddresses) {
  const Case cases[] = {
      {"kfapp://localhost", true, true, false},
      {"kfapp://localhost/", true, true, false},
      {"kfapp://localhost/index.html?x=1#top", true, true, false},
      {"KFAPP://LOCALHOST/index.html", true, true, false},
      {"kfapp://localhost.evil.example/", false, false, false},
      {"kfapp://localhost@evil.example/", false, false, false},
      {"kfapp://other/", false, false, false},
      {"about:blank", false, true, false},
      {"about:srcdoc", false, true, false},
      {"about:config", false, false, false},
      {"data:text/html,<p>x</p>", false, true, false},
      {"blob:kfapp://localhost/5f1c", false, true, false},
      {"blob:https://evil.example/5f1c", false, false, false},
      {"https://app.kelpforge.ai/", false, false, true},
      {"http://example.com/", false, false, true},
      {"mailto:someone@example.com", false, false, true},
      {"tel:+3312345678", false, false, true},
      {"file:///etc/passwd", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_own_origin(c.url), c.own);
    EXPECT_EQ(is_allowed_navigation(c.url), c.navigable);
    EXPECT_EQ(is_opener_address(c.url), c.opener);
  }
}

TEST(OriginPolicy, TargetOfOwnAddresses) {
  EXPECT_EQ(own_origin_target("kfapp://localhost"), "/");
  EXPECT_EQ(own_origin_target("kfapp://localhost/rdp/hoist.html?s=1"), "/rdp/hoist.html?s=1");
  EXPECT_EQ(own_origin_target("https://example.com/x"), "");
}

}  // namespace
}  // namespace kf_webview::gtk
