/*
 * Sends clicks on links meant for a new window to the opener command instead of the web view. The
 * injected script handles unmodified clicks on "_blank" links and clicks with Ctrl or Shift held,
 * and only for its listed schemes; other clicks keep their normal course. setup must run before
 * page_scripts, as it stores the bridge name which the script is built with.
 */
#include "kf_webview/plugins/opener.hpp"

#include "kf_webview/context.hpp"
#include "plugins/opener/open_url.hpp"

namespace kf_webview::plugins {

namespace {

// Placeholder: @BRIDGE@, the bridge object's name.
constexpr std::string_view kClickHookTemplate = R"JS((function () {
  if (window.__KF_OPENER_HOOK__) return;
  window.__KF_OPENER_HOOK__ = true;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.tagName && String(node.tagName).toUpperCase() === 'A') { anchor = node; break; }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(anchor.href, window.location.href); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) === -1) return;
    e.preventDefault();
    var bridge = window.@BRIDGE@;
    if (bridge && typeof bridge.invoke === 'function') {
      bridge.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
    }
  });
})();)JS";

}  // namespace

std::string opener_click_hook_script(std::string_view bridge_object) {
  std::string script(kClickHookTemplate);
  const std::string_view placeholder = "@BRIDGE@";
  // Replaces the first match only, so the template must hold the placeholder exactly once; without
  // it, replace would throw std::out_of_range. The name goes in unescaped after "window." and must
  // therefore be a valid JavaScript identifier.
  script.replace(script.find(placeholder), placeholder.size(), bridge_object);
  return script;
}

std::expected<SetupOutcome, Error> OpenerPlugin::setup(AppHandle app, const kf_core::util::json::Value& /*config*/) {
  bridge_object_ = app.config().bridge.object;
  opener::register_open_url_command(app);
  return SetupOutcome::Continue;
}

std::vector<std::string> OpenerPlugin::page_scripts() const { return {opener_click_hook_script(bridge_object_)}; }

}  // namespace kf_webview::plugins
