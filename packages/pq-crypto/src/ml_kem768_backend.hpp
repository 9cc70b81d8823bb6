#pragma once
// ML-KEM-768 key generation on a chosen backend; the public functions take the best one.
// Tests use this to hold the vector path to the portable one.

#include "backend.hpp"
#include "pq_crypto/ml_kem768.hpp"

namespace pq_crypto::ml_kem768 {

KeyPair generate(std::span<const std::uint8_t, kSeedSize> seed, Backend backend) noexcept;
EncapsulationKey encapsulation_key(std::span<const std::uint8_t, kSeedSize> seed, Backend backend) noexcept;

}  // namespace pq_crypto::ml_kem768
