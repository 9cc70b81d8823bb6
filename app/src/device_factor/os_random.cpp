#include "device_factor/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace kelpforge_app_lib::device_factor {

std::expected<void, std::string> fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace kelpforge_app_lib::device_factor
