#pragma once
// The operating system's random source, and the seam through which key generation draws
// from it.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "kelpforge_rdp_crypto/error.hpp"

namespace kelpforge_rdp_crypto::os_random {

// Fills every byte of out from getrandom(2), or fails with CryptoError::Rng.
std::expected<void, CryptoError> fill(std::span<std::uint8_t> out);

// Where key generation takes its random bytes from; the product always uses fill().
using RandomSource = std::function<std::expected<void, CryptoError>(std::span<std::uint8_t>)>;

}  // namespace kelpforge_rdp_crypto::os_random
