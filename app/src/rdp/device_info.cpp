/*
 * Carries a device from the service's record to the page: from takes over its contents, and
 * to_json writes them in insertion order.
 */
#include "rdp/device_info.hpp"

#include <utility>

namespace kelpforge_app_lib::rdp::commands {

// The record's strings are moved from, so the caller must not rely on them afterwards.
DeviceInfo DeviceInfo::from(kelpforge_rdp_session::api_client::DeviceInfo&& device) {
  DeviceInfo page;
  page.id = std::move(device.id);
  page.device_name = std::move(device.device_name);
  page.os_family = std::move(device.os_family);
  page.last_seen_at = std::move(device.last_seen_at);
  page.capabilities = std::move(device.capabilities);
  page.pq_identity_pubkey_hash = std::move(device.pq_identity_pubkey_hash);
  page.is_active = device.is_active;
  return page;
}

void to_json(nlohmann::ordered_json& out, const DeviceInfo& device) {
  out = nlohmann::ordered_json::object();
  out["id"] = device.id;
  out["device_name"] = device.device_name;
  out["os_family"] = device.os_family;
  // The explicit ordered_json gives both arms of the conditional one type, to which nullptr
  // converts as JSON null.
  out["last_seen_at"] = device.last_seen_at ? nlohmann::ordered_json(*device.last_seen_at) : nullptr;
  // The source is a plain json, which sorts object keys, so members inside capabilities come out
  // in key order.
  out["capabilities"] = nlohmann::ordered_json(device.capabilities);
  out["pq_identity_pubkey_hash"] = device.pq_identity_pubkey_hash;
  out["is_active"] = device.is_active;
}

}  // namespace kelpforge_app_lib::rdp::commands
