/*
 * Turns each device-factor error into its text. message() visits the stored variant with Text,
 * which has an overload for every case and adds the prefix that names the failing step. The
 * describe functions supply the wording for key and signature faults, while store and enclave
 * errors bring their own message. Nothing is formatted until message() is called, so the error
 * values carry only the raw cause, such as an errno number.
 */
#include "device_factor/error.hpp"

#include <fmt/format.h>

#include "kf_core/util/os_error.hpp"

namespace kelpforge_app_lib::device_factor {

namespace {

using E = DeviceFactorError;

// Every overload returns std::string because std::visit needs one result type for all
// alternatives. A case added to the variant without an overload here does not compile.
struct Text {
  std::string operator()(const E::BadNonce& e) const { return fmt::format("bad nonce: {}", e.reason); }
  std::string operator()(const E::RandomSource& e) const { return random_source(kf_core::util::errno_text(e.os_error)); }
  std::string operator()(const E::NoValidScalar&) const { return random_source("no valid P-256 scalar drawn"); }
  std::string operator()(const E::Store& e) const { return e.error.message(); }
  std::string operator()(const E::NoPublicPoint&) const { return key_encode("no public point"); }
  // An empty reason gives "key encode: encoding failed", so the text never ends at the prefix.
  std::string operator()(const E::KeyEncode& e) const {
    return key_encode(e.library_reason.empty() ? "encoding failed" : e.library_reason);
  }
  std::string operator()(const E::StoredKeyDecode& e) const { return fmt::format("stored key decode: {}", e.reason); }
  std::string operator()(const E::StoredKeyParse& e) const {
    return fmt::format("stored key parse: {}", describe(e.fault));
  }
  std::string operator()(const E::EnclaveGenerate& e) const {
    return fmt::format("Secure Enclave generate: {}", e.error.message());
  }
  std::string operator()(const E::EnclaveKeyNotRetrievable&) const {
    return "Secure Enclave key generated but not retrievable (entitlements?)";
  }
  // Only NoPublicKey keeps its own text. Whatever else the enclave reported is replaced by the
  // NoExternalRepresentation text, so the original detail is visible only through value().
  std::string operator()(const E::EnclavePublicKey& e) const {
    if (e.error.is<kf_platform::EnclaveError::NoPublicKey>()) return e.error.message();
    return kf_platform::EnclaveError(kf_platform::EnclaveError::NoExternalRepresentation{}).message();
  }
  // The length alone is reported: a 33-byte point gives "(len 33)", and a 65-byte point refused
  // for its first byte gives "(len 65)".
  std::string operator()(const E::UnexpectedKeyEncoding& e) const {
    return fmt::format("unexpected EC public key encoding (len {})", e.length);
  }
  std::string operator()(const E::EnclaveSign& e) const {
    return fmt::format("Secure Enclave sign: {}", e.error.message());
  }
  // The fault's words follow the prefix: NotMinimal reads "DER signature parse: integer not
  // minimally encoded".
  std::string operator()(const E::DerSignatureParse& e) const {
    return fmt::format("DER signature parse: {}", describe(e.fault));
  }
  std::string operator()(const E::NoXCoordinate&) const { return "no x coordinate"; }
  // Unlike KeyEncode, a reason from the library is passed on without a prefix; only an empty one
  // is replaced.
  std::string operator()(const E::Signing& e) const {
    return e.library_reason.empty() ? std::string("ECDSA P-256 signing failed") : e.library_reason;
  }
  std::string operator()(const E::NoUsableNonce&) const { return "no usable ECDSA nonce"; }
  // The count is in whole milliseconds, so a wait of 2 s reads "after 2000 ms".
  std::string operator()(const E::KeyLockBusy& e) const {
    return fmt::format("device-factor key lock: still held by another process after {} ms", e.waited.count());
  }
  std::string operator()(const E::KeyLockPlace& e) const { return fmt::format("device-factor key lock: {}", e.reason); }

 private:
  // Shared by RandomSource and NoValidScalar so that both start alike. The view is read only
  // during formatting, so a temporary string may be passed.
  static std::string random_source(std::string_view reason) { return fmt::format("random source: {}", reason); }
  static std::string key_encode(std::string_view reason) { return fmt::format("key encode: {}", reason); }
};

}  // namespace

// The views point at string literals and stay valid for the whole run. With no default label,
// compilers that check switches over enums can report a new enumerator left out here.
std::string_view describe(KeyFault fault) {
  switch (fault) {
    case KeyFault::NotPkcs8: return "not a PKCS#8 private key";
    case KeyFault::TrailingBytes: return "bytes after the PKCS#8 private key";
    case KeyFault::Unreadable: return "the PKCS#8 private key cannot be read";
    case KeyFault::NotEc: return "not an EC private key";
    case KeyFault::NotP256: return "not a P-256 key";
    case KeyFault::NoPrivateKey: return "no private key";
    case KeyFault::ScalarOutOfRange: return "secret scalar out of range";
  }
  // Reached only by a value outside the enumerators; it gets the text of Unreadable.
  return "the PKCS#8 private key cannot be read";
}

// Built like the KeyFault overload, with the text of NotSequence as the fallback for a value
// outside the enumerators.
std::string_view describe(SignatureFault fault) {
  switch (fault) {
    case SignatureFault::NotSequence: return "not a DER sequence";
    case SignatureFault::NotInteger: return "not a DER integer";
    case SignatureFault::TruncatedLength: return "truncated length";
    case SignatureFault::UnsupportedLengthForm: return "unsupported length form";
    case SignatureFault::LengthBeyondEnd: return "length beyond the end of the input";
    case SignatureFault::BytesAfterSequence: return "bytes after the sequence";
    case SignatureFault::EmptyInteger: return "empty integer";
    case SignatureFault::NegativeInteger: return "negative integer";
    case SignatureFault::NotMinimal: return "integer not minimally encoded";
    case SignatureFault::IntegerTooLong: return "integer longer than 32 bytes";
    case SignatureFault::OutOfRange: return "integer out of range";
    case SignatureFault::BytesAfterSecondInteger: return "bytes after the second integer";
  }
  return "not a DER sequence";
}

std::string DeviceFactorError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_app_lib::device_factor
