/*
 * Reads named arguments from the JSON payload of a command call and turns each failure into text
 * naming the key and the command. A lookup, required or optional, finds the member first, and a
 * typed reader then converts it. The lookups return pointers into the call's own JSON, so these
 * must not be kept longer than the call.
 */
#include "kf_webview/command_args.hpp"

#include <fmt/format.h>

namespace kf_webview::args {

namespace json = kf_core::util::json;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

// Has three outcomes: an error when the call carried bytes, a null pointer when the payload is not
// an object or the member is absent or null, and otherwise the member. Callers must therefore test
// the expected first and the pointer second.
std::expected<const Json*, std::string> optional_member(const Invoke& call, std::string_view key) {
  const Json* payload = call.json();
  if (!payload) return std::unexpected(invalid_args_text(key, call.command(), bytes_payload_detail(call.command(), key)));
  if (!payload->is_object()) return nullptr;
  const auto it = payload->find(key);
  if (it == payload->end() || it->is_null()) return nullptr;
  return &*it;
}

// A member that is present but null counts as found, unlike in optional_member. For {"name":null}
// the null goes on to the reader, which decides whether to accept it.
std::expected<const Json*, std::string> required_member(const Invoke& call, std::string_view key) {
  const Json* payload = call.json();
  if (!payload) return std::unexpected(invalid_args_text(key, call.command(), bytes_payload_detail(call.command(), key)));
  if (payload->is_object()) {
    if (auto it = payload->find(key); it != payload->end()) return &*it;
  }
  return std::unexpected(invalid_args_text(key, call.command(), missing_key_detail(call.command(), key)));
}

namespace {

// Passes a lookup error on unchanged, since it already names the key and command, and wraps only
// the reader's own error in that text.
template <class T, class Reader>
std::expected<T, std::string> read_with(const Invoke& call, std::string_view key, Reader reader) {
  auto value = required_member(call, key);
  if (!value) return std::unexpected(value.error());
  auto read = reader(**value);
  if (!read) return std::unexpected(invalid_args_text(key, call.command(), read.error()));
  return std::move(*read);
}

}  // namespace

std::expected<std::string, std::string> read_string(const Invoke& call, std::string_view key) {
  return read_with<std::string>(call, key, [](const Json& v) { return json::read_string(v); });
}

std::expected<std::uint32_t, std::string> read_u32(const Invoke& call, std::string_view key) {
  return read_with<std::uint32_t>(call, key, [](const Json& v) { return json::read_u32(v); });
}

std::expected<bool, std::string> read_bool(const Invoke& call, std::string_view key) {
  return read_with<bool>(call, key, [](const Json& v) { return json::read_bool(v); });
}

// Returns a copy, so the value may outlive the call. Null is returned as a value, not as an error.
std::expected<Json, std::string> read_value(const Invoke& call, std::string_view key) {
  auto value = required_member(call, key);
  if (!value) return std::unexpected(value.error());
  return **value;
}

// Absent or null gives an empty optional, but a member that the string reader rejects is still an
// error and is not treated as absent.
std::expected<std::optional<std::string>, std::string> read_optional_string(const Invoke& call, std::string_view key) {
  auto value = optional_member(call, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<std::string>();
  auto text = json::read_string(**value);
  if (!text) return std::unexpected(invalid_args_text(key, call.command(), text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace kf_webview::args
