/*
 * Formats the text a row's State reader answers when the registry lacks its state.
 */
#include "lib/command_row.hpp"

#include <fmt/format.h>

namespace kelpforge_app_lib::rows {

std::string missing_state_text(std::string_view command) {
  return fmt::format("state not managed for command `{}`: the setup hook has not registered it", command);
}

}  // namespace kelpforge_app_lib::rows
