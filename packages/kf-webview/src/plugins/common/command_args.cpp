/*
 * Reads typed arguments out of a command's JSON payload and words the errors a page gets for bad
 * ones. The readers build on optional_member(), which separates a failed lookup from an absent
 * value; required_member() turns absence into an error, and read_options() narrows the lookup to
 * the "options" object.
 */
#include "plugins/common/command_args.hpp"

#include <fmt/format.h>

namespace kf_webview::plugins::args {

namespace json = kf_core::util::json;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// There are three outcomes: an error when the payload cannot hold keys, a null pointer when the
// key is absent or null, else a pointer to the value. Check the expected first, then the pointer.
// The pointer leads into the call's payload, so it must not be kept longer than the call.
std::expected<const Json*, std::string> optional_member(const Invoke& call, std::string_view key) {
  const auto* payload = call.json();
  if (!payload) {
    return std::unexpected(invalid_args_text(
        key, call.command(),
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command(), key)));
  }
  // A null payload counts as a call without arguments, so optional keys are simply absent and
  // required ones are reported as missing.
  if (payload->is_null()) return nullptr;
  if (!payload->is_object()) {
    return std::unexpected(invalid_args_text(key, call.command(), "invalid type: " + json::describe(*payload) + ", expected a map"));
  }
  const auto it = payload->find(std::string(key));
  if (it == payload->end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> required_member(const Invoke& call, std::string_view key) {
  auto member = optional_member(call, key);
  if (!member) return member;
  if (!*member) {
    return std::unexpected(
        invalid_args_text(key, call.command(), fmt::format("command {} missing required key {}", call.command(), key)));
  }
  return member;
}

std::expected<std::string, std::string> read_string(const Invoke& call, std::string_view key) {
  auto member = required_member(call, key);
  if (!member) return std::unexpected(member.error());
  // The first star opens the expected, the second follows the pointer, which required_member() has
  // shown to be non-null.
  auto text = json::read_string(**member);
  if (!text) return std::unexpected(invalid_args_text(key, call.command(), text.error()));
  return text;
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Invoke& call, std::string_view key) {
  auto member = optional_member(call, key);
  if (!member) return std::unexpected(member.error());
  // An absent key is a success holding an empty optional; a value of the wrong type is still an
  // error.
  if (!*member) return std::optional<std::string>();
  auto text = json::read_string(**member);
  if (!text) return std::unexpected(invalid_args_text(key, call.command(), text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<const Json*, std::string> read_options(const Invoke& call) {
  auto options = optional_member(call, "options");
  // Hands on both the error and the null pointer, so callers have to test for each before they use
  // the object.
  if (!options || !*options) return options;
  if (!(*options)->is_object()) {
    return std::unexpected(
        invalid_args_text("options", call.command(), "invalid type: " + json::describe(**options) + ", expected a map"));
  }
  return options;
}

// The fallback stands in when the options, or the key within them, are absent or null. An explicit
// false is kept even if the fallback is true, and a value that is not a boolean is an error.
std::expected<bool, std::string> read_option_bool(const Invoke& call, std::string_view key, bool fallback) {
  auto options = read_options(call);
  if (!options) return std::unexpected(options.error());
  if (!*options) return fallback;
  const auto it = (*options)->find(std::string(key));
  if (it == (*options)->end() || it->is_null()) return fallback;
  auto value = json::read_bool(*it);
  // The error names "options", because that is the command's argument; the key is just a member
  // inside it.
  if (!value) return std::unexpected(invalid_args_text("options", call.command(), value.error()));
  return value;
}

}  // namespace kf_webview::plugins::args
