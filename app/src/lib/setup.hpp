#pragma once
// The setup hook: runs once on the main thread after the window "main" exists.

#include <expected>
#include <string>

#include "kf_webview/app_handle.hpp"

namespace kelpforge_app_lib {

// Registers the three shared states (SessionRegistry, PairedRootState, AgentRelayState, in
// this order), subscribes handle_open_urls to the deep-link plug-in's reports and attaches
// handle_main_window_event to "main". Always succeeds.
std::expected<void, std::string> setup_app(kf_webview::AppHandle app);

}  // namespace kelpforge_app_lib
