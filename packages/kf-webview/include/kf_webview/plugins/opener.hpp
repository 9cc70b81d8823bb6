#pragma once
// The link-opener plug-in: its command "plugin:opener|open_url" opens an address with the
// system's default handler, within the URL scope its grant carries; its page hook sends
// target="_blank" (or Ctrl/Shift) clicks on http(s)/mailto/tel links to that command.

#include <string>
#include <vector>

#include "kf_webview/plugin.hpp"

namespace kf_webview::plugins {

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) override;
  std::vector<std::string> page_scripts() const override;
};

// The page hook script (click handling), injected into every web view.
std::string opener_click_hook_script();

}  // namespace kf_webview::plugins
