// Fuzz target: any request target against a table whose one entry ("/index.html") holds any
// stored bytes. Input: one length byte, that many bytes of target, then the stored stream.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "kf_assets/asset_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t target_size = std::min<std::size_t>(data[0], size - 1);
  const std::string_view target(reinterpret_cast<const char*>(data + 1), target_size);
  const std::span<const std::uint8_t> stored(data + 1 + target_size, size - 1 - target_size);

  // With a single entry every path hashes to slot 0, so the comparison alone decides.
  static constexpr kf_assets::Displacement kPairs[] = {{0, 0}};
  const kf_assets::AssetEntry entries[] = {{"/index.html", stored}};
  const kf_assets::AssetTable table(0x1234, kPairs, entries);

  const kf_assets::AssetResponse r = kf_assets::serve_asset(table, target, "default-src 'self'");
  if (r.status != 200 && r.status != 500) std::abort();
  if (r.headers.empty() || r.headers.front().first != "Content-Type") std::abort();
  // The only entry is an HTML file: a 200 answer always carries the policy.
  if (r.status == 200 && r.headers.size() != 2) std::abort();
  return 0;
}
