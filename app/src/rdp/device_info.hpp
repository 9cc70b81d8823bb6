#pragma once
// A remote-desktop device as the page sees it: the row that rdp_register_self and
// rdp_list_devices answer. Its JSON members are written in this order, all seven always:
// "id", "device_name", "os_family", "last_seen_at" (null when absent), "capabilities"
// (any JSON value, null when absent), "pq_identity_pubkey_hash", "is_active".

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kelpforge_rdp_session/api_client/records.hpp"

namespace kelpforge_app_lib::rdp::commands {

struct DeviceInfo {
  std::string id;
  std::string device_name;
  std::string os_family;
  std::optional<std::string> last_seen_at;
  nlohmann::json capabilities;  // passed through from the service; null when absent
  std::string pq_identity_pubkey_hash;
  bool is_active = false;

  // Moves the seven members out of the service's record; its user and organisation ids,
  // OS version and app version are dropped.
  static DeviceInfo from(kelpforge_rdp_session::api_client::DeviceInfo&& device);

  bool operator==(const DeviceInfo&) const = default;
};

void to_json(nlohmann::ordered_json& out, const DeviceInfo& device);

}  // namespace kelpforge_app_lib::rdp::commands
