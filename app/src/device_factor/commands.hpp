#pragma once
// The device-factor commands: the public key of the device's P-256 signing key with the
// install fingerprint, and signatures over server nonces for multi-factor step-up. Both run
// on the device-factor lane (off the main thread, one call at a time, since the credential
// store may keep them waiting); every call chooses the key again (backend) and keeps nothing.
//
// The dispatcher reads "nonceB64url" for device_factor_sign, calls these bodies and answers
// with the result's JSON form or, on failure, the error's message() as a JSON string.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "device_factor/backend.hpp"
#include "device_factor/error.hpp"

namespace kelpforge_app_lib::device_factor {

// The answer of device_factor_public_key.
struct DeviceKeyInfo {
  std::string public_key_jwk;  // JWK text (jwk_from_xy)
  std::string kind;            // kDeviceKind
  std::string fingerprint;     // the install fingerprint, as stored
  bool hardware_backed = false;
};

// {"publicKeyJwk", "kind", "fingerprint", "hardwareBacked"} in this order (hence ordered_json
// only: a sorted object would reorder the members).
void to_json(nlohmann::ordered_json& out, const DeviceKeyInfo& value);

// The key's JWK, the device kind, the install fingerprint (read from the account
// "install-fingerprint"; when there is none, 16 random bytes as 32 lowercase hexadecimal
// characters, stored first) and whether the enclave holds the key.
std::expected<DeviceKeyInfo, DeviceFactorError> device_factor_public_key(const Deps& deps);

// The nonce decoded from base64url (BadNonce, before any key is touched), signed: r then s in
// base64url without padding (86 characters).
std::expected<std::string, DeviceFactorError> device_factor_sign(const Deps& deps, std::string_view nonce_b64url);

}  // namespace kelpforge_app_lib::device_factor
