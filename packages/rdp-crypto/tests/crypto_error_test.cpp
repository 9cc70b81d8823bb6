/*
 * Fixes the display text of each error case and the order in which the variant declares them.
 */
#include "kelpforge_rdp_crypto/error.hpp"

#include <gtest/gtest.h>

namespace kelpforge_rdp_crypto::error {
namespace {

TEST(CryptoError, DisplayTexts) {
  using E = CryptoError;
  // The entries must stand in the variant's order, as the loop compares each position with the
  // variant index. InvalidLength takes the expected length first, then the actual one.
  const std::vector<std::pair<CryptoError, std::string_view>> cases = {
      {E(E::InvalidLength{96, 95}), "invalid input length: expected 96, got 95"},
      {E(E::InvalidKeyEncoding{"bad"}), "invalid key encoding: bad"},
      {E(E::InvalidCiphertext{}), "invalid ciphertext encoding"},
      {E(E::AeadFailure{}), "aead authentication failure"},
      {E(E::SignatureVerification{}), "signature verification failure"},
      {E(E::UnsupportedAlgorithm{"RSA"}), "unsupported algorithm id: RSA"},
      {E(E::NoCommonAlgorithm{}), "no mutually acceptable algorithm set"},
      {E(E::HandshakeState{"unexpected message"}), "handshake state error: unexpected message"},
      {E(E::ChainVerification{}), "identity chain verification failure"},
      {E(E::Serialization{}), "serialization failure"},
      {E(E::Rng{}), "os rng failure"},
  };
  // A case added to the variant without a line here fails at this point, so no text goes untested.
  ASSERT_EQ(cases.size(), std::variant_size_v<CryptoError::Variant>);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.value().index(), i) << "cases keep their declared order";
    EXPECT_EQ(cases[i].first.message(), cases[i].second);
  }
}

}  // namespace
}  // namespace kelpforge_rdp_crypto::error
