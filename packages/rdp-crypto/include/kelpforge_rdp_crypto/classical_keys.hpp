#pragma once
// Public keys of the two classical halves of the hybrid suites (OpenSSL).

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "kelpforge_rdp_crypto/error.hpp"

namespace kelpforge_rdp_crypto::classical_keys {

// RFC 7748: X25519(k, 9) for the secret as drawn; the scalar is clamped on the way.
std::expected<std::array<std::uint8_t, 32>, CryptoError> x25519_public_key(std::span<const std::uint8_t, 32> secret);

// RFC 8032: the Ed25519 public key of a 32-byte private key.
std::expected<std::array<std::uint8_t, 32>, CryptoError> ed25519_public_key(std::span<const std::uint8_t, 32> secret);

}  // namespace kelpforge_rdp_crypto::classical_keys
