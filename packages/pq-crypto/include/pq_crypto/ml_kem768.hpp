#pragma once
// ML-KEM-768 key generation (FIPS 203) from the 64-byte seed d || z.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kf_core/util/secret_array.hpp"

namespace pq_crypto::ml_kem768 {

inline constexpr std::size_t kSeedSize = 64;  // d (32 bytes), then z (32 bytes)
inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;

using Seed = kf_core::util::SecretArray<kSeedSize>;
using EncapsulationKey = std::array<std::uint8_t, kEncapsulationKeySize>;
using DecapsulationKey = kf_core::util::SecretArray<kDecapsulationKeySize>;

struct KeyPair {
  EncapsulationKey encapsulation_key;
  DecapsulationKey decapsulation_key;
};

// ML-KEM.KeyGen_internal(d, z): the encapsulation key ByteEncode12(t-hat) || rho and the
// decapsulation key ByteEncode12(s-hat) || ek || H(ek) || z.
KeyPair generate(std::span<const std::uint8_t, kSeedSize> seed) noexcept;

// The encapsulation key alone; it depends on d only, and no decapsulation key is built.
EncapsulationKey encapsulation_key(std::span<const std::uint8_t, kSeedSize> seed) noexcept;

}  // namespace pq_crypto::ml_kem768
