#pragma once
// ML-DSA-65 key generation on a chosen backend; the public functions take the best one.
// Tests use this to hold the vector path to the portable one.

#include "backend.hpp"
#include "pq_crypto/ml_dsa65.hpp"

namespace pq_crypto::ml_dsa65 {

KeyPair generate(std::span<const std::uint8_t, kSeedSize> xi, Backend backend) noexcept;
PublicKey public_key(std::span<const std::uint8_t, kSeedSize> xi, Backend backend) noexcept;

}  // namespace pq_crypto::ml_dsa65
