/*
 * Registers the command that opens a URL through the app, answering null on success and the error
 * text on refusal or failure.
 */
#include "plugins/opener/open_url.hpp"

#include "kf_webview/invoke.hpp"
#include "kf_webview/plugins/opener/url_scope.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins::opener {

void register_open_url_command(const AppHandle& app) {
  app.register_command("plugin:opener|open_url", [](Invoke call) {
    auto url = args::read_string(call, "url");
    if (args::reject_if_failed(call, url)) return;
    auto with = args::read_optional_string(call, "with");
    if (args::reject_if_failed(call, with)) return;
    // Static, so the converter is built on the first call and shared by later ones.
    static const acl::ScopeConverter<UrlEntry> convert = url_entry_from;
    const auto scope = acl::command_scope<UrlEntry>(call.grants.get(), convert);
    // The check precedes the open, so a refused URL never reaches the app.
    if (auto allowed = check_open_url(scope, *url, *with); !allowed) return call.responder.reject_text(allowed.error());
    if (auto opened = call.app.open_url(*url); !opened) return call.responder.reject_text(opened.error().message());
    call.responder.resolve_null();
  });
}

}  // namespace kf_webview::plugins::opener
