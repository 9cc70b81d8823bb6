// The Secure Enclave key: finding or creating it by its label, its public key's form and its
// signatures, against the in-memory enclave and a scripted one.

#include <gtest/gtest.h>

#include "device_factor/enclave_backend.hpp"
#include "device_factor/names.hpp"
#include "device_factor_support.hpp"
#include "kf_platform/enclave_in_memory.hpp"
#include "kf_platform/enclave_unavailable.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace device_factor::testing;
using kf_platform::EnclaveError;
using kf_platform::InMemoryEnclave;

// Each load_or_create looks for the labelled key before making one, so two calls in a row leave
// created_keys at 1. The lookup before them returns null, which shows that find alone creates
// nothing.
TEST(SecureEnclaveBackendTest, CreatesTheLabelledKeyOnceAndFindsItAfterwards) {
  InMemoryEnclave enclave;
  EXPECT_EQ(EnclaveBackend::find(enclave), nullptr);
  auto first = EnclaveBackend::load_or_create(enclave);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = EnclaveBackend::load_or_create(enclave);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(enclave.created_keys(), 1U);
  EXPECT_NE(enclave.find_key(kSecureEnclaveLabel), nullptr);
  EXPECT_TRUE((*first)->hardware_backed());

  // Both handles must stand for the same key: their JWKs are equal, and what the second signs
  // verifies under the JWK of the first. The verifier accepts only 64 bytes of r || s, so a DER
  // signature passed through unchanged would fail here.
  auto jwk = (*first)->public_key_jwk();
  ASSERT_TRUE(jwk.has_value()) << jwk.error().message();
  EXPECT_EQ(as_page_sees((*second)->public_key_jwk()), *jwk);
  const auto message = bytes_of("enclave nonce");
  auto signature = (*second)->sign(message);
  ASSERT_TRUE(signature.has_value()) << signature.error().message();
  EXPECT_TRUE(verifies(*jwk, message, *signature));
}

// When creation fails, the enclave's own error text follows the prefix "Secure Enclave generate:
// ".
TEST(SecureEnclaveBackendTest, CreationFailuresHaveTheirTexts) {
  InMemoryEnclave refuses(InMemoryEnclave::Behaviour::CreateFails);
  auto refused = EnclaveBackend::load_or_create(refuses);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Secure Enclave generate: key generation refused");

  // Here creation reports success but the lookup after it finds no key, so the error has its own
  // text without the prefix.
  InMemoryEnclave loses(InMemoryEnclave::Behaviour::CreatedKeyNotFound);
  auto lost = EnclaveBackend::load_or_create(loses);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), "Secure Enclave key generated but not retrievable (entitlements?)");

  kf_platform::UnavailableEnclave none;
  auto unavailable = EnclaveBackend::load_or_create(none);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().message(), "Secure Enclave generate: no Secure Enclave on this system");
}

// The label is spelled out instead of taken from kSecureEnclaveLabel, so changing the constant
// fails this test. Keys created under the old label would no longer be found.
TEST(SecureEnclaveBackendTest, LooksUpTheDeviceFactorLabel) {
  ScriptedEnclave enclave;
  ASSERT_NE(EnclaveBackend::find(enclave), nullptr);
  ASSERT_EQ(enclave.found_labels.size(), 1U);
  EXPECT_EQ(enclave.found_labels[0], "ai.kelpforge.device-factor.p256");
}

TEST(SecureEnclaveBackendTest, PublicKeyMustBeAnUncompressedPoint) {
  // The valid point is 0x04, then X as bytes 0 to 31 and Y as 32 to 63. No two coordinate bytes
  // are equal, so swapped or shifted halves would change the JWK.
  std::vector<std::uint8_t> point{0x04};
  for (int i = 0; i < 64; ++i) point.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint8_t> compressed(point.begin(), point.begin() + 33);
  compressed[0] = 0x02;
  // This point has the right length of 65, so only a check of the first byte can reject it.
  std::vector<std::uint8_t> wrong_tag = point;
  wrong_tag[0] = 0x06;
  std::vector<std::uint8_t> long_point = point;
  long_point.push_back(0);

  struct Case {
    std::string name;
    std::expected<std::vector<std::uint8_t>, EnclaveError> answer;
    std::expected<std::string, std::string> want;
  };
  // The JWK is compared as text, so member order and the absence of spaces count too.
  const Case cases[] = {
      {"uncompressed", point,
       std::string(R"({"kty":"EC","crv":"P-256","x":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
                   R"("y":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8"})")},
      {"no public key", std::unexpected(EnclaveError::NoPublicKey{}),
       std::unexpected(std::string("no Secure Enclave public key"))},
      {"no representation", std::unexpected(EnclaveError::NoExternalRepresentation{}),
       std::unexpected(std::string("no public key external representation"))},
      {"compressed", compressed, std::unexpected(std::string("unexpected EC public key encoding (len 33)"))},
      {"wrong tag", wrong_tag, std::unexpected(std::string("unexpected EC public key encoding (len 65)"))},
      {"too long", long_point, std::unexpected(std::string("unexpected EC public key encoding (len 66)"))},
      {"empty", std::vector<std::uint8_t>{}, std::unexpected(std::string("unexpected EC public key encoding (len 0)"))},
  };
  for (const auto& c : cases) {
    // The scripted key refers to the enclave's answers, so the enclave must outlive it.
    ScriptedEnclave enclave;
    enclave.answers.public_key = c.answer;
    auto key = EnclaveBackend::find(enclave);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(as_page_sees(key->public_key_jwk()), c.want) << c.name;
  }
}

TEST(SecureEnclaveBackendTest, SignatureFailuresHaveTheirTexts) {
  ScriptedEnclave enclave;
  auto key = EnclaveBackend::find(enclave);
  ASSERT_NE(key, nullptr);

  // The answers are read at each sign call, so one key can serve all three cases.
  enclave.answers.signature = std::unexpected(EnclaveError::failure("The operation couldn't be completed."));
  EXPECT_EQ(as_page_sees(key->sign(bytes_of("n"))), std::unexpected(std::string("Secure Enclave sign: The operation couldn't be completed.")));

  // The first byte is the letter g, 0x67, while a DER sequence starts with 0x30.
  enclave.answers.signature = bytes_of("garbage");
  EXPECT_EQ(as_page_sees(key->sign(bytes_of("n"))), std::unexpected(std::string("DER signature parse: not a DER sequence")));

  // A sequence of 6 bytes holds the integers 1 and 2, one byte each. Both are padded on the left
  // to 32 bytes, so r ends at index 31 and s at 63.
  enclave.answers.signature = unhex("3006020101020102");
  auto raw = key->sign(bytes_of("n"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ((*raw)[31], 1);
  EXPECT_EQ((*raw)[63], 2);
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
