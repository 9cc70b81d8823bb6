// plugin:deep-link|get_current — the links of the latest open-URL report, or null.
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/deep_link.hpp"
#include "plugins/builtin/builtin_groups.hpp"

namespace kf_webview::plugins {

void register_deep_link_commands(const AppHandle& app) {
  app.register_command("plugin:deep-link|get_current", [](Invoke call) {
    const auto state = call.app.state<DeepLinkState>();
    const auto links = state ? state->current() : std::vector<std::string>{};
    if (links.empty()) {
      call.responder.resolve_null();
    } else {
      call.responder.resolve(Json(links));
    }
  });
}

}  // namespace kf_webview::plugins
