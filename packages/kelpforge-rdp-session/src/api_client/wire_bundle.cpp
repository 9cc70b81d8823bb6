/*
 * Copies an identity bundle into its wire form, with the binary fields as base64 text, and writes
 * that form as a compact JSON object.
 */
#include "kelpforge_rdp_session/api_client/wire_bundle.hpp"

#include "api_client/json_object_writer.hpp"
#include "kf_core/util/base64.hpp"

namespace kelpforge_rdp_session::api_client {

WireBundle WireBundle::from_bundle(const kelpforge_rdp_crypto::identity::bundle::IdentityBundle& bundle) {
  WireBundle wire;
  wire.version = bundle.version;
  wire.kem_alg_id = bundle.kem_alg_id;
  wire.sig_alg_id = bundle.sig_alg_id;
  wire.public_key_kem = kf_core::util::base64_encode(bundle.public_key_kem);
  wire.public_key_sig = kf_core::util::base64_encode(bundle.public_key_sig);
  wire.valid_from = bundle.valid_from;
  wire.valid_until = bundle.valid_until;
  // Left unset when the bundle carries no such signature, which to_json turns into an absent
  // member rather than a null one.
  if (bundle.signature_by_previous) wire.signature_by_previous = kf_core::util::base64_encode(*bundle.signature_by_previous);
  return wire;
}

std::string WireBundle::to_json() const {
  JsonObjectWriter out;
  // The chain order is the order of the members in the output, so moving a call changes the bytes
  // sent.
  out.number("version", version)
      .text("kem_alg_id", kem_alg_id)
      .text("sig_alg_id", sig_alg_id)
      .text("public_key_kem", public_key_kem)
      .text("public_key_sig", public_key_sig)
      .number("valid_from", valid_from)
      .number("valid_until", valid_until);
  if (signature_by_previous) out.text("signature_by_previous", *signature_by_previous);
  return out.finish();
}

}  // namespace kelpforge_rdp_session::api_client
