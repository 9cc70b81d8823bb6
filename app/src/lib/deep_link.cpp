/*
 * Turns links from two sources, open-URL reports and a second launch's arguments, into an event
 * for the page, dropping those without a listed route. One route-key parser serves both the filter
 * and the log text, so a log line names the very route that was judged. Open-URL reports are also
 * run as a script in each window, while a second launch focuses the main window instead. Closing
 * the main window also closes those whose label has the hoist prefix.
 */
#include "lib/deep_link.hpp"

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "kf_core/log.hpp"
#include "kf_core/util/ascii.hpp"
#include "kf_core/util/json.hpp"
#include "config/app_context.hpp"

namespace kelpforge_app_lib {

namespace {

constexpr std::string_view kPrefix = "kelpforge://";
// Compared with a lower-cased key, so an entry with a capital letter would never match.
constexpr std::array<std::string_view, 4> kForwardableRoutes = {"nav", "rdp", "open", "auth-callback"};

// One whole line to standard error; a failed write never stops the caller.
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

std::optional<std::string> deep_link_route_key(std::string_view link) {
  if (!kf_core::util::ascii_istarts_with(link, kPrefix)) return std::nullopt;
  std::string_view rest = link.substr(kPrefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto start = rest.find_first_not_of('/');
  if (start == std::string_view::npos) return std::nullopt;
  rest = rest.substr(start);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return kf_core::util::ascii_lower(rest);
}

bool is_forwardable_deep_link(std::string_view link) {
  const auto key = deep_link_route_key(link);
  if (!key) return false;
  for (const auto route : kForwardableRoutes) {
    if (*key == route) return true;
  }
  return false;
}

std::vector<std::string> forwardable_deep_links(const std::vector<std::string>& links) {
  std::vector<std::string> kept;
  for (const auto& link : links) {
    if (is_forwardable_deep_link(link)) kept.push_back(link);
  }
  return kept;
}

std::string redact_deep_link_for_log(std::string_view link) {
  const auto key = deep_link_route_key(link);
  std::string out(kPrefix);
  // Appended, not `std::string(kPrefix) + "…"`: GCC 12 at -O2 reads that temporary's
  // growth as a copy past its inline buffer (-Warray-bounds).
  if (!key) return out.append("<invalid>");
  for (const char c : *key) {
    const auto b = static_cast<unsigned char>(c);
    // Tested as unsigned: where char is signed, a UTF-8 byte such as 0xc3 would be negative and
    // count as below 0x20. A newline comes out as \x0a.
    if (b < 0x20 || b == 0x7f) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string build_deep_link_script(const std::vector<std::string>& links) {
  const std::string j = kf_core::util::json::dump(kf_core::util::json::Value(links));
  std::string script;
  script.reserve(3 * j.size() + 200);
  script += "window.__KF_DEEP_LINK__ = ";
  script += j;
  // The global is set first, so a page without a handler yet can still find the links there. A
  // handler that throws is caught, so that the event after it is still sent.
  script += ";if (typeof window.__KF_DEEP_LINK_HANDLE__ === 'function') {try { window.__KF_DEEP_LINK_HANDLE__(";
  script += j;
  script += "); } catch (_) {}}window.dispatchEvent(new CustomEvent('kf:deep-link', { detail: ";
  script += j;
  script += " }));";
  return script;
}

void handle_open_urls(const kf_webview::AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<std::string> kept;
  for (const auto& url : urls) {
    if (is_forwardable_deep_link(url)) {
      kept.push_back(url);
    } else {
      write_line(fmt::format("[kf-deep-link] dropped non-route deep link ({})", redact_deep_link_for_log(url)));
    }
  }
  write_line(fmt::format("[kf-deep-link] on_open_url fired with {} forwardable URL(s)", kept.size()));
  for (const auto& link : kept) write_line(fmt::format("[kf-deep-link]   route = {}", redact_deep_link_for_log(link)));
  if (kept.empty()) return;

  (void)app.emit(kDeepLinkEvent, kf_core::util::json::Value(kept));
  const auto script = build_deep_link_script(kept);
  for (const auto& label : app.window_labels()) (void)app.eval_script(label, script);
}

void handle_second_instance(const kf_webview::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
  // The program path needs no stripping, as it lacks the link prefix and is filtered out.
  const auto kept = forwardable_deep_links(args);
  if (kept.empty() || !app.has_window("main")) return;
  (void)app.focus_window("main");
  (void)app.emit(kDeepLinkEvent, kf_core::util::json::Value(kept));
}

void handle_main_window_event(const kf_webview::AppHandle& app, const kf_webview::WindowEvent& event) {
  if (event.kind != kf_webview::WindowEvent::Kind::CloseRequested) return;
  for (const auto& label : app.window_labels()) {
    if (!label.starts_with(config::kHoistLabelPrefix)) continue;
    // A window that fails to close is logged and the loop goes on to the rest.
    if (auto closed = app.close_window(label); !closed) {
      kf_core::log::warn("kelpforge_app_lib", fmt::format("main close: failed to close {}: {}", label, closed.error().message()));
    }
  }
}

}  // namespace kelpforge_app_lib
