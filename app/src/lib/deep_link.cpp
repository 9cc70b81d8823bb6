#include "lib/deep_link.hpp"

#include <cstdio>

#include "kf_core/util/json.hpp"

namespace kelpforge_app_lib {

namespace {

constexpr std::string_view kPrefix = "kelpforge://";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string> forwardable(const std::vector<std::string>& links) {
  std::vector<std::string> kept;
  for (const auto& link : links) {
    if (is_forwardable_deep_link(link)) kept.push_back(link);
  }
  return kept;
}

}  // namespace

std::optional<std::string> deep_link_route_key(std::string_view link) {
  if (link.size() < kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (ascii_lower(link[i]) != kPrefix[i]) return std::nullopt;
  }
  std::string_view rest = link.substr(kPrefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto start = rest.find_first_not_of('/');
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  std::string key(rest);
  for (auto& c : key) c = ascii_lower(c);
  return key;
}

bool is_forwardable_deep_link(std::string_view link) {
  const auto key = deep_link_route_key(link);
  return key && (*key == "nav" || *key == "rdp" || *key == "open" || *key == "auth-callback");
}

std::string redact_deep_link_for_log(std::string_view link) {
  const auto key = deep_link_route_key(link);
  return std::string(kPrefix) + (key ? *key : std::string("<invalid>"));
}

std::string build_deep_link_script(const std::vector<std::string>& links) {
  const std::string j = kf_core::util::json::dump(kf_core::util::json::Value(links));
  return "window.__KF_DEEP_LINK__ = " + j +
         ";if (typeof window.__KF_DEEP_LINK_HANDLE__ === 'function') {try { window.__KF_DEEP_LINK_HANDLE__(" + j +
         "); } catch (_) {}}window.dispatchEvent(new CustomEvent('kf:deep-link', { detail: " + j + " }));";
}

void handle_open_urls(const kf_webview::AppHandle& app, const std::vector<std::string>& urls) {
  const auto kept = forwardable(urls);
  std::fprintf(stderr, "[kf-deep-link] on_open_url fired with %zu forwardable URL(s)\n", kept.size());
  if (kept.empty()) return;
  (void)app.emit("deep-link-received", kf_core::util::json::Value(kept));
  const auto script = build_deep_link_script(kept);
  for (const auto& label : app.window_labels()) (void)app.eval_script(label, script);
}

void handle_second_instance(const kf_webview::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
  const auto kept = forwardable(args);
  if (kept.empty() || !app.has_window("main")) return;
  (void)app.focus_window("main");
  (void)app.emit("deep-link-received", kf_core::util::json::Value(kept));
}

void handle_main_window_event(const kf_webview::AppHandle& app, const kf_webview::WindowEvent& event) {
  if (event.kind != kf_webview::WindowEvent::Kind::CloseRequested) return;
  for (const auto& label : app.window_labels()) {
    if (label.starts_with("hoist-")) (void)app.close_window(label);
  }
}

}  // namespace kelpforge_app_lib
