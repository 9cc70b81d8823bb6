/*
 * Turns a base directory argument into a path in two steps: the JSON value is parsed to a known
 * directory, which is then resolved with the application's identifier and the process environment.
 * Either step can fail with a text for the page.
 */
#include "plugins/common/base_directory_arg.hpp"

#include "kf_webview/context.hpp"
#include "kf_webview/plugins/path/base_directories.hpp"
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins::args {

std::expected<std::filesystem::path, std::string> resolve_base_directory_arg(const Invoke& call, std::string_view key,
                                                                             const kf_core::util::json::Value& value) {
  std::optional<path::BaseDirectory> dir;
  // Other kinds of value, such as 1.5, true or null, match neither test and leave dir empty, so
  // they share the error for unknown numbers and names.
  if (value.is_number_integer()) dir = path::parse_base_directory(value.get<std::int64_t>());
  if (value.is_string()) dir = path::parse_base_directory(value.get<std::string>());
  if (!dir) {
    return std::unexpected(invalid_args_text(key, call.command(), "unknown base directory " + kf_core::util::json::dump(value)));
  }
  // Read anew on each call and used for all three lookups below, so they work from the same
  // environment.
  const auto env = path::process_environment();
  const auto app = path::app_directories(call.app.config().identifier, env);
  const auto user = path::user_directories(env);
  auto resolved = path::base_directory_path(*dir, app, user, env);
  // The argument was valid here, but the directory has no path in this environment, so the error
  // does not blame the argument.
  if (!resolved) return std::unexpected(std::string("unknown path"));
  return *resolved;
}

}  // namespace kf_webview::plugins::args
