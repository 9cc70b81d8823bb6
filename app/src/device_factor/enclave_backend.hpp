#pragma once
// The device-factor key held by an enclave (kf_platform::Enclave, the Secure Enclave's
// place): a permanent P-256 key labelled
// kSecureEnclaveLabel that never leaves the enclave. The value holds one reference to it and
// releases that reference (never the key) when destroyed.

#include <expected>
#include <memory>
#include <string>

#include "device_factor/error.hpp"

#include "device_factor/device_backend.hpp"
#include "kf_platform/enclave.hpp"

namespace kelpforge_app_lib::device_factor {

class EnclaveBackend final : public DeviceBackend {
 public:
  explicit EnclaveBackend(std::unique_ptr<kf_platform::EnclaveKey> key);

  // The key with the device factor's label, or none (a failed lookup counts as none).
  [[nodiscard]] static std::unique_ptr<EnclaveBackend> find(kf_platform::Enclave& enclave);

  // The labelled key, created first when there is none. Fails with EnclaveGenerate or
  // EnclaveKeyNotRetrievable.
  static std::expected<std::unique_ptr<EnclaveBackend>, DeviceFactorError> load_or_create(
      kf_platform::Enclave& enclave);

  // Fails with EnclavePublicKey, or UnexpectedKeyEncoding when the key is not a 65-byte
  // uncompressed point.
  std::expected<std::string, DeviceFactorError> public_key_jwk() const override;
  // Fails with EnclaveSign or DerSignatureParse.
  std::expected<Signature, DeviceFactorError> sign(std::span<const std::uint8_t> message) const override;
  [[nodiscard]] bool hardware_backed() const override { return true; }

 private:
  std::unique_ptr<kf_platform::EnclaveKey> key_;
};

}  // namespace kelpforge_app_lib::device_factor
