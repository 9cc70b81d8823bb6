#pragma once
// Serving a web view's request to the application's own origin from the asset table:
// query and fragment cut, one trailing "/" dropped, percent-decoding, the fallback chain
// path → path.html → path/index.html → index.html, the policy header on HTML answers,
// content type from the content or the requested extension, 500 when even index.html misses.

#include <string>
#include <string_view>
#include <vector>

#include "kf_assets/asset_table.hpp"

namespace kf_assets {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type", "Content-Security-Policy"
  std::vector<std::uint8_t> body;
};

// target: the request URL's path with any query and fragment ("/rdp/hoist.html?x=1").
// csp: the configured policy text, already formed as "name sources; name sources".
AssetResponse serve_asset(const AssetTable& table, std::string_view target, std::string_view csp);

}  // namespace kf_assets
