/*
 * Tests which grants a call receives and when it is refused. The lookup tests pass window, webview
 * and origin directly to lookup_grants, while the gate tests go through decide, which also covers
 * the application's own commands and the channel fetch. All of them start from sample_table, so
 * changing an entry there can alter several tests.
 */
#include "kf_webview/acl/grant_lookup.hpp"

#include <gtest/gtest.h>

namespace kf_webview::acl {
namespace {

CommandPermissionTable sample_table() {
  CommandPermissionTable t;
  t.allowed_commands["plugin:opener|open_url"].push_back({ContentOrigin::local(), {"main"}, {}, 1});
  t.allowed_commands["plugin:event|listen"].push_back({ContentOrigin::local(), {"main"}, {}, std::nullopt});
  t.allowed_commands["plugin:event|listen"].push_back(
      {ContentOrigin::remote("https://trusted.example/*"), {"main"}, {}, std::nullopt});
  // The window list is empty and only the webview list has a pattern, so this grant can be met
  // through the webview label alone.
  t.allowed_commands["plugin:path|join"].push_back({ContentOrigin::local(), {}, {"side-*"}, std::nullopt});
  t.allowed_commands["plugin:fs|remove"].push_back({ContentOrigin::local(), {"main"}, {}, std::nullopt});
  // The same entry stands in both tables, which lets DenyBeatsAllow show that the denial wins.
  t.denied_commands["plugin:fs|remove"].push_back({ContentOrigin::local(), {"main"}, {}, std::nullopt});
  return t;
}

CallMeta lookup_call(std::string key, std::string window = "main", Origin origin = Origin::local("kf://localhost/"),
                     std::string webview = "") {
  // A test that gives no webview label gets one equal to the window label.
  if (webview.empty()) webview = window;
  return CallMeta{std::move(key), std::move(window), std::move(webview), std::move(origin)};
}

TEST(GrantLookup, KeepsGrantsThatFitWindowAndOrigin) {
  const auto t = sample_table();
  auto local = lookup_grants(t, "plugin:event|listen", "main", "main", Origin::local());
  ASSERT_TRUE(local);
  // Two grants exist for this command, one local and one remote, and both name main. Only the one
  // whose origin fits may come back, so the size is 1 and not 2.
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front().origin, ContentOrigin::local());

  auto remote = lookup_grants(t, "plugin:event|listen", "main", "main", Origin::remote("https://trusted.example/a"));
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ(remote->front().origin.kind, ContentOrigin::Kind::Remote);

  EXPECT_FALSE(lookup_grants(t, "plugin:event|listen", "main", "main", Origin::remote("https://evil.example/a")));
  // An empty remote address must match no pattern and must not pass as local either.
  EXPECT_FALSE(lookup_grants(t, "plugin:event|listen", "main", "main", Origin::remote("")));
}

TEST(GrantLookup, SubFrameIsNeverLocalContent) {
  const auto t = sample_table();
  // The false argument marks the call as coming from a sub-frame; the same local address in the
  // main frame would fit the grant.
  EXPECT_FALSE(lookup_grants(t, "plugin:opener|open_url", "main", "main", Origin::local("kf://localhost/", false)));
}

TEST(GrantLookup, WebviewPatternAdmitsWithoutWindowPattern) {
  const auto t = sample_table();
  // The webview side-1 matches side-* whatever the window is called. Swapping the two labels must
  // fail, because the pattern is not applied to the window.
  EXPECT_TRUE(lookup_grants(t, "plugin:path|join", "other", "side-1", Origin::local()));
  EXPECT_FALSE(lookup_grants(t, "plugin:path|join", "side-1", "other", Origin::local()));
}

TEST(GrantLookup, DenyBeatsAllow) {
  const auto t = sample_table();
  EXPECT_FALSE(lookup_grants(t, "plugin:fs|remove", "main", "main", Origin::local()));
}

TEST(Gate, RefusesUngrantedPluginKeysWithTheAclText) {
  const auto t = sample_table();
  // Near misses on each part of the match: another window, a label that differs in case or has an
  // extra character, a remote origin, a key with changed case or a trailing space, incomplete
  // keys, and a command that is both allowed and denied.
  const CallMeta refused[] = {
      lookup_call("plugin:opener|open_url", "hoist-x"),
      lookup_call("plugin:opener|open_url", "Main"),
      lookup_call("plugin:opener|open_url", "main2"),
      lookup_call("plugin:opener|open_url", "main", Origin::remote("https://app.example/")),
      lookup_call("plugin:opener|open_urL"),
      lookup_call("plugin:opener|open_url "),
      lookup_call("plugin:Opener|open_url"),
      lookup_call("plugin:opener|"),
      lookup_call("plugin:"),
      lookup_call("plugin:fs|remove"),
  };
  for (const auto& c : refused) {
    auto d = decide(t, c);
    ASSERT_FALSE(d) << c.command << " from " << c.window_label;
    // The key is repeated exactly as it was sent, including the trailing space in one of the
    // cases.
    EXPECT_EQ(d.error(), "Command " + c.command + " not allowed by ACL");
  }
}

TEST(Gate, PassesGrantedKeysWithTheirGrants) {
  const auto t = sample_table();
  auto d = decide(t, lookup_call("plugin:opener|open_url"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ(d->front().scope_id, std::optional<std::uint64_t>(1));
}

TEST(Gate, OwnCommandsPassFromAnyWindowUnlessTheCheckFlagIsSet) {
  auto t = sample_table();
  // Neither key has the plugin prefix, so window and origin do not matter while check_app_commands
  // is off, and the list of grants is empty.
  for (const auto& c : {lookup_call("get_env_config", "hoist-x"), lookup_call("get_env_config", "main", Origin::remote("https://x/"))}) {
    auto d = decide(t, c);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->empty());
  }
  // With the flag set, the same command needs a grant, and the table has none for it.
  t.check_app_commands = true;
  auto d = decide(t, lookup_call("get_env_config", "hoist-x"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Command get_env_config not allowed by ACL");
}

TEST(Gate, ChannelFetchPassesWithoutAGrant) {
  const auto t = sample_table();
  // The table has no entry for this command and hoist-x is named in no grant, so the pass can come
  // only from the special treatment of this key.
  auto d = decide(t, lookup_call(std::string(kChannelFetchCommand), "hoist-x"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->empty());
}

}  // namespace
}  // namespace kf_webview::acl
