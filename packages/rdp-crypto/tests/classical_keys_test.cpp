/*
 * Checks the X25519 and Ed25519 public key derivations against vectors published in their RFCs.
 * Each case goes from hex to a 32-byte secret, through the derivation, and back to hex for
 * comparison.
 */
#include "kelpforge_rdp_crypto/classical_keys.hpp"

#include <gtest/gtest.h>

#include "test_hex.hpp"

namespace kelpforge_rdp_crypto::classical_keys {
namespace {

using rdp_crypto_test::hex;
using rdp_crypto_test::unhex;

// Both fields are 64 lower-case hex digits, since the result is compared as lower-case text.
struct Case {
  std::string_view secret;
  std::string_view public_key;
};

// The text must decode to no more than 32 bytes, because the copy writes as many as it is given. A
// shorter text would leave zeros at the end and test a different secret.
std::array<std::uint8_t, 32> key(std::string_view text) {
  std::array<std::uint8_t, 32> out{};
  const auto bytes = unhex(text);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// RFC 7748 section 6.1. The secrets are given unclamped, so the clamping has to happen
// inside the derivation.
TEST(ClassicalKeys, X25519MatchesRfc7748) {
  const Case cases[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& c : cases) {
    // The first secret starts with 0x77, whose low three bits are set; X25519 clears them, so this
    // vector does exercise the clamping.
    const auto pk = x25519_public_key(key(c.secret));
    ASSERT_TRUE(pk.has_value());
    EXPECT_EQ(hex(*pk), c.public_key);
  }
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(ClassicalKeys, Ed25519MatchesRfc8032) {
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const auto& c : cases) {
    const auto pk = ed25519_public_key(key(c.secret));
    ASSERT_TRUE(pk.has_value());
    EXPECT_EQ(hex(*pk), c.public_key);
  }
}

}  // namespace
}  // namespace kelpforge_rdp_crypto::classical_keys
