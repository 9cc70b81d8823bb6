/*
 * Adapts an enclave key to the backend interface: it finds the key by its fixed label, creates it
 * when absent, and converts what the enclave returns. The public point becomes JWK text through
 * jwk_from_xy, and the DER signature becomes raw r and s through der_signature_to_raw. Errors from
 * creating, exporting and signing are each wrapped in the case for that step.
 */
#include "device_factor/enclave_backend.hpp"

#include <utility>

#include "device_factor/jwk.hpp"
#include "device_factor/der_signature.hpp"
#include "device_factor/names.hpp"

namespace kelpforge_app_lib::device_factor {

namespace {

constexpr std::size_t kUncompressedPointSize = 65;
constexpr std::uint8_t kUncompressedTag = 0x04;

}  // namespace

// `key` must not be null, since the methods dereference it without a test; find() checks before it
// constructs.
EnclaveBackend::EnclaveBackend(std::unique_ptr<kf_platform::EnclaveKey> key)
    : key_(std::move(key)) {}

std::unique_ptr<EnclaveBackend> EnclaveBackend::find(kf_platform::Enclave& enclave) {
  auto key = enclave.find_key(kSecureEnclaveLabel);
  if (!key) return nullptr;
  return std::make_unique<EnclaveBackend>(std::move(key));
}

std::expected<std::unique_ptr<EnclaveBackend>, DeviceFactorError> EnclaveBackend::load_or_create(
    kf_platform::Enclave& enclave) {
  if (auto found = find(enclave)) return found;
  if (auto created = enclave.create_key(kSecureEnclaveLabel); !created) {
    return std::unexpected(DeviceFactorError::EnclaveGenerate{created.error()});
  }
  // The handle comes from a second lookup, so a new key is handed out only once its label finds
  // it.
  if (auto found = find(enclave)) return found;
  return std::unexpected(DeviceFactorError::EnclaveKeyNotRetrievable{});
}

std::expected<std::string, DeviceFactorError> EnclaveBackend::public_key_jwk() const {
  auto point = key_->public_key();
  if (!point) return std::unexpected(DeviceFactorError::EnclavePublicKey{point.error()});
  // The size is tested first, so an empty point never reaches the index.
  if (point->size() != kUncompressedPointSize || (*point)[0] != kUncompressedTag) {
    return std::unexpected(DeviceFactorError::UnexpectedKeyEncoding{point->size()});
  }
  const std::span<const std::uint8_t> bytes(*point);
  // Byte 0 is the tag, so x is bytes 1 to 32 and y bytes 33 to 64.
  return jwk_from_xy(bytes.subspan(1, 32), bytes.subspan(33, 32));
}

std::expected<Signature, DeviceFactorError> EnclaveBackend::sign(std::span<const std::uint8_t> message) const {
  auto der = key_->sign(message);
  if (!der) return std::unexpected(DeviceFactorError::EnclaveSign{der.error()});
  return der_signature_to_raw(*der);
}

}  // namespace kelpforge_app_lib::device_factor
