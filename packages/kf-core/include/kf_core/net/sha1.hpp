#pragma once
// SHA-1 (FIPS 180-4), used only for the WebSocket accept key. Not for anything that
// needs collision resistance.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kf_core::util {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::span<const std::uint8_t> bytes);
Sha1Digest sha1(std::string_view bytes);

}  // namespace kf_core::util
