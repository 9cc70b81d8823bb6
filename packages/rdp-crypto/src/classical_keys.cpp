#include "kelpforge_rdp_crypto/classical_keys.hpp"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace kelpforge_rdp_crypto::classical_keys {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Every 32-byte value is a valid private key of both curves, so a failure here is
// OpenSSL's own (out of memory); it is reported as a key the library would not take.
std::expected<std::array<std::uint8_t, 32>, CryptoError> public_key(int type, const char* name,
                                                                   std::span<const std::uint8_t, 32> secret) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
  std::array<std::uint8_t, 32> out{};
  std::size_t len = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size())
    return std::unexpected<CryptoError>(CryptoError::InvalidKeyEncoding{std::string(name) + " public key derivation failed"});
  return out;
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, CryptoError> x25519_public_key(std::span<const std::uint8_t, 32> secret) {
  return public_key(EVP_PKEY_X25519, "x25519", secret);
}

std::expected<std::array<std::uint8_t, 32>, CryptoError> ed25519_public_key(std::span<const std::uint8_t, 32> secret) {
  return public_key(EVP_PKEY_ED25519, "ed25519", secret);
}

}  // namespace kelpforge_rdp_crypto::classical_keys
