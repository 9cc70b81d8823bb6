/*
 * Joins the system category's message and the number itself, so 2 ends in "(os error 2)".
 */
#include "rdp/os_error.hpp"

#include <fmt/format.h>

#include <system_error>

namespace kelpforge_app_lib::rdp::commands {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

}  // namespace kelpforge_app_lib::rdp::commands
