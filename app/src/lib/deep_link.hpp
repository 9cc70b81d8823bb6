#pragma once
// Deep links (kelpforge://...), the second-launch hand-over and the close of "main".
//
// Only links whose route key (the first segment after "kelpforge://", ASCII-lower-cased) is
// "nav", "rdp", "open" or "auth-callback" reach the page. Diagnostic lines on standard error
// show a link only as "kelpforge://" and its route key, with control bytes escaped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kf_webview/app_handle.hpp"
#include "kf_webview/window.hpp"

namespace kelpforge_app_lib {

// The event that carries forwarded links to the page.
inline constexpr std::string_view kDeepLinkEvent = "deep-link-received";

// The lower-cased first segment after "kelpforge://", or nothing.
[[nodiscard]] std::optional<std::string> deep_link_route_key(std::string_view link);
// True for links whose route key is "nav", "rdp", "open" or "auth-callback".
[[nodiscard]] bool is_forwardable_deep_link(std::string_view link);
// The forwardable links among texts, in order, duplicates kept.
std::vector<std::string> forwardable_deep_links(const std::vector<std::string>& links);
// "kelpforge://<route key>" or "kelpforge://<invalid>"; bytes below 0x20 and 0x7f of the
// route key are written as \xNN so that a link cannot start a line of its own.
std::string redact_deep_link_for_log(std::string_view link);
// The script that hands a list of links to the page.
std::string build_deep_link_script(const std::vector<std::string>& links);

// The deep-link plug-in's open-URL reports (main thread).
void handle_open_urls(const kf_webview::AppHandle& app, const std::vector<std::string>& urls);
// A later launch's arguments (program path first) and working directory (listener thread).
void handle_second_instance(const kf_webview::AppHandle& app, std::vector<std::string> args, std::string cwd);
// Every event of the window "main" (main thread).
void handle_main_window_event(const kf_webview::AppHandle& app, const kf_webview::WindowEvent& event);

}  // namespace kelpforge_app_lib
