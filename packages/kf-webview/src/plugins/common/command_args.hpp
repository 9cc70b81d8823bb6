#pragma once
// Reading the arguments of a built-in command, with the bridge's texts:
//   "invalid args `{key}` for command `{command}`: {detail}"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::plugins::args {

using Json = kf_core::util::json::Value;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// The member, or nothing when it is absent or null. Fails for a byte payload or a payload
// that is not an object.
std::expected<const Json*, std::string> optional_member(const Invoke& call, std::string_view key);
// The member; absent or null fails with "missing required key".
std::expected<const Json*, std::string> required_member(const Invoke& call, std::string_view key);

std::expected<std::string, std::string> read_string(const Invoke& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> read_optional_string(const Invoke& call, std::string_view key);
// A boolean member of the optional object member "options"; absent means fallback.
std::expected<bool, std::string> read_option_bool(const Invoke& call, std::string_view key, bool fallback);
// The optional object member "options" (nothing when absent or null).
std::expected<const Json*, std::string> read_options(const Invoke& call);

// Answers with the error text when the result failed; true when it did.
template <class T>
bool reject_if_failed(Invoke& call, const std::expected<T, std::string>& result) {
  if (result) return false;
  call.responder.reject_text(result.error());
  return true;
}

}  // namespace kf_webview::plugins::args
