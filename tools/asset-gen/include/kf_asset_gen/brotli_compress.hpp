#pragma once
// One Brotli stream per file.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "kf_asset_gen/gen_error.hpp"

namespace kf_asset_gen {

struct CompressionSettings {
  int quality = 11;  // 0..11
  int window = 22;   // log2 of the window, 10..24 (no large-window streams)
};

std::expected<std::vector<std::uint8_t>, GenError> brotli_compress(std::string_view content,
                                                                   const CompressionSettings& settings);

}  // namespace kf_asset_gen
