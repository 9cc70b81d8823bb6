// plugin:app| — the application's name, version, identifier, bundle type and the framework's
// version.
#include "kf_webview/context.hpp"
#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/builtin_commands.hpp"
#include "plugins/builtin/builtin_groups.hpp"

namespace kf_webview::plugins {

void register_app_commands(const AppHandle& app) {
  app.register_command("plugin:app|name", [](Invoke call) { call.responder.resolve(Json(call.app.config().product_name)); });
  app.register_command("plugin:app|version", [](Invoke call) { call.responder.resolve(Json(call.app.config().version)); });
  app.register_command("plugin:app|identifier",
                       [](Invoke call) { call.responder.resolve(Json(call.app.config().identifier)); });
  // The program runs unpackaged: no bundle type to report.
  app.register_command("plugin:app|bundle_type", [](Invoke call) { call.responder.resolve_null(); });
  app.register_command("plugin:app|framework_version",
                       [](Invoke call) { call.responder.resolve(Json(std::string(kFrameworkVersion))); });
}

}  // namespace kf_webview::plugins
