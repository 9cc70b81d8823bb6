#pragma once
// The Secure Enclave's place: a keeper of P-256 signing keys that never hands out the private
// half. Keys are found and created by label; a found key gives its public key and signs.
// This machine has no such keeper, so the product composes none; tests use InMemoryEnclave and
// UnavailableEnclave (from the test-support library kf_platform_testing).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kf_platform {

class EnclaveError {
 public:
  // The system's description of why there is no enclave: the text itself.
  struct Unavailable {
    std::string description;
    bool operator==(const Unavailable&) const = default;
  };
  // The system's description of the failure: the text itself.
  struct Failure {
    std::string description;
    bool operator==(const Failure&) const = default;
  };
  // "no Secure Enclave public key"
  struct NoPublicKey {
    bool operator==(const NoPublicKey&) const = default;
  };
  // "no public key external representation"
  struct NoExternalRepresentation {
    bool operator==(const NoExternalRepresentation&) const = default;
  };
  using Variant = std::variant<Unavailable, Failure, NoPublicKey, NoExternalRepresentation>;

  // Implicit from any case, so that `return EnclaveError::NoPublicKey{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, EnclaveError>)
  EnclaveError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static EnclaveError unavailable(std::string description) { return Unavailable{std::move(description)}; }
  static EnclaveError failure(std::string description) { return Failure{std::move(description)}; }

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;

  friend bool operator==(const EnclaveError&, const EnclaveError&) = default;

 private:
  Variant value_;
};

// One private key held by the enclave; dropping the value releases the reference, not the key.
class EnclaveKey {
 public:
  virtual ~EnclaveKey() = default;

  // The public key's external representation as the enclave gives it: for a P-256 key the
  // uncompressed point, 0x04 || x || y (65 bytes). Callers check the form.
  virtual std::expected<std::vector<std::uint8_t>, EnclaveError> public_key() const = 0;

  // ECDSA P-256 over the SHA-256 digest of `message` (the enclave hashes it), as the X9.62
  // DER structure SEQUENCE { r INTEGER, s INTEGER }.
  virtual std::expected<std::vector<std::uint8_t>, EnclaveError> sign(std::span<const std::uint8_t> message) const = 0;
};

class Enclave {
 public:
  virtual ~Enclave() = default;

  // The permanent key with this label, or none (any failure of the lookup counts as none).
  [[nodiscard]] virtual std::unique_ptr<EnclaveKey> find_key(std::string_view label) = 0;

  // Creates a permanent P-256 key with this label; callers find it afterwards with find_key.
  virtual std::expected<void, EnclaveError> create_key(std::string_view label) = 0;
};

}  // namespace kf_platform
