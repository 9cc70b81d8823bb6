#pragma once
// Reading a command's payload arguments, for the framework's own commands and the
// application's alike, with the bridge's texts:
//   "invalid args `{key}` for command `{command}`: {detail}"
// where the detail is "command {command} missing required key {key}", "command {command}
// expected a value for key {key} but the IPC call used a bytes payload", or the JSON
// reader's description of the mismatch.
//
// A payload that is not a JSON object has no members, so every required key is missing.
// A required argument given as JSON null is a value of the wrong type; an optional one
// given as null is absent.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::args {

using Json = kf_core::util::json::Value;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);

// The member named key (any JSON value, null included); fails for a byte payload and for
// a key that the payload does not have.
std::expected<const Json*, std::string> required_member(const Invoke& call, std::string_view key);
// The member, or nullptr when it is absent or null; fails only for a byte payload.
std::expected<const Json*, std::string> optional_member(const Invoke& call, std::string_view key);

std::expected<std::string, std::string> read_string(const Invoke& call, std::string_view key);
std::expected<std::uint32_t, std::string> read_u32(const Invoke& call, std::string_view key);
std::expected<bool, std::string> read_bool(const Invoke& call, std::string_view key);
// Any JSON value, null included.
std::expected<Json, std::string> read_value(const Invoke& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> read_optional_string(const Invoke& call, std::string_view key);

// A record read by its owner's mapping: T::from_json(const Json&) -> expected<T, std::string>.
template <class T>
std::expected<T, std::string> read_record(const Invoke& call, std::string_view key) {
  auto value = required_member(call, key);
  if (!value) return std::unexpected(value.error());
  auto record = T::from_json(**value);
  if (!record) return std::unexpected(invalid_args_text(key, call.command(), record.error()));
  return record;
}

// Answers with the error text when the result failed; true when it did.
template <class T>
[[nodiscard]] bool reject_if_failed(Invoke& call, const std::expected<T, std::string>& result) {
  if (result) return false;
  call.responder.reject_text(result.error());
  return true;
}

// The same for an error type that gives its text through message().
template <class T, class E>
  requires requires(const E& e) { { e.message() } -> std::convertible_to<std::string>; }
[[nodiscard]] bool reject_if_failed(Invoke& call, const std::expected<T, E>& result) {
  if (result) return false;
  call.responder.reject_text(result.error().message());
  return true;
}

}  // namespace kf_webview::args
