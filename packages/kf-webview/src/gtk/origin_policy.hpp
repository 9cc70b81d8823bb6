#pragma once
// Which addresses belong to the application's own origin, and where a web view may go.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_webview::gtk {

// True for "kfapp://localhost" itself and every address below it ("kfapp://localhost/x?y").
[[nodiscard]] bool is_own_origin(std::string_view url);

// The request target ("/path?query#fragment") of an address of the own origin.
std::string_view own_origin_target(std::string_view url);

// Navigations a web view may make: its own origin, blank and srcdoc frames, data: and blob:
// frames of the own origin. Everything else stays put. (A navigation does not say which
// frame it is for: the top frame is held to top_frame_action() as its load goes on.)
[[nodiscard]] bool is_allowed_navigation(std::string_view url);

// The steps of a top-frame load that the policy looks at.
enum class TopFrameStep {
  Response,   // the answer to the top frame's request is in, nothing of it shown yet
  Committed,  // the top frame shows the new document
};

enum class TopFrameAction {
  Proceed,       // the document may be the top frame's
  Refuse,        // the answer is dropped; the page stays
  ReturnToPage,  // the window goes back to its own page
};

// The top frame's document always comes from the own origin: a blank, data or blob document,
// even one the page made itself, is not the page, and a window left on one is stuck there.
TopFrameAction top_frame_action(TopFrameStep step, std::string_view url);

// The sources that govern frames in a content security policy text: those of "frame-src",
// else of "child-src", else of "default-src"; empty when none of them is given.
std::vector<std::string> frame_sources(std::string_view policy);

// Whether a frame source list admits the address of a sub-frame: a scheme source ("https:"),
// "*" (any http or https address), or a host source ("https://host", "https://*.host",
// with an optional port; an "http://" source also admits the "https://" form). Keywords
// such as 'self' admit nothing here: the own origin is decided by is_own_origin().
[[nodiscard]] bool frame_source_allows(std::span<const std::string> sources, std::string_view url);

// Addresses that a clicked link hands to the link opener instead of navigating.
[[nodiscard]] bool is_opener_address(std::string_view url);

}  // namespace kf_webview::gtk
