/*
 * Fills a buffer from the Linux getrandom call, looping because one call may deliver fewer bytes
 * than asked for.
 */
#include "kelpforge_rdp_crypto/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kelpforge_rdp_crypto::os_random {

std::expected<void, CryptoError> fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected<CryptoError>(CryptoError::Rng{});
    }
    // Zero bytes means no progress, so looping on could spin forever.
    if (n == 0) return std::unexpected<CryptoError>(CryptoError::Rng{});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelpforge_rdp_crypto::os_random
