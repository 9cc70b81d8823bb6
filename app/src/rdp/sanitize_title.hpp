#pragma once
// The one cleaner of display strings that come from the page: window titles, device names
// and session end reasons.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpforge_app_lib::rdp::commands {

// What a title that cleans down to nothing (or to white space only) becomes.
inline constexpr std::string_view kFallbackTitle = "Kelpforge remote window";

// Drops control, bidirectional-formatting, invisible, combining-mark and variation-selector
// characters, keeps at most max(max_chars, 1) of the remaining characters (dropped ones do
// not count), and answers kFallbackTitle when the result is empty or only white space.
// Anything else is kept as built, its own leading and trailing white space included.
// Never fails; bytes that are not UTF-8 count as U+FFFD.
std::string sanitize_title(std::string_view text, std::size_t max_chars);

}  // namespace kelpforge_app_lib::rdp::commands
