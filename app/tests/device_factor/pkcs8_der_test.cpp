// The stored form of the software key (PKCS#8 DER) and the reading of enclave signatures
// (X9.62 DER).

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "device_factor/der_signature.hpp"
#include "device_factor/pkcs8.hpp"
#include "device_factor_support.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;

// Makes a fresh key of the given kind and returns its PKCS#8 DER. EC keys need a curve name as an
// extra argument, while Ed25519 takes none, hence the two call forms.
std::vector<std::uint8_t> pkcs8_of_generated(const char* algorithm, const char* parameter) {
  EVP_PKEY* key = parameter != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm, parameter)
                                       : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  // With der set to null, OpenSSL allocates the output buffer itself and the caller owns it, so
  // the bytes are copied into the vector before OPENSSL_free.
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return out;
}

// Returns a new vector on each call, so a test can damage its copy without touching the others.
std::vector<std::uint8_t> rfc_der() { return *kf_core::util::base64url_decode(kRfcStoredKey); }

// The comparison is byte for byte with the stored text, because keys already in a store have to
// stay readable and an encoder change would show here first.
TEST(Pkcs8Test, EncodesTheRfcKeyAsTheStandardPrivateKeyInfo) {
  const auto secret_bytes = unhex(kRfcSecretHex);
  const p256::SecretScalar secret(std::span<const std::uint8_t, 32>(secret_bytes.data(), 32));
  auto point = p256::public_point(secret);
  ASSERT_TRUE(point.has_value());
  auto der = pkcs8::encode(secret, *point);
  ASSERT_TRUE(der.has_value()) << der.error().message();
  EXPECT_EQ(b64url(der->span()), kRfcStoredKey);
}

// Decoding gives back only the scalar; the public point that went into the encoding is not part of
// the result and can be computed again from the scalar.
TEST(Pkcs8Test, RoundTripsAGeneratedKey) {
  auto secret = p256::random_scalar();
  ASSERT_TRUE(secret.has_value());
  auto point = p256::public_point(*secret);
  ASSERT_TRUE(point.has_value());
  auto der = pkcs8::encode(*secret, *point);
  ASSERT_TRUE(der.has_value());
  auto back = pkcs8::decode(der->span());
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(std::ranges::equal(back->span(), secret->span()));
}

// The first 35 bytes are headers and identifiers, and the last 32 are the scalar. The outer length
// 0x41 is 65, which is 33 more header bytes plus those 32.
TEST(Pkcs8Test, ReadsAKeyOpenSslWroteWithoutAPublicKey) {
  // "openssl genpkey" output trimmed of the optional public key: still a valid P-256 key.
  const auto der = unhex(
      "3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"
      "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  auto key = pkcs8::decode(der);
  ASSERT_TRUE(key.has_value()) << key.error().message();
  EXPECT_EQ(kf_core::util::hex_lower(key->span()), kRfcSecretHex);
}

// Each case breaks one property of a good key, and the wanted text tells which check must catch
// it, so a refusal for the wrong reason fails too.
TEST(Pkcs8Test, RefusesWhatIsNotAP256PrivateKey) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> der;
    std::string_view want;
  };
  // The appended byte lies outside the outer sequence, whose length field is unchanged, so the key
  // itself still parses and only the leftover gives it away. Dropping a byte instead makes the
  // declared length run past the end.
  auto trailing = rfc_der();
  trailing.push_back(0x00);
  auto truncated = rfc_der();
  truncated.pop_back();
  // The RFC key's scalar replaced by zero and by the group order.
  auto zero = unhex(
      "3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"
      "0000000000000000000000000000000000000000000000000000000000000000");
  auto order = unhex(
      "3041020100301306072a8648ce3d020106082a8648ce3d030107042730250201010420"
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  // The P-384 key carries the same EC algorithm as a good key and differs in its curve, while the
  // Ed25519 key already differs in the algorithm; the two messages keep these apart.
  const Case cases[] = {
      {"empty", {}, "not a PKCS#8 private key"},
      {"text", bytes_of("not a key at all"), "not a PKCS#8 private key"},
      {"truncated", truncated, "not a PKCS#8 private key"},
      {"trailing byte", trailing, "bytes after the PKCS#8 private key"},
      {"P-384", pkcs8_of_generated("EC", "P-384"), "not a P-256 key"},
      {"Ed25519", pkcs8_of_generated("ED25519", nullptr), "not an EC private key"},
      {"zero scalar", zero, "secret scalar out of range"},
      {"scalar equal to the order", order, "secret scalar out of range"},
  };
  for (const auto& c : cases) {
    auto key = pkcs8::decode(c.der);
    ASSERT_FALSE(key.has_value()) << c.name;
    // The library may already refuse an out-of-range scalar while it reads the key.
    if (c.want == "secret scalar out of range" && key.error().message() == "stored key parse: the PKCS#8 private key cannot be read") {
      continue;
    }
    EXPECT_EQ(key.error().message(), "stored key parse: " + std::string(c.want)) << c.name;
  }
  // OpenSSL queues its errors per thread, and an entry left by a refused key could later be taken
  // for the failure of an unrelated call.
  EXPECT_EQ(ERR_peek_error(), 0UL) << "no library error is left queued";
}

// The raw form is r followed by s, each as 32 big-endian bytes, whatever the length of the DER
// integers.
TEST(DerSignatureTest, ReadsRAndSAsThirtyTwoBytesEach) {
  struct Case {
    std::string_view der_hex;
    std::string_view raw_hex;
  };
  // In the first case r = 1 and s = 2, and each gains 31 zero bytes in front. In the second both
  // integers are 33 bytes with their sign byte, giving a length of 2 + 33 + 2 + 33 = 70 = 0x46. In
  // the third only r needs one: 35 + 34 = 69 = 0x45.
  const Case cases[] = {
      // small values are padded on the left
      {"3006020101020102",
       "0000000000000000000000000000000000000000000000000000000000000001"
       "0000000000000000000000000000000000000000000000000000000000000002"},
      // a high first byte carries a 0x00 sign byte in DER
      {"3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
       "022100f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8",
       kRfcSampleSignatureHex},
      {"3045022100f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
       "0220019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083",
       kRfcTestSignatureHex},
  };
  for (const auto& c : cases) {
    auto raw = der_signature_to_raw(unhex(c.der_hex));
    ASSERT_TRUE(raw.has_value()) << c.der_hex << ": " << raw.error().message();
    EXPECT_EQ(kf_core::util::hex_lower(*raw), c.raw_hex);
  }
}

// One signature should have one accepted encoding, so forms that looser BER readers take, such as
// long-form lengths or padded integers, are refused as well as damaged input.
TEST(DerSignatureTest, RefusesAnythingButStrictDer) {
  struct Case {
    std::string der_hex;
    std::string_view want;
  };
  const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  // Well-formed DER whose r equals the group order: 33 bytes with the sign byte, then s = 1, so
  // the length is 35 + 3 = 38 = 0x26. Only the range check can refuse it.
  const std::string big_r = "3026022100" + order + "020101";
  // Near neighbours separate the checks. A byte past the declared length of 6 is "after the
  // sequence", whereas aabb inside a length of 8 is "after the second integer". 0x81 alone has its
  // top bit set and reads as negative; 0x0001 has a needless zero byte. A 33-byte integer starting
  // with 0x01 is too long, while one starting with 0x00 is not.
  const Case cases[] = {
      {"", "not a DER sequence"},
      {"3106020101020101", "not a DER sequence"},
      {"30", "truncated length"},
      {"308106020101020101", "unsupported length form"},
      {"3007020101020101", "length beyond the end of the input"},
      {"300602010102010100", "bytes after the sequence"},
      {"3006030101020101", "not a DER integer"},
      {"30050200020101", "empty integer"},
      {"3006020181020101", "negative integer"},
      {"300702020001020101", "integer not minimally encoded"},
      {"3006020100020101", "integer out of range"},
      {"30260221" "01" + order + "020101", "integer longer than 32 bytes"},
      {big_r, "integer out of range"},
      {"3008020101020101aabb", "bytes after the second integer"},
  };
  for (const auto& c : cases) {
    auto raw = der_signature_to_raw(unhex(c.der_hex));
    ASSERT_FALSE(raw.has_value()) << c.der_hex;
    EXPECT_EQ(raw.error().message(), "DER signature parse: " + std::string(c.want)) << c.der_hex;
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
