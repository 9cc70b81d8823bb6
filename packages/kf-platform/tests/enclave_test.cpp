#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_platform/enclave.hpp"
#include "kf_platform/enclave_in_memory.hpp"
#include "kf_platform/enclave_unavailable.hpp"

namespace kf_platform {
namespace {

constexpr std::string_view kLabel = "com.example.device-factor.p256";

// Verifies a DER ECDSA P-256 / SHA-256 signature against an uncompressed public point.
bool verifies(const std::vector<std::uint8_t>& point, std::string_view message, const std::vector<std::uint8_t>& der) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                  EVP_PKEY_CTX_free);
  char group[] = "P-256";
  std::vector<std::uint8_t> pub = point;
  // The parameters hold pointers, not copies, so group and pub must live until EVP_PKEY_fromdata
  // has run. A size of 0 makes OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* raw = nullptr;
  // A point that OpenSSL cannot import counts as a failed verification, not as a test error.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(UnavailableEnclave, HoldsNoKeyAndCreatesNone) {
  UnavailableEnclave enclave;
  EXPECT_EQ(enclave.find_key(kLabel), nullptr);
  auto created = enclave.create_key(kLabel);
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().is<EnclaveError::Unavailable>());
  EXPECT_EQ(created.error().message(), "no Secure Enclave on this system");
  // Asked again to show that the failed creation left nothing behind.
  EXPECT_EQ(enclave.find_key(kLabel), nullptr);
}

TEST(EnclaveError, FixedTexts) {
  EXPECT_EQ(EnclaveError(EnclaveError::NoPublicKey{}).message(), "no Secure Enclave public key");
  EXPECT_EQ(EnclaveError(EnclaveError::NoExternalRepresentation{}).message(), "no public key external representation");
  EXPECT_EQ(EnclaveError::failure("The operation couldn't be completed.").message(),
            "The operation couldn't be completed.");
}

TEST(InMemoryEnclave, CreatedKeyIsFoundByLabelAndSigns) {
  InMemoryEnclave enclave;
  EXPECT_EQ(enclave.find_key(kLabel), nullptr);
  ASSERT_TRUE(enclave.create_key(kLabel).has_value());
  EXPECT_EQ(enclave.created_keys(), 1u);
  EXPECT_EQ(enclave.find_key("another.label"), nullptr);

  auto key = enclave.find_key(kLabel);
  ASSERT_NE(key, nullptr);
  auto point = key->public_key();
  ASSERT_TRUE(point.has_value()) << point.error().message();
  ASSERT_EQ(point->size(), 65u);
  // 0x04 is the format byte of an uncompressed point, the form that verifies is given.
  EXPECT_EQ((*point)[0], 0x04);
  // Each find_key builds a new object, so equal points show that both refer to the same stored
  // key.
  EXPECT_EQ(enclave.find_key(kLabel)->public_key(), point) << "the same key every time";

  // Covers the empty message and one with control bytes. The check with "x" appended must fail,
  // which also proves that verifies does not accept everything.
  for (std::string_view message : {std::string_view(""), std::string_view("server nonce \x01\x02")}) {
    auto der = key->sign(bytes(message));
    ASSERT_TRUE(der.has_value()) << der.error().message();
    EXPECT_TRUE(verifies(*point, message, *der));
    EXPECT_FALSE(verifies(*point, std::string(message) + "x", *der));
  }
}

TEST(InMemoryEnclave, FoundKeyOutlivesTheEnclave) {
  std::unique_ptr<EnclaveKey> key;
  {
    InMemoryEnclave enclave;
    ASSERT_TRUE(enclave.create_key(kLabel).has_value());
    key = enclave.find_key(kLabel);
  }
  // The enclave is destroyed by now; the key still works because it shares ownership of its entry.
  ASSERT_NE(key, nullptr);
  auto point = key->public_key();
  auto der = key->sign(bytes("nonce"));
  ASSERT_TRUE(point && der);
  EXPECT_TRUE(verifies(*point, "nonce", *der));
}

TEST(InMemoryEnclave, ActsOutTheFailuresOfARealEnclave) {
  // A refused creation must report the fixed text and store nothing.
  InMemoryEnclave refusing(InMemoryEnclave::Behaviour::CreateFails);
  auto created = refusing.create_key(kLabel);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "key generation refused");
  EXPECT_EQ(refusing.find_key(kLabel), nullptr);

  // Here creation succeeds and is counted, so only the lookup gives the failure away.
  InMemoryEnclave forgetful(InMemoryEnclave::Behaviour::CreatedKeyNotFound);
  EXPECT_TRUE(forgetful.create_key(kLabel).has_value());
  EXPECT_EQ(forgetful.created_keys(), 1u);
  EXPECT_EQ(forgetful.find_key(kLabel), nullptr);
}

}  // namespace
}  // namespace kf_platform
