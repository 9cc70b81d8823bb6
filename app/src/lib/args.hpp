#pragma once
// Reading a command's payload arguments, with the bridge's texts:
//   "invalid args `{key}` for command `{command}`: {detail}"
// where the detail is "command {command} missing required key {key}", "command {command}
// expected a value for key {key} but the IPC call used a bytes payload", or the JSON
// reader's description of the mismatch.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"
#include "kf_webview/invoke.hpp"

namespace kelpforge_app_lib::args {

using Json = kf_core::util::json::Value;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);

// The member named key of the call's JSON object payload (any JSON value, null included).
std::expected<const Json*, std::string> member(const kf_webview::Invoke& call, std::string_view key);

std::expected<std::string, std::string> read_string(const kf_webview::Invoke& call, std::string_view key);
std::expected<std::uint32_t, std::string> read_u32(const kf_webview::Invoke& call, std::string_view key);
std::expected<bool, std::string> read_bool(const kf_webview::Invoke& call, std::string_view key);
std::expected<Json, std::string> read_value(const kf_webview::Invoke& call, std::string_view key);

// A record read by its owner's mapping: T::from_json(const Json&) -> expected<T, std::string>.
template <class T>
std::expected<T, std::string> read_record(const kf_webview::Invoke& call, std::string_view key) {
  auto value = member(call, key);
  if (!value) return std::unexpected(value.error());
  auto record = T::from_json(**value);
  if (!record) return std::unexpected(invalid_args_text(key, call.command(), record.error()));
  return record;
}

}  // namespace kelpforge_app_lib::args
