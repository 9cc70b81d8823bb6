#pragma once
// Records of the service's answers. Each is read from a JSON object: members it does not
// name are ignored, a required member that is missing or of the wrong type is an error, an
// optional member that is absent or null counts as absent. (Duplicate members never get
// this far: the strict JSON reader refuses them.) Errors are the JSON reader's texts, such
// as "missing field `id`" or "invalid type: integer `5`, expected a string".

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_session::api_client {

using JsonValue = kf_core::util::json::Value;

// The failure the service describes inside its envelope.
struct EnvelopeError {
  std::string code;
  std::string message;

  static std::expected<EnvelopeError, std::string> from_json(const JsonValue& value);
  bool operator==(const EnvelopeError&) const = default;
};

// A registered device as the service reports it.
struct DeviceInfo {
  std::string id;
  std::optional<std::string> user_id;
  std::optional<std::string> org_id;
  std::string device_name;
  std::string os_family;
  std::optional<std::string> os_version;
  std::optional<std::string> app_version;
  JsonValue capabilities;  // null when absent
  std::string pq_identity_pubkey_hash;
  std::optional<std::string> last_seen_at;
  bool is_active = false;  // false when absent

  static std::expected<DeviceInfo, std::string> from_json(const JsonValue& value);
  bool operator==(const DeviceInfo&) const = default;
};

// The data of the device list.
struct ListResp {
  std::vector<DeviceInfo> devices;

  static std::expected<ListResp, std::string> from_json(const JsonValue& value);
  bool operator==(const ListResp&) const = default;
};

// The data of a registration.
struct RegisterResult {
  std::string device_id;
  std::optional<std::string> registered_at;

  static std::expected<RegisterResult, std::string> from_json(const JsonValue& value);
  bool operator==(const RegisterResult&) const = default;
};

// Reads a T from JSON: the record's own reader, or the value itself for a generic JSON T
// (as the data inside an envelope only: any JSON passes for it, so a bare answer is never
// read as one).
template <class T>
std::expected<T, std::string> decode_json(const JsonValue& value) {
  if constexpr (std::is_same_v<T, JsonValue>) {
    return value;
  } else {
    return T::from_json(value);
  }
}

// The service's response envelope around data of type T.
template <class T>
struct Envelope {
  bool success = false;
  std::optional<T> data;
  std::optional<EnvelopeError> error;

  static std::expected<Envelope, std::string> from_json(const JsonValue& value);
};

namespace detail {
// "invalid type: <found>, expected struct <name>" unless the value is an object.
std::expected<void, std::string> expect_object(const JsonValue& value, std::string_view record);
// The member's value, or nullptr when it is absent or null.
const JsonValue* optional_member(const JsonValue& object, std::string_view name);
// The member's value; "missing field `<name>`" when it is absent.
std::expected<const JsonValue*, std::string> required_member(const JsonValue& object, std::string_view name);
}  // namespace detail

template <class T>
std::expected<Envelope<T>, std::string> Envelope<T>::from_json(const JsonValue& value) {
  if (auto ok = detail::expect_object(value, "Envelope"); !ok) return std::unexpected(ok.error());
  Envelope envelope;
  auto success = detail::required_member(value, "success");
  if (!success) return std::unexpected(success.error());
  auto flag = kf_core::util::json::read_bool(**success);
  if (!flag) return std::unexpected(flag.error());
  envelope.success = *flag;
  if (const JsonValue* data = detail::optional_member(value, "data")) {
    auto decoded = decode_json<T>(*data);
    if (!decoded) return std::unexpected(decoded.error());
    envelope.data = std::move(*decoded);
  }
  if (const JsonValue* error = detail::optional_member(value, "error")) {
    auto decoded = EnvelopeError::from_json(*error);
    if (!decoded) return std::unexpected(decoded.error());
    envelope.error = std::move(*decoded);
  }
  return envelope;
}

}  // namespace kelpforge_rdp_session::api_client
