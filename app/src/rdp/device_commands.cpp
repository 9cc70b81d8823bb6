// rdp_get_local_identity and rdp_list_devices, and the token check of every device command
// that talks to the service.

#include "rdp/device_commands.hpp"

#include <utility>

#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "rdp/api_client.hpp"
#include "rdp/checks.hpp"
#include "rdp/identity.hpp"

namespace kelpforge_app_lib::rdp::commands {

std::expected<void, RdpError> check_auth_token(const kf_core::token::BearerToken& token) {
  return check_max_len("auth_token", token.expose(), kMaxAuthTokenLength);
}

std::expected<identity::PublicIdentityView, RdpError> rdp_get_local_identity(const kf_webview::AppHandle& app) {
  auto identity = identity::load_or_generate(app);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // The fingerprint is hashed here so that a failure is answered as one, never as a
  // placeholder in place of the 64 hex digits.
  auto hash = kelpforge_rdp_session::identity::pubkey_hash_hex(identity->current_bundle());
  if (!hash) return std::unexpected(RdpError::from(std::move(hash.error())));
  auto [kem_alg_id, sig_alg_id] = identity->alg_ids();
  const auto [valid_from, valid_until] = identity->validity_window();
  return identity::PublicIdentityView{std::move(*hash), std::move(kem_alg_id), std::move(sig_alg_id), valid_from,
                                      valid_until};
}

std::expected<std::vector<DeviceInfo>, RdpError> rdp_list_devices(std::string_view api_base,
                                                                  const kf_core::token::BearerToken& token) {
  if (auto ok = check_auth_token(token); !ok) return std::unexpected(ok.error());
  auto client = api_client::client_for_token(api_base, token);
  auto devices = client.list_devices(std::nullopt, true);
  if (!devices) return std::unexpected(RdpError::from(std::move(devices.error())));
  std::vector<DeviceInfo> page;
  page.reserve(devices->size());
  for (auto& device : *devices) page.push_back(DeviceInfo::from(std::move(device)));
  return page;
}

}  // namespace kelpforge_app_lib::rdp::commands
