#pragma once
// The pubkey hash of an identity bundle as the device is known by it: 64 lowercase
// hexadecimal characters. Bound at build time through the IdentityBundleHashHex trait.

#include <expected>
#include <string>

#include "kelpforge_rdp_crypto/identity/bundle.hpp"
#include "kelpforge_rdp_session/api/session_error.hpp"

namespace kelpforge_rdp_session::identity {

template <class Bundle>
struct IdentityBundleHashHex;

template <>
struct IdentityBundleHashHex<kelpforge_rdp_crypto::identity::bundle::IdentityBundle> {
  // SessionError::Identity with "hash: " and the crypto error's text when the bundle
  // cannot be encoded.
  static std::expected<std::string, api::SessionError> pubkey_hash_hex(
      const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle);
};

// Shorthand for the trait's operation.
inline std::expected<std::string, api::SessionError> pubkey_hash_hex(
    const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle) {
  return IdentityBundleHashHex<kelpforge_rdp_crypto::identity::bundle::IdentityBundle>::pubkey_hash_hex(bundle);
}

}  // namespace kelpforge_rdp_session::identity
