#include "pq_crypto/ml_dsa65.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ml_dsa65_backend.hpp"
#include "pq_crypto/keccak.hpp"
#include "test_bytes.hpp"

namespace pq_crypto::ml_dsa65 {
namespace {

using pq_crypto_test::counting_bytes;
using pq_crypto_test::sha256_hex;

// Both backends; the vector one runs only where the processor has it.
TEST(MlDsa65, CountingSeedGivesKnownKeys) {
  const auto xi = counting_bytes<kSeedSize>();
  for (Backend backend : {Backend::Portable, best_backend()}) {
    const auto pair = generate(xi, backend);
    EXPECT_EQ(sha256_hex(pair.public_key), "d666806e11cee19a7c989f7445f90dd419cf4d2d51db8c0fdb4c0f0a542238c9");
    EXPECT_EQ(sha256_hex(pair.secret_key.span()),
              "9f1e24f47795fe50040384e3d6183988047170fa2d866406b70fe0a3f8216063");
  }
}

// sk starts with the rho of pk, carries tr = H(pk, 64) at 64, and its packed s1 and s2
// half-bytes all encode values in [-4, 4]; the public key alone is the same key.
TEST(MlDsa65, SecretKeyLayoutAndPublicKeyAlone) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 20; ++round) {
    std::array<std::uint8_t, kSeedSize> xi;
    for (auto& b : xi) b = static_cast<std::uint8_t>(rng());
    const auto pair = generate(xi);
    const std::uint8_t* sk = pair.secret_key.data();
    EXPECT_EQ(0, std::memcmp(sk, pair.public_key.data(), 32));
    std::array<std::uint8_t, 64> tr;
    keccak::shake256(pair.public_key, tr);
    EXPECT_EQ(0, std::memcmp(sk + 64, tr.data(), 64));
    for (std::size_t i = 128; i < 128 + 11 * 128; ++i) {
      ASSERT_LE(sk[i] & 0x0F, 8);
      ASSERT_LE(sk[i] >> 4, 8);
    }
    EXPECT_EQ(public_key(xi), pair.public_key);
  }
}

}  // namespace
}  // namespace pq_crypto::ml_dsa65
