/*
 * Collects random bytes from getrandom in a loop, because one call may deliver fewer than
 * requested.
 */
#include "device_factor/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace kelpforge_app_lib::device_factor {

std::expected<void, DeviceFactorError> fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it wrote anything, so filled stays valid.
      if (errno == EINTR) continue;
      return std::unexpected(DeviceFactorError::RandomSource{errno});
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace kelpforge_app_lib::device_factor
