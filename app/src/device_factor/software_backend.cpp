/*
 * Answers the backend's calls from a scalar held in memory, handing signing to p256 and key
 * formatting to jwk_from_xy.
 */
#include "device_factor/software_backend.hpp"

#include <utility>

#include "device_factor/jwk.hpp"

namespace kelpforge_app_lib::device_factor {

// The point is computed from the member, as the parameter has been moved from; secret_ must stay
// declared before public_point_.
SoftwareBackend::SoftwareBackend(p256::SecretScalar secret)
    : secret_(std::move(secret)), public_point_(p256::public_point(secret_)) {}

std::expected<std::string, DeviceFactorError> SoftwareBackend::public_key_jwk() const {
  if (!public_point_) return std::unexpected(DeviceFactorError::NoXCoordinate{});
  return jwk_from_xy(public_point_->x, public_point_->y);
}

std::expected<Signature, DeviceFactorError> SoftwareBackend::sign(std::span<const std::uint8_t> message) const {
  return p256::sign_deterministic(secret_, message);
}

}  // namespace kelpforge_app_lib::device_factor
