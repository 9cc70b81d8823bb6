#pragma once
// Helpers for the plug-in command tests: a temporary folder, the XDG folders pointed into it,
// and a context whose command gate grants given keys to "main" the way the application does.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_webview/acl/command_authority.hpp"
#include "test_app.hpp"
#include "kf_test/scoped_env.hpp"
#include "kf_test/temp_dir.hpp"

namespace kf_webview::testing {

using kf_test::TempDir;

// Points HOME and the XDG base folders into a folder for the life of the guard.
class XdgHome {
 public:
  explicit XdgHome(const std::filesystem::path& root) {
    env_.set("HOME", (root / "home").string());
    env_.set("XDG_CONFIG_HOME", (root / "config").string());
    env_.set("XDG_DATA_HOME", (root / "data").string());
    env_.set("XDG_CACHE_HOME", (root / "cache").string());
    env_.set("XDG_STATE_HOME", (root / "state").string());
  }

 private:
  kf_test::ScopedEnv env_;
};

// The application's grants in small: each key to "main", local content; opener_urls become
// command scope 1 of plugin:opener|open_url, fs_paths the global "fs" scope.
inline std::shared_ptr<const acl::CommandAuthority> grant_main(const std::vector<std::string>& keys,
                                                               const std::vector<std::string>& opener_urls = {},
                                                               const std::vector<std::string>& fs_paths = {},
                                                               const std::vector<std::string>& fs_deny = {}) {
  acl::CommandPermissionTable table;
  for (const auto& key : keys) {
    std::optional<std::uint64_t> scope;
    if (key == "plugin:opener|open_url") scope = 1;
    table.allowed_commands[key].push_back({acl::ContentOrigin::local(), {"main"}, {}, scope});
  }
  acl::GrantScope opener;
  for (const auto& url : opener_urls) opener.allow.push_back(acl::PermissionValue::single("url", url));
  table.command_scopes.emplace(1, opener);
  acl::GrantScope fs;
  for (const auto& p : fs_paths) fs.allow.push_back(acl::PermissionValue::single("path", p));
  for (const auto& p : fs_deny) fs.deny.push_back(acl::PermissionValue::single("path", p));
  table.global_scopes.emplace("fs", fs);
  return std::make_shared<const acl::CommandAuthority>(std::move(table));
}

inline Context gated_context(const std::shared_ptr<const acl::CommandAuthority>& authority,
                             std::vector<std::string> windows = {"main"}) {
  auto context = test_context(std::move(windows));
  context.command_gate = authority->gate();
  return context;
}

inline Answer error_text(std::string_view text) { return Answer{false, kf_core::util::json::dump(Json(std::string(text)))}; }
inline Answer ok_json(const Json& value) { return Answer{true, kf_core::util::json::dump(value)}; }

}  // namespace kf_webview::testing
