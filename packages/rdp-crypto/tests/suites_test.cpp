/*
 * Tests both hybrid suites through key generation, byte conversion and the bundle built from their
 * keys. A counting random source makes the draws predictable, so the tests can rebuild each key
 * half with the underlying primitives and compare. Other tests use the operating system's
 * generator, where just sizes, freshness and round trips can be checked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kelpforge_rdp_crypto/classical_keys.hpp"
#include "kelpforge_rdp_crypto/identity/bundle.hpp"
#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"
#include "pq_crypto/ml_dsa65.hpp"
#include "pq_crypto/ml_kem768.hpp"
#include "test_hex.hpp"

namespace kelpforge_rdp_crypto::suites {
namespace {

using kem_x25519_mlkem768::X25519MlKem768Kem;
using sig_ed25519_mldsa65::Ed25519MlDsa65Sig;
using rdp_crypto_test::hex;

// A random source that hands out 0, 1, 2, ... and can be told to fail on its n-th draw.
struct CountingSource {
  // Counted from 0, so 0 fails the first draw; -1 matches no draw, as the counter starts at 0.
  int fail_on_draw = -1;
  int draws = 0;
  // Carries on across draws rather than restarting: after a 64-byte draw the next one begins at
  // 64. It wraps to 0 after 255.
  std::uint8_t next = 0;
  os_random::RandomSource source() {
    // The lambda holds a pointer to this object, so the object must outlive the returned source
    // and must not be moved while it is in use.
    return [this](std::span<std::uint8_t> out) -> std::expected<void, CryptoError> {
      // The counter goes up even when the draw fails, and a failing draw leaves the buffer
      // untouched.
      if (draws++ == fail_on_draw) return std::unexpected<CryptoError>(CryptoError::Rng{});
      for (auto& b : out) b = next++;
      return {};
    };
  }
};

// The bytes the counting source gives for n bytes from a position: counting(64, 32) is 64 to 95,
// the second KEM draw.
std::vector<std::uint8_t> counting(std::size_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
  return v;
}

// The KEM draws d || z first, then the X25519 secret; the public key is the ML-KEM
// encapsulation key followed by X25519(secret, 9); the secret key is the draws as drawn.
TEST(KemSuite, KeyLayoutFollowsTheDraws) {
  CountingSource rng;
  const auto pair = X25519MlKem768Kem::keypair(rng.source());
  ASSERT_TRUE(pair.has_value());
  ASSERT_EQ(pair->public_key.size(), 1216u);
  const auto sk = X25519MlKem768Kem::sk_to_bytes(pair->secret_key);
  // A secret equal to 0 to 95 in order shows that nothing is reordered, and that the X25519 part
  // is kept unclamped: clamping would change byte 64 + 31 from 95.
  EXPECT_EQ(hex(sk.span()), hex(counting(0, 96)));

  std::array<std::uint8_t, 64> seed;
  std::memcpy(seed.data(), counting(0, 64).data(), 64);
  const auto ek = pq_crypto::ml_kem768::encapsulation_key(seed);
  // 1184 + 32 = 1216, so the two comparisons together cover the whole public key.
  EXPECT_EQ(hex(std::span(pair->public_key).first(1184)), hex(ek));
  std::array<std::uint8_t, 32> x_secret;
  std::memcpy(x_secret.data(), counting(64, 32).data(), 32);
  EXPECT_EQ(hex(std::span(pair->public_key).last(32)), hex(*classical_keys::x25519_public_key(x_secret)));
}

// The signature suite draws the Ed25519 key first, then xi; the public key is the Ed25519
// public key followed by the ML-DSA-65 public key.
TEST(SigSuite, KeyLayoutFollowsTheDraws) {
  CountingSource rng;
  const auto pair = Ed25519MlDsa65Sig::keypair(rng.source());
  ASSERT_TRUE(pair.has_value());
  ASSERT_EQ(pair->public_key.size(), 1984u);
  const auto sk = Ed25519MlDsa65Sig::sk_to_bytes(pair->secret_key);
  // The counting runs on over both draws, so 0 to 31 is the Ed25519 secret and 32 to 63 is xi.
  EXPECT_EQ(hex(sk.span()), hex(counting(0, 64)));

  std::array<std::uint8_t, 32> ed_secret, xi;
  std::memcpy(ed_secret.data(), counting(0, 32).data(), 32);
  std::memcpy(xi.data(), counting(32, 32).data(), 32);
  EXPECT_EQ(hex(std::span(pair->public_key).first(32)), hex(*classical_keys::ed25519_public_key(ed_secret)));
  // 32 + 1952 = 1984, which leaves no byte of the public key unchecked.
  EXPECT_EQ(hex(std::span(pair->public_key).last(1952)), hex(pq_crypto::ml_dsa65::public_key(xi)));
}

TEST(Suites, RandomSourceFailureOnAnyDrawGivesRngAndNoKey) {
  // Each suite draws twice, so 0 and 1 cover a failure before any key material exists and one
  // after the first half is done.
  for (int draw : {0, 1}) {
    // The braces set fail_on_draw, the first member; a member placed before it would silently take
    // this value instead.
    CountingSource kem_rng{draw};
    const auto kem = X25519MlKem768Kem::keypair(kem_rng.source());
    ASSERT_FALSE(kem.has_value());
    EXPECT_EQ(kem.error().message(), "os rng failure");

    CountingSource sig_rng{draw};
    const auto sig = Ed25519MlDsa65Sig::keypair(sig_rng.source());
    ASSERT_FALSE(sig.has_value());
    EXPECT_TRUE(sig.error().is<CryptoError::Rng>());
  }
}

// Two pairs from the overload without a source must differ, which would fail if that overload used
// a fixed or repeated seed.
TEST(Suites, OperatingSystemKeysAreFreshEachTime) {
  const auto a = X25519MlKem768Kem::keypair();
  const auto b = X25519MlKem768Kem::keypair();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key, b->public_key);
  EXPECT_NE(hex(a->secret_key.bytes()), hex(b->secret_key.bytes()));
  const auto c = Ed25519MlDsa65Sig::keypair();
  const auto d = Ed25519MlDsa65Sig::keypair();
  ASSERT_TRUE(c && d);
  EXPECT_EQ(c->public_key.size(), 1984u);
  EXPECT_NE(c->public_key, d->public_key);
}

TEST(Suites, SecretKeyFromBytesChecksTheLengthOnly) {
  struct Case {
    std::size_t length;
    std::string_view error;  // empty: accepted
  };
  // One below, exact, one above and empty: the lengths at which a wrong comparison would show.
  const Case kem_cases[] = {
      {95, "invalid key encoding: kem secret blob length mismatch: expected 96, got 95"},
      {96, ""},
      {97, "invalid key encoding: kem secret blob length mismatch: expected 96, got 97"},
      {0, "invalid key encoding: kem secret blob length mismatch: expected 96, got 0"},
  };
  for (const auto& c : kem_cases) {
    const std::vector<std::uint8_t> bytes(c.length, 0xA5);
    const auto sk = X25519MlKem768Kem::sk_from_bytes(bytes);
    // An accepted key must also come back unchanged, so the conversion may not clamp or normalise
    // the bytes.
    if (c.error.empty()) {
      ASSERT_TRUE(sk.has_value());
      EXPECT_EQ(hex(X25519MlKem768Kem::sk_to_bytes(*sk).span()), hex(bytes));
    } else {
      ASSERT_FALSE(sk.has_value());
      EXPECT_TRUE(sk.error().is<CryptoError::InvalidKeyEncoding>());
      EXPECT_EQ(sk.error().message(), c.error);
    }
  }
  const Case sig_cases[] = {
      {63, "invalid key encoding: sig secret blob length mismatch: expected 64, got 63"},
      {64, ""},
      {65, "invalid key encoding: sig secret blob length mismatch: expected 64, got 65"},
  };
  for (const auto& c : sig_cases) {
    // All zeros are accepted too, as the content is not examined.
    const std::vector<std::uint8_t> bytes(c.length, 0x00);
    const auto sk = Ed25519MlDsa65Sig::sk_from_bytes(bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(sk.has_value());
      EXPECT_EQ(hex(Ed25519MlDsa65Sig::sk_to_bytes(*sk).span()), hex(bytes));
    } else {
      ASSERT_FALSE(sk.has_value());
      EXPECT_EQ(sk.error().message(), c.error);
    }
  }
}

// A stored secret key regenerates the same public key.
TEST(Suites, StoredSecretKeyReproducesThePublicKey) {
  const auto pair = X25519MlKem768Kem::keypair();
  ASSERT_TRUE(pair.has_value());
  const auto stored = X25519MlKem768Kem::sk_to_bytes(pair->secret_key);
  const auto back = X25519MlKem768Kem::sk_from_bytes(stored.span());
  ASSERT_TRUE(back.has_value());
  // The accessors must cut the stored blob just as key generation laid it out, seed first and
  // X25519 secret last. If the two disagreed, keys already stored would no longer match their
  // public keys.
  const auto ek = pq_crypto::ml_kem768::encapsulation_key(back->ml_kem_seed());
  EXPECT_EQ(hex(std::span(pair->public_key).first(1184)), hex(ek));
  EXPECT_EQ(hex(std::span(pair->public_key).last(32)), hex(*classical_keys::x25519_public_key(back->x25519_secret())));
}

// A bundle as the application builds it from fresh key pairs encodes to 3,287 bytes.
TEST(Suites, BundleOfFreshKeysHasTheApplicationSize) {
  const auto kem = X25519MlKem768Kem::keypair();
  const auto sig = Ed25519MlDsa65Sig::keypair();
  ASSERT_TRUE(kem && sig);
  // Real algorithm ids and key lengths go in here, which ties the suites' constants to the offsets
  // that the bundle tests assume. An id one character longer would give 3288 bytes.
  const auto bundle = identity::bundle::IdentityBundle::create(
      1, std::string(kem_x25519_mlkem768::kAlgorithmId), std::string(sig_ed25519_mldsa65::kAlgorithmId),
      X25519MlKem768Kem::pk_to_bytes(kem->public_key), Ed25519MlDsa65Sig::pk_to_bytes(sig->public_key), 1700000000,
      1700000000 + 63072000);
  const auto bytes = bundle.canonical_bytes_for_hash();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 3287u);
}

}  // namespace
}  // namespace kelpforge_rdp_crypto::suites
