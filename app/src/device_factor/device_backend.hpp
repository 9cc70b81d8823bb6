#pragma once
// The device-factor key as the commands use it: a P-256 signing key held either by the
// Secure Enclave (EnclaveBackend) or in the credential store
// (SoftwareBackend). A value lives for one command call.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "device_factor/error.hpp"

namespace kelpforge_app_lib::device_factor {

// ECDSA P-256 signature: r then s, each 32 bytes big-endian.
using Signature = std::array<std::uint8_t, 64>;

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // The public key as JWK text (jwk_from_xy).
  virtual std::expected<std::string, DeviceFactorError> public_key_jwk() const = 0;
  // ECDSA P-256 with SHA-256 over `message`.
  virtual std::expected<Signature, DeviceFactorError> sign(std::span<const std::uint8_t> message) const = 0;
  // True when the Secure Enclave holds the key.
  [[nodiscard]] virtual bool hardware_backed() const = 0;
};

}  // namespace kelpforge_app_lib::device_factor
