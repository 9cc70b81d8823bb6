#pragma once
// The error of the crypto package. Each variant has one fixed display text. A variant is
// built from its tag, e.g. CryptoError(CryptoError::Rng{}) or
// CryptoError(CryptoError::InvalidKeyEncoding{"..."}).

#include <cstddef>
#include <string>

namespace kelpforge_rdp_crypto::error {

class CryptoError {
 public:
  enum class Kind {
    InvalidLength,
    InvalidKeyEncoding,
    InvalidCiphertext,
    AeadFailure,
    SignatureVerification,
    UnsupportedAlgorithm,
    NoCommonAlgorithm,
    HandshakeState,
    ChainVerification,
    Serialization,
    Rng,
  };

  struct InvalidLength {
    static constexpr Kind kind = Kind::InvalidLength;
    std::size_t expected;
    std::size_t got;
  };
  struct InvalidKeyEncoding {
    static constexpr Kind kind = Kind::InvalidKeyEncoding;
    std::string text;
  };
  struct InvalidCiphertext {
    static constexpr Kind kind = Kind::InvalidCiphertext;
  };
  struct AeadFailure {
    static constexpr Kind kind = Kind::AeadFailure;
  };
  struct SignatureVerification {
    static constexpr Kind kind = Kind::SignatureVerification;
  };
  struct UnsupportedAlgorithm {
    static constexpr Kind kind = Kind::UnsupportedAlgorithm;
    std::string text;
  };
  struct NoCommonAlgorithm {
    static constexpr Kind kind = Kind::NoCommonAlgorithm;
  };
  struct HandshakeState {
    static constexpr Kind kind = Kind::HandshakeState;
    std::string text;  // one of the handshake's fixed texts
  };
  struct ChainVerification {
    static constexpr Kind kind = Kind::ChainVerification;
  };
  struct Serialization {
    static constexpr Kind kind = Kind::Serialization;
  };
  struct Rng {
    static constexpr Kind kind = Kind::Rng;
  };

  // NOLINTBEGIN: implicit from a tag is the point
  CryptoError(InvalidLength v) : kind_(v.kind), expected_(v.expected), got_(v.got) {}
  CryptoError(InvalidKeyEncoding v) : kind_(v.kind), text_(std::move(v.text)) {}
  CryptoError(InvalidCiphertext v) : kind_(v.kind) {}
  CryptoError(AeadFailure v) : kind_(v.kind) {}
  CryptoError(SignatureVerification v) : kind_(v.kind) {}
  CryptoError(UnsupportedAlgorithm v) : kind_(v.kind), text_(std::move(v.text)) {}
  CryptoError(NoCommonAlgorithm v) : kind_(v.kind) {}
  CryptoError(HandshakeState v) : kind_(v.kind), text_(std::move(v.text)) {}
  CryptoError(ChainVerification v) : kind_(v.kind) {}
  CryptoError(Serialization v) : kind_(v.kind) {}
  CryptoError(Rng v) : kind_(v.kind) {}
  // NOLINTEND

  Kind kind() const { return kind_; }
  template <class Tag>
  bool is() const {
    return kind_ == Tag::kind;
  }
  // The text payload (empty for variants without one).
  const std::string& text() const { return text_; }
  std::size_t expected() const { return expected_; }
  std::size_t got() const { return got_; }

  std::string message() const;
  bool operator==(const CryptoError&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::size_t expected_ = 0;
  std::size_t got_ = 0;
};

}  // namespace kelpforge_rdp_crypto::error

namespace kelpforge_rdp_crypto {
using error::CryptoError;
}
