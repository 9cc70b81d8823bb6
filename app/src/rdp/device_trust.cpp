// rdp_trust_device and rdp_untrust_device: a viewer's trust on a host, granted pinned to
// the host's expected pubkey hash, or revoked.

#include <algorithm>

#include "rdp/api_client.hpp"
#include "rdp/checks.hpp"
#include "rdp/device_commands.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

// The token and both ids, in this order, shared by grant and revoke.
std::expected<void, RdpError> check_trust_pair(const kf_core::token::BearerToken& token, std::string_view viewer_device_id,
                                               std::string_view host_device_id) {
  // The first failing check ends the chain and its error is returned as is, so a bad token hides a
  // bad id behind it.
  if (auto ok = check_auth_token(token); !ok) return ok;
  if (auto ok = check_id("viewer_device_id", viewer_device_id, IdForm::Plain); !ok) return ok;
  return check_id("host_device_id", host_device_id, IdForm::Plain);
}

// Exactly 64 of "0"-"9", "a"-"f": the form in which the service writes pubkey hashes.
bool is_lowercase_sha256_hex(std::string_view text) {
  // The length test also refuses an empty text, for which all_of alone answers true. Uppercase
  // digits are refused, not folded: "AB" repeated to 64 characters fails.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::expected<void, RdpError> rdp_trust_device(std::string_view api_base, const kf_core::token::BearerToken& token,
                                               std::string_view viewer_device_id, std::string_view host_device_id,
                                               std::string_view expected_pubkey_hash,
                                               const nlohmann::json& permissions) {
  if (auto ok = check_trust_pair(token, viewer_device_id, host_device_id); !ok) return ok;
  // The hash is tested before any client is made, so a malformed pin ends here as a session error
  // and no trust request goes out.
  if (!is_lowercase_sha256_hex(expected_pubkey_hash)) {
    return session_error("expected_pubkey_hash must be 64 lowercase hex characters");
  }
  if (auto ok = check_bounded_json("permissions", permissions, kMaxPermissionsJsonSize); !ok) return ok;

  auto client = api_client::client_for_token(api_base, token);
  // The client takes the host id first and the viewer id second, the reverse of this function's
  // own parameters. All of them are string views, so the compiler would not notice a swap.
  auto trusted = client.trust_device(host_device_id, viewer_device_id, expected_pubkey_hash, permissions);
  if (!trusted) return std::unexpected(RdpError::from(std::move(trusted.error())));
  return {};
}

std::expected<void, RdpError> rdp_untrust_device(std::string_view api_base, const kf_core::token::BearerToken& token,
                                                 std::string_view viewer_device_id, std::string_view host_device_id) {
  if (auto ok = check_trust_pair(token, viewer_device_id, host_device_id); !ok) return ok;

  auto client = api_client::client_for_token(api_base, token);
  // Host first, viewer second, as in the grant: revoking must name the pair in the same roles as
  // trusting did.
  auto revoked = client.untrust_device(host_device_id, viewer_device_id);
  if (!revoked) return std::unexpected(RdpError::from(std::move(revoked.error())));
  return {};
}

}  // namespace kelpforge_app_lib::rdp::commands
