/*
 * Wraps the shared lower-case hex conversions under short names for the tests.
 */
#pragma once
// Hex helpers for the tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/hex.hpp"

namespace rdp_crypto_test {

inline std::string hex(std::span<const std::uint8_t> bytes) { return kf_core::util::hex_lower(bytes); }

// Meant for valid literals, since value() is taken without checking for a failed decode.
inline std::vector<std::uint8_t> unhex(std::string_view text) {
  return kf_core::util::hex_decode_lower(text).value();
}

}  // namespace rdp_crypto_test
