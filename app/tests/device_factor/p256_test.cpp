// The software key's arithmetic: RFC 6979 signatures, the public point, the scalar range,
// and the JWK text.

#include <gtest/gtest.h>

#include <algorithm>

#include "device_factor/jwk.hpp"
#include "device_factor/p256.hpp"
#include "device_factor/software_backend.hpp"
#include "device_factor_support.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;

// The hex must stand for at least 32 bytes, that is 64 digits: the fixed-size span takes 32 bytes
// from the start of the buffer without looking at its length.
p256::SecretScalar scalar_of(std::string_view hex) {
  const auto bytes = unhex(hex);
  return p256::SecretScalar(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// The order n of the P-256 group and n - 1, which differ only in the last byte (0x51 and 0x50). A
// secret scalar must lie from 1 to n - 1, so these two stand on either side of the upper limit.
constexpr std::string_view kOrderHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr std::string_view kOrderMinusOneHex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";

// RFC 6979 derives the nonce from the key and the message instead of drawing it at random, so the
// signature can be compared byte for byte with a known answer and not merely verified.
TEST(P256Test, SignsTheRfc6979VectorsExactly) {
  struct Case {
    std::string_view message;
    std::string_view signature_hex;
  };
  const Case cases[] = {{"sample", kRfcSampleSignatureHex}, {"test", kRfcTestSignatureHex}};
  const auto key = scalar_of(kRfcSecretHex);
  for (const auto& c : cases) {
    auto signature = p256::sign_deterministic(key, bytes_of(c.message));
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    EXPECT_EQ(kf_core::util::hex_lower(*signature), c.signature_hex) << c.message;
  }
}

TEST(P256Test, PublicPointOfTheRfcKeyGivesItsJwk) {
  auto point = p256::public_point(scalar_of(kRfcSecretHex));
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(jwk_from_xy(point->x, point->y), kRfcJwk);
}

// Coordinates are encoded at their full 32 bytes, never shortened as numbers. 256 bits take 43
// base64url characters, the last carrying 4 bits and two zero bits: zeros give 43 times "A", while
// 0xFF bytes give 42 times "_" and then 111100, which is 60, or "8". The pair need not be a point
// on the curve, since only the text is under test.
TEST(P256Test, JwkKeepsLeadingZeroBytesOfCoordinates) {
  std::array<std::uint8_t, 32> x{};
  std::array<std::uint8_t, 32> y{};
  y.fill(0xFF);
  EXPECT_EQ(jwk_from_xy(x, y), R"({"kty":"EC","crv":"P-256","x":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
                               R"("y":"__________________________________________8"})");
}

// The cases sit on both limits: 0 and 1 at the bottom, n - 1 and n at the top, and the largest
// 32-byte value well beyond.
TEST(P256Test, ScalarRangeIsOneToOrderMinusOne) {
  struct Case {
    std::string_view hex;
    bool valid;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", false},
      {"0000000000000000000000000000000000000000000000000000000000000001", true},
      {kOrderMinusOneHex, true},
      {kOrderHex, false},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  for (const auto& c : cases) {
    const auto bytes = unhex(c.hex);
    EXPECT_EQ(p256::is_valid_scalar(std::span<const std::uint8_t, 32>(bytes.data(), 32)), c.valid) << c.hex;
  }
}

// Scalar 1 has the generator as its public point and n - 1 has the generator's negation, so the
// two keys share x and differ in y. Each signature is verified against the JWK of the same
// backend.
TEST(P256Test, EdgeScalarsSignVerifiably) {
  for (auto hex : {std::string_view("0000000000000000000000000000000000000000000000000000000000000001"),
                   kOrderMinusOneHex}) {
    SoftwareBackend key(scalar_of(hex));
    auto jwk = key.public_key_jwk();
    ASSERT_TRUE(jwk.has_value()) << jwk.error().message();
    const auto message = bytes_of("edge");
    auto signature = key.sign(message);
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    EXPECT_TRUE(verifies(*jwk, message, *signature)) << hex;
  }
}

// The backend can be built from an invalid scalar; the failure shows when the public key is asked
// for. Zero times the generator is the point at infinity, which has no affine coordinates.
TEST(P256Test, ZeroScalarHasNoPublicKey) {
  SoftwareBackend key(scalar_of("0000000000000000000000000000000000000000000000000000000000000000"));
  EXPECT_EQ(as_page_sees(key.public_key_jwk()), std::unexpected(std::string("no x coordinate")));
}

TEST(P256Test, RandomScalarsAreValidAndDistinct) {
  auto first = p256::random_scalar();
  auto second = p256::random_scalar();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(p256::is_valid_scalar(first->span()));
  EXPECT_FALSE(std::ranges::equal(first->span(), second->span()));
}

// The key is random, so there is no known answer to compare with. Signing twice shows determinism,
// and verifying against the key's own JWK shows correctness. The last message is given its length
// of 17 (15 characters, then 0x00 and 0xFF) because without it the view would stop at the zero
// byte.
TEST(P256Test, SoftwareKeySignaturesAreDeterministicAndVerify) {
  auto secret = p256::random_scalar();
  ASSERT_TRUE(secret.has_value());
  SoftwareBackend key(std::move(*secret));
  EXPECT_FALSE(key.hardware_backed());
  auto jwk = key.public_key_jwk();
  ASSERT_TRUE(jwk.has_value());
  for (std::string_view message : {std::string_view(""), std::string_view("n"), std::string_view("a longer nonce \x00\xff", 17)}) {
    auto once = key.sign(bytes_of(message));
    auto twice = key.sign(bytes_of(message));
    ASSERT_TRUE(once.has_value() && twice.has_value());
    EXPECT_EQ(*once, *twice);
    EXPECT_TRUE(verifies(*jwk, bytes_of(message), *once));
  }
  // The counter-check: a signature over another message must fail, or the successes above would
  // prove nothing about the message.
  auto other = key.sign(bytes_of("other"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(verifies(*jwk, bytes_of("n"), *other));
}

// Reading the scalar after the move is the point here: the source must hold only zeros so that a
// move leaves no second copy of the secret, and the target must hold the full value.
TEST(P256Test, MovedFromScalarIsWiped) {
  auto key = scalar_of(kRfcSecretHex);
  p256::SecretScalar moved(std::move(key));
  EXPECT_TRUE(std::ranges::all_of(key.span(), [](std::uint8_t b) { return b == 0; }));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(kf_core::util::hex_lower(moved.span()), kRfcSecretHex);
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
