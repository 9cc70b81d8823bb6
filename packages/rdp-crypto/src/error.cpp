/*
 * Turns an error into its display text by visiting the case it holds; the cases that carry a text
 * or lengths add them to their fixed wording.
 */
#include "kelpforge_rdp_crypto/error.hpp"

namespace kelpforge_rdp_crypto::error {
namespace {

// One overload for each case of CryptoError::Variant. std::visit needs them all, so a case added
// to the variant without an overload here does not compile.
struct Text {
  std::string operator()(const CryptoError::InvalidLength& e) const {
    // With expected 96 and got 10 this reads "invalid input length: expected 96, got 10".
    return "invalid input length: expected " + std::to_string(e.expected) + ", got " + std::to_string(e.got);
  }
  std::string operator()(const CryptoError::InvalidKeyEncoding& e) const { return "invalid key encoding: " + e.text; }
  std::string operator()(const CryptoError::InvalidCiphertext&) const { return "invalid ciphertext encoding"; }
  std::string operator()(const CryptoError::AeadFailure&) const { return "aead authentication failure"; }
  std::string operator()(const CryptoError::SignatureVerification&) const { return "signature verification failure"; }
  std::string operator()(const CryptoError::UnsupportedAlgorithm& e) const {
    return "unsupported algorithm id: " + e.text;
  }
  std::string operator()(const CryptoError::NoCommonAlgorithm&) const { return "no mutually acceptable algorithm set"; }
  std::string operator()(const CryptoError::HandshakeState& e) const { return "handshake state error: " + e.text; }
  std::string operator()(const CryptoError::ChainVerification&) const { return "identity chain verification failure"; }
  std::string operator()(const CryptoError::Serialization&) const { return "serialization failure"; }
  std::string operator()(const CryptoError::Rng&) const { return "os rng failure"; }
};

}  // namespace

// The text is built anew on each call, so the caller owns the string.
std::string CryptoError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_crypto::error
