// rdp_register_self: this machine registers itself with the platform's remote-desktop
// service under its identity's pubkey hash.

#include <string>
#include <utility>

#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "rdp/api_client.hpp"
#include "rdp/checks.hpp"
#include "rdp/device_commands.hpp"
#include "rdp/identity.hpp"
#include "rdp/sanitize_title.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

// What every registration says of this machine.
constexpr std::string_view kOsFamily = "macos";
constexpr std::string_view kOsVersion = "macOS";
constexpr std::string_view kAppVersion = "1.0.0";

// A generic JSON object, so it is written in key order. "can_run_agent" tells the service
// that this device can take assistant jobs through the agent relay.
nlohmann::json registration_capabilities() {
  nlohmann::json capabilities = nlohmann::json::object();
  capabilities["video_codecs"] = nlohmann::json::array({"H264"});
  capabilities["audio_codec"] = "opus";
  capabilities["max_resolution"] = "1920x1080";
  capabilities["max_fps"] = 60;
  capabilities["can_run_agent"] = true;
  return capabilities;
}

}  // namespace

std::expected<PreparedRegistration, RdpError> prepare_registration(const kf_webview::AppHandle& app,
                                                                   std::string_view device_name,
                                                                   const kf_core::token::BearerToken& token) {
  if (auto ok = check_max_len("device_name", device_name, kMaxDeviceNameLength); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_auth_token(token); !ok) return std::unexpected(ok.error());
  std::string name = sanitize_title(device_name, kMaxDeviceNameChars);

  auto identity = identity::load_or_generate(app);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // The device is known to the service by its bundle's pubkey hash. A bundle that cannot be
  // hashed is refused here rather than registered under a placeholder.
  auto bundle = identity->current_bundle();
  auto identifier = kelpforge_rdp_session::identity::pubkey_hash_hex(bundle);
  if (!identifier) return std::unexpected(RdpError::from(std::move(identifier.error())));
  return PreparedRegistration{std::move(name), std::move(bundle), std::move(*identifier)};
}

std::expected<DeviceInfo, RdpError> register_prepared(std::string_view api_base, const PreparedRegistration& prepared,
                                                      const kf_core::token::BearerToken& token) {
  auto client = api_client::client_for_token(api_base, token);
  auto device = client.register_device(prepared.pubkey_hash_hex, prepared.device_name, kOsFamily, kOsVersion,
                                       kAppVersion, registration_capabilities(), prepared.bundle);
  if (!device) return std::unexpected(RdpError::from(std::move(device.error())));
  return DeviceInfo::from(std::move(*device));
}

std::expected<DeviceInfo, RdpError> rdp_register_self(const kf_webview::AppHandle& app, std::string_view api_base,
                                                      std::string_view device_name,
                                                      const kf_core::token::BearerToken& token) {
  auto prepared = prepare_registration(app, device_name, token);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return register_prepared(api_base, *prepared, token);
}

}  // namespace kelpforge_app_lib::rdp::commands
