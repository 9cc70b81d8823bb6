/*
 * Fills the application's shared state and connects its event sources to their handlers, then
 * stops the relay at the end of the run. The relay state registered in setup_app is the one
 * tear_down_app looks up again.
 */
#include "lib/setup.hpp"

#include "agent_relay/state.hpp"
#include "fs/root.hpp"
#include "kf_webview/plugins/deep_link.hpp"
#include "lib/deep_link.hpp"
#include "rdp/session_registry.hpp"

namespace kelpforge_app_lib {

std::expected<void, std::string> setup_app(kf_webview::AppHandle app) {
  app.manage(std::make_shared<rdp::commands::SessionRegistry>());
  app.manage(std::make_shared<fs::root::PairedRootState>());
  app.manage(std::make_shared<agent_relay::AgentRelayState>());

  // Without the plug-in's state the deep-link wiring is skipped and set-up still succeeds.
  if (auto deep_links = app.state<kf_webview::plugins::DeepLinkState>()) {
    deep_links->set_current_filter([](std::string_view url) { return is_forwardable_deep_link(url); });
    // The handle is captured by value because the handler outlives this call.
    deep_links->on_open_url([app](const std::vector<std::string>& urls) { handle_open_urls(app, urls); });
  }
  if (app.has_window("main")) {
    app.on_window_event("main", [app](const kf_webview::WindowEvent& event) { handle_main_window_event(app, event); });
  }
  return {};
}

void tear_down_app(kf_webview::AppHandle app) {
  if (auto relay = app.state<agent_relay::AgentRelayState>()) relay->shut_down();
}

}  // namespace kelpforge_app_lib
