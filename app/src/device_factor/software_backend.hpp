#pragma once
// The device-factor key as a software P-256 key kept in the credential store. Destroying the
// value wipes the secret scalar.

#include <optional>

#include "device_factor/device_backend.hpp"
#include "device_factor/p256.hpp"

namespace kelpforge_app_lib::device_factor {

class SoftwareBackend final : public DeviceBackend {
 public:
  // Derives the public point from the scalar.
  explicit SoftwareBackend(p256::SecretScalar secret);

  // JWK of the public point; NoXCoordinate for the point at infinity.
  std::expected<std::string, DeviceFactorError> public_key_jwk() const override;
  // Deterministic ECDSA (RFC 6979): one message always gives the same signature.
  std::expected<Signature, DeviceFactorError> sign(std::span<const std::uint8_t> message) const override;
  [[nodiscard]] bool hardware_backed() const override { return false; }

 private:
  p256::SecretScalar secret_;
  std::optional<p256::AffinePoint> public_point_;  // none: the point at infinity
};

}  // namespace kelpforge_app_lib::device_factor
