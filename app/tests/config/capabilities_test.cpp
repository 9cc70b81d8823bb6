/*
 * Pins down what the page may call: first the permission table as data (keys, windows, origins,
 * scopes), then the answers of the gate built from it. The two halves depend on each other, since
 * the gate tests walk the same table whose contents the first tests fix. A grant added to or taken
 * from the configuration therefore has to be matched in the counts here. The last test follows one
 * grant further, from the gate's answer through the converted scope to single URLs.
 */
#include "config/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>

#include "kf_webview/acl/grant_lookup.hpp"
#include "kf_webview/plugins/opener/url_scope.hpp"

namespace kelpforge_app_lib::config {
namespace {

namespace acl = kf_webview::acl;
using kf_webview::CallMeta;
using kf_webview::Origin;

// The one label fills two fields of CallMeta, so a test that changes it changes both together.
CallMeta call(std::string key, std::string window = "main", Origin origin = Origin::local("kf://localhost/index.html")) {
  return CallMeta{std::move(key), window, window, std::move(origin)};
}

TEST(Capabilities, TableHoldsThe116GrantedKeysInGroupCounts) {
  const auto t = build_command_permission_table();
  EXPECT_EQ(t.allowed_commands.size(), 116u);
  EXPECT_TRUE(t.denied_commands.empty());
  // Goes with OwnCommandsAreNotGated below, where names without "plugin:" pass from another window
  // and from a remote origin.
  EXPECT_FALSE(t.check_app_commands);
  std::map<std::string, int> per_group;
  for (const auto& [key, grants] : t.allowed_commands) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is 7 characters long. For "plugin:fs|x" the bar is at 9, so substr(7, 2) gives
    // "fs".
    ++per_group[key.substr(7, bar - 7)];
    // Has to be an ASSERT: front() on an empty list is undefined.
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& g = grants.front();
    EXPECT_EQ(g.origin, acl::ContentOrigin::local()) << key;
    EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(g.webview_patterns.empty()) << key;
    // Only open_url carries a scope id; its value 1 is the key under which the next test finds the
    // URL list.
    EXPECT_EQ(g.scope_id, key == "plugin:opener|open_url" ? std::optional<std::uint64_t>(1) : std::nullopt) << key;
  }
  // These counts add up to the 116 checked above, so a new grant changes both places.
  const std::map<std::string, int> want = {{"app", 7},  {"deep-link", 1}, {"event", 4},        {"fs", 24},
                                           {"image", 5}, {"menu", 22},    {"opener", 1},       {"path", 8},
                                           {"resources", 1}, {"tray", 11}, {"webview", 3},      {"window-state", 3},
                                           {"window", 26}};
  EXPECT_EQ(per_group, want);
  // Byte order: "window-state|" before "window|".
  std::vector<std::string> keys;
  for (const auto& [k, _] : t.allowed_commands) keys.push_back(k);
  // The keys first differ after "window", where '-' (0x2D) sorts below '|' (0x7C).
  EXPECT_LT(std::ranges::find(keys, "plugin:window-state|filename"), std::ranges::find(keys, "plugin:window|available_monitors"));
}

TEST(Capabilities, ScopesAreTheOpenerUrlsAndTheDoubledAppFolders) {
  const auto t = build_command_permission_table();
  ASSERT_EQ(t.command_scopes.size(), 1u);
  const auto& opener = t.command_scopes.at(1);
  std::vector<std::string> urls;
  for (const auto& v : opener.allow) urls.push_back(*v.string_member("url"));
  EXPECT_EQ(urls, (std::vector<std::string>{"https://app.kelpforge.ai/*", "https://app-dev.kelpforge.ai/*",
                                            "https://app-staging.kelpforge.ai/*", "https://app-preprod.kelpforge.ai/*",
                                            "https://accounts.google.com/*", "mailto:*"}));
  EXPECT_TRUE(opener.deny.empty());

  ASSERT_EQ(t.global_scopes.size(), 1u);
  const auto& fs = t.global_scopes.at("fs");
  // An ASSERT, because the loop below indexes up to 19.
  ASSERT_EQ(fs.allow.size(), 20u);
  EXPECT_TRUE(fs.deny.empty());
  const std::vector<std::string> ten = {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**",
                                        "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**",
                                        "$APPLOG", "$APPLOG/**"};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(*fs.allow[i].string_member("path"), ten[i % 10]) << i;
}

TEST(Capabilities, EveryGrantedKeyPassesFromMainOnlyAsLocalContent) {
  const auto authority = build_command_authority();
  const auto gate = authority->gate();
  for (const auto& [key, _] : authority->table().allowed_commands) {
    EXPECT_TRUE(gate(call(key))) << key;
    // The label has to equal "main" exactly, case included, and the content has to be local. A
    // page from the web app's own host is refused like other remote content, and so is a local
    // origin built with false as its second argument.
    for (const auto& refused : {call(key, "hoist-x"), call(key, "Main"), call(key, "main2"), call(key, "hoist-"),
                                call(key, "main", Origin::remote("https://app.kelpforge.ai/")),
                                call(key, "main", Origin::local("kf://localhost/", false))}) {
      auto r = gate(refused);
      ASSERT_FALSE(r) << key << " from " << refused.window_label;
      EXPECT_EQ(r.error(), "Command " + key + " not allowed by ACL");
    }
    // Near misses: case and a trailing character.
    std::string upper = key;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    upper.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.back())));
    // A last character without an upper-case form leaves the key as it was, and that key is
    // granted, so it is skipped.
    if (upper != key) {
      EXPECT_FALSE(gate(call(upper))) << upper;
    }
    // A granted key does not work as a prefix: one more character makes it another command.
    EXPECT_FALSE(gate(call(key + "_"))) << key;
    EXPECT_FALSE(gate(call(key + " "))) << key;
  }
}

// A grant covers a single command and not its group. The table holds one deep-link key, and three
// other deep-link commands are refused here with the same text that a wrong window gets.
TEST(Capabilities, UngrantedFrameworkCommandsAreRefusedEvenFromMain) {
  const auto gate = build_command_authority()->gate();
  for (const char* key : {"plugin:deep-link|register", "plugin:deep-link|unregister", "plugin:deep-link|is_registered",
                          "plugin:webview|internal_toggle_devtools", "plugin:opener|reveal_item_in_dir",
                          "plugin:opener|open_path", "plugin:window|close", "plugin:window|set_title",
                          "plugin:shell|execute", "plugin:app|default_window_icon", "plugin:fs|read_file_x"}) {
    auto r = gate(call(key));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), std::string("Command ") + key + " not allowed by ACL");
  }
}

TEST(Capabilities, OwnCommandsAreNotGated) {
  const auto gate = build_command_authority()->gate();
  EXPECT_TRUE(gate(call("get_env_config", "hoist-abc")));
  EXPECT_TRUE(gate(call("rdp_list_devices", "main", Origin::remote("https://elsewhere/"))));
}

TEST(Capabilities, OpenerScopeAdmitsTheWebAppHostsGoogleAndMailOnly) {
  const auto authority = build_command_authority();
  // The gate's success value refers to the grants that matched, and command_scope builds the URL
  // scope from them.
  auto grants = authority->gate()(call("plugin:opener|open_url"));
  ASSERT_TRUE(grants);
  const acl::ScopeConverter<kf_webview::plugins::opener::UrlEntry> convert = kf_webview::plugins::opener::url_entry_from;
  const auto scope = acl::command_scope(grants->get(), convert);
  ASSERT_EQ(scope.allow.size(), 6u);
  const auto allowed = [&](std::string_view url) {
    return kf_webview::plugins::opener::check_open_url(scope, url, std::nullopt).has_value();
  };
  EXPECT_TRUE(allowed("https://app.kelpforge.ai/desktop-auth?state=abc"));
  EXPECT_TRUE(allowed("https://app-dev.kelpforge.ai/x"));
  EXPECT_TRUE(allowed("https://app-staging.kelpforge.ai/x"));
  EXPECT_TRUE(allowed("https://app-preprod.kelpforge.ai/x"));
  EXPECT_TRUE(allowed("https://accounts.google.com/o/oauth2/auth"));
  EXPECT_TRUE(allowed("mailto:support@kelpforge.ai"));
  EXPECT_FALSE(allowed("http://app.kelpforge.ai/x"));
  EXPECT_FALSE(allowed("http://localhost:5173/x"));
  EXPECT_FALSE(allowed("https://api.kelpforge.ai/x"));
  // The pattern has a slash right after the host, so a longer host name with the same beginning
  // does not match.
  EXPECT_FALSE(allowed("https://app.kelpforge.ai.evil.example/x"));
  // What stands before '@' is user information; the host of this URL is the part after it.
  EXPECT_FALSE(allowed("https://app.kelpforge.ai@evil.example/x"));
  EXPECT_FALSE(allowed("https://evil.example/?u=https://app.kelpforge.ai/"));
  // A plain mail address passes above, but one whose query names a file to attach does not,
  // although the entry reads "mailto:*".
  EXPECT_FALSE(allowed("mailto:x@y.z?attach=/etc/shadow"));
  // The host is an admitted one; the refusal comes from the third argument, which `allowed` leaves
  // empty.
  EXPECT_FALSE(kf_webview::plugins::opener::check_open_url(scope, "https://app.kelpforge.ai/x", std::string("sh")));
}

}  // namespace
}  // namespace kelpforge_app_lib::config
