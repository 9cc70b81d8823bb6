#pragma once
// The software key's stored form: PKCS#8 DER (RFC 5208) holding the EC private-key structure
// of RFC 5915 on curve P-256. Written and read without OpenSSL's ASN.1 code, so that the secret
// lives only in buffers that are wiped (the DER given or returned, and the scalar).

#include <expected>
#include <span>

#include "device_factor/error.hpp"
#include "device_factor/p256.hpp"
#include "kf_core/util/secret_buffer.hpp"

namespace kelpforge_app_lib::device_factor::pkcs8 {

// The DER of the key pair (138 bytes, with the public key, as OpenSSL writes it). Never fails.
std::expected<kf_core::util::SecretBuffer, DeviceFactorError> encode(const p256::SecretScalar& d,
                                                                     const p256::AffinePoint& public_point);

// The secret scalar of a PKCS#8 P-256 private key. The whole input must be the one DER
// structure. Fails with StoredKeyParse: not PKCS#8, not an EC key on P-256, or a secret
// scalar outside 1..n-1. PrivateKeyInfo and OneAsymmetricKey (RFC 5958) are both read.
std::expected<p256::SecretScalar, DeviceFactorError> decode(std::span<const std::uint8_t> der);

}  // namespace kelpforge_app_lib::device_factor::pkcs8
