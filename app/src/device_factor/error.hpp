#pragma once
// The one error of the device factor. The page receives its message() as the command's error
// text, so every text here is fixed; each case says its text.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kf_platform/enclave.hpp"
#include "kf_platform/secret_store_error.hpp"

namespace kelpforge_app_lib::device_factor {

// What is wrong with a stored PKCS#8 key.
enum class KeyFault {
  NotPkcs8,          // "not a PKCS#8 private key"
  TrailingBytes,     // "bytes after the PKCS#8 private key"
  Unreadable,        // "the PKCS#8 private key cannot be read"
  NotEc,             // "not an EC private key"
  NotP256,           // "not a P-256 key"
  NoPrivateKey,      // "no private key"
  ScalarOutOfRange,  // "secret scalar out of range"
};

// What is wrong with the DER of an enclave's signature.
enum class SignatureFault {
  NotSequence,             // "not a DER sequence"
  NotInteger,              // "not a DER integer"
  TruncatedLength,         // "truncated length"
  UnsupportedLengthForm,   // "unsupported length form"
  LengthBeyondEnd,         // "length beyond the end of the input"
  BytesAfterSequence,      // "bytes after the sequence"
  EmptyInteger,            // "empty integer"
  NegativeInteger,         // "negative integer"
  NotMinimal,              // "integer not minimally encoded"
  IntegerTooLong,          // "integer longer than 32 bytes"
  OutOfRange,              // "integer out of range"
  BytesAfterSecondInteger, // "bytes after the second integer"
};

std::string_view describe(KeyFault fault);
std::string_view describe(SignatureFault fault);

class DeviceFactorError {
 public:
  // "bad nonce: {}" with the base64url decoder's text.
  struct BadNonce {
    std::string reason;
  };
  // "random source: {}" with the system's text for the errno value.
  struct RandomSource {
    int os_error = 0;
  };
  // "random source: no valid P-256 scalar drawn"
  struct NoValidScalar {};
  // The credential store's own text.
  struct Store {
    kf_platform::SecretStoreError error;
  };
  // "key encode: no public point"
  struct NoPublicPoint {};
  // "key encode: {}" with the library's reason, else "encoding failed".
  struct KeyEncode {
    std::string library_reason;
  };
  // "stored key decode: {}" with the base64url decoder's text.
  struct StoredKeyDecode {
    std::string reason;
  };
  // "stored key parse: {}" with the fault's description.
  struct StoredKeyParse {
    KeyFault fault;
  };
  // "Secure Enclave generate: {}" with the enclave's text.
  struct EnclaveGenerate {
    kf_platform::EnclaveError error;
  };
  // "Secure Enclave key generated but not retrievable (entitlements?)"
  struct EnclaveKeyNotRetrievable {};
  // The enclave gave no public key: "no Secure Enclave public key" when it has none, else
  // "no public key external representation".
  struct EnclavePublicKey {
    kf_platform::EnclaveError error;
  };
  // "unexpected EC public key encoding (len {})"
  struct UnexpectedKeyEncoding {
    std::size_t length = 0;
  };
  // "Secure Enclave sign: {}" with the enclave's text.
  struct EnclaveSign {
    kf_platform::EnclaveError error;
  };
  // "DER signature parse: {}" with the fault's description.
  struct DerSignatureParse {
    SignatureFault fault;
  };
  // "no x coordinate": the software key's public point is the point at infinity.
  struct NoXCoordinate {};
  // The library's reason why it could not sign, else "ECDSA P-256 signing failed".
  struct Signing {
    std::string library_reason;
  };
  // "no usable ECDSA nonce"
  struct NoUsableNonce {};
  // "device-factor key lock: still held by another process after {} ms"
  struct KeyLockBusy {
    std::chrono::milliseconds waited{0};
  };
  // "device-factor key lock: {}" with why the lock could not be taken: the data folder's
  // refusal (when the user's lock folder is refused too), or the lock file's failure.
  struct KeyLockPlace {
    std::string reason;
  };

  using Variant = std::variant<BadNonce, RandomSource, NoValidScalar, Store, NoPublicPoint, KeyEncode, StoredKeyDecode,
                               StoredKeyParse, EnclaveGenerate, EnclaveKeyNotRetrievable, EnclavePublicKey,
                               UnexpectedKeyEncoding, EnclaveSign, DerSignatureParse, NoXCoordinate, Signing,
                               NoUsableNonce, KeyLockBusy, KeyLockPlace>;

  // Implicit from any case, so that `return DeviceFactorError::NoXCoordinate{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, DeviceFactorError>)
  DeviceFactorError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // The text the page receives.
  std::string message() const;

 private:
  Variant value_;
};

}  // namespace kelpforge_app_lib::device_factor
