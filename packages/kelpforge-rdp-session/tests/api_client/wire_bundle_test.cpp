/*
 * Pins the exact JSON text of an identity bundle by comparing whole strings, so that field order,
 * spacing, padding and number format all count.
 */
#include "kelpforge_rdp_session/api_client/wire_bundle.hpp"

#include <gtest/gtest.h>

namespace kelpforge_rdp_session::api_client {
namespace {

using kelpforge_rdp_crypto::identity::bundle::IdentityBundle;

// The bytes FB FF encode to "+/8=", which holds both characters that the URL-safe alphabet would
// replace.
TEST(ApiClientWireBundle, ByteFieldsTravelAsPaddedStandardBase64InDeclaredOrder) {
  IdentityBundle bundle = IdentityBundle::create(1, "X25519+ML-KEM-768", "Ed25519+ML-DSA-65", {0xfb, 0xff},
                                                 {0x01, 0x02, 0x03, 0x04}, 1700000000, 1763072000);
  EXPECT_EQ(WireBundle::from_bundle(bundle).to_json(),
            R"({"version":1,"kem_alg_id":"X25519+ML-KEM-768","sig_alg_id":"Ed25519+ML-DSA-65",)"
            R"("public_key_kem":"+/8=","public_key_sig":"AQIDBA==","valid_from":1700000000,)"
            R"("valid_until":1763072000})");

  // The optional signature is left out of the JSON while unset and comes last once set. The two
  // numbers are the largest 32-bit and 64-bit unsigned values, which a signed type or a double
  // could not carry exactly.
  bundle.signature_by_previous = std::vector<std::uint8_t>{0x00};
  bundle.version = 4294967295u;
  bundle.valid_until = 18446744073709551615ull;
  EXPECT_EQ(WireBundle::from_bundle(bundle).to_json(),
            R"({"version":4294967295,"kem_alg_id":"X25519+ML-KEM-768","sig_alg_id":"Ed25519+ML-DSA-65",)"
            R"("public_key_kem":"+/8=","public_key_sig":"AQIDBA==","valid_from":1700000000,)"
            R"("valid_until":18446744073709551615,"signature_by_previous":"AA=="})");
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client
