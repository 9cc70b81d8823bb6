/*
 * Checks the decisions taken on addresses: which belong to the application's own origin, which a
 * frame may load, which go to an external opener, and what happens to the top frame at each step
 * of a load. Frame permissions come from a content security policy, first reduced to its list of
 * frame sources and then matched against an address. Most cases are tables whose near misses
 * differ from an accepted address in one part, such as a longer host or a different port. The last
 * case repeats some comparisons under another locale.
 */
#include "gtk/origin_policy.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_webview::gtk {
namespace {

// An address and the three independent answers expected for it. All three may be false, which
// means it is neither loaded nor handed to an opener.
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

// Sub-frames may hold blank, data and blob documents; the top frame holds the own origin's only.
TEST(OriginPolicy, TopFrameKeepsToTheOwnOrigin) {
  using enum TopFrameStep;
  using enum TopFrameAction;
  // The step matters as much as the address, since the same unwanted address needs a different
  // remedy at each one.
  struct TopCase {
    TopFrameStep step;
    std::string_view url;
    TopFrameAction want;
  };
  // At Response the load can still be refused; once Committed the document is already in place, so
  // the only remedy is to go back to the page. Thus "about:blank" gives Refuse and then
  // ReturnToPage, although a sub-frame may hold it.
  const TopCase cases[] = {
      {Response, "kfapp://localhost/index.html", Proceed},
      {Committed, "kfapp://localhost/index.html#/projects", Proceed},
      {Committed, "KFAPP://LOCALHOST/", Proceed},
      {Response, "blob:kfapp://localhost/5f1c", Refuse},
      {Committed, "blob:kfapp://localhost/5f1c", ReturnToPage},
      {Response, "about:blank", Refuse},
      {Committed, "about:blank", ReturnToPage},
      {Committed, "about:srcdoc", ReturnToPage},
      {Committed, "data:text/html,<p>x</p>", ReturnToPage},
      {Response, "https://api.example.ai/", Refuse},
      {Committed, "kfapp://localhost.evil.example/", ReturnToPage},
      {Committed, "", ReturnToPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(top_frame_action(c.step, c.url), c.want);
  }
}

TEST(OriginPolicy, FrameSourcesComeFromThePolicysFrameDirective) {
  // Quoted keywords such as 'self' are kept in the list as they are; giving them a meaning is left
  // to whoever uses the list.
  EXPECT_EQ(frame_sources("default-src 'self'; frame-src 'self' https://a.example https://b.example; img-src https:"),
            (std::vector<std::string>{"'self'", "https://a.example", "https://b.example"}));
  // Without frame-src, child-src and then default-src govern frames.
  EXPECT_EQ(frame_sources("default-src 'self' https://d.example; child-src https://c.example"),
            (std::vector<std::string>{"https://c.example"}));
  EXPECT_EQ(frame_sources("default-src 'self' https://d.example;script-src 'self'"),
            (std::vector<std::string>{"'self'", "https://d.example"}));
  // Directive names are matched without regard to case, and repeated spaces or a trailing
  // semicolon add no empty entries.
  EXPECT_EQ(frame_sources("FRAME-SRC  https://x.example ;"), (std::vector<std::string>{"https://x.example"}));
  EXPECT_TRUE(frame_sources("").empty());
  EXPECT_TRUE(frame_sources("script-src 'self'").empty());
}

TEST(OriginPolicy, FrameSourceMatching) {
  const std::vector<std::string> sources{"'self'", "https://api.example.ai", "https://*.frames.example",
                                         "http://plain.example:8080", "wss://socket.example", "'none'"};
  struct FrameCase {
    std::string_view url;
    bool allowed;
  };
  const FrameCase cases[] = {
      {"https://api.example.ai/", true},
      {"https://api.example.ai", true},
      {"https://API.Example.AI/embed?x=1#y", true},
      {"https://api.example.ai:443/embed", true},
      {"https://api.example.ai:8443/embed", false},
      {"http://api.example.ai/", false},
      {"https://api.example.ai.evil.example/", false},
      {"https://evil.example/?https://api.example.ai/", false},
      {"https://api.example.ai@evil.example/", false},
      {"https://evil.example#@api.example.ai", false},
      {"https://x.frames.example/", true},
      {"https://a.b.frames.example/", true},
      {"https://frames.example/", false},
      {"https://plain.example:8080/", true},  // an http source admits its https form
      {"http://plain.example:8080/", true},
      {"http://plain.example/", false},
      {"https://socket.example/", false},
      {"kfapp://localhost/", false},  // the own origin is the caller's business
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"", false},
      {"https://", false},
      {"https:///path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(frame_source_allows(sources, c.url), c.allowed) << c.url;
  // An empty list admits nothing, so a policy without any governing directive allows no foreign
  // frame.
  EXPECT_FALSE(frame_source_allows({}, "https://api.example.ai/"));
  const std::vector<std::string> any_https{"https:"};
  // The star stands for any host but not for any scheme: data: stays refused.
  const std::vector<std::string> any_web{"*"};
  EXPECT_TRUE(frame_source_allows(any_https, "https://anything.example/"));
  EXPECT_FALSE(frame_source_allows(any_https, "http://anything.example/"));
  EXPECT_TRUE(frame_source_allows(any_web, "https://anything.example/"));
  EXPECT_FALSE(frame_source_allows(any_web, "data:text/html,x"));
}

// Returns path and query together, "/" when the address ends at the host, and an empty string for
// a foreign origin.
TEST(OriginPolicy, TargetOfOwnAddresses) {
  EXPECT_EQ(own_origin_target("kfapp://localhost"), "/");
  EXPECT_EQ(own_origin_target("kfapp://localhost/rdp/hoist.html?s=1"), "/rdp/hoist.html?s=1");
  EXPECT_EQ(own_origin_target("https://example.com/x"), "");
}

// GTK sets the user's locale at start-up. Under a Turkish single-byte locale the C library
// folds 'I' to a dotless i, so a comparison that followed the locale would miss "MAILTO:" and
// "HTTPS://APP.KELPFORGE.AI". Scheme and host names fold in ASCII alone.
TEST(OriginPolicy, FoldsCaseAlikeUnderATurkishLocale) {
  const kf_test::TempDir locales("kf-locale");
  // Compiles the locale into a temporary directory, so the test does not depend on what the
  // machine has installed. Where localedef fails, the test is skipped rather than failed.
  const std::string build = "localedef -i tr_TR -f ISO-8859-9 '" + (locales / "tr_TR.ISO-8859-9").string() + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build tr_TR.ISO-8859-9 here";
  // LOCPATH tells the C library where to look for locales, so it must be set before setlocale is
  // called.
  const kf_test::ScopedEnv locpath("LOCPATH", locales.path().string());
  ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);

  const std::vector<std::string> sources = {"https://*.kelpforge.ai"};
  // Both results are stored first and the locale is put back to "C" before anything is asserted,
  // so the checks and later tests in this process do not run under the Turkish rules. Both
  // addresses contain a capital I, the letter that folds differently there.
  const bool opener = is_opener_address("MAILTO:someone@example.com");
  const bool framed = frame_source_allows(sources, "HTTPS://APP.KELPFORGE.AI/");
  std::setlocale(LC_ALL, "C");

  EXPECT_TRUE(opener);
  EXPECT_TRUE(framed);
}

}  // namespace
}  // namespace kf_webview::gtk
