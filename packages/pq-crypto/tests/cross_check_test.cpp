// Key generation compared with an independent implementation (the Node peer
// tests/peers/pq-keygen.mjs) over many seeds.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "kf_test/node_peer.hpp"
#include "kf_test/run_child.hpp"
#include "pq_crypto/ml_dsa65.hpp"
#include "pq_crypto/ml_kem768.hpp"
#include "test_bytes.hpp"

namespace {

using pq_crypto_test::hex;
using pq_crypto_test::sha256_hex;

constexpr int kSeedsPerAlgorithm = 1000;

// One request line for the peer and the line it must print back: the hash of the public key, a
// space, then the hash of the secret key. The request starts with "kem " or "dsa ", followed by
// the seed in hex.
struct Expected {
  std::string request;
  std::string answer;
};

// Seeds from a fixed generator, so a failure names a seed that reproduces it.
std::vector<Expected> build_cases() {
  // One generator runs through both loops, so changing the number of seeds also changes every
  // ML-DSA seed.
  std::mt19937_64 rng(0x6b656c70);
  std::vector<Expected> cases;
  for (int i = 0; i < kSeedsPerAlgorithm; ++i) {
    std::array<std::uint8_t, pq_crypto::ml_kem768::kSeedSize> seed;
    for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
    const auto pair = pq_crypto::ml_kem768::generate(seed);
    cases.push_back({"kem " + hex(seed),
                     sha256_hex(pair.encapsulation_key) + " " + sha256_hex(pair.decapsulation_key.span())});
  }
  // The ML-DSA cases follow all the ML-KEM ones. The peer must keep this order, because answers
  // are matched to cases by position alone.
  for (int i = 0; i < kSeedsPerAlgorithm; ++i) {
    std::array<std::uint8_t, pq_crypto::ml_dsa65::kSeedSize> xi;
    for (auto& b : xi) b = static_cast<std::uint8_t>(rng());
    const auto pair = pq_crypto::ml_dsa65::generate(xi);
    cases.push_back({"dsa " + hex(xi), sha256_hex(pair.public_key) + " " + sha256_hex(pair.secret_key.span())});
  }
  return cases;
}

TEST(CrossCheck, KeyGenerationMatchesIndependentImplementation) {
  const auto cases = build_cases();
  std::string input;
  for (const auto& c : cases) input += c.request + "\n";

  const auto run = kf_test::run_child({"node", kf_test::peers_dir() + "/pq-keygen.mjs"}, input, std::chrono::seconds(240));
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_status, 0) << "the Node peer failed; run `npm ci` in tests/peers";

  std::istringstream lines(run->out);
  std::string line;
  std::size_t i = 0;
  int mismatches = 0;
  while (std::getline(lines, line) && i < cases.size()) {
    // The counter rises on every mismatch, but only the first five are printed, so a systematic
    // error does not flood the log with up to 2000 seeds.
    if (line != cases[i].answer && ++mismatches <= 5)
      ADD_FAILURE() << "seed " << cases[i].request << "\n  ours:   " << cases[i].answer << "\n  theirs: " << line;
    ++i;
  }
  // Catches a peer that exits with status 0 after stopping early.
  EXPECT_EQ(i, cases.size()) << "the Node peer answered fewer lines than it was asked";
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
