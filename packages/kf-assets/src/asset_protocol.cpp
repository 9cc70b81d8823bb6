/*
 * Normalizes the target, tries the candidate paths against the table in order, and builds the
 * answer from the first entry that decodes. The requested path and the path of the entry found are
 * kept apart: the first feeds the content type, the second decides on the policy header. A 500
 * answer carries no policy.
 */
#include "kf_assets/asset_protocol.hpp"

#include <array>

#include "kf_assets/content_type.hpp"
#include "request_path.hpp"

namespace kf_assets {
namespace {

struct Hit {
  std::string path;  // the entry's own path
  std::vector<std::uint8_t> content;
};

std::optional<Hit> lookup_with_fallback(const AssetTable& table, const std::string& path) {
  const std::array<std::string, 4> candidates = {
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      std::string("/index.html"),
  };
  for (const std::string& candidate : candidates) {
    // The test is on presence, not size, so an empty file is a hit; a corrupt entry is passed over
    // like a missing one.
    if (auto content = table.get(candidate)) return Hit{candidate, std::move(*content)};
  }
  return std::nullopt;
}

}  // namespace

AssetResponse serve_asset(const AssetTable& table, std::string_view target, std::string_view csp) {
  const std::string path = detail::normalize_request_path(target);
  std::optional<Hit> hit = lookup_with_fallback(table, path);

  AssetResponse response;
  if (!hit) {
    response.status = 500;
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body.assign(kMissingEntryDocumentText.begin(), kMissingEntryDocumentText.end());
    return response;
  }

  // Must run before the content is moved into the body, because the type is read from its first
  // bytes.
  response.headers.emplace_back("Content-Type", std::string(content_type_of(hit->content, path)));
  if (hit->path.ends_with(".html") && !csp.empty()) {
    response.headers.emplace_back("Content-Security-Policy", std::string(csp));
  }
  response.body = std::move(hit->content);
  return response;
}

}  // namespace kf_assets
