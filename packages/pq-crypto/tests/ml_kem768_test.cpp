#include "pq_crypto/ml_kem768.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ml_kem768_backend.hpp"
#include "pq_crypto/keccak.hpp"
#include "test_bytes.hpp"

namespace pq_crypto::ml_kem768 {
namespace {

using pq_crypto_test::counting_bytes;
using pq_crypto_test::hex;
using pq_crypto_test::sha256_hex;

// Both backends; the vector one runs only where the processor has it.
TEST(MlKem768, CountingSeedGivesKnownKeys) {
  const auto seed = counting_bytes<kSeedSize>();
  for (Backend backend : {Backend::Portable, best_backend()}) {
    const auto pair = generate(seed, backend);
    EXPECT_EQ(sha256_hex(pair.encapsulation_key),
              "0b7934c83125c788995e2ba6bd761e33046b3e40571be53e023309a29f398cc9");
    EXPECT_EQ(sha256_hex(pair.decapsulation_key.span()),
              "dac268bde6a8dd238e9887117d6b664e7a7a9350ad6b7c08a948e504809572a5");
  }
}

// dk = dk_pke || ek || H(ek) || z, and the encapsulation key alone is the same key; the
// encapsulation key does not depend on z.
TEST(MlKem768, DecapsulationKeyLayoutAndEncapsulationKeyAlone) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::array<std::uint8_t, kSeedSize> seed;
    for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    const auto pair = generate(seed);
    const std::uint8_t* dk = pair.decapsulation_key.data();
    EXPECT_EQ(0, std::memcmp(dk + 1152, pair.encapsulation_key.data(), kEncapsulationKeySize));
    const auto h = keccak::sha3_256(pair.encapsulation_key);
    EXPECT_EQ(0, std::memcmp(dk + 1152 + kEncapsulationKeySize, h.data(), 32));
    EXPECT_EQ(0, std::memcmp(dk + 2368, seed.data() + 32, 32));
    EXPECT_EQ(encapsulation_key(seed), pair.encapsulation_key);

    auto other_z = seed;
    other_z[40] ^= 0x01;
    EXPECT_EQ(encapsulation_key(other_z), pair.encapsulation_key);
    auto other_d = seed;
    other_d[0] ^= 0x01;
    EXPECT_NE(encapsulation_key(other_d), pair.encapsulation_key);
  }
}

// Every 12-bit value of t-hat and s-hat is a canonical residue below q.
TEST(MlKem768, EncodedCoefficientsAreBelowQ) {
  std::mt19937_64 rng(8);
  for (int round = 0; round < 20; ++round) {
    std::array<std::uint8_t, kSeedSize> seed;
    for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    const auto pair = generate(seed);
    auto check = [](const std::uint8_t* p, std::size_t bytes) {
      for (std::size_t i = 0; i < bytes; i += 3) {
        const unsigned a = p[i] | ((p[i + 1] & 0x0F) << 8);
        const unsigned b = (p[i + 1] >> 4) | (p[i + 2] << 4);
        ASSERT_LT(a, 3329u);
        ASSERT_LT(b, 3329u);
      }
    };
    check(pair.encapsulation_key.data(), 1152);
    check(pair.decapsulation_key.data(), 1152);
  }
}

}  // namespace
}  // namespace pq_crypto::ml_kem768
