#pragma once
// The resolved permission table of the framework's built-in commands: which command keys
// ("plugin:<group>|<command>") may run for which window, web view and content origin, and
// with which URL and path scopes. Built once from constants and never changed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kf_webview/acl/permission_value.hpp"

namespace kf_webview::acl {

// Where the calling page must come from for a grant to fit.
struct ContentOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url_pattern;  // Remote only: wildcard pattern for the page's URL

  static ContentOrigin local() { return {Kind::Local, {}}; }
  static ContentOrigin remote(std::string pattern) { return {Kind::Remote, std::move(pattern)}; }
  friend bool operator==(const ContentOrigin&, const ContentOrigin&) = default;
};

struct CommandGrant {
  ContentOrigin origin;
  std::vector<std::string> window_patterns;   // matched against the sending window's label
  std::vector<std::string> webview_patterns;  // matched against the sending web view's label
  std::optional<std::uint64_t> scope_id;      // key into CommandPermissionTable::command_scopes
  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

struct GrantScope {
  std::vector<PermissionValue> allow;
  std::vector<PermissionValue> deny;
  friend bool operator==(const GrantScope&, const GrantScope&) = default;
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct CommandPermissionTable {
  CommandGrants allowed_commands;
  CommandGrants denied_commands;  // a key here is refused whatever its grants say
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope, std::less<>> global_scopes;  // by plug-in name
  bool check_app_commands = false;  // when true, keys without "plugin:" are gated too
};

}  // namespace kf_webview::acl
