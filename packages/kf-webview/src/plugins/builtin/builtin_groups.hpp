#pragma once
// Registration of each built-in group, called by register_builtin_commands.

#include "kf_webview/app_handle.hpp"

namespace kf_webview::plugins {

void register_app_commands(const AppHandle& app);
void register_event_commands(const AppHandle& app);
void register_path_commands(const AppHandle& app);
void register_deep_link_commands(const AppHandle& app);

}  // namespace kf_webview::plugins
