#pragma once
// Small text helpers of the network client.

#include <string>
#include <string_view>

namespace kf_core::net::detail {

std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace kf_core::net::detail
