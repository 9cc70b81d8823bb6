/*
 * Reads the optional "options" object of a call and single booleans inside it. Absent and null
 * count the same at both levels, so a caller gets its fallback instead of an error.
 */
#include "plugins/common/options_arg.hpp"

namespace kf_webview::plugins::args {

namespace json = kf_core::util::json;

std::expected<const Json*, std::string> read_options(const Invoke& call) {
  auto options = optional_member(call, "options");
  // Passes on a read error as well as the null pointer of an absent member; the dereferences below
  // rely on that.
  if (!options || !*options) return options;
  if (!(*options)->is_object()) {
    return std::unexpected(
        invalid_args_text("options", call.command(), "invalid type: " + json::describe(**options) + ", expected a map"));
  }
  return options;
}

std::expected<bool, std::string> read_option_bool(const Invoke& call, std::string_view key, bool fallback) {
  auto options = read_options(call);
  if (!options) return std::unexpected(options.error());
  if (!*options) return fallback;
  const auto it = (*options)->find(std::string(key));
  if (it == (*options)->end() || it->is_null()) return fallback;
  auto value = json::read_bool(*it);
  if (!value) return std::unexpected(invalid_args_text("options", call.command(), value.error()));
  return value;
}

}  // namespace kf_webview::plugins::args
