/*
 * Checks that pubkey_hash_hex() gives 64 lowercase hex digits for a bundle, and that a bundle it
 * cannot serialise comes back as an identity error and not as a hash.
 */
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"

#include <gtest/gtest.h>

namespace kelpforge_rdp_session::identity {
namespace {

using kelpforge_rdp_crypto::identity::bundle::IdentityBundle;

TEST(PubkeyHashHex, SixtyFourLowercaseHexDigitsOfTheHash) {
  const auto bundle = IdentityBundle::create(1, "X25519+ML-KEM-768", "Ed25519+ML-DSA-65",
                                             std::vector<std::uint8_t>(1216, 0), std::vector<std::uint8_t>(1984, 0),
                                             1700000000, 1700000000 + 63072000);
  const auto hex = pubkey_hash_hex(bundle);
  ASSERT_TRUE(hex.has_value());
  // A fixed digest catches a change in the hash or in the bytes fed to it, which a check of the
  // form alone would miss.
  EXPECT_EQ(*hex, "31f26b2da5c5fb807d692cb590ea6d7fabe8623e7464260bb8a9592ddce9bf6c");

  // Varies the key bytes and the start time to show that the length and alphabet do not depend on
  // the input.
  for (std::uint8_t fill : {0x00, 0x5A, 0xFF}) {
    auto other = bundle;
    other.public_key_kem.assign(1216, fill);
    other.valid_from = fill;
    const auto h = pubkey_hash_hex(other);
    ASSERT_TRUE(h.has_value());
    ASSERT_EQ(h->size(), 64u);
    EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos) << *h;
  }
}

TEST(PubkeyHashHex, OversizedBundleIsAnIdentityError) {
  // The 20000-byte key is the oversized part; the other fields are tiny or empty.
  const auto bundle = IdentityBundle::create(1, "k", "s", std::vector<std::uint8_t>(20000, 1), {}, 0, 0);
  const auto hex = pubkey_hash_hex(bundle);
  ASSERT_FALSE(hex.has_value());
  EXPECT_EQ(hex.error(), api::SessionError(api::SessionError::Identity{"hash: serialization failure"}));
  EXPECT_EQ(hex.error().message(), "identity error: hash: serialization failure");
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
