#pragma once
// The setup hook: runs once on the main thread after the window "main" exists; and its
// counterpart at the end of the run.

#include <expected>
#include <string>

#include "kf_webview/app_handle.hpp"

namespace kelpforge_app_lib {

// Registers the three shared states (SessionRegistry, PairedRootState, AgentRelayState, in
// this order), subscribes handle_open_urls to the deep-link plug-in's reports and attaches
// handle_main_window_event to "main". Always succeeds.
std::expected<void, std::string> setup_app(kf_webview::AppHandle app);

// Once the event loop has ended, before the process goes: the agent relay is told to stop
// and the tool of a running relay job is ended with everything it started, so that nothing
// the application started outlives it.
void tear_down_app(kf_webview::AppHandle app);

}  // namespace kelpforge_app_lib
