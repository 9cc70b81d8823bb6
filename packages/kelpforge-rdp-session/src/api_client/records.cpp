/*
 * Turns parsed JSON from the API into typed records. Each from_json first checks that the value is
 * an object, then reads its fields one after another through the small string readers, and the
 * first failure ends the read with a text instead of a half-filled record. Members that no reader
 * asks for are ignored, so added fields do not break parsing.
 */
#include "kelpforge_rdp_session/api_client/records.hpp"

#include <fmt/format.h>

#include "kf_core/util/json_record.hpp"

namespace kelpforge_rdp_session::api_client {

namespace json = kf_core::util::json;

namespace detail {

std::expected<void, std::string> expect_object(const JsonValue& value, std::string_view record) {
  if (value.is_object()) return {};
  return std::unexpected(json::not_a_record_text(value, record));
}

// Absent and null are the same to the caller: both give nullptr. The pointer refers into the
// object passed in, so it must not outlive that object.
const JsonValue* optional_member(const JsonValue& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Unlike optional_member, only an absent name fails here. A null member is handed back as it is,
// and the caller's own type check has to deal with it.
std::expected<const JsonValue*, std::string> required_member(const JsonValue& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::unexpected(json::missing_field_text(name));
  return &*it;
}

}  // namespace detail

namespace {

std::expected<std::string, std::string> required_string(const JsonValue& object, std::string_view name) {
  auto member = detail::required_member(object, name);
  if (!member) return std::unexpected(member.error());
  return json::read_string(**member);
}

// Three outcomes: an empty optional for an absent or null member, the text for a string, and an
// error when a member is there but cannot be read as a string. A wrong type is thus reported, not
// treated as missing.
std::expected<std::optional<std::string>, std::string> optional_string(const JsonValue& object,
                                                                       std::string_view name) {
  const JsonValue* member = detail::optional_member(object, name);
  if (member == nullptr) return std::optional<std::string>();
  auto text = json::read_string(*member);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Early return for the readers above: `KF_READ(target, reader(...))`.
#define KF_READ(target, expr)                              \
  do {                                                     \
    auto kf_read_result = (expr);                          \
    if (!kf_read_result) return std::unexpected(kf_read_result.error()); \
    (target) = std::move(*kf_read_result);                 \
  } while (false)

}  // namespace

// Fields are checked in the order of the lines below, so an empty object is reported as lacking
// "code", not "message".
std::expected<EnvelopeError, std::string> EnvelopeError::from_json(const JsonValue& value) {
  if (auto ok = detail::expect_object(value, "EnvelopeError"); !ok) return std::unexpected(ok.error());
  EnvelopeError error;
  KF_READ(error.code, required_string(value, "code"));
  KF_READ(error.message, required_string(value, "message"));
  return error;
}

std::expected<DeviceInfo, std::string> DeviceInfo::from_json(const JsonValue& value) {
  if (auto ok = detail::expect_object(value, "DeviceInfo"); !ok) return std::unexpected(ok.error());
  DeviceInfo device;
  KF_READ(device.id, required_string(value, "id"));
  KF_READ(device.user_id, optional_string(value, "user_id"));
  KF_READ(device.org_id, optional_string(value, "org_id"));
  KF_READ(device.device_name, required_string(value, "device_name"));
  KF_READ(device.os_family, required_string(value, "os_family"));
  KF_READ(device.os_version, optional_string(value, "os_version"));
  KF_READ(device.app_version, optional_string(value, "app_version"));
  // Kept as raw JSON with no check of its shape, so whoever uses it must check the types inside.
  if (const JsonValue* capabilities = detail::optional_member(value, "capabilities")) device.capabilities = *capabilities;
  KF_READ(device.pq_identity_pubkey_hash, required_string(value, "pq_identity_pubkey_hash"));
  KF_READ(device.last_seen_at, optional_string(value, "last_seen_at"));
  // When the member is absent or null, the field keeps the default that DeviceInfo gives it.
  if (const JsonValue* active = detail::optional_member(value, "is_active")) KF_READ(device.is_active, json::read_bool(*active));
  return device;
}

std::expected<ListResp, std::string> ListResp::from_json(const JsonValue& value) {
  if (auto ok = detail::expect_object(value, "ListResp"); !ok) return std::unexpected(ok.error());
  auto devices = detail::required_member(value, "devices");
  if (!devices) return std::unexpected(devices.error());
  // A null "devices" passes required_member and is turned down here, with the type error rather
  // than the missing-field one.
  if (!(*devices)->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", json::describe(**devices)));
  }
  ListResp list;
  list.devices.reserve((*devices)->size());
  for (const JsonValue& entry : **devices) {
    // One bad entry fails the whole list, so a caller does not mistake a shortened list for the
    // full one.
    auto device = DeviceInfo::from_json(entry);
    if (!device) return std::unexpected(device.error());
    list.devices.push_back(std::move(*device));
  }
  return list;
}

std::expected<RegisterResult, std::string> RegisterResult::from_json(const JsonValue& value) {
  if (auto ok = detail::expect_object(value, "RegisterResult"); !ok) return std::unexpected(ok.error());
  RegisterResult result;
  KF_READ(result.device_id, required_string(value, "device_id"));
  KF_READ(result.registered_at, optional_string(value, "registered_at"));
  return result;
}

#undef KF_READ

}  // namespace kelpforge_rdp_session::api_client
