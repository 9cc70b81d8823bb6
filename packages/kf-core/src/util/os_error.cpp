#include "kf_core/util/os_error.hpp"

#include <cstring>

#include <fmt/core.h>

namespace kf_core::util {

std::string errno_text(int error_number) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", errno_text(error_number), error_number);
}

}  // namespace kf_core::util
