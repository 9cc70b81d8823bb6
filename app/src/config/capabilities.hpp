#pragma once
// The capability set: which of the framework's built-in commands the page may call (from the
// window "main", local content only), and with which URL and path scopes. Constant data,
// built once at start-up into the framework's command authority.

#include <memory>
#include <string_view>

#include "kf_webview/acl/command_authority.hpp"
#include "kf_webview/acl/command_permission_table.hpp"

namespace kelpforge_app_lib::config {

// The host of the Google sign-in service, opened by the desktop sign-in hand-off.
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";
// The one window the capability set opens the framework's commands to.
inline constexpr std::string_view kMainWindowLabel = "main";
// Command scope 1: the link opener's URL patterns.
inline constexpr std::uint64_t kOpenerScopeId = 1;

// The resolved table: 116 allowed keys with one grant each, no denied keys, command scope 1
// (six URL patterns, for plugin:opener|open_url) and the global scope "fs" (the five
// application folders, each alone and with "/**", twice in a row).
kf_webview::acl::CommandPermissionTable build_command_permission_table();

// The authority the framework consults for every "plugin:" call.
std::shared_ptr<const kf_webview::acl::CommandAuthority> build_command_authority();

}  // namespace kelpforge_app_lib::config
