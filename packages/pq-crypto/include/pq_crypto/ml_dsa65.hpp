#pragma once
// ML-DSA-65 key generation (FIPS 204) from the 32-byte seed xi.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kf_core/util/secret_array.hpp"

namespace pq_crypto::ml_dsa65 {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 1952;
inline constexpr std::size_t kSecretKeySize = 4032;

using Seed = kf_core::util::SecretArray<kSeedSize>;
using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using SecretKey = kf_core::util::SecretArray<kSecretKeySize>;

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

// ML-DSA.KeyGen_internal(xi): pk = rho || t1 packed at 10 bits, and
// sk = rho || K || tr || s1 || s2 || t0 in their packed forms.
KeyPair generate(std::span<const std::uint8_t, kSeedSize> xi) noexcept;

// The public key alone; no secret-key encoding is built.
PublicKey public_key(std::span<const std::uint8_t, kSeedSize> xi) noexcept;

}  // namespace pq_crypto::ml_dsa65
