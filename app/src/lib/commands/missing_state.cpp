/*
 * Builds the text with which command bodies reject a call whose shared state is absent.
 */
#include <fmt/format.h>

#include "lib/commands/bodies.hpp"

namespace kelpforge_app_lib::commands {

std::string missing_state_text(std::string_view command) {
  return fmt::format("state not managed for command `{}`: the setup hook has not registered it", command);
}

}  // namespace kelpforge_app_lib::commands
