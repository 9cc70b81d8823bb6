#pragma once
// The public summary of this machine's device identity that rdp_get_local_identity answers:
// its fingerprint, its two algorithm identifiers and its validity window. Nothing secret is
// in it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kelpforge_app_lib::rdp::identity {

struct PublicIdentityView {
  std::string pubkey_hash_hex;  // 64 lowercase hex digits
  std::string kem_alg_id;
  std::string sig_alg_id;
  std::uint64_t valid_from = 0;   // Unix seconds
  std::uint64_t valid_until = 0;  // Unix seconds

  bool operator==(const PublicIdentityView&) const = default;
};

// A generic JSON object, so its members come out in key order: "kem_alg_id",
// "pubkey_hash_hex", "sig_alg_id", "valid_from", "valid_until".
void to_json(nlohmann::json& out, const PublicIdentityView& view);

}  // namespace kelpforge_app_lib::rdp::identity
