// The vector path against the portable reference: four-way Keccak against the scalar
// sponge, and whole key generation on both backends.

#include <gtest/gtest.h>

#include <random>

#include "keccak_x4.hpp"
#include "ml_dsa65_backend.hpp"
#include "ml_kem768_backend.hpp"
#include "pq_crypto/keccak.hpp"
#include "test_bytes.hpp"

namespace pq_crypto {
namespace {

using pq_crypto_test::hex;

// A skip raised in SetUp keeps the test body from running, so the four-way code is not entered on
// a processor without AVX2.
class VectorBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keccak::avx2_available()) GTEST_SKIP() << "this processor has no AVX2; only the portable path runs here";
  }
};

// Four different inputs per length, against four scalar sponges, over several blocks.
TEST_F(VectorBackend, FourWayShakeMatchesScalarShake) {
  // The fixed seed makes a failure reproducible.
  std::mt19937_64 rng(11);
  for (std::size_t rate : {keccak::kShake128Rate, keccak::kShake256Rate}) {
    // 33, 34 and 66 are the message lengths the samplers hash: a 32-byte seed with one or two
    // index bytes, and a 64-byte seed with two. 135 is the longest message that leaves room for
    // padding in a 136-byte block.
    for (std::size_t len : {0, 1, 33, 34, 66, 100, 135}) {
      if (len >= rate) continue;
      std::array<std::vector<std::uint8_t>, 4> in;
      for (auto& v : in) {
        v.resize(len);
        for (auto& b : v) b = static_cast<std::uint8_t>(rng());
      }
      keccak::Shake4x x4(rate);
      x4.absorb_once({in[0], in[1], in[2], in[3]});
      std::array<std::vector<std::uint8_t>, 4> got;
      for (auto& g : got) g.resize(5 * rate);
      // Squeezing three blocks and then two checks that the state carries over between calls, as
      // the samplers rely on when they need more output. The scalar sponge produces the same five
      // blocks in one call.
      x4.squeeze_blocks({got[0].data(), got[1].data(), got[2].data(), got[3].data()}, 3);
      x4.squeeze_blocks({got[0].data() + 3 * rate, got[1].data() + 3 * rate, got[2].data() + 3 * rate,
                         got[3].data() + 3 * rate},
                        2);
      for (std::size_t k = 0; k < 4; ++k) {
        // 0x1F is the SHAKE domain suffix together with the first padding bit.
        keccak::Sponge scalar(rate, 0x1F);
        scalar.absorb(in[k]);
        std::vector<std::uint8_t> want(5 * rate);
        scalar.squeeze(want);
        EXPECT_EQ(hex(got[k]), hex(want)) << "rate " << rate << " length " << len << " lane " << k;
      }
    }
  }
}

// Both backends must agree byte for byte on whole keys, which also covers the index arithmetic of
// the batches and the scalar calls that finish each list.
TEST_F(VectorBackend, KeyGenerationMatchesThePortablePath) {
  std::mt19937_64 rng(12);
  // Rejection sampling consumes an amount of output that depends on the seed, so many seeds can
  // reach different refill counts.
  for (int round = 0; round < 200; ++round) {
    std::array<std::uint8_t, ml_kem768::kSeedSize> seed;
    for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    const auto portable = ml_kem768::generate(seed, Backend::Portable);
    const auto vector = ml_kem768::generate(seed, Backend::Avx2);
    ASSERT_EQ(portable.encapsulation_key, vector.encapsulation_key) << hex(seed);
    ASSERT_EQ(hex(portable.decapsulation_key.span()), hex(vector.decapsulation_key.span())) << hex(seed);

    std::array<std::uint8_t, ml_dsa65::kSeedSize> xi;
    for (auto& b : xi) b = static_cast<std::uint8_t>(rng());
    const auto dsa_portable = ml_dsa65::generate(xi, Backend::Portable);
    const auto dsa_vector = ml_dsa65::generate(xi, Backend::Avx2);
    ASSERT_EQ(dsa_portable.public_key, dsa_vector.public_key) << hex(xi);
    ASSERT_EQ(hex(dsa_portable.secret_key.span()), hex(dsa_vector.secret_key.span())) << hex(xi);
  }
}

}  // namespace
}  // namespace pq_crypto
