/*
 * Expands a compact list of command names into the permission table that the command authority is
 * built from. Each name becomes a "plugin:group|command" key with one grant, limited to local
 * content in the main window. The link opener's grant also carries a scope id, which leads to its
 * URL patterns, while the file-system folders are stored under the group name "fs" as a global
 * scope. A command added to the list is therefore granted without further code, but any scope for
 * it must be added by hand.
 */
#include "config/capabilities.hpp"

#include <array>
#include <string>
#include <utility>

#include "kf_core/env.hpp"

namespace kelpforge_app_lib::config {

namespace acl = kf_webview::acl;
using kf_core::env::Environment;

namespace {

// An initializer_list only refers to its elements. They last as long as the table because it is
// initialised with braces at namespace scope; a Group made inside a function and returned would
// refer to dead elements.
struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Every command the page may call, by group.
const std::array<Group, 13> kGrantedCommands = {{
    {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener", "version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir", "read_file",
      "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek", "stat",
      "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"opener", {"open_url"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window",
     {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
}};

// Kept as placeholder text; nothing here turns them into real paths.
constexpr std::array<std::string_view, 5> kAppFolders = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                                         "$APPLOG"};

std::string_view after_scheme(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  return scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3);
}

acl::CommandGrant main_window_grant(std::optional<std::uint64_t> scope_id = std::nullopt) {
  return acl::CommandGrant{acl::ContentOrigin::local(), {std::string(kMainWindowLabel)}, {}, scope_id};
}

acl::GrantScope opener_scope() {
  acl::GrantScope scope;
  for (const auto env : {Environment::Production, Environment::Development, Environment::Staging, Environment::Preprod}) {
    const auto host = after_scheme(Environment::web_app_url(env));
    scope.allow.push_back(acl::PermissionValue::single("url", "https://" + std::string(host) + "/*"));
  }
  scope.allow.push_back(acl::PermissionValue::single("url", "https://" + std::string(kGoogleSignInHost) + "/*"));
  scope.allow.push_back(acl::PermissionValue::single("url", "mailto:*"));
  return scope;
}

acl::GrantScope fs_scope() {
  acl::GrantScope scope;
  // Granted twice, once by the read set and once by the write set, each with the same folders.
  for (int grant = 0; grant < 2; ++grant) {
    for (const auto folder : kAppFolders) {
      scope.allow.push_back(acl::PermissionValue::single("path", std::string(folder)));
      scope.allow.push_back(acl::PermissionValue::single("path", std::string(folder) + "/**"));
    }
  }
  return scope;
}

}  // namespace

acl::CommandPermissionTable build_command_permission_table() {
  acl::CommandPermissionTable table;
  for (const auto& group : kGrantedCommands) {
    for (const auto command : group.commands) {
      std::string key = "plugin:" + std::string(group.name) + "|" + std::string(command);
      // Decided before the next statement moves the key away; comparing afterwards would read a
      // moved-from string.
      const bool opener = key == "plugin:opener|open_url";
      table.allowed_commands[std::move(key)].push_back(
          main_window_grant(opener ? std::optional<std::uint64_t>(kOpenerScopeId) : std::nullopt));
    }
  }
  // The id must equal the one put into the opener's grant above, as it is the only link between
  // that grant and these patterns.
  table.command_scopes.emplace(kOpenerScopeId, opener_scope());
  table.global_scopes.emplace("fs", fs_scope());
  // The table holds "plugin:" keys only, so the application's own commands would find no grant in
  // it.
  table.check_app_commands = false;
  return table;
}

std::shared_ptr<const acl::CommandAuthority> build_command_authority() {
  return std::make_shared<const acl::CommandAuthority>(build_command_permission_table());
}

}  // namespace kelpforge_app_lib::config
