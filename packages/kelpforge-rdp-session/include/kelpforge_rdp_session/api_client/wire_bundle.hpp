#pragma once
// The identity bundle as the registration request carries it: the byte fields as standard
// Base64 texts with padding (the bundle's own JSON form writes them as arrays of numbers).

#include <cstdint>
#include <optional>
#include <string>

#include "kelpforge_rdp_crypto/identity/bundle.hpp"

namespace kelpforge_rdp_session::api_client {

struct WireBundle {
  std::uint32_t version = 0;
  std::string kem_alg_id;
  std::string sig_alg_id;
  std::string public_key_kem;
  std::string public_key_sig;
  std::uint64_t valid_from = 0;
  std::uint64_t valid_until = 0;
  std::optional<std::string> signature_by_previous;

  static WireBundle from_bundle(const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle);

  // Compact JSON, members in the order above; "signature_by_previous" is left out when
  // the bundle has none.
  std::string to_json() const;

  bool operator==(const WireBundle&) const = default;
};

}  // namespace kelpforge_rdp_session::api_client
