#pragma once
// Which addresses belong to the application's own origin, and where a web view may go.

#include <string_view>

namespace kf_webview::gtk {

// True for "kfapp://localhost" itself and every address below it ("kfapp://localhost/x?y").
bool is_own_origin(std::string_view url);

// The request target ("/path?query#fragment") of an address of the own origin.
std::string_view own_origin_target(std::string_view url);

// Navigations a web view may make: its own origin, blank and srcdoc frames, data: and blob:
// frames of the own origin. Everything else stays put.
bool is_allowed_navigation(std::string_view url);

// Addresses that a clicked link hands to the link opener instead of navigating.
bool is_opener_address(std::string_view url);

}  // namespace kf_webview::gtk
