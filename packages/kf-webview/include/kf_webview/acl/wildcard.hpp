#pragma once
// Wildcard patterns of the permission table: literal text where "*" stands for any run of
// characters ("/" included). A pattern matches only the whole text, byte for byte.

#include <string_view>

namespace kf_webview::acl {

[[nodiscard]] bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace kf_webview::acl
