/*
 * Erases memory through OPENSSL_cleanse, which compilers do not optimize away.
 */
#include "pq_crypto/wipe.hpp"

#include <openssl/crypto.h>

namespace pq_crypto {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace pq_crypto
