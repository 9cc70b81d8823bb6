#include "kf_core/util/sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace kf_core::util {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // One-shot SHA-256 fails only when OpenSSL cannot allocate its context; there is no
  // sensible digest to return then.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kf_core::util
