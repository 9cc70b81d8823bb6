#pragma once
// NIST P-256 with a software secret key: the secret scalar, its public point, and ECDSA with
// SHA-256 whose per-signature nonce is derived as RFC 6979 describes (HMAC-SHA-256, no extra
// input), so one key and one message always give the same signature. s is not normalised to
// the lower half of the group order.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "device_factor/device_backend.hpp"
#include "device_factor/error.hpp"
#include "kf_core/util/secret_array.hpp"

namespace kelpforge_app_lib::device_factor::p256 {

inline constexpr std::size_t kScalarSize = 32;
using Coordinate = std::array<std::uint8_t, 32>;

// The secret scalar, 32 bytes big-endian; wiped when destroyed, and a moved-from value is
// wiped too.
using SecretScalar = kf_core::util::SecretArray<kScalarSize>;

struct AffinePoint {
  Coordinate x{};
  Coordinate y{};
};

// True when 1 <= d < n, the order of the group.
[[nodiscard]] bool is_valid_scalar(std::span<const std::uint8_t, kScalarSize> d);

// A fresh secret scalar from the operating system's random source (rejection sampling); fails
// with RandomSource or NoValidScalar.
std::expected<SecretScalar, DeviceFactorError> random_scalar();

// d times the base point; none for the point at infinity (or when the library fails).
[[nodiscard]] std::optional<AffinePoint> public_point(const SecretScalar& d);

// ECDSA P-256 over SHA-256(message) with the RFC 6979 nonce: r then s, 32 bytes each.
// Fails only when the library cannot compute (out of memory): Signing, or NoUsableNonce.
std::expected<Signature, DeviceFactorError> sign_deterministic(const SecretScalar& d, std::span<const std::uint8_t> message);

}  // namespace kelpforge_app_lib::device_factor::p256
