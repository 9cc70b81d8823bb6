#pragma once
// From a request target to the path that the asset lookup starts with.

#include <string>
#include <string_view>

namespace kf_assets::detail {

// Percent-decodes the text; an escape that is not "%" with two hex digits stays as it is.
// Bytes that do not form valid UTF-8 become U+FFFD, one per maximal invalid subpart.
std::string percent_decode_lossy(std::string_view text);

// Cuts query and fragment, drops one trailing "/", percent-decodes, then gives "index.html"
// for an empty path or drops one leading "/". The result never starts with the removed "/".
std::string normalize_request_path(std::string_view target);

}  // namespace kf_assets::detail
