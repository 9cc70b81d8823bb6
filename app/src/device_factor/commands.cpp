/*
 * Answers the two device-factor commands on top of backend, which supplies a key object for the
 * length of one call. The public-key command joins the key's description with a fingerprint kept
 * in the credential store; the signing command decodes the nonce, signs it and encodes the result.
 * Every step returns its error at once, so later steps never run on a failed one.
 */
#include "device_factor/commands.hpp"

#include <array>
#include <utility>

#include "device_factor/keyring.hpp"
#include "device_factor/names.hpp"
#include "device_factor/os_random.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/hex.hpp"

namespace kelpforge_app_lib::device_factor {

namespace {

constexpr std::size_t kFingerprintBytes = 16;

// The stored fingerprint, or a new one that is stored (and read back) before it is used.
std::expected<std::string, DeviceFactorError> install_fingerprint(kf_platform::SecretStore& store) {
  auto item = kr_get(store, kFingerprintAccount);
  if (!item) return std::unexpected(item.error());
  // An existing value is returned as it stands, with no check of its length or characters.
  if (*item) return std::string((*item)->view());
  std::array<std::uint8_t, kFingerprintBytes> bytes{};
  if (auto drawn = fill_os_random(bytes); !drawn) return std::unexpected(drawn.error());
  std::string fingerprint = kf_core::util::hex_lower(bytes);
  if (auto stored = kr_set_kept(store, kFingerprintAccount, fingerprint); !stored) return std::unexpected(stored.error());
  return fingerprint;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DeviceKeyInfo& value) {
  out = nlohmann::ordered_json::object();
  out["publicKeyJwk"] = value.public_key_jwk;
  out["kind"] = value.kind;
  out["fingerprint"] = value.fingerprint;
  out["hardwareBacked"] = value.hardware_backed;
}

std::expected<DeviceKeyInfo, DeviceFactorError> device_factor_public_key(const Deps& deps) {
  auto key = backend(deps);
  if (!key) return std::unexpected(key.error());
  auto jwk = (*key)->public_key_jwk();
  if (!jwk) return std::unexpected(jwk.error());
  // Comes after the key steps, so a call that fails on the key does not create a fingerprint.
  auto fingerprint = install_fingerprint(deps.store);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  const bool hardware_backed = (*key)->hardware_backed();
  // Destroys the key object, which is why hardware_backed was read first.
  key->reset();
  return DeviceKeyInfo{std::move(*jwk), std::string(kDeviceKind), std::move(*fingerprint), hardware_backed};
}

std::expected<std::string, DeviceFactorError> device_factor_sign(const Deps& deps, std::string_view nonce_b64url) {
  auto nonce = kf_core::util::base64url_decode(nonce_b64url);
  if (!nonce) return std::unexpected(DeviceFactorError::BadNonce{nonce.error().message()});
  auto key = backend(deps);
  if (!key) return std::unexpected(key.error());
  // The signature covers the decoded bytes, not the base64url text that arrived.
  auto signature = (*key)->sign(*nonce);
  if (!signature) return std::unexpected(signature.error());
  return kf_core::util::base64url_encode(*signature);
}

}  // namespace kelpforge_app_lib::device_factor
