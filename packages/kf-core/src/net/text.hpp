#pragma once
// Small text helpers of the network client.

#include <string>
#include <string_view>

namespace kf_core::net::detail {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// UTF-8 decoding that replaces each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Fast strict UTF-8 check (ASCII runs are skipped eight bytes at a time).
bool valid_utf8(std::string_view bytes);

}  // namespace kf_core::net::detail
