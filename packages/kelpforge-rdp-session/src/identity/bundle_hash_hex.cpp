/*
 * Gives a bundle's public key hash as lower-case hex, two digits for each byte. A failed hash
 * becomes an identity error whose text starts with "hash: ".
 */
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"

#include "kf_core/util/hex.hpp"

namespace kelpforge_rdp_session::identity {

std::expected<std::string, api::SessionError>
IdentityBundleHashHex<kelpforge_rdp_crypto::identity::bundle::IdentityBundle>::pubkey_hash_hex(
    const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle) {
  const auto hash = bundle.pubkey_hash();
  if (!hash) return std::unexpected<api::SessionError>(api::SessionError::Identity{"hash: " + hash.error().message()});
  return kf_core::util::hex_lower(*hash);
}

}  // namespace kelpforge_rdp_session::identity
