#pragma once
// The framework's built-in command groups ("plugin:app|...", "plugin:event|...",
// "plugin:path|...", "plugin:deep-link|get_current", and the window, web-view, menu, tray,
// image and resources groups). They run only after the command gate has let the call through.
// The groups that have no meaning on this platform answer
// "Command {key} not supported on this platform".

#include <string>
#include <string_view>

#include "kf_webview/app_handle.hpp"

namespace kf_webview::plugins {

// The framework's version, answered by "plugin:app|framework_version".
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

std::string not_supported_text(std::string_view key);

// Registers every built-in group's handlers. Called once while the application is built,
// before the plug-ins are set up.
void register_builtin_commands(const AppHandle& app);

// Registers the not-supported answer for each command of a group.
void register_not_supported(const AppHandle& app, std::string_view group, std::initializer_list<std::string_view> commands);

}  // namespace kf_webview::plugins
