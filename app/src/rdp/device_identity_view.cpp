/*
 * Writes the view as JSON, replacing whatever out held; nlohmann finds to_json by
 * argument-dependent lookup, so it stays in the view's namespace.
 */
#include "rdp/device_identity_view.hpp"

namespace kelpforge_app_lib::rdp::identity {

void to_json(nlohmann::json& out, const PublicIdentityView& view) {
  out = nlohmann::json::object();
  out["pubkey_hash_hex"] = view.pubkey_hash_hex;
  out["kem_alg_id"] = view.kem_alg_id;
  out["sig_alg_id"] = view.sig_alg_id;
  out["valid_from"] = view.valid_from;
  out["valid_until"] = view.valid_until;
}

}  // namespace kelpforge_app_lib::rdp::identity
