#include "kelpforge_rdp_crypto/error.hpp"

namespace kelpforge_rdp_crypto::error {

std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::InvalidLength:
      return "invalid input length: expected " + std::to_string(expected_) + ", got " + std::to_string(got_);
    case Kind::InvalidKeyEncoding:
      return "invalid key encoding: " + text_;
    case Kind::InvalidCiphertext:
      return "invalid ciphertext encoding";
    case Kind::AeadFailure:
      return "aead authentication failure";
    case Kind::SignatureVerification:
      return "signature verification failure";
    case Kind::UnsupportedAlgorithm:
      return "unsupported algorithm id: " + text_;
    case Kind::NoCommonAlgorithm:
      return "no mutually acceptable algorithm set";
    case Kind::HandshakeState:
      return "handshake state error: " + text_;
    case Kind::ChainVerification:
      return "identity chain verification failure";
    case Kind::Serialization:
      return "serialization failure";
    case Kind::Rng:
      return "os rng failure";
  }
  return "serialization failure";  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_crypto::error
