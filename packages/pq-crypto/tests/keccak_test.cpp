/*
 * Checks the SHA-3 hashes and the SHAKE streams against fixed digests of the empty input and
 * against OpenSSL. The one-shot functions are compared at many input lengths, and the incremental
 * Shake128 is fed and read in random pieces, then compared with a single OpenSSL call. The
 * generators have fixed seeds, so a failing case comes back on the next run.
 */
#include "pq_crypto/keccak.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "test_bytes.hpp"

namespace pq_crypto::keccak {
namespace {

using pq_crypto_test::hex;

// For the SHAKE functions out_len chooses how much output to draw. For a fixed-length digest it
// must be at least the digest size, because EVP_DigestFinal_ex writes the whole digest whatever
// out_len says.
std::vector<std::uint8_t> openssl_digest(const EVP_MD* md, std::span<const std::uint8_t> in, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  if (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  return out;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(Keccak, KnownAnswersForEmptyInput) {
  EXPECT_EQ(hex(sha3_256({})), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(hex(sha3_512({})),
            "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
            "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26");
  // Nothing is absorbed before the squeeze, so this also covers finishing an empty message.
  Shake128 shake;
  std::array<std::uint8_t, 32> out;
  shake.squeeze(out);
  EXPECT_EQ(hex(out), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
}

// Input lengths around every block boundary of every rate, against OpenSSL's SHA-3.
TEST(Keccak, MatchesOpenSslAcrossBlockBoundaries) {
  std::mt19937_64 rng(1);
  // The last length is 506, which passes three blocks of 168 bytes, three of 136 (408) and seven
  // of 72 (504).
  for (std::size_t len = 0; len <= 3 * 168 + 2; ++len) {
    const auto in = random_bytes(rng, len);
    SCOPED_TRACE(len);
    EXPECT_EQ(hex(sha3_256(in)), hex(openssl_digest(EVP_sha3_256(), in, 32)));
    EXPECT_EQ(hex(sha3_512(in)), hex(openssl_digest(EVP_sha3_512(), in, 64)));
    // 200 bytes is more than one 136-byte SHAKE256 block, so the output crosses a block boundary
    // too.
    std::vector<std::uint8_t> out(200);
    shake256(in, out);
    EXPECT_EQ(hex(out), hex(openssl_digest(EVP_shake256(), in, 200)));
  }
}

// Absorbing in pieces and squeezing in pieces (bytes and whole blocks) gives the same
// stream as one call each.
TEST(Keccak, IncrementalAbsorbAndSqueezeMatchOneShot) {
  std::mt19937_64 rng(2);
  for (int round = 0; round < 50; ++round) {
    const auto in = random_bytes(rng, rng() % 700);
    const std::size_t blocks = 1 + rng() % 4;
    const auto want128 = openssl_digest(EVP_shake128(), in, blocks * kShake128Rate + 333);

    Shake128 shake;
    std::size_t pos = 0;
    while (pos < in.size()) {
      // The piece may be 0 bytes long, so empty absorbs are covered as well; a later draw moves
      // the loop on.
      const std::size_t take = std::min<std::size_t>(in.size() - pos, rng() % 200);
      shake.absorb(std::span(in).subspan(pos, take));
      pos += take;
    }
    std::vector<std::uint8_t> got(blocks * kShake128Rate + 333);
    // Whole blocks are taken first, then the last 333 bytes in pieces of 1 to 100, continuing the
    // same stream.
    shake.squeeze_blocks(got.data(), blocks);
    std::size_t out_pos = blocks * kShake128Rate;
    while (out_pos < got.size()) {
      const std::size_t take = std::min<std::size_t>(got.size() - out_pos, 1 + rng() % 100);
      shake.squeeze(std::span(got).subspan(out_pos, take));
      out_pos += take;
    }
    ASSERT_EQ(hex(got), hex(want128)) << "round " << round;
  }
}

}  // namespace
}  // namespace pq_crypto::keccak
