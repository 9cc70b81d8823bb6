// Route keys, log forms and the deep-link script: pure functions of the link text.
#include "lib/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelpforge_app_lib {
namespace {

// One link with the three answers expected for it. An empty key means that no route could be read
// at all, which differs from a key that was read but is not a known route.
struct RouteCase {
  std::string link;
  std::optional<std::string> key;
  bool forwardable;
  std::string log_form;
};

TEST(DeepLinkRouteKey, Table) {
  // The routes that pass are auth-callback, nav, rdp and open, compared as a whole: "na", "nav-x"
  // and "navigate" all fail. Percent escapes are not decoded, so "%6eav" is not "nav", and a
  // leading space stays part of the key.
  const RouteCase cases[] = {
      {"kelpforge://auth-callback?x=1", "auth-callback", true, "kelpforge://auth-callback"},
      {"KELPFORGE://NAV/projects", "nav", true, "kelpforge://nav"},
      {"Kelpforge://rdp", "rdp", true, "kelpforge://rdp"},
      {"kelpforge:///rdp/abc", "rdp", true, "kelpforge://rdp"},
      {"kelpforge://////open/x", "open", true, "kelpforge://open"},
      {"kelpforge://open#x", "open", true, "kelpforge://open"},
      {"kelpforge://Open?y/z", "open", true, "kelpforge://open"},
      {"kelpforge://nav?next=kelpforge://settings", "nav", true, "kelpforge://nav"},
      {"kelpforge://", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge://?a=b", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge://#nav", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge:////", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge:nav", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge:/nav", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge:/", std::nullopt, false, "kelpforge://<invalid>"},
      {"", std::nullopt, false, "kelpforge://<invalid>"},
      {"https://nav", std::nullopt, false, "kelpforge://<invalid>"},
      {"xkelpforge://nav", std::nullopt, false, "kelpforge://<invalid>"},
      {"kelpforge://navigate", "navigate", false, "kelpforge://navigate"},
      {"kelpforge://settings/x", "settings", false, "kelpforge://settings"},
      {"kelpforge://nav-x", "nav-x", false, "kelpforge://nav-x"},
      {"kelpforge://na", "na", false, "kelpforge://na"},
      {"kelpforge://auth_callback", "auth_callback", false, "kelpforge://auth_callback"},
      {"kelpforge://rdp.", "rdp.", false, "kelpforge://rdp."},
      {"kelpforge://%6eav", "%6eav", false, "kelpforge://%6eav"},
      {"kelpforge:// nav", " nav", false, "kelpforge:// nav"},
      // Non-ASCII letters stay as they are; only A-Z are folded.
      {"kelpforge://\xC3\x96PEN", "\xC3\x96pen", false, "kelpforge://\xC3\x96pen"},
      {"kelpforge://\xC3\xB6pen", "\xC3\xB6pen", false, "kelpforge://\xC3\xB6pen"},
      // Control bytes in a route key are escaped in the log form.
      {"kelpforge://x\n[kf-deep-link] forged", "x\n[kf-deep-link] forged", false,
       "kelpforge://x\\x0a[kf-deep-link] forged"},
      {"kelpforge://a\rb\x7f\x1b", "a\rb\x7f\x1b", false, "kelpforge://a\\x0db\\x7f\\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deep_link_route_key(c.link), c.key) << c.link;
    EXPECT_EQ(is_forwardable_deep_link(c.link), c.forwardable) << c.link;
    // The log form is rebuilt from the key alone, so paths and query values such as a login code
    // stay out of the log.
    EXPECT_EQ(redact_deep_link_for_log(c.link), c.log_form) << c.link;
  }
}

TEST(DeepLinkRouteKey, ForwardableKeepsOrderAndDuplicates) {
  EXPECT_EQ(forwardable_deep_links({"/usr/bin/kelpforge", "--flag", "kelpforge://rdp/1", "kelpforge://x",
                                    "kelpforge://rdp/1", "KELPFORGE://NAV"}),
            (std::vector<std::string>{"kelpforge://rdp/1", "kelpforge://rdp/1", "KELPFORGE://NAV"}));
}

// The fixed parts of the script. The numbers are places in the finished text; places 2, 4 and 6
// take the JSON list.
const std::string kPiece1 = "window.__KF_DEEP_LINK__ = ";
const std::string kPiece3 = ";if (typeof window.__KF_DEEP_LINK_HANDLE__ === 'function') {try { window.__KF_DEEP_LINK_HANDLE__(";
const std::string kPiece5 = "); } catch (_) {}}window.dispatchEvent(new CustomEvent('kf:deep-link', { detail: ";
const std::string kPiece7 = " }));";

// The same JSON goes in three times: as the stored global, as the handler's argument and as the
// event's detail.
std::string script_with(const std::string& j) { return kPiece1 + j + kPiece3 + j + kPiece5 + j + kPiece7; }

// Written out in full without script_with, so the pieces above are not the only statement of what
// the script looks like.
TEST(DeepLinkScript, PlainLink) {
  EXPECT_EQ(build_deep_link_script({"kelpforge://nav/x"}),
            "window.__KF_DEEP_LINK__ = [\"kelpforge://nav/x\"];if (typeof window.__KF_DEEP_LINK_HANDLE__ === "
            "'function') {try { window.__KF_DEEP_LINK_HANDLE__([\"kelpforge://nav/x\"]); } catch (_) {}}"
            "window.dispatchEvent(new CustomEvent('kf:deep-link', { detail: [\"kelpforge://nav/x\"] }));");
}

TEST(DeepLinkScript, EscapesLikeCompactJson) {
  struct Case {
    std::vector<std::string> links;
    std::string j;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"kelpforge://a", "kelpforge://b"}, R"(["kelpforge://a","kelpforge://b"])"},
      {{"kelpforge://nav/\"q\""}, R"(["kelpforge://nav/\"q\""])"},
      {{"kelpforge://nav/a\\b"}, R"(["kelpforge://nav/a\\b"])"},
      {{"kelpforge://nav/a\nb\tc\rd\be\ff"}, R"(["kelpforge://nav/a\nb\tc\rd\be\ff"])"},
      {{std::string("kelpforge://nav/\x01\x1f", 18)}, R"(["kelpforge://nav/\u0001\u001f"])"},
      {{"kelpforge://nav/\x7f"}, "[\"kelpforge://nav/\x7f\"]"},
      {{"kelpforge://nav/\xC3\xA9\xE2\x80\xA8/"}, "[\"kelpforge://nav/\xC3\xA9\xE2\x80\xA8/\"]"},
      {{"kelpforge://nav/</script>"}, R"(["kelpforge://nav/</script>"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_deep_link_script(c.links), script_with(c.j)) << c.j;
  }
}

}  // namespace
}  // namespace kelpforge_app_lib
