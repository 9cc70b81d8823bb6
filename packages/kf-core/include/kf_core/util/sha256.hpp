/*
 * Declares a one-shot digest of raw bytes or text, returned by value as 32 raw bytes.
 */
#pragma once
// SHA-256 digests (OpenSSL).

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kf_core::util {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

}  // namespace kf_core::util
