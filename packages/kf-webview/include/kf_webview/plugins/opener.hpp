#pragma once
// The link-opener plug-in: its command "plugin:opener|open_url" opens an address with the
// system's default handler, within the URL scope its grant carries; its page hook sends
// target="_blank" (or Ctrl/Shift) clicks on http(s)/mailto/tel links to that command.

#include <string>
#include <vector>

#include "kf_webview/bridge_names.hpp"
#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  // Reads the bridge object's name from the application's configuration.
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  std::vector<std::string> page_scripts() const override;

 private:
  std::string bridge_object_ = BridgeNames{}.object;
};

// The page hook script (click handling), injected into every web view; it calls the command
// through the bridge object window.<bridge_object>.
std::string opener_click_hook_script(std::string_view bridge_object);

}  // namespace kf_webview::plugins
