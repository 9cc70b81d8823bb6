#include "kf_core/net/sha1.hpp"

#include <openssl/evp.h>

namespace kf_core::util {

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
  Sha1Digest digest{};
  unsigned int len = 0;
  // EVP_Digest only fails when the library cannot allocate; the digest is then zeros,
  // which no server's accept value matches.
  (void)EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha1(), nullptr);
  return digest;
}

Sha1Digest sha1(std::string_view bytes) {
  return sha1(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kf_core::util
