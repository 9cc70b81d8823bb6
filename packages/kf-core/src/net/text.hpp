#pragma once
// Small text helpers of the network client.

#include <string>
#include <string_view>

namespace kf_core::net::detail {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// A double-quoted string with backslash escapes, as diagnostics show a received value:
// \" \\ \n \r \t \0 and \u{..} for the other control characters.
std::string quoted(std::string_view text);

}  // namespace kf_core::net::detail
