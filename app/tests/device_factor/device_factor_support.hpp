#pragma once
// Helpers of the device-factor tests: the RFC 6979 P-256 test key, an enclave whose
// key answers what a test scripts, stores that fail on one account, and a verifier that
// checks a raw signature against a JWK with OpenSSL alone.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <stdlib.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_factor/error.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_platform/enclave.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_test/temp_dir.hpp"

namespace kelpforge_app_lib::device_factor::testing {

// RFC 6979 appendix A.2.5: the P-256 key and its SHA-256 signatures.
inline constexpr std::string_view kRfcSecretHex = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
inline constexpr std::string_view kRfcJwk =
    R"({"kty":"EC","crv":"P-256","x":"YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y","y":"eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk"})";
// The key as PKCS#8 DER in base64url, as the credential store keeps it.
inline constexpr std::string_view kRfcStoredKey =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya-p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg_tS6JVqdMclh63TGNW1o"
    "wEm4kjth-mzmaWIuYPKftnkD_hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZ";
// r || s of "sample" and of "test".
inline constexpr std::string_view kRfcSampleSignatureHex =
    "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
    "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8";
inline constexpr std::string_view kRfcTestSignatureHex =
    "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
    "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083";

inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto bytes = kf_core::util::hex_decode_lower(hex);
  if (!bytes) throw std::invalid_argument("bad hex in a test");
  return *bytes;
}

// A result as the page receives it: the value, or the error's text.
template <class T>
std::expected<T, std::string> as_page_sees(std::expected<T, DeviceFactorError> result) {
  if (!result) return std::unexpected(result.error().message());
  return std::move(*result);
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string b64url(std::span<const std::uint8_t> bytes) { return kf_core::util::base64url_encode(bytes); }
inline std::string b64url(std::string_view text) { return kf_core::util::base64url_encode(text); }

// True when `signature` (r || s, 64 bytes) is a valid ECDSA P-256 SHA-256 signature of
// `message` under the public key of `jwk_text`; checked by OpenSSL alone.
inline ::testing::AssertionResult verifies(std::string_view jwk_text, std::span<const std::uint8_t> message,
                                           std::span<const std::uint8_t> signature) {
  const auto jwk = nlohmann::json::parse(jwk_text, nullptr, false);
  if (jwk.is_discarded()) return ::testing::AssertionFailure() << "JWK is not JSON";
  auto x = kf_core::util::base64url_decode(jwk.value("x", ""));
  auto y = kf_core::util::base64url_decode(jwk.value("y", ""));
  if (!x || !y || x->size() != 32 || y->size() != 32) return ::testing::AssertionFailure() << "bad JWK coordinates";
  if (signature.size() != 64) return ::testing::AssertionFailure() << "signature of " << signature.size() << " bytes";
  std::vector<std::uint8_t> point{0x04};
  point.insert(point.end(), x->begin(), x->end());
  point.insert(point.end(), y->begin(), y->end());

  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  const bool built = EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  if (!built) return ::testing::AssertionFailure() << "JWK is not a P-256 point";

  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const int verdict = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1
                          ? EVP_DigestVerify(md, der, static_cast<std::size_t>(der_length), message.data(), message.size())
                          : -1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  if (verdict == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "signature does not verify (" << verdict << ")";
}

// A key whose answers a test sets; shared with the enclave that hands it out.
struct ScriptedKeyAnswers {
  std::expected<std::vector<std::uint8_t>, kf_platform::EnclaveError> public_key =
      std::unexpected(kf_platform::EnclaveError::NoPublicKey{});
  std::expected<std::vector<std::uint8_t>, kf_platform::EnclaveError> signature =
      std::unexpected(kf_platform::EnclaveError::failure("unset"));
};

// An enclave that always finds one key, whose answers come from ScriptedKeyAnswers.
class ScriptedEnclave final : public kf_platform::Enclave {
 public:
  ScriptedKeyAnswers answers;
  std::vector<std::string> found_labels;

  std::unique_ptr<kf_platform::EnclaveKey> find_key(std::string_view label) override {
    found_labels.emplace_back(label);
    return std::make_unique<Key>(answers);
  }
  std::expected<void, kf_platform::EnclaveError> create_key(std::string_view) override { return {}; }

 private:
  class Key final : public kf_platform::EnclaveKey {
   public:
    explicit Key(const ScriptedKeyAnswers& answers) : answers_(answers) {}
    std::expected<std::vector<std::uint8_t>, kf_platform::EnclaveError> public_key() const override {
      return answers_.public_key;
    }
    std::expected<std::vector<std::uint8_t>, kf_platform::EnclaveError> sign(std::span<const std::uint8_t>) const override {
      return answers_.signature;
    }

   private:
    const ScriptedKeyAnswers& answers_;
  };
};

// A memory store in which the operations on one account fail with `error`: all of them, or
// only writes.
class AccountFailingStore final : public kf_platform::SecretStore {
 public:
  enum class Fails { Everything, Writes };
  AccountFailingStore(std::string account, kf_platform::SecretStoreError error, Fails fails = Fails::Everything)
      : inner_(kf_platform::make_memory_secret_store()), account_(std::move(account)), error_(std::move(error)),
        fails_(fails) {}

  kf_platform::SecretStore& inner() { return *inner_; }

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(
      std::string_view service, std::string_view account) override {
    if (account == account_ && fails_ == Fails::Everything) return std::unexpected(error_);
    return inner_->get(service, account);
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view service, std::string_view account,
                                                           std::string_view value) override {
    if (account == account_) return std::unexpected(error_);
    return inner_->set(service, account, value);
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view service, std::string_view account) override {
    if (account == account_ && fails_ == Fails::Everything) return std::unexpected(error_);
    return inner_->remove(service, account);
  }

 private:
  std::unique_ptr<kf_platform::SecretStore> inner_;
  std::string account_;
  kf_platform::SecretStoreError error_;
  Fails fails_;
};

using kf_test::TempDir;

}  // namespace kelpforge_app_lib::device_factor::testing
