#pragma once
// Serving a web view's request to the application's own origin from the asset table:
// query and fragment cut, one trailing "/" dropped, percent-decoding, the fallback chain
// path → path.html → path/index.html → index.html, the policy header on HTML answers,
// content type from the content or the requested extension, 500 when even index.html misses.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kf_assets/asset_table.hpp"

namespace kf_assets {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type", "Content-Security-Policy"
  std::vector<std::uint8_t> body;
};

// The plain-text body of the status 500 answer.
inline constexpr std::string_view kMissingEntryDocumentText =
    "asset not found: the bundle has no decodable index.html";

// target: the request URL's path with any query and fragment ("/rdp/hoist.html?x=1").
// csp: the configured policy text, already formed as "name sources; name sources" (see
// format_policy); it goes unchanged onto every answer whose entry path ends with ".html".
// An empty csp sends no policy header.
AssetResponse serve_asset(const AssetTable& table, std::string_view target, std::string_view csp);

}  // namespace kf_assets
