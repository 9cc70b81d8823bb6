/*
 * Keeps labelled P-256 key pairs in a vector and signs with them through OpenSSL. create_key
 * appends a shared Entry, and find_key wraps a match in an InMemoryKey that shares ownership of
 * that Entry, so a found key works without the enclave. The mutex guards only the vector, and the
 * behaviour chosen at construction decides which calls fail.
 */
#include "kf_platform/enclave_in_memory.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <utility>

namespace kf_platform {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string openssl_error(std::string_view what) {
  // Takes the oldest queued error and drops the rest, so that they cannot turn up in the text of a
  // later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return code != 0 ? std::string(what) + ": " + text : std::string(what);
}

}  // namespace

struct InMemoryEnclave::Entry {
  std::string label;
  PkeyPtr key;
};

namespace {

class InMemoryKey final : public EnclaveKey {
 public:
  // The owner is held as shared_ptr to void because Entry is private to InMemoryEnclave; key must
  // belong to that owner.
  explicit InMemoryKey(std::shared_ptr<const void> owner, EVP_PKEY* key) : owner_(std::move(owner)), key_(key) {}

  std::expected<std::vector<std::uint8_t>, EnclaveError> public_key() const override {
    // An uncompressed P-256 point is one format byte and two 32-byte coordinates: 1 + 32 + 32 =
    // 65.
    std::vector<std::uint8_t> point(65);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &length) != 1) {
      ERR_clear_error();
      return std::unexpected(EnclaveError::NoExternalRepresentation{});
    }
    point.resize(length);
    return point;
  }

  std::expected<std::vector<std::uint8_t>, EnclaveError> sign(std::span<const std::uint8_t> message) const override {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
      return std::unexpected(EnclaveError::failure(openssl_error("signing failed")));
    }
    // The call with a null output gave only an upper bound. DER signatures vary in length, so the
    // vector is cut to the real length after signing.
    std::vector<std::uint8_t> der(length);
    if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) {
      return std::unexpected(EnclaveError::failure(openssl_error("signing failed")));
    }
    der.resize(length);
    return der;
  }

 private:
  std::shared_ptr<const void> owner_;  // keeps the entry, and so the key, alive
  EVP_PKEY* key_;
};

}  // namespace

std::unique_ptr<EnclaveKey> InMemoryEnclave::find_key(std::string_view label) {
  if (behaviour_ == Behaviour::CreatedKeyNotFound) return nullptr;
  std::scoped_lock lock(mutex_);
  for (const auto& entry : keys_) {
    // The first match wins: create_key accepts a label twice, and then the older key is found
    // while created_keys counts both.
    if (entry->label == label) return std::make_unique<InMemoryKey>(entry, entry->key.get());
  }
  return nullptr;
}

std::expected<void, EnclaveError> InMemoryEnclave::create_key(std::string_view label) {
  if (behaviour_ == Behaviour::CreateFails) return std::unexpected(EnclaveError::failure(std::string(kCreateFailure)));
  // Generated before the lock is taken, so other callers wait only for the push_back.
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(EnclaveError::failure(openssl_error("key generation failed")));
  auto entry = std::make_shared<Entry>(Entry{std::string(label), std::move(key)});
  std::scoped_lock lock(mutex_);
  keys_.push_back(std::move(entry));
  return {};
}

std::size_t InMemoryEnclave::created_keys() const {
  std::scoped_lock lock(mutex_);
  return keys_.size();
}

}  // namespace kf_platform
