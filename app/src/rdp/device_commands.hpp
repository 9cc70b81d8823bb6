#pragma once
// The remote-desktop commands that concern devices: registering this machine with the
// platform, the public view of its identity, the user's device list, and granting or
// revoking a viewer's trust on a host.
//
// Each body runs every argument check before any side effect; the first failing check
// answers its RdpError::Session and nothing else happens. Nothing survives a call: the
// identity is loaded (or created) and stored back by each call that needs it, and each call
// that talks to the service builds its own API client for the API base and the token it was
// given.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_webview/app_handle.hpp"
#include "kf_core/token.hpp"
#include "rdp/device_identity_view.hpp"
#include "rdp/device_info.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

// "deviceName" as sent, in bytes, and the registered name, in characters after cleaning.
inline constexpr std::size_t kMaxDeviceNameLength = 256;
inline constexpr std::size_t kMaxDeviceNameChars = 256;
// Compact JSON text of "permissions", in bytes.
inline constexpr std::size_t kMaxPermissionsJsonSize = 8192;

// check_max_len of the token as "auth_token" with kMaxAuthTokenLength: the first check of
// every device command that talks to the service.
std::expected<void, RdpError> check_auth_token(const kf_core::token::BearerToken& token);

// Registers this machine as a device of the token's user, presenting its identity's current
// bundle under the bundle's pubkey hash, with the cleaned name and the fixed OS, version and
// capability values. Answers the service's device id with what was sent.
std::expected<DeviceInfo, RdpError> rdp_register_self(const kf_webview::AppHandle& app, std::string_view api_base,
                                                      std::string_view device_name,
                                                      const kf_core::token::BearerToken& token);

// rdp_register_self in its two halves, so that the identity work and the call to the service
// may run on different threads: the checks and the identity's load, then the registration.
struct PreparedRegistration {
  std::string device_name;  // cleaned
  kelpforge_rdp_session::identity::IdentityBundle bundle;
  std::string pubkey_hash_hex;
};
std::expected<PreparedRegistration, RdpError> prepare_registration(const kf_webview::AppHandle& app,
                                                                   std::string_view device_name,
                                                                   const kf_core::token::BearerToken& token);
std::expected<DeviceInfo, RdpError> register_prepared(std::string_view api_base, const PreparedRegistration& prepared,
                                                      const kf_core::token::BearerToken& token);

// Loads (or creates and stores) the device identity and answers its public view.
std::expected<identity::PublicIdentityView, RdpError> rdp_get_local_identity(const kf_webview::AppHandle& app);

// The active devices the service knows for the token's user, in the service's order.
std::expected<std::vector<DeviceInfo>, RdpError> rdp_list_devices(std::string_view api_base,
                                                                  const kf_core::token::BearerToken& token);

// Grants the viewer trust on the host, pinned to the host's expected pubkey hash (64
// lowercase hex digits); permissions is passed on uninspected.
std::expected<void, RdpError> rdp_trust_device(std::string_view api_base, const kf_core::token::BearerToken& token,
                                               std::string_view viewer_device_id, std::string_view host_device_id,
                                               std::string_view expected_pubkey_hash,
                                               const nlohmann::json& permissions);

// Revokes the viewer's trust on the host.
std::expected<void, RdpError> rdp_untrust_device(std::string_view api_base, const kf_core::token::BearerToken& token,
                                                 std::string_view viewer_device_id, std::string_view host_device_id);

}  // namespace kelpforge_app_lib::rdp::commands
