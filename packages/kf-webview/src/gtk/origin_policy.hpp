#pragma once
// Which addresses belong to the application's own origin, and where a web view may go.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_webview::gtk {

// True for "kfapp://localhost" itself and every address below it ("kfapp://localhost/x?y").
bool is_own_origin(std::string_view url);

// The request target ("/path?query#fragment") of an address of the own origin.
std::string_view own_origin_target(std::string_view url);

// Navigations a web view may make: its own origin, blank and srcdoc frames, data: and blob:
// frames of the own origin. Everything else stays put.
bool is_allowed_navigation(std::string_view url);

// The sources that govern frames in a content security policy text: those of "frame-src",
// else of "child-src", else of "default-src"; empty when none of them is given.
std::vector<std::string> frame_sources(std::string_view policy);

// Whether a frame source list admits the address of a sub-frame: a scheme source ("https:"),
// "*" (any http or https address), or a host source ("https://host", "https://*.host",
// with an optional port; an "http://" source also admits the "https://" form). Keywords
// such as 'self' admit nothing here: the own origin is decided by is_own_origin().
bool frame_source_allows(std::span<const std::string> sources, std::string_view url);

// Addresses that a clicked link hands to the link opener instead of navigating.
bool is_opener_address(std::string_view url);

}  // namespace kf_webview::gtk
