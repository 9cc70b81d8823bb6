#include "device_factor/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "kf_core/util/os_error.hpp"

namespace kelpforge_app_lib::device_factor {

std::expected<void, std::string> fill_os_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kf_core::util::errno_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace kelpforge_app_lib::device_factor
