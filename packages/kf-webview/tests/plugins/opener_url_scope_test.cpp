/*
 * Tests the opener's URL scope as plain functions, with no application or window. Permission
 * values become entries, the entries form the allow and deny lists of a UrlScope, and
 * check_open_url holds a URL and an optional program name against them. It gives a value when the
 * URL is admitted and an error text when it is not. Mail addresses pass one more check, for
 * attachment fields, which is also tested on its own.
 */
#include "kf_webview/plugins/opener/url_scope.hpp"

#include <gtest/gtest.h>

namespace kf_webview::plugins::opener {
namespace {

// Wraps each pattern as a "url" permission value, the form in which grants arrive. The entry is
// dereferenced unchecked, so pass only patterns that url_entry_from accepts. Entries built here
// name no program.
UrlScope scope_of(std::initializer_list<const char*> allow, std::initializer_list<const char*> deny = {}) {
  UrlScope s;
  for (const char* p : allow) s.allow.push_back(*url_entry_from(acl::PermissionValue::single("url", p)));
  for (const char* p : deny) s.deny.push_back(*url_entry_from(acl::PermissionValue::single("url", p)));
  return s;
}

TEST(OpenerUrlScope, WholeUrlMatchAgainstHostPatterns) {
  const auto scope = scope_of({"https://app.example.ai/*", "https://accounts.google.com/*", "mailto:*"});
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://app.example.ai/desktop/sign-in?state=1", true},
      {"https://app.example.ai/", true},
      {"https://accounts.google.com/o/oauth2/v2/auth", true},
      {"mailto:someone@example.com", true},
      {"mailto:someone@example.com?subject=Hi&body=there", true},
      {"http://app.example.ai/desktop", false},                 // plain http
      {"https://app.example.ai", false},                        // no path
      {"https://app.example.ai.evil.com/x", false},             // host suffix
      {"https://evilapp.example.ai/x", false},                  // host prefix
      {"https://app.example.ai@evil.com/x", false},             // userinfo trick
      {"https://user@app.example.ai/x", false},                 // userinfo before the host
      {"https://app.example.ai:443/x", false},                  // explicit port
      {"HTTPS://APP.EXAMPLE.AI/x", false},                      // patterns are case-sensitive
      {"https://evil.com/https://app.example.ai/x", false},     // allowed text later in the URL
      {"javascript:alert(1)//https://app.example.ai/", false},  // other scheme
      {"file:///etc/passwd", false},
      {"https://app.example.ai/a\nb", false},                   // control byte
      {"https://app.example.ai/a\x7f", false},
      {"", false},
      {"http://127.0.0.1:5173/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_open_url(scope, c.url, std::nullopt).has_value(), c.allowed) << c.url;
  }
}

TEST(OpenerUrlScope, RefusesWhenAProgramIsNamedAndNoEntryAdmitsIt) {
  const auto scope = scope_of({"https://app.example.ai/*"});
  // The URL fits the pattern, but an entry without a program does not cover a call that names one.
  EXPECT_FALSE(check_open_url(scope, "https://app.example.ai/x", std::string("firefox")));
  UrlScope with_app = scope;
  // An entry with a program admits that program alone. Another name fails, and so does a call
  // without a name, which would leave the choice of program open.
  with_app.allow.push_back({"https://docs.example.ai/*", std::string("firefox")});
  EXPECT_TRUE(check_open_url(with_app, "https://docs.example.ai/x", std::string("firefox")));
  EXPECT_FALSE(check_open_url(with_app, "https://docs.example.ai/x", std::string("chromium")));
  EXPECT_FALSE(check_open_url(with_app, "https://docs.example.ai/x", std::nullopt));
}

TEST(OpenerUrlScope, DenyBeatsAllow) {
  const auto scope = scope_of({"https://app.example.ai/*"}, {"https://app.example.ai/admin/*"});
  EXPECT_TRUE(check_open_url(scope, "https://app.example.ai/home", std::nullopt));
  // This URL fits both the allow pattern and the narrower deny pattern, and the deny wins. The
  // text is the same as for a URL that no entry allows, so the caller cannot tell the two apart.
  auto refused = check_open_url(scope, "https://app.example.ai/admin/x", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url https://app.example.ai/admin/x");
}

TEST(OpenerUrlScope, EmptyScopeAdmitsNothing) {
  EXPECT_FALSE(check_open_url(UrlScope{}, "https://app.example.ai/", std::nullopt));
}

TEST(OpenerUrlScope, MailtoWithAttachmentIsRefused) {
  const auto scope = scope_of({"mailto:*"});
  // The field name counts in any letter case, after "?", "&" or ";", with a space before it, and
  // percent-encoded. One decoding is not enough: "%2561ttach" becomes "%61ttach" and only then
  // "attach".
  const char* refused[] = {
      "mailto:a@b.c?attach=/etc/passwd",
      "mailto:a@b.c?subject=x&attachment=%2Fhome%2Fu%2F.ssh%2Fid_ed25519",
      "mailto:a@b.c?ATTACH=/x",
      "mailto:a@b.c?%61ttach=/x",
      "mailto:a@b.c?%2561ttach=/x",
      "MAILTO:a@b.c?body=x;attach=/x",
      "mailto:a@b.c?body=1& attach=/x",
  };
  for (const char* url : refused) {
    // Asserted apart from the scope check because the "MAILTO:" row would be refused anyway:
    // patterns are case-sensitive.
    EXPECT_TRUE(mailto_has_attachment(url)) << url;
    EXPECT_FALSE(check_open_url(scope, url, std::nullopt)) << url;
  }
  // Only field names matter. The word may stand in the address or in a value, and in
  // "body=attachment=1" the name ends at the first "=", so the field is "body".
  const char* allowed[] = {"mailto:a@b.c", "mailto:a@b.c?subject=attach%20me", "mailto:attach@b.c",
                           "mailto:a@b.c?body=attachment=1"};
  for (const char* url : allowed) {
    EXPECT_FALSE(mailto_has_attachment(url)) << url;
    EXPECT_TRUE(check_open_url(scope, url, std::nullopt)) << url;
  }
}

TEST(OpenerUrlScope, EntriesComeFromUrlMaps) {
  EXPECT_TRUE(url_entry_from(acl::PermissionValue::single("url", "mailto:*")));
  EXPECT_FALSE(url_entry_from(acl::PermissionValue::single("path", "/x")));
  // A bare string has no "url" key, so it gives no entry even though its text would be a valid
  // pattern.
  EXPECT_FALSE(url_entry_from(acl::PermissionValue{std::string("mailto:*")}));
}

}  // namespace
}  // namespace kf_webview::plugins::opener
