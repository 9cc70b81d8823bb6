/*
 * Tests how a command authority checks calls and turns the scopes behind their grants into typed
 * values. sample_authority builds a small table, the gate made from it either refuses a call or
 * returns its grants, and the scope helpers read those grants through a converter. The last test
 * shares one authority between threads to show that converted scopes are reused.
 */
#include "kf_webview/acl/command_authority.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kf_webview::acl {
namespace {

std::shared_ptr<const CommandAuthority> sample_authority() {
  CommandPermissionTable t;
  // The trailing 1 is the scope id that ties this grant to the entry put into command_scopes
  // below; the grant for exists has none.
  t.allowed_commands["plugin:opener|open_url"].push_back({ContentOrigin::local(), {"main"}, {}, 1});
  t.allowed_commands["plugin:fs|exists"].push_back({ContentOrigin::local(), {"main"}, {}, std::nullopt});
  GrantScope opener;
  // The middle value has no url member, so url_of returns nothing for it and it must be missing
  // from the converted list.
  opener.allow = {PermissionValue::single("url", "https://a.example/*"), PermissionValue::single("other", "x"),
                  PermissionValue::single("url", "mailto:*")};
  opener.deny = {PermissionValue::single("url", "https://a.example/private/*")};
  t.command_scopes.emplace(1, opener);
  GrantScope fs;
  fs.allow = {PermissionValue::single("path", "/data"), PermissionValue::single("path", "/data/**")};
  t.global_scopes.emplace("fs", fs);
  return std::make_shared<const CommandAuthority>(std::move(t));
}

// The same label serves as window and webview, so a test sets both at once.
CallMeta call(std::string key, std::string window = "main") {
  return CallMeta{std::move(key), window, window, Origin::local()};
}

std::optional<std::string> url_of(const PermissionValue& v) {
  if (const auto* s = v.string_member("url")) return *s;
  return std::nullopt;
}

TEST(CommandAuthority, GateHandsGrantsAndAuthorityToTheCommand) {
  const auto authority = sample_authority();
  const auto gate = authority->gate();
  auto passed = gate(call("plugin:opener|open_url"));
  ASSERT_TRUE(passed);
  const auto* acl = dynamic_cast<const AclCallGrants*>(passed->get());
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->plugin, "opener");
  // The grants must point to the very authority whose gate was asked, since a command reads its
  // scopes through it.
  EXPECT_EQ(acl->authority, authority);
  ASSERT_EQ(acl->grants.size(), 1u);

  // The grant names only the window main, so the same command from hoist-1 is refused.
  auto refused = gate(call("plugin:opener|open_url", "hoist-1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:opener|open_url not allowed by ACL");
}

TEST(CommandAuthority, CommandScopeFollowsTheCallsGrantsAndSkipsValuesItCannotUse) {
  const auto authority = sample_authority();
  auto passed = authority->gate()(call("plugin:opener|open_url"));
  ASSERT_TRUE(passed);
  const ScopeConverter<std::string> convert = url_of;
  const auto scope = command_scope<std::string>(passed->get(), convert);
  EXPECT_EQ(scope.allow, (std::vector<std::string>{"https://a.example/*", "mailto:*"}));
  EXPECT_EQ(scope.deny, (std::vector<std::string>{"https://a.example/private/*"}));

  auto no_scope = authority->gate()(call("plugin:fs|exists"));
  ASSERT_TRUE(no_scope);
  EXPECT_TRUE(command_scope<std::string>(no_scope->get(), convert).allow.empty());
  // A call without grants, passed as null, gives an empty scope and does not crash.
  EXPECT_TRUE(command_scope<std::string>(nullptr, convert).allow.empty());
}

// Four threads ask for the same scope 50 times each, 200 requests in all, and the converter counts
// how often it runs.
TEST(CommandAuthority, ConvertsEachScopeOnceAcrossThreads) {
  const auto authority = sample_authority();
  std::atomic<int> conversions = 0;
  const ScopeConverter<std::string> convert = [&](const PermissionValue& v) -> std::optional<std::string> {
    ++conversions;
    if (const auto* s = v.string_member("path")) return *s;
    return std::nullopt;
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        const auto scope = authority->global_scope<std::string>("fs", convert);
        ASSERT_EQ(scope.allow, (std::vector<std::string>{"/data", "/data/**"}));
      }
    });
  }
  // Destroying the jthreads joins them, so the counter is final when it is read.
  threads.clear();
  // The fs scope has two allow values and no deny values, so one conversion of the scope runs the
  // converter twice; a second conversion would give 4.
  EXPECT_EQ(conversions.load(), 2);
  // The opener scope belongs to a command and is not global, so nothing is found under that plugin
  // name.
  EXPECT_TRUE(authority->global_scope<std::string>("opener", convert).allow.empty());
}

}  // namespace
}  // namespace kf_webview::acl
