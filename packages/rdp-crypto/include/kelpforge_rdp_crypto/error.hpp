#pragma once
// The error of the crypto package: one of its cases, each with one fixed display text, e.g.
// CryptoError(CryptoError::Rng{}) or CryptoError(CryptoError::InvalidKeyEncoding{"..."}).

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpforge_rdp_crypto::error {

// GCC 12 warns, at -O2 and with the sanitizers, that a copy or move of an error may read the
// inactive InvalidLength case uninitialised: the variant's copy and move read only the case it
// holds, so the warning is off for the copy and move that the compiler writes for this class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
class CryptoError {
 public:
  struct InvalidLength {
    std::size_t expected;
    std::size_t got;
    bool operator==(const InvalidLength&) const = default;
  };
  struct InvalidKeyEncoding {
    std::string text;
    bool operator==(const InvalidKeyEncoding&) const = default;
  };
  struct InvalidCiphertext {
    bool operator==(const InvalidCiphertext&) const = default;
  };
  struct AeadFailure {
    bool operator==(const AeadFailure&) const = default;
  };
  struct SignatureVerification {
    bool operator==(const SignatureVerification&) const = default;
  };
  struct UnsupportedAlgorithm {
    std::string text;
    bool operator==(const UnsupportedAlgorithm&) const = default;
  };
  struct NoCommonAlgorithm {
    bool operator==(const NoCommonAlgorithm&) const = default;
  };
  struct HandshakeState {
    std::string text;  // one of the handshake's fixed texts
    bool operator==(const HandshakeState&) const = default;
  };
  struct ChainVerification {
    bool operator==(const ChainVerification&) const = default;
  };
  struct Serialization {
    bool operator==(const Serialization&) const = default;
  };
  struct Rng {
    bool operator==(const Rng&) const = default;
  };
  using Variant =
      std::variant<InvalidLength, InvalidKeyEncoding, InvalidCiphertext, AeadFailure, SignatureVerification,
                   UnsupportedAlgorithm, NoCommonAlgorithm, HandshakeState, ChainVerification, Serialization, Rng>;

  // Implicit from any case, so that `return CryptoError::Rng{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, CryptoError>)
  CryptoError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  bool operator==(const CryptoError&) const = default;

 private:
  Variant value_;
};
#pragma GCC diagnostic pop

}  // namespace kelpforge_rdp_crypto::error

namespace kelpforge_rdp_crypto {
using error::CryptoError;
}
