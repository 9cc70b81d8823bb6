#pragma once
// Decoding of one stored Brotli stream into a fresh buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kf_assets::detail {

// The decoded bytes, or nothing when the data is not exactly one complete Brotli stream
// (corrupt, truncated, or followed by further bytes).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace kf_assets::detail
